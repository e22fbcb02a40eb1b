// Fortran edit-descriptor formatting. Expected text is what gfortran writes for the same
// layout and values.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fortran_format.hpp"

namespace {

using ko5::FmtItem;
using ko5::fortran_format;
using namespace std::string_literals;

// The lowest long long has no positive counterpart, so its digits cannot be had by plain negation.
// Its 19 digits and the sign fill i20 exactly, and i19 gives stars.
constexpr long long kLongMin = std::numeric_limits<long long>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 4-byte real as the model hands it over: widened exactly to double.
double f32(float v) { return static_cast<double>(v); }

// One row of a table. The tests that expect an exception reuse it and leave the expected text
// empty, since they never read it.
struct Case {
  // A view that does not own its text. The rows give string literals, which outlive the table; a
  // layout built in a temporary string would dangle.
  std::string_view layout;
  // Taken by the data descriptors in order. The type of each literal matters: 3.0 suits f8.2,
  // while 3LL under the same descriptor must throw.
  std::vector<FmtItem> items;
  // The whole output, with records parted by a newline. The last record gets none unless the
  // layout ends in a slash.
  std::string expected;
};

// Compares exact text, blanks included. A mismatch lets the following rows run, but an exception
// from the formatter leaves the test at that row.
void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Many rows share one layout, so the trace narrows a failure to the layout and the printed
    // strings tell which row it was.
    SCOPED_TRACE(std::string(c.layout));
    EXPECT_EQ(fortran_format(c.layout, c.items), c.expected);
  }
}

// Fields too narrow for their value fill with stars: 12345678.9 needs eleven columns at two
// decimals and f10.2 has ten. Text too long for its field keeps its left end, so a8 turns
// "radiation" into "radiatio".
TEST(FortranFormat, ModelLayouts) {
  // In the "halo cells" row five of the seven integers fill the first record; the sixth starts a
  // new one at the group 5(4x,i5), without the leading blank and name. In the last row -0.005f is
  // slightly nearer zero than -0.005 once widened, so it rounds to -0.00 rather than -0.01.
  expect_all({
      {"(2x,i12,4x,f18.6,a5)",
       {360LL, 1800.0, " sec."s},
       "           360           1800.000000 sec."},
      {"(2x,i12,4x,f18.6,a5)", {-7LL, -4e-07, "ab"s}, "            -7             -0.000000   ab"},
      {"(2x,i12,4x,f18.6,a5)",
       {123456789012LL, 98765432109.12346, "cells"s},
       "  123456789012    98765432109.123459cells"},
      {"(3x,a8,' :  ',f10.2,2x,f6.2,'%')",
       {"dynamics"s, 123.456, 45.678},
       "   dynamics :      123.46   45.68%"},
      {"(3x,a8,' :  ',f10.2,2x,f6.2,'%')",
       {"radiation"s, 1234567.891, 100.0},
       "   radiatio :  1234567.89  100.00%"},
      {"(3x,a8,' :  ',f10.2,2x,f6.2,'%')",
       {"io"s, 12345678.9, 0.004},
       "         io :  **********    0.00%"},
      {"(1x,a19,5(4x,i5))",
       {"grid points"s, 130LL, 66LL, 42LL, 8LL, 1LL},
       "         grid points      130       66       42        8        1"},
      {"(1x,a19,5(4x,i5))",
       {"processors"s, 2LL, 2LL, 1LL},
       "          processors        2        2        1"},
      {"(1x,a19,5(4x,i5))",
       {"halo cells"s, 1LL, 2LL, 3LL, 4LL, 5LL, 6LL, 7LL},
       "          halo cells        1        2        3        4        5\n        6        7"},
      {"(1x,a19,1(4x,i5))", {"time steps"s, 86400LL}, "          time steps    86400"},
      {"(1x,a19,1(4x,i5))", {"overflow"s, 123456LL}, "            overflow    *****"},
      {"(1x,a20,5(4x,i5))",
       {"a name of twenty-two"s, 10LL, -20LL, 30LL, -4000LL, 99999LL},
       " a name of twenty-two       10      -20       30    -4000    99999"},
      {"('    timing for time step ',i12,':',f12.4,' s')",
       {100LL, 0.12345},
       "    timing for time step          100:      0.1235 s"},
      {"('    timing for time step ',i12,':',f12.4,' s')",
       {2400LL, 1234.56789},
       "    timing for time step         2400:   1234.5679 s"},
      {"(' imp,jmp,kmp,kmt,rmp,cmp =',6(2x,i5))",
       {128LL, 128LL, 64LL, 65LL, 4LL, 2LL},
       " imp,jmp,kmp,kmt,rmp,cmp =    128    128     64     65      4      2"},
      {"(3x,i4,2(3x,f7.4),3(3x,f8.2))",
       {1LL, 0.0125, 0.9875, 101325.0, 288.15, -12.5},
       "      1    0.0125    0.9875   ********     288.15     -12.50"},
      {"(3x,i4,3x,f8.2,25x,f8.4)",
       {12LL, 1500.0, 0.0001},
       "     12    1500.00                           0.0001"},
      {"(3x,i4,3x,f8.2,3x,f8.2,3x,f8.2,3x,f8.4,3x,f8.4)",
       {3LL, 250.0, 375.0, 250.0, -1.5, 12.3456},
       "      3     250.00     375.00     250.00    -1.5000    12.3456"},
      {"(3x,i5,3x,f11.2,29x,f8.4)",
       {65LL, 20000.0, 0.0},
       "      65      20000.00                               0.0000"},
      {"(3x,i5,3x,f11.2,3x,f11.2,3x,f9.2,3x,f8.4,3x,f8.4,a4)",
       {10LL, 2250.0, 2375.0, 250.0, 1.2185, 0.9514, " ***"s},
       "      10       2250.00       2375.00      250.00     1.2185     0.9514 ***"},
      {"(i6.6)", {3LL}, "000003"},
      {"(i6.6)", {123456LL}, "123456"},
      {"(i6.6)", {1234567LL}, "******"},
      {"(' ---------------------------------------------------------------')",
       {},
       " ---------------------------------------------------------------"},
      {"('      i         xf           xh         dx         uf         uh')",
       {},
       "      i         xf           xh         dx         uf         uh"},
      {"('     k       zf         zh         dz         mf         mh')",
       {},
       "     k       zf         zh         dz         mf         mh"},
      {"(3x,i4,2(3x,f7.4),3(3x,f8.2))",
       {7LL, f32(0.1f), f32(-0.3333333f), f32(1013.25f), f32(-0.005f), f32(99999.99f)},
       "      7    0.1000   -0.3333    1013.25      -0.00   99999.99"},
  });
}

// In iw.m the m digits leave out the sign: -3 under i6.6 needs seven columns and gives stars,
// while i7.6 holds it. With m = 0 the value zero prints as blanks only, one blank when the width
// is 0 too. After sp zero also gets a plus, until ss or s turns it off.
TEST(FortranFormat, IntegerEditing) {
  expect_all({
      {"(i5)", {-42LL}, "  -42"},
      {"(i3)", {1000LL}, "***"},
      {"(i3)", {-99LL}, "-99"},
      {"(i3)", {-100LL}, "***"},
      {"(i6.6)", {-3LL}, "******"},
      {"(i7.6)", {-3LL}, "-000003"},
      {"(i4.2)", {5LL}, "  05"},
      {"(i0)", {-42LL}, "-42"},
      {"(i0)", {0LL}, "0"},
      {"(i0.3)", {7LL}, "007"},
      {"(i5.0)", {0LL}, "     "},
      {"(i5.0)", {3LL}, "    3"},
      {"(i0.0)", {0LL}, " "},
      {"(i20)", {kLongMin}, "-9223372036854775808"},
      {"(i19)", {kLongMin}, "*******************"},
      {"(sp,i5,ss,i5,sp,i3,s,i3)", {3LL, 3LL, 0LL, 0LL}, "   +3    3 +0  0"},
  });
}

// Leading zero only when it fits, minus sign kept on values that round to zero, ties of
// exactly representable values to even, other values rounded from their binary value.
TEST(FortranFormat, FixedEditing) {
  // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit, 0.12 and
  // 0.38. 0.015 is stored just below its decimal value and gives 0.01; 0.025 is stored just above
  // and gives 0.03. With no decimals the leading zero is the only digit, so 0.4 needs two columns:
  // f1.0 gives a star, f2.0 gives "0.".
  expect_all({
      {"(f4.2)", {0.5}, "0.50"},
      {"(f3.2)", {0.5}, ".50"},
      {"(f2.2)", {0.5}, "**"},
      {"(f5.2)", {-0.001}, "-0.00"},
      {"(f4.2)", {-0.001}, "-.00"},
      {"(f5.2)", {-0.0}, "-0.00"},
      {"(f3.2)", {-0.5}, "***"},
      {"(f0.2)", {0.5}, ".50"},
      {"(f0.3)", {-1234.5678}, "-1234.568"},
      {"(f0.0)", {0.4}, "0."},
      {"(f0.0)", {-0.4}, "-0."},
      {"(f1.0)", {0.4}, "*"},
      {"(f2.0)", {0.4}, "0."},
      {"(f5.0)", {-3.7}, "  -4."},
      {"(f5.2)", {99.999}, "*****"},
      {"(f5.2)", {9.999}, "10.00"},
      {"(f5.2)", {-9.999}, "*****"},
      {"(f5.2)", {0.125}, " 0.12"},
      {"(f5.2)", {0.375}, " 0.38"},
      {"(f3.0)", {2.5}, " 2."},
      {"(f3.0)", {3.5}, " 4."},
      {"(f8.2)", {0.015}, "    0.01"},
      {"(f8.2)", {0.025}, "    0.03"},
      {"(f10.2)", {123456.785}, " 123456.79"},
      {"(f18.6)", {1e+20}, "******************"},
      {"(f25.1)", {1e+20}, "  100000000000000000000.0"},
      {"(f20.17)", {0.1}, " 0.10000000000000001"},
      {"(f14.10)", {f32(0.1f)}, "  0.1000000015"},
      {"(f8.2)", {1e-320}, "    0.00"},
      {"(sp,f6.2)", {0.0}, " +0.00"},
      {"(sp,f0.2)", {0.5}, "+.50"},
  });
}

// E and D editing scale the mantissa to between 0.1 and 1, ES to between 1 and 10. Rounding can
// carry into the exponent: 9.99996 is 0.999996E+01, which at four digits becomes 0.1000E+02.
TEST(FortranFormat, ExponentEditing) {
  // Without an exponent width, a three-digit exponent takes the place of the letter, as in
  // 0.1235+101. With a width given the letter stays, and an exponent that does not fit fills the
  // field with stars: 1.5e+20 has exponent 21, too long for e1. The ES row with -9.99995e+99
  // rounds up to 1.0000 and so moves from a two-digit to a three-digit exponent.
  expect_all({
      {"(e12.4)", {1234.5}, "  0.1234E+04"},
      {"(e12.4)", {1234.56}, "  0.1235E+04"},
      {"(e10.4)", {1234.56}, "0.1235E+04"},
      {"(e9.4)", {1234.56}, ".1235E+04"},
      {"(e11.4)", {-1234.56}, "-0.1235E+04"},
      {"(e10.4)", {-1234.56}, "-.1235E+04"},
      {"(e9.4)", {-1234.56}, "*********"},
      {"(e8.4)", {1234.56}, "********"},
      {"(e12.4)", {1.2345e+100}, "  0.1235+101"},
      {"(e12.4)", {-1.2345e-100}, " -0.1234E-99"},
      {"(e12.4)", {0.0}, "  0.0000E+00"},
      {"(e12.4)", {-0.0}, " -0.0000E+00"},
      {"(e12.4)", {9.99996}, "  0.1000E+02"},
      {"(e12.4)", {5e-324}, "  0.4941-323"},
      {"(e12.4e3)", {1.5}, " 0.1500E+001"},
      {"(e12.4e1)", {1.5}, "   0.1500E+1"},
      {"(e12.4e1)", {1.5e+20}, "************"},
      {"(e12.4e2)", {1.5e+100}, "************"},
      {"(e14.4e4)", {1.5e+308}, "  0.1500E+0309"},
      {"(sp,e12.4)", {1.5}, " +0.1500E+01"},
      {"(d12.4)", {1.5}, "  0.1500D+01"},
      {"(d12.4)", {-1.5e+100}, " -0.1500+101"},
      {"(e9.1)", {0.96}, "  0.1E+01"},
      {"(e15.8)", {f32(0.1f)}, " 0.10000000E+00"},
      {"(es12.4)", {1234.5}, "  1.2345E+03"},
      {"(es12.4)", {0.0}, "  0.0000E+00"},
      {"(es10.0)", {5.0}, "    5.E+00"},
      {"(es9.0)", {1.5}, "   2.E+00"},
      {"(es9.1)", {9.96}, "  1.0E+01"},
      {"(es12.4)", {-9.99995e+99}, " -1.0000+100"},
      {"(es11.3e3)", {6.02214076e+23}, " 6.022E+023"},
      {"(es8.3)", {-1.0}, "********"},
  });
}

// The long word needs eight columns, or nine with a sign, so -Inf stays short in f8.2 and is
// spelled out in f9.2. A plus asked for by sp is dropped when only three columns are there, but a
// minus may not be lost and gives stars.
TEST(FortranFormat, NaNAndInfinityFitTheWidth) {
  // The number of decimals has no effect here, and the row mixing E, ES and D shows that they
  // follow the same width rule as F.
  expect_all({
      {"(f0.2,'|',f0.2,'|',f0.2)", {kNaN, kInf, -kInf}, "NaN|Inf|-Inf"},
      {"(f2.2,'|',f2.2,'|',f2.2)", {kNaN, kInf, -kInf}, "**|**|**"},
      {"(f3.2,'|',f3.2,'|',f3.2)", {kNaN, kInf, -kInf}, "NaN|Inf|***"},
      {"(f4.2,'|',f4.2,'|',f4.2)", {kNaN, kInf, -kInf}, " NaN| Inf|-Inf"},
      {"(f8.2,'|',f8.2,'|',f8.2)", {kNaN, kInf, -kInf}, "     NaN|Infinity|    -Inf"},
      {"(f9.2,'|',f9.2,'|',f9.2)", {kNaN, kInf, -kInf}, "      NaN| Infinity|-Infinity"},
      {"(sp,f3.2,'|',f3.2)", {kInf, -kInf}, "Inf|***"},
      {"(sp,f4.2,'|',f4.2)", {kInf, -kInf}, "+Inf|-Inf"},
      {"(sp,f8.2,'|',f8.2)", {kInf, -kInf}, "    +Inf|    -Inf"},
      {"(sp,f9.2,'|',f9.2)", {kInf, -kInf}, "+Infinity|-Infinity"},
      {"(e9.2,'|',es10.3,'|',d8.1,'|',e12.2e3)",
       {kNaN, kInf, -kInf, -kInf},
       "      NaN|  Infinity|    -Inf|   -Infinity"},
      {"(sp,f0.1)", {kInf}, "+Inf"},
  });
}

// Short text is padded on the left, and long text keeps its leftmost characters. An empty string
// still uses up its descriptor: in (a,a) the "x" goes to the second one.
TEST(FortranFormat, CharacterAndLogicalEditing) {
  expect_all({
      {"(a5)", {"abc"s}, "  abc"},
      {"(a2)", {"xyz"s}, "xy"},
      {"(a)", {"hello"s}, "hello"},
      {"(a6,'|')", {""s}, "      |"},
      {"(a,a)", {""s, "x"s}, "x"},
      {"(a3)", {"abc"s}, "abc"},
      {"(l1,l3,l2)", {true, false, true}, "T  F T"},
      {"(l,'|')", {false}, "F|"},
  });
}

// Quoted text, blanks and letter case inside the layout, commas left out after literals.
TEST(FortranFormat, LiteralsAndLayoutSyntax) {
  // Blanks outside quotes are dropped even inside a number, so "1 2 x" means twelve blanks and "F
  // 8 . 2" means f8.2. Inside quotes they are kept. A doubled quote stands for one, and the other
  // kind of quote needs no doubling.
  expect_all({
      {"('it''s',\"a\"\"b\",'x\"y')", {}, "it'sa\"bx\"y"},
      {"('ab'i3'cd')", {5LL}, "ab  5cd"},
      {"('  ', 'x  y', '')", {}, "  x  y"},
      {"(I3 , 2 X , F 8 . 2)", {5LL, 1.25}, "  5      1.25"},
      {"(I3,2X,F8.2,A2,L2,ES9.2,E10.3E1)",
       {5LL, 1.25, "ab"s, true, 1.5, 1.5},
       "  5      1.25ab T 1.50E+00  0.150E+1"},
      {"(x,i2,'|')", {1LL}, "  1|"},
      {"(1 2 x,i1)", {1LL}, "            1"},
  });
}

TEST(FortranFormat, RepeatCountsOnDescriptorsAndGroups) {
  // Nested counts multiply: the outer 2 times one i2 and two i1 takes six items, and the bar
  // outside the group is written once.
  expect_all({
      {"(3f8.2)", {1.0, 2.0, 3.0}, "    1.00    2.00    3.00"},
      {"(2x,i2)", {7LL}, "   7"},
      {"(2(3x,f7.4))", {1.0, 2.0}, "    1.0000    2.0000"},
      {"(2(i2,2('-',i1)),'|')", {1LL, 2LL, 3LL, 4LL, 5LL, 6LL}, " 1-2-3 4-5-6|"},
      {"(3(i1,1x),'|')", {1LL, 2LL, 3LL}, "1 2 3 |"},
  });
}

// Items left at the end of the layout start a new record and resume at the last
// top-level group, with its repeat count, or at the start of the layout without one.
TEST(FortranFormat, FormatReversion) {
  // Of nested groups the outer one is resumed: in (i2,(i3,(i4)),i1) the fifth item is printed by
  // i3, three columns wide, not by i4. Text before the resumed group is not repeated, so "head"
  // appears once while " tail" follows each full pair. The number 5 alone on its record stops at
  // the second i2, before " tail".
  expect_all({
      {"(2(3x,f7.4))", {1.0, 2.0, 3.0}, "    1.0000    2.0000\n    3.0000"},
      {"(i3,'|')", {1LL, 2LL, 3LL}, "  1|\n  2|\n  3|"},
      {"(i2,(i3,(i4)),i1)", {1LL, 2LL, 3LL, 4LL, 5LL}, " 1  2   34\n  5"},
      {"(i5,2(i3))", {1LL, 2LL, 3LL, 4LL, 5LL}, "    1  2  3\n  4  5"},
      {"('head',2(i2),' tail')", {1LL, 2LL, 3LL, 4LL, 5LL}, "head 1 2 tail\n 3 4 tail\n 5"},
      {"('a',2(i1),'b',(i1,'c'))", {1LL, 2LL, 3LL, 4LL, 5LL}, "a12b3c\n4c\n5c"},
      {"(sp,i3,ss,i3)", {1LL, 2LL, 3LL, 4LL}, " +1  2\n +3  4"},
  });
}

// Each slash ends a record, so a slash at the end leaves a trailing newline. In (i2/) with two
// items both the slash and the restart of the layout begin a record, which leaves an empty one
// between the numbers.
TEST(FortranFormat, SlashStartsNewRecords) {
  expect_all({
      {"(i5/i5)", {1LL, 2LL}, "    1\n    2"},
      {"(i5/i5)", {1LL}, "    1\n"},
      {"('a'/'b')", {}, "a\nb"},
      {"(2x,2/,i2)", {1LL}, "\n\n 1"},
      {"(/)", {}, "\n"},
      {"(i1,3/)", {1LL}, "1\n\n\n"},
      {"(i2/)", {1LL, 2LL}, " 1\n\n 2\n"},
  });
}

// Output ends at the first data descriptor without an item, or at ':' when none are left;
// blanks from X that nothing follows are not written.
TEST(FortranFormat, OutputStopsWhenItemsRunOut) {
  // Literals before the descriptor that lacks an item are still written: (i1,2(' x',i1)) with two
  // items ends in " x" from the second round. A colon stops the output earlier, so "end" is
  // missing from the row that has one.
  expect_all({
      {"('ab',3x,i5)", {}, "ab"},
      {"('ab',3x,i5,2x)", {7LL}, "ab       7"},
      {"(i3,:,'end')", {1LL}, "  1"},
      {"(i3,'end')", {1LL}, "  1end"},
      {"(i3,'end',i3)", {1LL}, "  1end"},
      {"(i5)", {}, ""},
      {"('abc')", {}, "abc"},
      {"()", {}, ""},
      {"(1x,a19,5(4x,i5))",
       {"grid points"s, 1LL, 2LL, 3LL},
       "         grid points        1        2        3"},
      {"(3('ab'))", {}, "ababab"},
      {"(i1,2(' x',i1))", {1LL, 2LL}, "1 x2 x"},
  });
}

// Columns count from 1. Moving left erases nothing: later text replaces only the columns it
// covers, so 12345 followed by t2 and " 7" becomes "1 745". TL stops at column 1, and columns
// skipped on the way right are filled with blanks.
TEST(FortranFormat, TabEditingMovesWithinTheRecord) {
  expect_all({
      {"(i5,t2,i2)", {12345LL, 7LL}, "1 745"},
      {"(t3,i2,t1,i1)", {12LL, 7LL}, "7 12"},
      {"(i1,tr2,i1)", {1LL, 2LL}, "1  2"},
      {"(3x,tl5,i1)", {7LL}, "7"},
      {"(i4,tl2,'ab',t8,'x')", {1234LL}, "12ab   x"},
      {"(t5,'x',t1)", {}, "    x"},
  });
}

// A C string converts to bool ahead of std::string in plain overload resolution, so "ab" next to
// true checks that text stays text and a logical stays a logical.
TEST(FortranFormat, FfmtConvertsArgumentTypes) {
  const std::string unit = "m/s";
  EXPECT_EQ(ko5::ffmt("(i3,f6.2,a4,l2,i3,1x,a)", 7, 2.5f, "ab", true, short{5}, unit),
            "  7  2.50  ab T  5 m/s");
  EXPECT_EQ(ko5::ffmt("(f12.8)", 0.1f), "  0.10000000");
  // A float is widened exactly, so ten decimals show the stored value 0.10000000149 and not the
  // decimal 0.1; eight decimals hide the difference.
  EXPECT_EQ(ko5::ffmt("(f12.10)", 0.1f), "0.1000000015");
  EXPECT_EQ(ko5::ffmt("(' done')"), " done");
}

// The item list is empty on purpose. A well-formed (i5) without items just returns empty text, so
// an exception here comes from the layout itself, including faults placed after the first data
// descriptor, as in (i5,).
TEST(FortranFormat, MalformedLayoutsThrow) {
  // Not all of these are wrong in Fortran: O, Z and EN editing and the scale factor P are
  // standard, but this formatter is expected to refuse them.
  const char* bad[] = {
      "i5",       "(i5",     "(i5))",   "(i5) x",   "(i5,)",  "(,i5)",      "(i5,,i5)", "(i)",
      "(f8)",     "(f8.)",   "(e8)",    "(e10.0)",  "(e0.3)", "(e10.3e0)",  "(es8)",    "(i3.4)",
      "(i2.)",    "(2)",     "(0i5)",   "(0x)",     "(a0)",   "(l0)",       "(3'ab')",  "('abc)",
      "(\"abc')", "(q5)",    "(o12)",   "(en12.3)", "(z8)",   "(1p,e12.4)", "(f8.2.3)", "(t0,i2)",
      "(2t5,i2)", "(tl,i2)", "(3:,i2)", "(2sp,i2)", "((i5)",  "(i5,(i2)",   "",         "   ",
  };
  for (const char* layout : bad) {
    // The failure message of EXPECT_THROW shows the expression and not the value of layout, so the
    // trace has to name it.
    SCOPED_TRACE(layout);
    EXPECT_THROW(fortran_format(layout, {}), std::invalid_argument);
  }
}

TEST(FortranFormat, ErrorMessageNamesTheLayout) {
  // EXPECT_THROW checks only the type, so the exception is caught by hand to read its message.
  try {
    fortran_format("(2x,f8)", {});
    // The checks sit in the handler; without this line a formatter that accepted the layout would
    // pass the test.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    // Only these two fragments are fixed, so the wording around them can change freely.
    EXPECT_NE(what.find("(2x,f8)"), std::string::npos) << what;
    EXPECT_NE(what.find("F editing"), std::string::npos) << what;
  }
}

// Nothing is converted between kinds: an integer is not accepted by F, nor a real by I, nor a
// logical by A.
TEST(FortranFormat, ItemsThatDoNotSuitTheirDescriptorThrow) {
  // The last three rows have items that no descriptor can take. In (i2,('x')) the first goes to
  // i2, then the layout resumes at ('x'), which has no data descriptor; without an error the
  // second would never be used up and the restarts would not end.
  const std::vector<Case> cases = {
      {"(f8.2)", {3LL}, ""},
      {"(e12.4)", {3LL}, ""},
      {"(es12.4)", {"3.0"s}, ""},
      {"(i5)", {3.0}, ""},
      {"(i5)", {true}, ""},
      {"(a)", {true}, ""},
      {"(a5)", {1LL}, ""},
      {"(l2)", {"T"s}, ""},
      {"(l2)", {1LL}, ""},
      {"(i3,f8.2)", {1LL, 2LL}, ""},
      {"('abc')", {1LL}, ""},
      {"()", {1.0}, ""},
      {"(i2,('x'))", {1LL, 2LL}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout));
    EXPECT_THROW(fortran_format(c.layout, c.items), std::invalid_argument);
  }
}

}  // namespace
