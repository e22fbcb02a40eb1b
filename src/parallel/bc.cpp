// Ghost-point fills at the non-periodic domain edges and the corner patches.
#include "parallel/bc.hpp"

#include <cstdint>

#include "core/extrap.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"

namespace ko5 {
namespace {

using i64 = std::int64_t;

// A two-dimensional field seen as one level k = 1 of a three-dimensional one.
View<float, 3> as_level(const View<float, 2>& s) {
  return View<float, 3>(s.data(), {s.bounds()[0], s.bounds()[1], Bounds{1, 1}});
}

enum Edge { West, East, South, North };

struct FillKind {
  int xs, ys;      // u: xs = 1 (normal velocity at the x edges); v: ys = 1
  int k0;          // levels k0 .. nk + k1_above
  int k1_above;
  bool planar;     // two-dimensional: one level, whole ghost frame
  bool y_first;    // edge order south, north, west, east
};

constexpr FillKind f_s{0, 0, 1, 0, false, false};
constexpr FillKind f_u{1, 0, 1, 0, false, false};
constexpr FillKind f_v{0, 1, 1, 0, false, true};
constexpr FillKind f_w{0, 0, 2, 0, false, false};
constexpr FillKind f_2d{0, 0, 1, 0, true, false};

bool owns(Edge e) {
  const ParamI& p = parami;
  switch (e) {
    case West: return p.ibw == 1;
    case East: return p.ibe == 1;
    case South: return p.ibs == 1;
    default: return p.ibn == 1;
  }
}

int code_of(Edge e) {
  const ParamI& p = parami;
  switch (e) {
    case West: return p.wbc;
    case East: return p.ebc;
    case South: return p.sbc;
    default: return p.nbc;
  }
}

// at(m): the point m steps outward from the edge point (m = 1..3 ghosts, m <= 0 inside).
// Open: zero gradient. Wall: mirror about the edge; the normal velocity, whose edge point
// is the wall face itself, is zero there and odd about it.
template <class At>
inline void fill_line(At at, int code, bool normal) {
  if (code == 2) {
    const float v = at(0);
    at(1) = v;
    at(2) = v;
    at(3) = v;
  } else if (normal) {
    at(0) = 0.0f;
    at(1) = -at(-1);
    at(2) = -at(-2);
    at(3) = -at(-3);
  } else {
    at(1) = at(0);
    at(2) = at(-1);
    at(3) = at(-2);
  }
}

void fill_edge(const FillKind& K, const View<float, 3>& s, Edge e, i64 k) {
  if (!owns(e)) return;
  const int code = code_of(e);
  if (code != 2 && code != 3 && code != 4) return;
  const i64 ni = parami.ni, nj = parami.nj;
  if (e == West || e == East) {
    const i64 j0 = K.planar ? s.lbound(2) : 0;
    const i64 j1 = K.planar ? s.ubound(2) : nj + 1 + K.ys;
    const i64 edge = e == West ? 1 : ni + K.xs;
    const i64 out = e == West ? -1 : 1;
    for (i64 j = j0; j <= j1; ++j)
      fill_line([&](int m) -> float& { return s(edge + out * m, j, k); }, code, K.xs == 1);
  } else {
    const i64 i0 = K.planar ? s.lbound(1) : 0;
    const i64 i1 = K.planar ? s.ubound(1) : ni + 1 + K.xs;
    const i64 edge = e == South ? 1 : nj + K.ys;
    const i64 out = e == South ? -1 : 1;
    for (i64 i = i0; i <= i1; ++i)
      fill_line([&](int m) -> float& { return s(i, edge + out * m, k); }, code, K.ys == 1);
  }
}

void lateral_fill(const FillKind& K, const View<float, 3>& s) {
  const i64 k0 = K.planar ? 1 : K.k0;
  const i64 k1 = K.planar ? 1 : parami.nk + K.k1_above;
  static constexpr Edge x_first[4] = {West, East, South, North};
  static constexpr Edge y_first[4] = {South, North, West, East};
  const Edge* order = K.y_first ? y_first : x_first;
  for (i64 k = k0; k <= k1; ++k)
    for (int n = 0; n < 4; ++n) fill_edge(K, s, order[n], k);
}

struct PatchKind {
  int xs, ys;
  int k1_above;  // levels 1 .. nk + k1_above
  bool planar;   // whole 3x3 corner blocks of a two-dimensional field
};

constexpr PatchKind p_s{0, 0, 0, false};
constexpr PatchKind p_t{0, 0, 1, false};
constexpr PatchKind p_u{1, 0, 0, false};
constexpr PatchKind p_v{0, 1, 0, false};
constexpr PatchKind p_2d{0, 0, 0, true};

// Beyond a non-periodic edge, at an end of it where the other side has a neighbour, copy
// outward the nearest point the side exchange delivered: along the first ghost line beyond
// the end (three lines for a two-dimensional field).
void patch(const PatchKind& K, const View<float, 3>& s) {
  const ParamI& p = parami;
  const ParamL& l = paraml;
  const i64 ie = p.ni + K.xs, je = p.nj + K.ys;  // last interior column and row
  const i64 lines = K.planar ? 3 : 1;
  const i64 k1 = K.planar ? 1 : p.nk + K.k1_above;
  // rows j0..j1: s(i, j) = s(src, j) for i = i0..i0+2
  auto across_x = [&](i64 k, i64 i0, i64 src, i64 j0, i64 j1) {
    for (i64 j = j0; j <= j1; ++j)
      for (i64 i = i0; i < i0 + 3; ++i) s(i, j, k) = s(src, j, k);
  };
  // columns i0..i1: s(i, j) = s(i, src) for j = j0..j0+2
  auto across_y = [&](i64 k, i64 j0, i64 src, i64 i0, i64 i1) {
    for (i64 j = j0; j < j0 + 3; ++j)
      for (i64 i = i0; i <= i1; ++i) s(i, j, k) = s(i, src, k);
  };
  for (i64 k = 1; k <= k1; ++k) {
    if (p.ibw == 1) {
      if (l.patchsww) across_x(k, -2, 1, 1 - lines, 0);
      if (l.patchnww) across_x(k, -2, 1, je + 1, je + lines);
    }
    if (p.ibe == 1) {
      if (l.patchsee) across_x(k, ie + 1, ie, 1 - lines, 0);
      if (l.patchnee) across_x(k, ie + 1, ie, je + 1, je + lines);
    }
    if (p.ibs == 1) {
      if (l.patchsws) across_y(k, -2, 1, 1 - lines, 0);
      if (l.patchses) across_y(k, -2, 1, ie + 1, ie + lines);
    }
    if (p.ibn == 1) {
      if (l.patchnwn) across_y(k, je + 1, je, 1 - lines, 0);
      if (l.patchnen) across_y(k, je + 1, je, ie + 1, ie + lines);
    }
  }
  charge(&TimeStat::bc);
}

}  // namespace

void bcs(View<float, 3> s) {
  lateral_fill(f_s, s);
  charge(&TimeStat::bc);
}

void bcu(View<float, 3> u) {
  lateral_fill(f_u, u);
  charge(&TimeStat::bc);
}

void bcv(View<float, 3> v) {
  lateral_fill(f_v, v);
  charge(&TimeStat::bc);
}

void bcw(View<float, 3> w, int flag) {
  lateral_fill(f_w, w);
  if (flag == 1) {
    const ParamI& p = parami;
    for (int k : {1, p.nk + 1})
      for (int j = 0; j <= p.nj + 1; ++j)
        for (int i = 0; i <= p.ni + 1; ++i) w(i, j, k) = 0.0f;
  }
  charge(&TimeStat::bc);
}

void bc2d(View<float, 2> s) {
  lateral_fill(f_2d, as_level(s));
  charge(&TimeStat::bc);
}

void bcwsfc(View<const float, 2> zmet, View<const float, 2> dzsdx, View<const float, 2> dzsdy,
            View<const float, 3> u, View<const float, 3> v, View<float, 3> w) {
  const ParamI& p = parami;
  for (int j = 0; j <= p.nj + 1; ++j)
    for (int i = 0; i <= p.ni + 1; ++i)
      w(i, j, 1) = ((u(i, j, 1) + u(i + 1, j, 1)) * dzsdx(i, j) +
                    (v(i, j, 1) + v(i, j + 1, 1)) * dzsdy(i, j)) *
                   0.5f * zmet(i, j);
  charge(&TimeStat::bc);
}

void extrapbcs(View<float, 3> s) {
  const int nk = parami.nk;
  const Extrap3 gs = ground_weights(), gt = top_weights();
  for (i64 j = s.lbound(2); j <= s.ubound(2); ++j)
    for (i64 i = s.lbound(1); i <= s.ubound(1); ++i) {
      s(i, j, 0) = ground_value(gs, s, i, j);
      s(i, j, nk + 1) = top_value(gt, s, i, j, nk);
    }
}

void bcs2(View<float, 3> s) { patch(p_s, s); }
void bct2(View<float, 3> t) { patch(p_t, t); }
void bcu2(View<float, 3> u) { patch(p_u, u); }
void bcv2(View<float, 3> v) { patch(p_v, v); }
void bcw2(View<float, 3> w) { patch(p_t, w); }
void bcs2_2d(View<float, 2> s) { patch(p_2d, as_level(s)); }

}  // namespace ko5
