// Eddy viscosity closures, each setting kmh, kmv, khh, khv at w levels:
//   TKE (iturb 1):  Km = 0.1 e^(1/2) l, Kh = Km min(1 + 2 l/Delta, 3) in stable air, else 3 Km,
//                   l = min(Delta, 0.8165 (e/N^2)^(1/2)) where N^2 > 0
//   Smagorinsky (iturb 2): Km = (cs l)^2 (S^2 - 3 N^2)^(1/2), cs = 0.18
//   separate lengths (iturb 3): horizontal and vertical mixing lengths l_h, l_inf
// Delta: the grid length (1/Delta^2 = 1/(kappa z)^2 + 1/gs^2 near the ground, kappa the von
// Karman constant); the horizontal K are capped for numerical stability by 0.125 dx^2/dt
// and 0.125 dy^2/dt (Caps).
// Smagorinsky keeps its horizontal grid length in thtens (gh), free in the turbulence step.
#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "turbulence/turb_kernels.hpp"

namespace ko5 {
namespace {

inline float sq(float x) { return x * x; }

// One slot of the four-slot w-level buffers, so that four exchanges can travel together.
SideBuffers<Buf> t1slot(CommBuffers& c, int n) {
  return {c.t1.ws.slab(n), c.t1.wr.slab(n), c.t1.es.slab(n), c.t1.er.slab(n),
          c.t1.ss.slab(n), c.t1.sr.slab(n), c.t1.ns.slab(n), c.t1.nr.slab(n)};
}
// Begins the side exchange of f in slot n. The matching end_t needs the same n and r, and until it
// returns neither the slot nor the request set may serve another exchange.
void start_t(const Field3& f, CommBuffers& c, int n, const Requests1& r) {
  const auto b = t1slot(c, n);
  comm_1t_start(f, b.ws, b.wr, b.es, b.er, b.ss, b.sr, b.ns, b.nr, r);
}
void end_t(const Field3& f, CommBuffers& c, int n, const Requests1& r) {
  const auto b = t1slot(c, n);
  comm_1t_end(f, b.ws, b.wr, b.es, b.er, b.ss, b.sr, b.ns, b.nr, r);
}

// Complete exchange of one w-level coefficient: edges and zero lid and bottom, sides,
// corners, corner patches.
void exchange_coefficient(const Field3& f, Model& m) {
  // The corner steps come last because they build on side values that are in place only once end_t
  // has returned.
  bcw(f, 1);
  start_t(f, m.comm, 1, m.comm.req_s);
  end_t(f, m.comm, 1, m.comm.req_s);
  getcornert(f, m.comm.cor1);
  bct2(f);
}

// The surface layer (w level 1) of a coefficient, exchanged as a 2-D field.
void exchange_surface(const Field3& f, Model& m) {
  // The slab is a view into f, so the ghost points received land in f itself and nothing is copied
  // back.
  const View<float, 2> a = f.slab(1);
  bc2d(a);
  comm_1s2d_start(a, m.comm.s1, m.comm.req_s);
  comm_1s2d_end(a, m.comm.s1, m.comm.req_s);
  comm_2d_corner(a);
  bcs2_2d(a);
}

// Horizontal caps 0.125*dx^2/dt and 0.125*dy^2/dt (cx, cy in the y-z slice of turbparam).
struct Caps {
  float cx = 0.125f, cy = 0.125f, dt = 1.0f;
  // The cap follows the local spacing: with dx ruh = 1000 m and dt = 5 s it is 0.125 * 1.0e6 / 5 =
  // 25000 m2/s.
  float x(int i, const Grid& g) const { return cx * sq(paramr.dx * g.ruh(i)) / dt; }
  float y(int j, const Grid& g) const { return cy * sq(paramr.dy * g.rvh(j)) / dt; }
};

// Cell volume to the power 0.33333334, remembering the last volume: on a grid stretched in
// few directions most neighbouring cells repeat it.
struct CubeRoot {
  // Starting from -1, which no cell volume equals, makes the first call compute the root. The
  // comparison is exact, so a hit returns the same bits as a fresh pow.
  float v = -1.0f, r = 0.0f;
  float operator()(float x) {
    if (x != v) v = x, r = std::pow(x, 0.33333334f);
    return r;
  }
};

// Rank 0's profile of a length scale: level, height above the ground, length.
void print_lengths(const Model& m, const Field3& len) {
  const Field3& zf = m.grid.zf;
  for (int k = 2; k <= parami.nk; ++k) say(k, zf(1, 1, k) - zf(1, 1, 1), len(1, 1, k));
}

}  // namespace

// Works in stages: floored energy and length scales into the work arrays, coefficients from them,
// then the halo exchange with the dissipation computed meanwhile, and last the surface level when
// bbc is 3. It overwrites dum1 to dum5 of the base state and needs nm and tkea up to date.
void tkekm(int nstep, float dt, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  const Field3 &tke = b.dum1, &len = b.dum2, &gh = b.dum3, &gl = b.dum4, &rgl = b.dum5;
  const Field3 &kmh = f.kmh, &kmv = f.kmv, &khh = f.khh, &khv = f.khv, &nm = f.nm;
  const Field3& tkea = s.tkea;
  const Caps cap{0.125f, 0.125f, dt};
  const float dx = r.dx, dy = r.dy, dz = r.dz;
  CubeRoot cube_root;

  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      for (int i = 1; i <= ni; ++i) {
        const float lw = karman * r.rcs * (g.zf(i, j, k) - g.zf(i, j, 1) + f.znt(i, j));
        if (p.tconfig == 1) {
          const float gs = cube_root(dx * g.ruh(i) * dy * g.rvh(j) * dz * g.rmf(i, j, k));
          // Adding inverse squares lets the shorter length dominate: lw = 30 m and gs = 40 m give
          // 24 m. Close to the ground the result tends to lw, far above it to gs.
          gl(i, j, k) = 1.0f / std::sqrt(1.0f / (lw * lw) + 1.0f / (gs * gs));
        } else {
          // With separate lengths the horizontal one has no wall term; only the vertical length
          // shrinks towards the ground. gh is filled and read in this configuration alone.
          gh(i, j, k) = std::sqrt(dx * g.ruh(i) * dy * g.rvh(j));
          const float gv = dz * g.rmf(i, j, k);
          gl(i, j, k) = 1.0f / std::sqrt(1.0f / (lw * lw) + 1.0f / (gv * gv));
        }
        rgl(i, j, k) = 1.0f / gl(i, j, k);
        const float e = tkea(i, j, k);
        // The negated test also catches a non-number. The floor goes into the work copy only, tkea
        // keeps its value, and the root and the dissipation below always get a positive energy.
        if (!(e >= 1.0e-6f)) {
          tke(i, j, k) = 1.0e-6f;
          len(i, j, k) = gl(i, j, k);
        } else {
          tke(i, j, k) = e;
          float l = gl(i, j, k);
          // Stable air limits the length: e = 0.5 and nm = 1.0e-4 give 0.8165 * 70.7 = 57.7 m,
          // used if gl is longer. The lower bound of 1.0e-6 gl keeps the later division by the
          // length finite. Below e = 0.001 the limit is not applied.
          if (nm(i, j, k) > 1.0e-6f && e >= 0.001f)
            l = std::max(std::min(gl(i, j, k), 0.8165f * std::sqrt(e / nm(i, j, k))),
                         1.0e-6f * gl(i, j, k));
          len(i, j, k) = l;
        }
      }
    }

  if (p.myid == 0 && nstep == 0) {
    say("");
    say("  zf,grdscl:");
    print_lengths(m, gl);
  }

  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      const float cy = cap.y(j, g);
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float l = len(i, j, k);
        // Ratio of heat to momentum coefficient: 3 where the length is unreduced, falling towards
        // 1 as stability shortens it. For l = 57.7 m and gl = 100 m it is 2.15.
        const float pr = nm(i, j, k) > 1.0e-6f ? std::min(1.0f + 2.0f * l * rgl(i, j, k), 3.0f)
                                               : 3.0f;
        const float se = std::sqrt(tke(i, j, k));
        float h, hh, v, hv;
        if (p.tconfig == 1) {
          h = 0.1f * se * l;
          v = h;
          hh = h * pr;
          hv = hh;
        } else {
          h = 0.1f * se * gh(i, j, k);
          v = 0.1f * se * l;
          hh = h * pr;
          hv = v * pr;
        }
        const float cx = cap.x(i, g);
        // Only the horizontal pair is capped. In the single-length configuration kmh can therefore
        // end up below kmv although both start from the same value.
        kmh(i, j, k) = std::min(std::min(h, cx), cy);
        khh(i, j, k) = std::min(std::min(hh, cx), cy);
        kmv(i, j, k) = v;
        khv(i, j, k) = hv;
      }
    }

  charge(&TimeStat::turb);
  CommBuffers& c = m.comm;
  // Four exchanges are under way at once, so each has its own slot and its own request set. bcw
  // runs before each start so that the edges are set before the sides are sent.
  bcw(kmh, 1);
  start_t(kmh, c, 1, c.req_u);
  bcw(kmv, 1);
  start_t(kmv, c, 2, c.req_v);
  bcw(khh, 1);
  start_t(khh, c, 3, c.req_w);
  bcw(khv, 1);
  start_t(khv, c, 4, c.req_s);

  // dissipation (c_e1 + c_e2*l/g)*e^1.5/l while the messages travel
  const float ce1 = r.c_e1, ce2 = r.c_e2;
  // This loop may run between start and end because it touches none of the four coefficients in
  // flight. It adds to dissten, so earlier contributions stay.
  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float e = tke(i, j, k), l = len(i, j, k);
        f.dissten(i, j, k) += e * (ce1 + ce2 * l * rgl(i, j, k)) * std::sqrt(e) / l;
      }
    }

  charge(&TimeStat::turb);
  end_t(kmh, c, 1, c.req_u);
  bct2(kmh);
  end_t(kmv, c, 2, c.req_v);
  bct2(kmv);
  end_t(khh, c, 3, c.req_w);
  end_t(khv, c, 4, c.req_s);
  getcornert(kmh, c.cor1);
  getcornert(kmv, c.cor1);

  if (p.bbc == 3) {
    // The surface energy is (c_s/0.1)^2 ust^2: c_s = 0.2 and ust = 0.3 give 4 * 0.09 = 0.36. It is
    // written to tkea itself, not to the work copy.
    const float cs = sq(r.c_s / 0.1f);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float u = f.ust(i, j);
        tkea(i, j, 1) = cs * (u * u);
        kmh(i, j, 1) = karman * u * f.znt(i, j);
      }
    charge(&TimeStat::turb);
    const View<float, 2> e1 = tkea.slab(1), k1 = kmh.slab(1);
    bc2d(e1);
    // The two surface exchanges overlap, hence separate buffers s1 and s1b and separate requests.
    // req_s is free again because the khv exchange that used it has ended.
    comm_1s2d_start(e1, c.s1, c.req_s);
    bc2d(k1);
    comm_1s2d_start(k1, c.s1b, c.req_p);
    comm_1s2d_end(e1, c.s1, c.req_s);
    bcs2_2d(e1);
    comm_1s2d_end(k1, c.s1b, c.req_p);
    bcs2_2d(k1);
    comm_2d_corner(e1);
    comm_2d_corner(k1);
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) {
        kmv(i, j, 1) = kmh(i, j, 1);
        // The surface heat coefficients take over the heat to momentum ratio of level 2: khv = 6
        // and kmv = 2 there with 0.05 at the surface give 0.15. The small addend avoids 0/0 where
        // level 2 has no mixing.
        khv(i, j, 1) = khv(i, j, 2) / (kmv(i, j, 2) + 1.0e-10f) * kmh(i, j, 1);
        khh(i, j, 1) = kmh(i, j, 1) * khh(i, j, 2) / (kmh(i, j, 2) + 1.0e-10f);
      }
  }
  charge(&TimeStat::turb);
}

// Diagnoses the coefficients from the current deformation (defh, defv) and nm, without a stored
// energy. Only kmh and kmv are exchanged; the heat coefficients are derived from them afterwards,
// ghost points included.
void turbsmag(int nstep, float dt, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  Physics& f = m.phys;
  // gh: the horizontal grid length, in thtens (free during the turbulence step)
  const Field3 &len = b.dum5, &gh = m.state.thtens;
  const Field3 &kmh = f.kmh, &kmv = f.kmv, &khh = f.khh, &khv = f.khv, &nm = f.nm;
  const Caps cap{0.125f, 0.125f, dt};
  const float dx = r.dx, dy = r.dy, dz = r.dz;
  CubeRoot cube_root;

  for (int j = 1; j <= nj; ++j) {
    const float cy = cap.y(j, g);
    for (int k = 2; k <= nk; ++k) {
      for (int i = 1; i <= ni; ++i) {
        // 5.5555553 is 1/0.18, so near the ground 0.18 l tends to karman times height, the usual
        // wall length.
        const float lw = karman * 5.5555553f * (g.zf(i, j, k) - g.zf(i, j, 1) + f.znt(i, j));
        const float cx = cap.x(i, g);
        if (p.tconfig == 1) {
          const float gs = cube_root(dx * g.ruh(i) * dy * g.rvh(j) * dz * g.rmf(i, j, k));
          const float l = 1.0f / std::sqrt(1.0f / (lw * lw) + 1.0f / (gs * gs));
          len(i, j, k) = l;
          // The 3 matches the ratio of heat to momentum coefficient used below. The difference
          // turns negative once nm exceeds a third of the deformation, hence sqrt_floor.
          // Deformation 4.0e-4 and nm 1.0e-4 leave 1.0e-4, root 0.01; with l = 100 m that gives
          // 18^2 * 0.01 = 3.24 m2/s.
          const float sdef = sqrt_floor(f.defh(i, j, k) + f.defv(i, j, k) - 3.0f * nm(i, j, k));
          // Here the horizontal caps bind kmv as well, since both directions share one value.
          const float km = std::min(std::min(sq(0.18f * l) * sdef, cx), cy);
          kmh(i, j, k) = km;
          kmv(i, j, k) = km;
        } else {
          const float h = std::sqrt(dx * g.ruh(i) * dy * g.rvh(j));
          gh(i, j, k) = h;
          const float gv = dz * g.rmf(i, j, k);
          const float lv = 1.0f / std::sqrt(1.0f / (lw * lw) + 1.0f / (gv * gv));
          len(i, j, k) = lv;
          // The horizontal part sees horizontal deformation only; buoyancy acts on the vertical
          // part alone, which stays uncapped.
          const float sh = sqrt_floor(f.defh(i, j, k));
          const float sv = sqrt_floor(f.defv(i, j, k) - 3.0f * nm(i, j, k));
          kmh(i, j, k) = std::min(std::min(sq(0.18f * h) * sh, cx), cy);
          kmv(i, j, k) = sq(0.18f * lv) * sv;
        }
      }
    }
  }

  if (p.myid == 0 && nstep == 0) {
    say("");
    say("  cs,csinv = ", 0.18f, 5.5555553f);
    say("  zf,grdscl:");
    print_lengths(m, len);
  }

  charge(&TimeStat::turb);
  CommBuffers& c = m.comm;
  bcw(kmh, 1);
  bcw(kmv, 1);
  start_t(kmh, c, 1, c.req_u);
  start_t(kmv, c, 2, c.req_v);
  end_t(kmh, c, 1, c.req_u);
  end_t(kmv, c, 2, c.req_v);
  getcornert(kmh, c.cor1);
  getcornert(kmv, c.cor1);
  bct2(kmh);
  bct2(kmv);

  // Running over the ghost points spares an exchange of khh and khv, but requires the exchanges
  // above to be complete. Tripling can pass the cap again, so khh is limited once more: kmh = 10
  // under a cap of 25 gives 25, not 30.
  for (int j = 0; j <= nj + 1; ++j) {
    const float cy = cap.y(j, g);
    for (int k = 1; k <= nk + 1; ++k) {
      KO5_COLUMNS
      for (int i = 0; i <= ni + 1; ++i) {
        khh(i, j, k) = std::min(std::min(3.0f * kmh(i, j, k), cap.x(i, g)), cy);
        khv(i, j, k) = 3.0f * kmv(i, j, k);
      }
    }
  }

  // From K = (0.18 l)^2 S the dissipation K S^2 becomes K^3/(0.18 l)^4, so the deformation is not
  // needed again: K = 3.24 and 0.18 l = 18 give 3.24e-4, equal to 3.24 * 0.01^2.
  if (p.idiss == 1 || p.output_dissten == 1) {
    for (int j = 1; j <= nj; ++j)
      for (int k = 2; k <= nk; ++k) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          const float v = kmv(i, j, k);
          if (p.tconfig == 1) {
            f.dissten(i, j, k) += v * v * v / sq(sq(0.18f * len(i, j, k)));
          } else {
            const float h = kmh(i, j, k);
            f.dissten(i, j, k) += h * h * h / sq(sq(0.18f * gh(i, j, k))) +
                                  v * v * v / sq(sq(0.18f * len(i, j, k)));
          }
        }
      }
  }

  // Comes after bcw, which zeroes the bottom level, and sets the log-law value at the roughness
  // height. The exchange fills the ghost points that the next loop reads.
  if (p.bbc == 3) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) kmv(i, j, 1) = karman * f.znt(i, j) * f.ust(i, j);
    charge(&TimeStat::turb);
    exchange_surface(kmv, m);
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) {
        if (p.tconfig == 1) {
          kmh(i, j, 1) = kmv(i, j, 1);
          khv(i, j, 1) = 3.0f * kmv(i, j, 1);
          khh(i, j, 1) = 3.0f * kmv(i, j, 1);
        } else {
          khv(i, j, 1) = 3.0f * kmv(i, j, 1);
        }
      }
  }
  charge(&TimeStat::turb);
}

// Horizontal and vertical mixing are switched separately by their lengths. Heat and momentum share
// the same coefficient, apart from the renewed cap on khh.
void turbparam(int nstep, float dt, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  Physics& f = m.phys;
  const Field3& lv = b.dum4;
  const Field3 &kmh = f.kmh, &kmv = f.kmv, &khh = f.khh, &khv = f.khv;
  const Field2& tlh = f.tlh;
  // With a single column in x the x cap is raised 8000-fold and the y cap doubled.
  const Caps cap = p.nx == 1 ? Caps{1000.0f, 0.25f, dt} : Caps{0.125f, 0.125f, dt};
  const bool hor = r.l_h > 1.0e-12f || r.lhref1 > 1.0e-12f || r.lhref2 > 1.0e-12f;
  const bool ver = r.l_inf > 1.0e-12f;

  if (hor) {
    // Over water at sea level the length is linear in surface pressure, lhref2 at 90000 Pa and
    // lhref1 at 101500 Pa: with 1000 m and 100 m, 95750 Pa gives 550 m. Elsewhere it is l_h.
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i)
        tlh(i, j) = (f.xland(i, j) > 1.5f && g.zs(i, j) < 1.0f)
                        ? (f.psfc(i, j) - 90000.0f) * (r.lhref1 - r.lhref2) / 11500.0f + r.lhref2
                        : r.l_h;
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        const float cy = cap.y(j, g);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          kmh(i, j, k) = std::min(
              std::min(sq(tlh(i, j)) * sqrt_floor(f.defh(i, j, k)), cap.x(i, g)), cy);
      }
  }
  if (ver) {
    const float li = r.l_inf + 1.0e-6f;
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          const float lw = karman * (g.zf(i, j, k) - g.zf(i, j, 1) + f.znt(i, j));
          // Wall length and l_inf blend as above: lw = 100 m and li = 75 m give 60 m.
          const float l = 1.0f / std::sqrt(1.0f / (lw * lw) + 1.0f / (li * li));
          lv(i, j, k) = l;
          // nm enters with weight 1, not 3, in keeping with khv = kmv in this closure.
          kmv(i, j, k) = l * l * sqrt_floor(f.defv(i, j, k) - f.nm(i, j, k));
        }
      }
  }

  charge(&TimeStat::turb);
  if (hor) exchange_coefficient(kmh, m);
  if (ver) exchange_coefficient(kmv, m);

  // Linear extrapolation to the ground, 5 and 8 at levels 2 and 3 giving 2. It must follow the
  // exchange, which zeroes level 1 and fills the ghost columns, and precede the khh loop that
  // copies it.
  for (int j = 0; j <= nj + 1; ++j)
    for (int i = 0; i <= ni + 1; ++i) kmh(i, j, 1) = 2.0f * kmh(i, j, 2) - kmh(i, j, 3);

  for (int j = 0; j <= nj + 1; ++j) {
    const float cy = cap.y(j, g);
    for (int k = 1; k <= nk + 1; ++k) {
      if (hor) {
        KO5_COLUMNS
        for (int i = 0; i <= ni + 1; ++i)
          khh(i, j, k) = std::min(std::min(kmh(i, j, k), cap.x(i, g)), cy);
      }
      if (ver)
        for (int i = 0; i <= ni + 1; ++i) khv(i, j, k) = kmv(i, j, k);
    }
  }

  // K^3/l^4 is again K S^2, here without a 0.18 since the lengths are mixing lengths themselves.
  // The vertical term relies on lv still holding the values stored above.
  if (p.idiss == 1 || p.output_dissten == 1) {
    for (int j = 1; j <= nj; ++j)
      for (int k = 2; k <= nk; ++k)
        for (int i = 1; i <= ni; ++i) {
          if (hor) {
            const float h = kmh(i, j, k);
            f.dissten(i, j, k) += h * h * h / sq(sq(tlh(i, j)));
          }
          if (ver) {
            const float v = kmv(i, j, k);
            f.dissten(i, j, k) += v * v * v / sq(sq(lv(i, j, k)));
          }
        }
  }

  if (p.bbc == 3 && ver) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) kmv(i, j, 1) = karman * f.znt(i, j) * f.ust(i, j);
    charge(&TimeStat::turb);
    exchange_surface(kmv, m);
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) khv(i, j, 1) = kmv(i, j, 1);
  }

  if (p.myid == 0 && nstep == 1) {
    say("  k,zf,lvz:  znt = ", f.znt(1, 1));
    print_lengths(m, lv);
  }
  charge(&TimeStat::turb);
}

}  // namespace ko5
