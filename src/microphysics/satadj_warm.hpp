// Phase split of saturated condensate between liquid water and ice: the freezing range of
// the 3-ice scheme's constants (0 C down to homogeneous freezing at -40 C), and the liquid
// fraction it implies. Shared by the mixed-phase saturated sounding.
#pragma once

namespace ko5 {

struct FreezingRange {
  float t_frz = 0;      // freezing temperature, K
  float t_hom = 0;      // homogeneous-freezing temperature, K
  float r_frz_hom = 0;  // 1/(t_frz - t_hom), 1/K
};

// The freezing range of the 3-ice scheme's constants, for every ice scheme alike.
FreezingRange freezing_range();

// Liquid fraction (t - t_hom)*r_frz_hom limited to 0..1; a value that is not a number
// counts as all liquid.
float liquid_fraction(float t, const FreezingRange& f);

}  // namespace ko5
