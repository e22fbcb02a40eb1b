// The process rates level by level (thompson_rates calls them in this order); exposed for
// the single-level tests.
#pragma once
#include "microphysics/thompson/thompson_column.hpp"

namespace ko5::module_mp_thompson {

// Warm rain of level k: self-collection, droplet size, autoconversion, accretion.
void warm_rain_rates(ThompsonColumn& c, int k);
// Riming, rain-snow and rain-graupel collisions, then the rates below freezing or melting
// and sublimation at or above it.
void collection_rates(ThompsonColumn& c, int k);
// Freezing, nucleation, deposition, ice to snow, ice collection, splintering, rimed snow.
void cold_rates(ThompsonColumn& c, int k);
// Scales the rates so that no source gives more than it holds within the step.
void limit_rates(ThompsonColumn& c, int k);
// The collision transfers matched after the limits (part of limit_rates).
void match_transfers(ThompsonColumn& c, int k);
// Tendencies of every species and of temperature, with the number bounds.
void level_tendencies(ThompsonColumn& c, int k);
// The same at a level at rest, whose rates are the zeros matched by match_transfers (the
// rates themselves are not read).
void rest_tendencies(ThompsonColumn& c, int k);

// Rime-splinter production per kg of rime at tc (deg C).
float splinter_factor(float tc);
// Droplet-diameter index of the collection efficiency tables (whole micrometres, 1..100).
int droplet_bin(float dmc);

}  // namespace ko5::module_mp_thompson
