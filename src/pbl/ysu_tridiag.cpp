// Tridiagonal solvers of the boundary-layer scheme: forward elimination with the
// normalised super-diagonal, then back substitution; every column of a row at once.
#include "pbl/ysu_column.hpp"

namespace ko5::module_bl_ysu {
namespace {

// One right side r into f; the normalised super-diagonal goes into au. l(k) = cl(k-1).
template <class RV, class FV>
void solve_one(const C2& cl, const C2& cm, const C2& cu, const RV& r, const R2& au,
               const FV& f, int its, int ite, int kts, int kte) {
  // The first row has no lower neighbour, so dividing by the diagonal is enough. No rows are
  // exchanged here or below, so the caller's matrix must keep each pivot away from zero.
  for (int i = its; i <= ite; ++i) {
    au(i, kts) = cu(i, kts) / cm(i, kts);
    f(i, kts) = r(i, kts) / cm(i, kts);
  }
  // With one level the first row is the whole system. Going on would read cl and f at kts - 1,
  // before the first level.
  if (kte == kts) return;
  for (int k = kts + 1; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      // q is the inverse of the pivot left after removing level k - 1, so k must rise. With cm =
      // 2, cl = cu = 1 and r = 3 on two levels, the first gives au = 0.5 and f = 1.5, the last (3
      // - 1.5) / (2 - 0.5) = 1, and back substitution 1.5 - 0.5 * 1 = 1.
      const float q = 1.0f / (cm(i, k) - cl(i, k - 1) * au(i, k - 1));
      au(i, k) = q * cu(i, k);
      f(i, k) = q * (r(i, k) - cl(i, k - 1) * f(i, k - 1));
    }
  // The top row has no super-diagonal: cu(i, kte) is not read and au(i, kte) is left unset.
  for (int i = its; i <= ite; ++i)
    f(i, kte) = (r(i, kte) - cl(i, kte - 1) * f(i, kte - 1)) /
                (cm(i, kte) - cl(i, kte - 1) * au(i, kte - 1));
  // Runs downward because f(i, k + 1) must already be the final solution.
  for (int k = kte - 1; k >= kts; --k)
    for (int i = its; i <= ite; ++i) f(i, k) = f(i, k) - au(i, k) * f(i, k + 1);
}

// Further right sides with the normalised super-diagonal already in au.
template <class RV, class FV>
void solve_again(const C2& cl, const C2& cm, const RV& r, const C2& au, const FV& f, int its,
                 int ite, int kts, int kte) {
  for (int i = its; i <= ite; ++i) f(i, kts) = r(i, kts) / cm(i, kts);
  if (kte == kts) return;
  for (int k = kts + 1; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      // The pivot is formed again because solve_one keeps only au. cl and cm must therefore be the
      // same as in that call.
      const float q = 1.0f / (cm(i, k) - cl(i, k - 1) * au(i, k - 1));
      f(i, k) = q * (r(i, k) - cl(i, k - 1) * f(i, k - 1));
    }
  for (int i = its; i <= ite; ++i)
    f(i, kte) = (r(i, kte) - cl(i, kte - 1) * f(i, kte - 1)) /
                (cm(i, kte) - cl(i, kte - 1) * au(i, kte - 1));
  for (int k = kte - 1; k >= kts; --k)
    for (int i = its; i <= ite; ++i) f(i, k) = f(i, k) - au(i, k) * f(i, k + 1);
}

}  // namespace

void tridin_ysu(const C2& cl, const C2& cm, const C2& cu, const View<const float, 3>& r,
                const R2& au, const R3& f, int its, int ite, int kts, int kte, int nt) {
  if (nt < 1) return;
  // the matrix is factored once, on the first right side
  solve_one(cl, cm, cu, r.slab(1), au, f.slab(1), its, ite, kts, kte);
  for (int n = 2; n <= nt; ++n) solve_again(cl, cm, r.slab(n), au, f.slab(n), its, ite, kts, kte);
}

void tridin_ysu(const C2& cl, const C2& cm, const C2& cu, const C2& r, const R2& au,
                const R2& f, int its, int ite, int kts, int kte) {
  solve_one(cl, cm, cu, r, au, f, its, ite, kts, kte);
}

void tridi1n(const C2& cl, const C2& cm, const C2& cu, const C2& r1,
             const View<const float, 3>& rn, const R2& au, const R2& f1, const R3& fn, int its,
             int ite, int kts, int kte, int nt) {
  // r1 does the factoring, so this overload still solves it when nt is 0.
  solve_one(cl, cm, cu, r1, au, f1, its, ite, kts, kte);
  for (int n = 1; n <= nt; ++n) solve_again(cl, cm, rn.slab(n), au, fn.slab(n), its, ite, kts, kte);
}

void tridi1n(const C2& cl, const C2& cm, const C2& cu, const C2& r1, const C2& r2,
             const R2& au, const R2& f1, const R2& f2, int its, int ite, int kts, int kte) {
  solve_one(cl, cm, cu, r1, au, f1, its, ite, kts, kte);
  solve_again(cl, cm, r2, au, f2, its, ite, kts, kte);
}

}  // namespace ko5::module_bl_ysu
