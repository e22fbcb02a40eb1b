// Domain integrals of the statistics: mass, water, species mass, energy, momentum and mass
// flux. The 4-byte per-point products are summed exactly (core/exact_sum.hpp), so a total is
// the same on every process grid; the 8-byte result is scaled by the nominal cell size.
// With the cell mass m = rho dV and the moist mass mt = (1 + qv + ql + qi) m:
//   kinetic   sum of mt (u^2 + v^2 + w^2) / 2 (means of the face values), plus the falling
//             liquid's correction m ql (vt^2 - vt (w_bottom + w_top)) / 2;
//   internal  sum of (cv + cvv qv) T m;  potential  sum of g z mt;
//   latent    sum of m (ql (cpl T - lv1) + qi (cpi T - ls1)): liquid and ice against
//             vapour, with the latent heats lv1 - lv2 T and ls1 - ls2 T.
#include <mpi.h>

#include <string>

#include "core/constants.hpp"
#include "core/exact_sum.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "diagnostics/stat_calc.hpp"

namespace ko5 {

namespace {

constexpr const char* one_val = "(2x,a6,':',1x,e13.6)";

std::string lab6(std::string_view s) {
  std::string r(s.substr(0, 6));
  r.resize(6, ' ');
  return r;
}

// Rank 0 prints one value and appends it, rounded to 4 bytes.
void report(int& nstat, RecView rstat, std::string_view label, double v) {
  if (parami.myid != 0) return;
  sayf(one_val, lab6(label), v);
  rstat(nstat + 1) = static_cast<float>(v);
  nstat += 1;
}

double volume(const ExactSum& s) {
  return s.value() * paramr.dx * paramr.dy * paramr.dz;
}

// Sum of rho q ruh rvh rmh (q = 1 for the dry mass) over the interior.
template <class Q>
double mass_sum(CView1 ruh, CView1 rvh, CView3 rmh, CView3 rho, Q q) {
  const ParamI& p = parami;
  ExactSum s;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) s.add(q(i, j, k, rho(i, j, k)) * ruh(i) * rvh(j) * rmh(i, j, k));
  ExactSum::allreduce({&s});
  return volume(s);
}

}  // namespace

double calcmass(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rmh, CView3 rho) {
  const double t = mass_sum(ruh, rvh, rmh, rho, [](int, int, int, float r) { return r; });
  report(nstat, rstat, "TMASS ", t);
  charge(&TimeStat::stat);
  return t;
}

double totmois(int& nstat, RecView rstat, double, CView1 ruh, CView1 rvh, CView3 rmh, CView3 qv,
               CView3 ql, CView3 qi, CView3 rho) {
  const double t = mass_sum(ruh, rvh, rmh, rho, [&](int i, int j, int k, float r) {
    return (qv(i, j, k) + ql(i, j, k) + qi(i, j, k)) * r;
  });
  report(nstat, rstat, "TMOIS ", t);
  charge(&TimeStat::stat);
  return t;
}

double totq(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rmh, CView3 q, CView3 rho,
            std::string_view label) {
  const double t =
      mass_sum(ruh, rvh, rmh, rho, [&](int i, int j, int k, float r) { return r * q(i, j, k); });
  report(nstat, rstat, label, t);
  charge(&TimeStat::stat);
  return t;
}

StatEnergy calcener(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 zh, CView3 rmh,
                    CView3 pi0, CView3 th0, CView3 rho, CView3 ua, CView3 va, CView3 wa,
                    CView3 ppi, CView3 tha, CView3 qv, CView3 ql, CView3 qi, CView3 vt) {
  const ParamI& p = parami;
  ExactSum sk, si, sp, sl;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 1; i <= p.ni; ++i) {
        const float m = rho(i, j, k) * ruh(i) * rvh(j) * rmh(i, j, k);
        const float qvp = qv(i, j, k), qlp = ql(i, j, k), qip = qi(i, j, k);
        const float mt = (1.0f + qvp + qlp + qip) * m;
        const float t = (pi0(i, j, k) + ppi(i, j, k)) * (th0(i, j, k) + tha(i, j, k));
        const float u0 = ua(i, j, k), u1 = ua(i + 1, j, k);
        const float v0 = va(i, j, k), v1 = va(i, j + 1, k);
        const float w0 = wa(i, j, k), w1 = wa(i, j, k + 1);
        const float v = vt(i, j, k);
        // mean of the squared face values; falling liquid water corrects the kinetic energy
        sk.add(0.5f * mt *
                   ((u0 * u0 + u1 * u1) / 2.0f + (v0 * v0 + v1 * v1) / 2.0f +
                    (w0 * w0 + w1 * w1) / 2.0f) +
               0.5f * m * qlp * (v * v - v * (w0 + w1)));
        si.add((718.66f + cvv * qvp) * t * m);
        sp.add(g * zh(i, j, k) * mt);
        sl.add(m * (qlp * (cpl * t - lv1) + qip * (cpi * t - ls1)));
      }
    }
  }
  ExactSum::allreduce({&sk, &si, &sp, &sl});
  StatEnergy e;
  e.ek = volume(sk);
  e.ei = volume(si);
  e.ep = volume(sp);
  e.le = volume(sl);
  e.et = e.ek + e.ei + e.ep + e.le;
  if (p.myid == 0) {
    sayf(one_val, "TENERG", e.et);
    for (double x : {e.ek, e.ei, e.ep, e.le, e.et}) rstat(++nstat) = static_cast<float>(x);
  }
  charge(&TimeStat::stat);
  return e;
}

StatMomentum calcmoe(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rmh, CView3 rho,
                     CView3 ua, CView3 va, CView3 wa, CView3 qv, CView3 ql, CView3 qi,
                     CView3 vt) {
  const ParamI& p = parami;
  const float umove = paramr.umove, vmove = paramr.vmove;
  ExactSum su, sv, sw;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 1; i <= p.ni; ++i) {
        const float m = rho(i, j, k) * ruh(i) * rvh(j) * rmh(i, j, k);
        const float qlp = ql(i, j, k);
        const float mt = (1.0f + qv(i, j, k) + qlp + qi(i, j, k)) * m;
        su.add(((ua(i, j, k) + ua(i + 1, j, k)) / 2.0f + umove) * mt);
        sv.add(((va(i, j, k) + va(i, j + 1, k)) / 2.0f + vmove) * mt);
        // falling liquid water carries downward momentum
        sw.add((wa(i, j, k) + wa(i, j, k + 1)) / 2.0f * mt - m * qlp * vt(i, j, k));
      }
    }
  }
  ExactSum::allreduce({&su, &sv, &sw});
  StatMomentum r{volume(su), volume(sv), volume(sw)};
  report(nstat, rstat, "TMU   ", r.tmu);
  report(nstat, rstat, "TMV   ", r.tmv);
  report(nstat, rstat, "TMW   ", r.tmw);
  charge(&TimeStat::stat);
  return r;
}

StatMassFlux tmf(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rho, CView3 wa) {
  const ParamI& p = parami;
  ExactSum up, down;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 1; i <= p.ni; ++i) {
        const float f = rho(i, j, k) * (wa(i, j, k) + wa(i, j, k + 1)) / 2.0f * ruh(i) * rvh(j);
        if (f > 0.0f) up.add(f);
        if (f < 0.0f) down.add(f);
      }
    }
  }
  ExactSum::allreduce({&up, &down});
  StatMassFlux r{up.value() * paramr.dx * paramr.dy, down.value() * paramr.dx * paramr.dy};
  report(nstat, rstat, "TMFU  ", r.up);
  report(nstat, rstat, "TMFD  ", r.down);
  charge(&TimeStat::stat);
  return r;
}

}  // namespace ko5
