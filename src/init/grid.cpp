// The horizontal and vertical grid: face positions, coordinates, map factors and the
// printed grid tables. Every process computes the whole global face array and takes its
// own slice, so no communication is needed.
#include "init/grid.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"

namespace ko5 {
namespace {

// Positions of every global face -2..n+4, m, in 8-byte reals.
using Faces = Array<double, 1>;
// Shared by the horizontal steps: uniform_faces allocates and fills them, stretched_faces
// overwrites them in place, local_coordinates and fill_global read them. None of the last three
// allocates, so global_faces_and_edge_flags has to run before horizontal_grid, which empties both
// arrays at its end.
Faces g_xfref, g_yfref;

// What differs between the x and the y direction.
struct Direction {
  // The first letter is what the helpers test to choose between x and y wording and arrays.
  const char* name;  // "x" or "y"
  // Global cell count, cells per process, this process's position counted from 1, and the local
  // index range including ghost cells.
  int n, nloc, my, ib, ie;
  // A value of 1 keeps the edge flag of that side from being set.
  int lowbc, highbc;  // wbc/ebc or sbc/nbc
  // The edge flags are pointers into parami, so a copied Direction still writes the shared flags,
  // while the plain numbers are a snapshot taken when it was built.
  int* low_edge;      // ibw or ibs
  int* high_edge;     // ibe or ibn
  float d;            // nominal spacing
  int stretch;
  float inner, outer, nos_len, tot_len;
  Faces* ref;
};

// The values are matched to the members of Direction by position, so a member added or moved there
// needs the same change here and in y_direction; two swapped ints would still compile.
Direction x_direction() {
  return {"x",           parami.nx,        parami.ni,        parami.myi,       parami.ib,
          parami.ie,     parami.wbc,       parami.ebc,       &parami.ibw,      &parami.ibe,
          paramr.dx,     parami.stretch_x, paramr.dx_inner,  paramr.dx_outer,  paramr.nos_x_len,
          paramr.tot_x_len, &g_xfref};
}

Direction y_direction() {
  return {"y",           parami.ny,        parami.nj,        parami.myj,       parami.jb,
          parami.je,     parami.sbc,       parami.nbc,       &parami.ibs,      &parami.ibn,
          paramr.dy,     parami.stretch_y, paramr.dy_inner,  paramr.dy_outer,  paramr.nos_y_len,
          paramr.tot_y_len, &g_yfref};
}

// Nearest integer, halves away from zero.
int nint(float v) { return static_cast<int>(std::lround(v)); }

// Name of a key of this direction: key("dx_inner") in y reads "dy_inner".
std::string key(const Direction& dir, std::string k) {
  if (dir.name[0] == 'y') {
    // Each x in the name is replaced, which works as long as x marks nothing but the direction:
    // "tot_x_len" becomes "tot_y_len".
    for (auto& c : k)
      if (c == 'x') c = 'y';
  }
  return k;
}

// Face 1 is the low edge of the domain and face n+1 the high edge. With n = 4 and d = 100, iorigin
// 1 puts them at 0 and 400, the other choice at -200 and 200.
void uniform_faces(const Direction& dir) {
  Faces& f = *dir.ref;
  f.allocate({Bounds{-2, dir.n + 4}});
  const double d = dir.d;
  for (int i = -2; i <= dir.n + 4; ++i) {
    if (parami.iorigin == 1)
      f(i) = (i - 1) * d;
    else
      f(i) = (i - 1) * d - 0.5 * d * dir.n;
  }
}

// Callers count on this not returning: stretched_faces goes on to divide by the values it has just
// rejected.
void stop_stretching(const std::string& line) {
  prt("");
  prt(line);
  prt("");
  stop_after_barrier();
}

// Cell-count report of a stretched direction whose counts do not add up.
[[noreturn]] void counts_failure(const Direction& dir, int n1, int n2, int n3) {
  const bool y = dir.name[0] == 'y';
  prt("");
  prt("  There is a problem with the settings for horizontal grid stretching");
  prt("");
  prt(y ? "  User value of ny = " : "  User value of nx = ", dir.n);
  prt("");
  prt(y ? "       nj1,nj2,nj3 = " : "       ni1,ni2,ni3 = ", n1, n2, n3);
  prt("");
  prt(dir.stretch == 1 ? "  Value needed for these settings ..." : "  Value for these settings ...");
  prt(y ? "       dy_inner  = " : "       dx_inner  = ", dir.inner);
  prt(y ? "       dy_outer  = " : "       dx_outer  = ", dir.outer);
  prt(y ? "       nos_y_len = " : "       nos_x_len = ", dir.nos_len);
  prt(y ? "       tot_y_len = " : "       tot_x_len = ", dir.tot_len);
  prt("");
  // Inner cells plus stretched cells at their mean width. With an inner length of 2000 at spacing
  // 100, a total of 6000 and an outer spacing of 300, this is 20 + 4000 / 200 = 40.
  prt(y ? "  ... would be ny = " : "  ... would be nx = ",
      dir.nos_len / dir.inner + (dir.tot_len - dir.nos_len) / (0.5f * (dir.inner + dir.outer)));
  prt("  (if this number is an integer) ");
  prt(y ? "  (and if nj1,nj2,nj3 are all integers) " : "  (and if ni1,ni2,ni3 are all integers) ");
  prt("");
  prt("  ... stopping ...  ");
  prt("");
  stop_after_barrier();
}

// Faces of a stretched direction: a uniform inner region flanked by cells whose widths
// grow linearly from the inner to the outer spacing.
void stretched_faces(const Direction& dir) {
  const bool y = dir.name[0] == 'y';
  Faces& f = *dir.ref;
  if (dir.stretch >= 3) {
    stop_stretching(y ? " stretch_y must be either 1 or 2" : " stretch_x must be either 1 or 2");
  }
  // Settings that would divide by zero below.
  const std::string sx = y ? "stretch_y" : "stretch_x";
  // Written as negated comparisons so that a NaN is rejected as well.
  if (!(dir.inner > 0.0f) || !(dir.inner + dir.outer > 0.0f)) {
    stop_stretching("  invalid settings for " + sx + ":  " + key(dir, "dx_inner") + " = " +
                             free_value(dir.inner) + ", " + key(dir, "dx_outer") + " = " +
                             free_value(dir.outer) + "  (both must be positive)");
  }
  int n1 = 0, n2 = 0, n3 = 0;
  // Widths that grow linearly from inner to outer average to this value, so n stretched cells span
  // n * nominal.
  const float nominal = (dir.inner + dir.outer) * 0.5f;
  const char* counts = y ? "  nj1,nj2,nj3 = " : "  ni1,ni2,ni3 = ";
  const char* note = y ? "    (note:  nj1,nj2,nj3 need to be exact integers for this to work correctly)"
                       : "    (note:  ni1,ni2,ni3 need to be exact integers for this to work correctly)";
  if (dir.stretch == 1) {
    prt("");
    prt(y ? " stretch_y = 1 ... stretching on both south and north sides of domain:"
          : " stretch_x = 1 ... stretching on both west and east sides of domain:");
    prt("");
    // The stretched length is split evenly between the two sides. Inner 100, outer 300, inner
    // length 2000 and total 6000 give q13 = 2000 / 200 = 10 and q2 = 20, hence 40 cells.
    const float q13 = (dir.tot_len - dir.nos_len) * 0.5f / nominal;
    const float q2 = dir.nos_len / dir.inner;
    n1 = n3 = nint(q13);
    n2 = nint(q2);
    // The unrounded counts are printed, so a fraction dropped by nint can still be seen in the
    // log.
    prt(counts, q13, q2, q13);
  } else {
    prt("");
    prt(y ? " stretch_y = 2 ... stretching on north side of domain only:"
          : " stretch_x = 2 ... stretching on east side of domain only:");
    prt("");
    // n1 stays 0 here, which places the inner region at the low edge and lets the formulas below
    // serve both cases.
    const float q2 = dir.nos_len / dir.inner;
    const float q3 = (dir.tot_len - dir.nos_len) / nominal;
    n2 = nint(q2);
    n3 = nint(q3);
    prt(counts, 0.0f, q2, q3);
  }
  prt(note);
  if (n3 == 1) {
    // One stretched cell cannot grow from the inner to the outer spacing.
    stop_stretching("  invalid settings for " + sx + ":  a single stretched cell (" +
                             (y ? std::string("nj3") : std::string("ni3")) +
                             " = 1); change " + key(dir, "tot_x_len") + " or " +
                             key(dir, "nos_x_len"));
  }
  // The distance from the inner region after m stretched cells is (c1 + c2 * s) * s with s = m *
  // nominal. The two constants make the first cell dir.inner wide and the whole flank n3 * nominal
  // long. For inner 100, outer 300 and n3 = 3 they are c1 = 0.25 and c2 = 0.00125, giving
  // distances 100, 300, 600 and so widths 100, 200, 300. The divisor n3 - 1 is why n3 == 1 was
  // stopped above.
  const float cstr2 = (nominal - dir.inner) / (nominal * nominal * static_cast<float>(n3 - 1));
  const float cstr1 = dir.inner / nominal - nominal * cstr2;
  prt(y ? "  nominal_dy  = " : "  nominal_dx  = ", nominal);
  prt("  c1,c2       = ", cstr1, cstr2);
  prt("");
  // This has to come before the loops below, which use the counts as indices into an array sized
  // for dir.n cells.
  if (n1 < 0 || n2 < 0 || n3 < 0 || n1 + n2 + n3 != dir.n) counts_failure(dir, n1, n2, n3);

  // Shifts the faces by half the domain length for iorigin 2, so that x or y = 0 lies in the
  // middle.
  const float s0 = parami.iorigin == 2 ? 0.5f * dir.tot_len : 0.0f;
  for (int i = n1 + 1; i <= n1 + n2 + 1; ++i)
    f(i) = static_cast<float>(i - n1 - 1) * dir.inner + static_cast<float>(n1) * nominal - s0;
  const float base = static_cast<float>(n2) * dir.inner + static_cast<float>(n1) * nominal;
  // Runs past face n+1 into the ghost faces, at most to n+4, the last one allocated; those are set
  // again further down.
  const int mlast = dir.stretch == 1 ? n3 + 3 : n3 + 2;
  for (int m = 1; m <= mlast; ++m) {
    const double s = static_cast<double>(m) * static_cast<double>(nominal);
    f(n1 + n2 + 1 + m) = base + (cstr1 + cstr2 * s) * s - s0;
  }
  // The mirror image of the high side: s grows outward from face n1+1, and at face 1 the distance
  // equals n1 * nominal, which puts the low edge at -s0. With n1 = 0 just ghost faces are touched.
  for (int i = -2; i <= n1; ++i) {
    const double s = static_cast<double>(n1 + 1 - i) * static_cast<double>(nominal);
    f(i) = static_cast<float>(n1) * nominal - (cstr1 + cstr2 * s) * s - s0;
  }
  // Ghost cells do not go on stretching: the three beyond each edge share one width. With stretch
  // 2 the low side borders the inner region and therefore uses the inner spacing. Faces 1 and n+1
  // must be final by now, as the ghosts are measured from them.
  const float west = dir.stretch == 1 ? dir.outer : dir.inner;
  for (int k = 1; k <= 3; ++k) {
    f(1 - k) = f(1) - static_cast<float>(k) * west;
    f(dir.n + 1 + k) = f(dir.n + 1) + static_cast<float>(k) * dir.outer;
  }
}

// Local face and scalar positions and the map factors of one direction.
void local_coordinates(const Direction& dir, Field1& face, Field1& half, Field1& mh, Field1& mf) {
  Faces& f = *dir.ref;
  // Each process holds the same number of cells, so local index i is global index i + off; with
  // nloc = 50, local cell 1 of the second process is global cell 51.
  const int off = (dir.my - 1) * dir.nloc;
  const double d = dir.d;
  for (int i = dir.ib; i <= dir.ie + 1; ++i) face(i) = static_cast<float>(f(i + off));
  for (int i = dir.ib; i <= dir.ie; ++i) {
    const int g = i + off;
    half(i) = static_cast<float>(0.5 * (f(g + 1) + f(g)));
    // Map factors are nominal spacing over actual spacing: 1 for a cell of width d, 0.5 for one
    // twice as wide. The differences are taken in 8-byte reals and rounded once at the end.
    mh(i) = static_cast<float>(d / (f(g + 1) - f(g)));
  }
  // The factor at a face needs the cell centres on both sides, hence face g-1, so the loop starts
  // one index later than the one above.
  for (int i = dir.ib + 1; i <= dir.ie; ++i) {
    const int g = i + off;
    mf(i) = static_cast<float>(d / (0.5 * (f(g + 1) + f(g)) - 0.5 * (f(g) + f(g - 1))));
  }
  // At a domain edge the ghost faces take the factor of the edge face. The flags come from
  // global_faces_and_edge_flags; where a flag is not set, the values computed above stay.
  if (*dir.low_edge == 1)
    for (int i = -2; i <= 0; ++i) mf(i) = mf(1);
  if (*dir.high_edge == 1)
    for (int i = dir.nloc + 2; i <= dir.nloc + 4; ++i) mf(i) = mf(dir.nloc + 1);
}

// Prints from the global copy, or with procfiles from the local slice of this process. The global
// branch reads glob from 1 - nhalo to n + nhalo + 1, so fill_global must have run before.
void grid_table(const Direction& dir, const Field1& face, const Field1& half, const Field1& mf,
                const Field1& mh, Field1& glob) {
  constexpr const char* row = "(3x,i5,3x,f11.2,3x,f11.2,3x,f9.2,3x,f8.4,3x,f8.4,a4)";
  constexpr const char* last = "(3x,i5,3x,f11.2,29x,f8.4)";
  prt("");
  prt(std::string(dir.name) + ":");
  if (dir.name[0] == 'x')
    prtf("('      i         xf           xh         dx         uf         uh')");
  else
    prtf("('      j         yf           yh         dy         vf         vh')");
  prtf("(' ---------------------------------------------------------------')");
  if (!paraml.procfiles) {
    const int nh = parami.nhalo;
    const float d = dir.d;
    auto f = [&](int i) { return glob(i); };
    // Same face factor as in local_coordinates, but recomputed from the rounded global copy
    // because mf covers just the local slice.
    auto ufv = [&](int i) { return d / (0.5f * (f(i + 1) + f(i)) - 0.5f * (f(i) + f(i - 1))); };
    for (int i = 1 - nh; i <= dir.n + nh; ++i) {
      const bool ghost = i < 1 || i > dir.n;
      // Ghost rows show the factor of the nearest edge face, matching the copies made in
      // local_coordinates.
      const float u = i < 1 ? ufv(1) : (i > dir.n ? ufv(dir.n + 1) : ufv(i));
      prtf(row, i, f(i), 0.5f * (f(i) + f(i + 1)), f(i + 1) - f(i), u, d / (f(i + 1) - f(i)),
           std::string(ghost ? "   x" : "    "));
    }
    // The last face has no cell above it, so centre, width and cell factor are left out; the 29
    // blanks (3+11+3+9+3) keep the face factor in its column.
    prtf(last, dir.n + nh + 1, f(dir.n + nh + 1), ufv(dir.n + 1));
  } else {
    for (int i = dir.ib; i <= dir.ie; ++i) {
      const bool ghost = i <= dir.ib + 2 || i >= dir.ie - 2;
      prtf(row, i, face(i), half(i), face(i + 1) - face(i), mf(i), mh(i),
           std::string(ghost ? "   x" : "    "));
    }
    prtf(last, dir.ie + 1, face(dir.ie + 1), mf(dir.ie + 1));
  }
  prt("");
}

// Rounds the reference faces to single precision; this copy outlives them.
void fill_global(const Direction& dir, Field1& glob) {
  Faces& f = *dir.ref;
  for (int i = -2; i <= dir.n + 4; ++i) glob(i) = static_cast<float>(f(i));
}

// ---- vertical grid ----

constexpr float ztopstr = 100000.0f, rtop = 1.0f, dzmaxtop = 700.0f;

// Height of the top of layer n of a column whose first nbndlyr layers are dzbot thick and
// whose further layers grow by r, capped at dztop; above ztopstr they grow by rtop, capped at
// dzmaxtop.
float zheight(float dzbot, double r, int n, float dztop, int nbndlyr) {
  double s = 0.0;
  int c = 0;
  float g = 0.0f;
  bool above = false;
  for (int k = 1; k <= n; ++k) {
    if (k <= nbndlyr) {
      s += dzbot;
      continue;
    }
    // The first layer above the uniform ones has exponent 0 and is still dzbot thick; growth
    // starts with the next.
    double h = std::pow(r, k - nbndlyr - 1) * dzbot;
    // The negated test turns a NaN thickness into dztop too.
    if (!(h <= dztop)) h = dztop;
    // The test looks at the height below the layer, so a layer that crosses ztopstr still follows
    // the growth by r.
    if (s < ztopstr) {
      s += h;
    } else {
      // The thickness reached at ztopstr is frozen once and scaled from there. With rtop = 1 the
      // product p stays 1, so the layers above share one thickness of at most dzmaxtop.
      if (!above) g = static_cast<float>(h);
      above = true;
      c += 1;
      float p = 1.0f;
      for (int m = 0; m < c; ++m) p *= rtop;
      s += std::min(p * g, dzmaxtop);
    }
  }
  return static_cast<float>(s);
}

// Geometric stretch factor that makes ke-1 layers span (ke-1)*dz, and the heights.
void zgrid(float dz, float dz_bot, int ke, int nbndlyr, Array<double, 1>& gzc,
           Array<double, 1>& gze, float dz_top) {
  // Bisection on the factor between 1 and 2: d is halved each round, and f moves up by d when the
  // column at that factor is not taller than the target. The steps 0.5, 0.25 and so on fall below
  // the threshold after 40 halvings, and the remaining rounds do nothing.
  double f = 1.0, d = 1.0;
  const float target = static_cast<float>(ke - 1) * dz;
  // The search can just raise the factor, so with dz <= dz_bot it stays 1.
  if (dz > dz_bot) {
    for (int round = 0; round < 50; ++round) {
      if (std::fabs(d) > 9.999999960041972e-13) {
        d *= 0.5;
        const double cand = f + d;
        const float o = zheight(dz_bot, cand, ke - 1, dz_top, nbndlyr) - target;
        if (!(o > 0.0f)) f = cand;
        // An exact hit has already been stored in f by the line above.
        if (o == 0.0f) break;
      }
    }
  }
  say("");
  // Growth of more than 10 percent from layer to layer ends the run.
  if (f > 1.100000023841858) {
    say("STRETCH FAC TOO BIG! - NUMERICAL ERRORS WILL BE LARGE");
    say("STRETCH FAC  = ", f);
    say("INCREASE NZ in namelist or increase dz_bot");
    stop_after_barrier();
  }
  say("ZGRID:  STRETCH FAC  = ", f);
  say("ZGRID:  DOMAIN  HGT  = ", zheight(dz_bot, f, ke - 1, dz_top, nbndlyr));
  gze(1) = 0.0;
  // Each height is summed afresh from the ground, so gze(k) is the top of layer k-1 and gzc(k-1)
  // the middle of that layer.
  for (int k = 2; k <= ke; ++k) {
    gze(k) = zheight(dz_bot, f, k - 1, dz_top, nbndlyr);
    gzc(k - 1) = 0.5 * (gze(k) + gze(k - 1));
  }
  // Level ke lies above the last layer, so its centre continues the last centre spacing.
  gzc(ke) = 2.0 * gzc(ke - 1) - gzc(ke - 2);
}

// The heading what is printed first, then one line for each label and value, then the run stops.
[[noreturn]] void layer_failure(std::initializer_list<std::pair<const char*, float>> lines,
                                const char* what) {
  prt(what);
  for (const auto& [label, v] : lines) prt(label, v);
  prt("  stopping ko5 ... ");
  stop_after_barrier();
}

// Three-layer profile: uniform bottom, linearly growing middle, uniform top.
void three_layer_profile(Array<float, 1>& zf) {
  const int nk = parami.nk;
  const float dz_bot = paramr.dz_bot, dz_top = paramr.dz_top;
  const float str_bot = paramr.str_bot, str_top = paramr.str_top, ztop = paramr.ztop;
  if (!(dz_bot > 0.0f) || !(dz_top > 0.0f)) {
    prt("");
    prt("  invalid settings for stretch_z = 1:  dz_bot = ", dz_bot, "  dz_top = ", dz_top);
    prt("  (both must be positive)");
    prt("  stopping ko5 ... ");
    stop_after_barrier();
  }
  float nominal = (dz_bot + dz_top) * 0.5f;
  // The outer layers are counted from their depths and the middle gets what is left of nk. With
  // str_bot 1000, dz_bot 100, str_top 5000, dz_top 300 and ztop 8000, nk1 and nk3 are 10, the
  // middle needs 4000 / 200 = 20, and so nk must be 40.
  const int nk1 = nint(str_bot / dz_bot);
  const int nk3 = nint((ztop - str_top) / dz_top);
  const int nk2 = nk - nk1 - nk3;

  const float bot = static_cast<float>(nk1) * dz_bot;
  prt("  bot: ", bot, str_bot, bot - str_bot);
  // Catches a depth that nint had to round: the whole cells must fill the layer to within 0.01.
  if (std::fabs(bot - str_bot) > 0.01f)
    layer_failure({{"  nk1*dz_bot = ", bot}, {"  str_bot    = ", str_bot}, {"  diff       = ", bot - str_bot}},
                  "  depth of bottom layer does not exactly divide by dz_bot! ");
  const float mid = static_cast<float>(nk2) * nominal;
  prt("  mid: ", mid, str_top - str_bot, mid - (str_top - str_bot));
  // Since nk2 is a remainder, a wrong nz shows up here: 41 levels in the example above give 21 *
  // 200 = 4200 against 4000.
  if (!(std::fabs(mid - (str_top - str_bot)) < 0.01f)) {
    prt("");
    prt("", std::fmod(str_top - str_bot, nominal), (str_top - str_bot) * 1.0e-6f);
    prt("");
    layer_failure({{"  nk2*nominal_dz  = ", mid},
                   {"  str_top-str_bot = ", str_top - str_bot},
                   {"  diff            = ", mid - (str_top - str_bot)}},
                  "  depth of middle layer does not exactly divide by nominal_dz! ");
  }
  const float top = static_cast<float>(nk3) * dz_top;
  prt("  top: ", top, ztop - str_top, top - (ztop - str_top));
  if (std::fabs(top - (ztop - str_top)) > 0.01f)
    layer_failure({{"  nk3*dz_top   = ", top}, {"  ztop-str_top = ", ztop - str_top},
                   {"  diff         = ", top - (ztop - str_top)}},
                  "  depth of top layer does not exactly divide by dz_top! ");
  if (nk2 < 2) {
    // The growth of the middle spacings needs at least two levels there.
    prt("");
    prt("  invalid settings for stretch_z = 1:  the middle layer has nk2 = ", nk2, " levels");
    prt("  (at least 2 are needed; change str_bot, str_top or nz)");
    prt("  stopping ko5 ... ");
    stop_after_barrier();
  }

  // The depth check allowed a small mismatch; taking the spacing from the real depth makes nk2
  // layers end on str_top.
  nominal = (str_top - str_bot) / static_cast<float>(nk2);
  // The same quadratic as in stretched_faces: the first middle layer is dz_bot thick and the
  // layers together span nk2 * nominal. The divisor is nonzero because nk2 is at least 2 by now.
  const float cstr2 = (nominal - dz_bot) / (nominal * nominal * static_cast<float>(nk2 - 1));
  const float cstr1 = dz_bot / nominal - nominal * cstr2;
  const float test_nk = static_cast<float>(nk1 + nk3) + (str_top - str_bot) / ((dz_bot + dz_top) * 0.5f);
  prt("");
  prt("  actual-nk,test-nk:", nk, test_nk);
  if (std::fabs(static_cast<float>(nk) - test_nk) > 0.001f || nk1 < 0 || nk2 < 0 || nk3 < 0) {
    prt("");
    prt("  User value of nz = ", parami.nz);
    prt("");
    prt("       nk1,nk2,nk3 = ", nk1, nk2, nk3);
    prt("");
    prt("  Value needed for these settings:");
    prt("       ztop      = ", ztop);
    prt("       str_bot   = ", str_bot);
    prt("       str_top   = ", str_top);
    prt("       dz_bot    = ", dz_bot);
    prt("       dz_top    = ", dz_top);
    prt("");
    prt("  would be nz = ", test_nk);
    prt("");
    prt("  ... stopping ...  ");
    prt("");
    stop_after_barrier();
  }
  prt("");
  prt("  nk1,nk2,nk3,ntot=", nk1, nk2, nk3, nk1 + nk2 + nk3);
  prt("  nominal_dz =", nominal);
  prt("  c1,c2 = ", cstr1, cstr2);
  prt("");
  // Fills faces 1 to nk+1 from the ground up, each part starting from the last face of the one
  // below. Faces 0 and nk+2 are left to vertical_grid.
  for (int k = 1; k <= nk1 + 1; ++k) zf(k) = static_cast<float>(k - 1) * dz_bot;
  for (int m = 0; m <= nk2; ++m) {
    const float s = static_cast<float>(m) * nominal;
    zf(nk1 + 1 + m) = zf(nk1 + 1) + (cstr1 + cstr2 * s) * s;
  }
  for (int k = nk1 + nk2 + 2; k <= nk + 1; ++k) zf(k) = zf(k - 1) + dz_top;
}

}  // namespace

void global_faces_and_edge_flags(Grid& g) {
  if (parami.iorigin != 1 && parami.iorigin != 2) {
    say("  invalid option for iorigin");
    stop_after_barrier();
  }
  // The loop works on copies, yet faces and flags reach the shared state through the pointers in
  // them.
  for (const Direction& dir : {x_direction(), y_direction()}) {
    uniform_faces(dir);
    Faces& f = *dir.ref;
    const int off = (dir.my - 1) * dir.nloc;
    Field1& face = dir.name[0] == 'x' ? g.xf : g.yf;
    Field1& half = dir.name[0] == 'x' ? g.xh : g.yh;
    // Provisional for a stretched direction, where horizontal_grid computes them again; for an
    // unstretched y direction they are final.
    for (int i = dir.ib; i <= dir.ie + 1; ++i) face(i) = static_cast<float>(f(i + off));
    for (int i = dir.ib; i <= dir.ie; ++i)
      half(i) = static_cast<float>(0.5 * (f(i + off) + f(i + off + 1)));
    const int nodes = dir.name[0] == 'x' ? parami.nodex : parami.nodey;
    const int o = (dir.my - 1) * dir.n / nodes;
    // The flags are set to 1 here and not cleared, so they have to be 0 on entry. With 100 cells
    // on 4 processes the fourth has o = 75, and 75 + 25 = 100 marks it as the high edge.
    if (o == 0 && dir.lowbc != 1) *dir.low_edge = 1;
    if (o + dir.nloc == dir.n && dir.highbc != 1) *dir.high_edge = 1;
  }
}

void horizontal_grid(Grid& g) {
  // x
  {
    const Direction dir = x_direction();
    g.uh.fill(1.0f);
    g.uf.fill(1.0f);
    // Must come before local_coordinates and fill_global, which read the faces it rewrites.
    if (dir.stretch > 0) stretched_faces(dir);
    local_coordinates(dir, g.xf, g.xh, g.uh, g.uf);
    g.arh1.fill(1.0f);
    g.arh2.fill(1.0f);
    g.arf1.fill(1.0f);
    g.arf2.fill(1.0f);
    for (int i = dir.ib; i <= dir.ie; ++i) {
      // smeps is added so that a point at x = 0, such as face 1 with iorigin 1, does not divide by
      // zero.
      g.rxh(i) = 1.0f / (g.xh(i) + paramr.smeps);
      g.ruh(i) = 1.0f / g.uh(i);
    }
    for (int i = dir.ib; i <= dir.ie + 1; ++i) {
      g.rxf(i) = 1.0f / (g.xf(i) + paramr.smeps);
      g.ruf(i) = 1.0f / g.uf(i);
    }
    fill_global(dir, g.xfglob);
    // Domain limits are the edge faces 1 and nx+1, without ghost cells.
    paramr.minx = g.xfglob(1);
    paramr.maxx = g.xfglob(parami.nx + 1);
    grid_table(dir, g.xf, g.xh, g.uf, g.uh, g.xfglob);
  }
  // y
  {
    const Direction dir = y_direction();
    g.vh.fill(1.0f);
    g.vf.fill(1.0f);
    // Without stretching, yf and yh stay as global_faces_and_edge_flags left them, and vh and vf
    // keep the 1 filled in above.
    if (dir.stretch > 0) {
      stretched_faces(dir);
      local_coordinates(dir, g.yf, g.yh, g.vh, g.vf);
    }
    for (int j = dir.ib; j <= dir.ie; ++j) g.rvh(j) = 1.0f / g.vh(j);
    for (int j = dir.ib; j <= dir.ie + 1; ++j) g.rvf(j) = 1.0f / g.vf(j);
    fill_global(dir, g.yfglob);
    paramr.miny = g.yfglob(1);
    paramr.maxy = g.yfglob(parami.ny + 1);
    grid_table(dir, g.yf, g.yh, g.vf, g.vh, g.yfglob);
  }
  // From here on another call needs global_faces_and_edge_flags first, as the reference faces are
  // gone.
  reset_grid_reference();
}

void reset_grid_reference() {
  g_xfref = Faces();
  g_yfref = Faces();
}

void vertical_grid(Grid& g) {
  const int nk = parami.nk;
  const float dz = paramr.dz;
  // One profile serves every column until terrain rebuilds the heights.
  Array<float, 1> zf(Bounds{0, nk + 2}), zh(Bounds{0, nk + 1}), mh(Bounds{0, nk + 1}),
      mf(Bounds{0, nk + 2});
  mh.fill(1.0f);
  mf.fill(1.0f);
  // Face 1 is the ground at height 0; face 0 lies one layer below it.
  for (int k = 0; k <= nk + 2; ++k) zf(k) = static_cast<float>(k - 1) * dz;
  for (int k = 0; k <= nk + 1; ++k) zh(k) = 0.5f * (zf(k) + zf(k + 1));

  const int sz = parami.stretch_z;
  if (sz >= 1 && sz <= 2 && !(paramr.ztop > 0.0f)) {
    prt("");
    prt("  invalid settings for stretch_z = ", sz, ":  ztop = ", paramr.ztop, "  (must be positive)");
    prt("  stopping ko5 ... ");
    stop_after_barrier();
  }
  if (sz == 1) {
    three_layer_profile(zf);
  } else if (sz == 2) {
    if (!(paramr.dz_bot > 0.0f)) {
      prt("");
      prt("  invalid settings for stretch_z = 2:  dz_bot = ", paramr.dz_bot, "  (must be positive)");
      prt("  stopping ko5 ... ");
      stop_after_barrier();
    }
    // One less than the number of dz_bot layers in str_bot, because zheight gives the next layer
    // that thickness as well: 500 / 100 yields 4, and layers 1 to 5 are uniform. The 0.01 keeps a
    // quotient such as 4.999 from being cut to 4.
    const int nbndlyr = static_cast<int>(paramr.str_bot / paramr.dz_bot + 0.01f) - 1;
    Array<double, 1> gzc(Bounds{0, nk + 2}), gze(Bounds{0, nk + 2});
    zgrid(dz, paramr.dz_bot, parami.ke, nbndlyr, gzc, gze, paramr.dz_top);
    // gzc serves this printout alone; the scalar heights are averaged from zf below.
    if (parami.myid == 0)
      for (int k = 1; k <= nk + 1; ++k)
        say("k,gzc,gze = ", k, gzc(k), gze(k));
    // Face 0 mirrors face 2 about the ground, and face nk+2 repeats the thickness of the top
    // layer.
    gze(0) = -gze(2);
    gze(nk + 2) = 2.0 * gze(nk + 1) - gze(nk);
    for (int k = 0; k <= nk + 2; ++k) zf(k) = static_cast<float>(gze(k));
    if (paraml.terrain_flag) {
      std::fprintf(stderr, "terrain not yet compatible with stretch_z == 2\n");
      stop_after_barrier();
    }
  }
  // The one-dimensional coordinate keeps the column's heights as built.
  Array<float, 1> sig(Bounds{0, nk + 2});
  for (int k = 0; k <= nk + 2; ++k) sig(k) = zf(k);
  // three_layer_profile sets faces 1 to nk+1, so the copy still holds uniform values at both ends;
  // zgrid's profile had its ends set above.
  if (sz == 1) {
    sig(0) = -sig(2);
    sig(nk + 2) = 2.0f * sig(nk + 1) - sig(nk);
  }
  // Metrics of a stretched profile; values of 3 or more keep the uniform profile.
  if (sz >= 1) {
    zf(0) = -zf(2);
    zf(nk + 2) = zf(nk + 1) + (zf(nk + 1) - zf(nk));
    for (int k = 0; k <= nk + 1; ++k) {
      mh(k) = dz / (zf(k + 1) - zf(k));
      zh(k) = 0.5f * (zf(k + 1) + zf(k));
    }
    // The outermost scalar levels mirror their neighbours about the ground and the top face: a top
    // at 1000 with zh(nk) = 950 gives 1050.
    zh(0) = -zh(1);
    zh(nk + 1) = 2.0f * (zf(nk + 1) - zh(nk)) + zh(nk);
    // Must follow the end values of zh, since the first and last factors use zh(0) and zh(nk+1).
    // Faces 0 and nk+2 lack a scalar level on one side and copy their neighbour.
    for (int k = 1; k <= nk + 1; ++k) mf(k) = dz / (zh(k) - zh(k - 1));
    mf(0) = mf(1);
    mf(nk + 2) = mf(nk + 1);
  }
  for (int k = 0; k <= nk + 2; ++k) g.sigmaf(k) = sig(k);
  for (int k = 0; k <= nk + 1; ++k) g.sigma(k) = 0.5f * (g.sigmaf(k) + g.sigmaf(k + 1));
  // Height of the top face, below the ghost face nk+2.
  paramr.maxz = g.sigmaf(nk + 1);

  const int ib = parami.ib, ie = parami.ie, jb = parami.jb, je = parami.je;
  for (int k = 0; k <= nk + 2; ++k)
    for (int j = jb; j <= je; ++j)
      for (int i = ib; i <= ie; ++i) {
        g.zf(i, j, k) = zf(k);
        g.mf(i, j, k) = mf(k);
        // The reciprocals are stored beside the factors, so code that changes mf or mh later must
        // renew rmf or rmh too.
        g.rmf(i, j, k) = 1.0f / mf(k);
      }
  for (int k = 0; k <= nk + 1; ++k)
    for (int j = jb; j <= je; ++j)
      for (int i = ib; i <= ie; ++i) {
        g.zh(i, j, k) = zh(k);
        g.mh(i, j, k) = mh(k);
        g.rmh(i, j, k) = 1.0f / mh(k);
      }

  prt("");
  prt("model heights:");
  prtf("('     k       zf         zh         dz         mf         mh')");
  prtf("(' ---------------------------------------------------------------')");
  // Column (1,1) stands for the whole grid, as each column has just been given the same profile.
  for (int k = 1; k <= nk; ++k)
    prtf("(3x,i4,3x,f8.2,3x,f8.2,3x,f8.2,3x,f8.4,3x,f8.4)", k, g.zf(1, 1, k), g.zh(1, 1, k),
         g.zf(1, 1, k + 1) - g.zf(1, 1, k), g.mf(1, 1, k), g.mh(1, 1, k));
  prtf("(3x,i4,3x,f8.2,25x,f8.4)", nk + 1, g.zf(1, 1, nk + 1), g.mf(1, 1, nk + 1));
  prt("");
}

}  // namespace ko5
