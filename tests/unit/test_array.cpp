/*
 * Checks the storage rules of Array and View: inclusive Fortran bounds, zero fill, slabs that
 * alias their array, and moves that hand over the buffer. Elements are written through indices and
 * read back through raw data() offsets, so a wrong stride shows directly. The refused allocations
 * run in child processes, which keeps the lowered memory cap out of the other tests.
 */
#include <gtest/gtest.h>

#include "platform/array.hpp"

using namespace ko5;

TEST(Array, FortranBoundsAndOrder) {
  // A scalar field over -2:ni+3, -2:nj+3, 0:nk+1 with ni = 4, nj = 3, nk = 2.
  Array<float, 3> a(Bounds{-2, 7}, Bounds{-2, 6}, Bounds{0, 3});
  EXPECT_EQ(a.size(), 10 * 9 * 4);
  EXPECT_EQ(a.lbound(1), -2);
  EXPECT_EQ(a.ubound(2), 6);
  EXPECT_EQ(a.extent(3), 4);
  for (float v : a) EXPECT_EQ(v, 0.0f);  // zero fill
  // First index fastest: element (i,j,k) at (i-ib) + ni'*((j-jb) + nj'*(k-kb)).
  a(-2, -2, 0) = 1.0f;
  a(-1, -2, 0) = 2.0f;
  a(-2, -1, 0) = 3.0f;
  a(-2, -2, 1) = 4.0f;
  a(7, 6, 3) = 5.0f;
  // The strides are 1, 10 and 90, so a(7, 6, 3) lands on 9 + 10 * (8 + 9 * 3) = 359, the last
  // element.
  EXPECT_EQ(a.data()[0], 1.0f);
  EXPECT_EQ(a.data()[1], 2.0f);
  EXPECT_EQ(a.data()[10], 3.0f);
  EXPECT_EQ(a.data()[90], 4.0f);
  EXPECT_EQ(a.data()[a.size() - 1], 5.0f);
}

TEST(Array, ElementTypes) {
  Array<double, 1> d(Bounds{1, 3});
  Array<int, 2> n(Bounds{0, 1}, Bounds{0, 1});
  Array<cfloat, 2> c(Bounds{1, 2}, Bounds{1, 2});
  d(3) = 2.5;
  n(1, 1) = 7;
  c(2, 2) = cfloat(1.0f, -1.0f);
  EXPECT_EQ(d.data()[2], 2.5);
  EXPECT_EQ(n.data()[3], 7);
  EXPECT_EQ(c.data()[3], cfloat(1.0f, -1.0f));
  EXPECT_EQ(c(1, 1), cfloat(0.0f, 0.0f));
}

TEST(Array, SlabOfFourDimensionalArray) {
  // A moisture array (ib:ie, jb:je, kb:ke, 1:numq) and one species of it.
  Array<float, 4> q(Bounds{-2, 3}, Bounds{-2, 3}, Bounds{0, 2}, Bounds{1, 3});
  q(1, 2, 1, 2) = 9.0f;
  View<float, 3> qv = q.slab(2);
  EXPECT_EQ(qv.lbound(1), -2);
  EXPECT_EQ(qv.ubound(3), 2);
  EXPECT_EQ(qv(1, 2, 1), 9.0f);
  qv(0, 0, 0) = 3.0f;
  EXPECT_EQ(q(0, 0, 0, 2), 3.0f);
  EXPECT_EQ(q(0, 0, 0, 1), 0.0f);
  // Species 3 starts two blocks after species 1, each block holding 6 * 6 * 3 = 108 elements.
  EXPECT_EQ(q.slab(3).data() - q.data(), 2 * 6 * 6 * 3);
}

TEST(Array, EmptyAndSingleElement) {
  // An upper bound one below the lower gives extent 0, not an error.
  Array<float, 2> e(Bounds{1, 0}, Bounds{1, 5});
  EXPECT_EQ(e.size(), 0);
  Array<float, 3> one(Bounds{1, 1}, Bounds{1, 1}, Bounds{1, 1});
  EXPECT_EQ(one.size(), 1);
  EXPECT_EQ(one(1, 1, 1), 0.0f);
}

TEST(Array, ConstViewAndMove) {
  Array<float, 1> a(Bounds{0, 4});
  a(4) = 1.5f;
  View<const float, 1> v = a;
  EXPECT_EQ(v(4), 1.5f);
  float* p = a.data();
  Array<float, 1> b = std::move(a);
  EXPECT_EQ(b.data(), p);  // keeps its address
  EXPECT_EQ(a.data(), nullptr);
}

using ArrayDeath = ::testing::Test;

namespace {
// 2^60 floats need 2^62 bytes, which a signed 64-bit count still holds, so the limit must refuse
// them, not the overflow check.
void allocate_too_much() { Array<float, 3> big(Bounds{1, 1 << 20}, Bounds{1, 1 << 20}, Bounds{1, 1 << 20}); }
// 2^80 elements would wrap to 0 in 64 bits and look affordable, hence the separate overflow
// message.
void allocate_overflowing() { Array<double, 2> huge(Bounds{1, INT64_C(1) << 40}, Bounds{1, INT64_C(1) << 40}); }
void allocate_past_cap() {
  set_memory_limit(1 << 20);
  // This takes exactly half the cap, 512 KiB, and must stay alive: b alone would fit, and only the
  // sum is 4 bytes over.
  Array<float, 1> a(Bounds{1, 1 << 17});
  Array<float, 1> b(Bounds{1, (1 << 17) + 1});  // together over the 1 MiB cap
}
}  // namespace

TEST(ArrayDeath, GuardsEndTheProcessWithTheirMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocate_too_much(), ::testing::ExitedWithCode(1), "Allocation would exceed memory limit");
  EXPECT_EXIT(allocate_overflowing(), ::testing::ExitedWithCode(1),
              "Integer overflow when calculating the amount of memory to allocate");
  EXPECT_EXIT(allocate_past_cap(), ::testing::ExitedWithCode(1), "Allocation would exceed memory limit");
}

#ifdef KO5_BOUNDS_CHECK
TEST(ArrayDeath, IndexOutsideBoundsIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Array<float, 2> a(Bounds{-2, 3}, Bounds{0, 1});
  EXPECT_DEATH(a(4, 0) = 1.0f, "index out of bounds: dimension 1, index 4 not in -2:3");
  EXPECT_DEATH(a.slab(2), "dimension 2, index 2 not in 0:1");
}
#endif
