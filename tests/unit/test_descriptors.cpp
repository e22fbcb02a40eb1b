// Text of the history and parcel descriptors against hand-written files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/run_state.hpp"
#include "io/descriptors.hpp"

using namespace ko5;

namespace {

// Treats the newline as a terminator, not a separator, so text ending in one yields no empty last
// element, and empty text yields an empty vector. Non-empty text has to end in a newline: without
// one, find returns npos, b + 1 wraps to 0 and the scan starts over.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> l;
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t b = text.find('\n', a);
    l.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  return l;
}

// Builds the expected data-file line with the name blank-padded to 70 columns; "ko5_s.dat" has 9
// characters and gets 61 blanks. The subtraction is unsigned, so a name may not exceed 70
// characters. The trailing blanks take part in the comparisons.
std::string dset(const std::string& name) {
  return "dset ^" + name + std::string(70 - name.size(), ' ');
}

// Cuts each padded name at its first blank, so the order checks need not spell out the padding. A
// name without a blank is kept whole, because substr accepts npos as a length.
std::vector<std::string> names(const std::vector<CtlVar>& v) {
  std::vector<std::string> n;
  for (const CtlVar& e : v) n.push_back(e.name.substr(0, e.name.find(' ')));
  return n;
}

// Every output switch off: lists start empty.
ParamI quiet() {
  ParamI p{};
  p.nk = p.maxk = 10;
  p.output_filetype = 1;
  p.nrain = 1;
  return p;
}

QLabels kessler() {
  QLabels q;
  // Labels are three characters wide including the blank, and they sit in zero-based slots, while
  // indices such as nqv that refer to them count from 1.
  q[0] = "qv ";
  q[1] = "qc ";
  q[2] = "qr ";
  return q;
}

// rn (2-D) and th on a 4 x 3 x 2 grid: x uniform, y stretched.
HistoryCtl small_grid() {
  HistoryCtl c;
  // Both arrays hold cell faces, one more than there are cells: five for 4 cells in x, four for 3
  // cells in y. The uneven faces in y put the centres at 500, 2000 and 4500 m, printed as 0.5, 2.0
  // and 4.5 km.
  const std::vector<float> fx = {0.0f, 1000.0f, 2000.0f, 3000.0f, 4000.0f};
  const std::vector<float> fy = {0.0f, 1000.0f, 3000.0f, 6000.0f};
  c.x = horizontal_axis(true, false, 500.0f, 0.0f, 1000.0f, fx);
  c.y = horizontal_axis(false, false, 500.0f, 0.0f, 1000.0f, fy);
  c.z = vertical_axis(true, false, 500.0f, std::vector<float>{250.0f, 750.0f},
                      std::vector<float>{0.0f, 500.0f, 1000.0f});
  // The data file name and the time axis are left unset here; a test fills in whichever of them it
  // checks.
  c.start = "00:00Z03JUL2000";
  return c;
}

std::vector<CtlVar> rain_and_theta() {
  ParamI p = quiet();
  // Overrides the 10 levels from quiet() to match the two-level grid. nk stays at 10, so the 2
  // levels expected for th come from maxk.
  p.maxk = 2;
  p.output_rain = 1;
  p.output_th = 1;
  return scalar_list(p, QLabels{});
}

TEST(HistoryDescriptor, ScalarFileWithAStretchedAxis) {
  HistoryCtl c = small_grid();
  c.dsetname = "ko5_s.dat";
  // 7200 / 900 = 8 intervals, plus the initial time, gives 9 times that are 15 minutes apart.
  c.t = history_times(7200.0f, 900.0f, 6.0f, true);
  const std::vector<std::string> want = {
      dset("ko5_s.dat"),
      "title KO5 output",
      "undef -99999999.",
      "xdef      4 linear      0.500000      1.000000",
      "ydef      3 levels ",
      "       0.500000",
      "       2.000000",
      "       4.500000",
      "zdef      2 linear      0.250000      0.500000",
      "tdef          9 linear 00:00Z03JUL2000    15MN",
      "vars    2",
      "rn             0  99  accumulated rainfall (cm)     ",
      "th             2  99  potential temp. (K)           ",
      "endvars",
  };
  EXPECT_EQ(lines(history_ctl_text(c, rain_and_theta())), want);
}

TEST(HistoryDescriptor, TemplateFormForOneFilePerOutputTime) {
  HistoryCtl c = small_grid();
  c.dsetname = "ko5" + data_suffix(CtlKind::s, 2);
  // This form adds an options line after the dset line and so moves each later line down by one:
  // tdef is at index 10 here and at index 9 in the plain form.
  c.templated = true;
  // In the template form each output time counts as one year. Starting at year 0001 with a step of
  // 1YR makes %y4 run 0001, 0002 and so on, which numbers the files.
  c.start = "00:00Z03JUL0001";
  // 1000 / 300 = 3.33 gives 3 whole intervals and therefore 4 times. The 5-minute spacing does not
  // show up in the tdef line, which has 1YR instead.
  c.t = history_times(1000.0f, 300.0f, 6.0f, true);
  const std::vector<std::string> l = lines(history_ctl_text(c, rain_and_theta()));
  // A fatal check, so that a short text ends the test before l[10] is read.
  ASSERT_GE(l.size(), 11u);
  EXPECT_EQ(l[0], dset("ko5_00%y4_s.dat"));
  EXPECT_EQ(l[1], "options template");
  EXPECT_EQ(l[2], "title KO5 output");
  EXPECT_EQ(l[10], "tdef          4 linear 00:00Z03JUL0001 1YR");
}

TEST(HistoryDescriptor, InterpolatedFileDiffersOnlyInItsDataFile) {
  HistoryCtl c = small_grid();
  c.t = history_times(7200.0f, 900.0f, 6.0f, true);
  c.dsetname = "ko5" + data_suffix(CtlKind::s, 1);
  std::vector<std::string> s = lines(history_ctl_text(c, rain_and_theta()));
  c.dsetname = "ko5" + data_suffix(CtlKind::i, 1);
  std::vector<std::string> i = lines(history_ctl_text(c, rain_and_theta()));
  EXPECT_EQ(i[0], dset("ko5_i.dat"));
  // With the dset lines removed, the rest has to match exactly, including the variable list and
  // the time axis.
  s.erase(s.begin());
  i.erase(i.begin());
  EXPECT_EQ(s, i);
}

TEST(HistoryDescriptor, TimeAxes) {
  struct Case {
    float timax, tapfrq, dtl;
    bool fixed;
    int n, minutes;
  };
  // Planned counts are timax / tapfrq + 1, as in 600 / 30 + 1 = 21. Minutes are whole and at least
  // 1: 30 s gives 1, 150 s gives 2 and 200 s gives 3. A zero or negative tapfrq counts steps of
  // dtl instead, so 7200 / 6 + 1 = 1201.
  const Case cases[] = {
      {7200.0f, 900.0f, 6.0f, true, 9, 15},
      {1000.0f, 300.0f, 6.0f, true, 4, 5},
      {600.0f, 30.0f, 6.0f, true, 21, 1},
      // every step: one time per step, one-minute axis (no division by tapfrq)
      {7200.0f, 0.0f, 6.0f, true, 1201, 1},
      {7200.0f, -1.0f, 6.0f, true, 1201, 1},
      {20.0f, -900.0f, 6.0f, true, 4, 1},  // NINT(3.33) + 1
      // a fixed step of 200 s writes at 0, 200, ..., 1200 s: 7 times 3 minutes apart
      {1200.0f, 120.0f, 200.0f, true, 7, 3},
      // an adaptive step lands on every output time
      {1200.0f, 120.0f, 200.0f, false, 11, 2},
      // a fixed step shorter than the interval: times as planned
      {1200.0f, 150.0f, 100.0f, true, 9, 2},
  };
  for (const Case& c : cases) {
    const CtlTimes t = history_times(c.timax, c.tapfrq, c.dtl, c.fixed);
    EXPECT_EQ(t.n, c.n) << c.timax << " " << c.tapfrq << " " << c.dtl;
    EXPECT_EQ(t.minutes, c.minutes) << c.timax << " " << c.tapfrq << " " << c.dtl;
  }
  // The parcel axis has to follow the same rule as the history axis when a fixed step is longer
  // than the output interval.
  const CtlTimes p = parcel_times(1200.0f, 120.0f, 200.0f, true);
  EXPECT_EQ(p.n, 7);
  EXPECT_EQ(p.minutes, 3);
  HistoryCtl h = small_grid();
  // A 30 s interval still prints as 1MN. The three y levels of small_grid() put the tdef line at
  // index 9.
  h.t = history_times(30.0f, 30.0f, 6.0f, true);
  EXPECT_EQ(lines(history_ctl_text(h, {}))[9], "tdef          2 linear 00:00Z03JUL2000     1MN");
}

TEST(HistoryDescriptor, AxesOfTheUniformAndStretchedGrids) {
  // 101 faces bound 100 cells of 1 km. The second flag of the axis functions selects faces over
  // centres, so the same array yields 100 points from 0.5 km or 101 points from 0 km.
  std::vector<float> fx(101);
  for (int i = 0; i <= 100; ++i) fx[static_cast<std::size_t>(i)] = 1000.0f * static_cast<float>(i);
  HistoryCtl c;
  c.x = horizontal_axis(true, false, 500.0f, 0.0f, 1000.0f, fx);
  c.y = horizontal_axis(true, true, 500.0f, 0.0f, 1000.0f, fx);
  // 40 level centres at 250, 750, ... m and 41 faces at 0, 500, ... m; vertical_axis gets both and
  // its second flag decides which set is described.
  std::vector<float> sig(40), sigf(41);
  for (int k = 0; k < 40; ++k)
    sig[static_cast<std::size_t>(k)] = 250.0f + 500.0f * static_cast<float>(k);
  for (int k = 0; k <= 40; ++k) sigf[static_cast<std::size_t>(k)] = 500.0f * static_cast<float>(k);
  c.z = vertical_axis(true, true, 500.0f, sig, sigf);
  std::vector<std::string> l = lines(history_ctl_text(c, {}));
  EXPECT_EQ(l[3], "xdef    100 linear      0.500000      1.000000");
  EXPECT_EQ(l[4], "ydef    101 linear      0.000000      1.000000");  // u-like staggering
  EXPECT_EQ(l[5], "zdef     41 linear      0.000000      0.500000");
  c.z = vertical_axis(true, false, 500.0f, sig, sigf);
  EXPECT_EQ(lines(history_ctl_text(c, {}))[5], "zdef     40 linear      0.250000      0.500000");

  // stretched: one line per point, cell centres or faces in km, as 4-byte products
  c.x = horizontal_axis(false, false, 500.0f, 0.0f, 1000.0f, fx);
  c.y = horizontal_axis(false, true, 500.0f, 0.0f, 1000.0f, fx);
  c.z = vertical_axis(false, false, 500.0f, sig, sigf);
  l = lines(history_ctl_text(c, {}));
  // Each stretched axis takes a header plus one line per point: x fills 3 to 103, y 104 to 205 and
  // z 206 to 246. The indices below are the first and last point of each axis.
  EXPECT_EQ(l[3], "xdef    100 levels ");
  EXPECT_EQ(l[4], "       0.500000");
  // 0.001 as a float is slightly too large, so 99500 times it rounds to the next float above 99.5
  // and prints as 99.500008. Dividing by 1000 would print 99.500000 and fail here. At 19750 the
  // error is under half a float spacing, so the last z level prints as 19.750000.
  EXPECT_EQ(l[103], "      99.500008");
  EXPECT_EQ(l[104], "ydef    101 levels ");
  EXPECT_EQ(l[105], "       0.000000");
  EXPECT_EQ(l[205], "     100.000008");
  EXPECT_EQ(l[206], "zdef     40 levels ");
  EXPECT_EQ(l[207], "       0.250000");
  EXPECT_EQ(l[246], "      19.750000");
}

TEST(HistoryDescriptor, NamesOfTheDataAndDescriptorFiles) {
  EXPECT_EQ(data_suffix(CtlKind::s, 1), "_s.dat");
  // The two literal zeros and the four-digit year make a six-digit number, so year 0001 gives
  // _000001_w.dat.
  EXPECT_EQ(data_suffix(CtlKind::w, 2), "_00%y4_w.dat");
  EXPECT_EQ(data_suffix(CtlKind::u, 3), "_00%y4_u.dat");
  // The optional last argument adds its own six-digit field ahead of the time field; without it
  // the field is left out altogether.
  EXPECT_EQ(data_suffix(CtlKind::v, 3, 3), "_000003_00%y4_v.dat");
  EXPECT_EQ(ctl_suffix(CtlKind::i), "_i.ctl");
  EXPECT_EQ(ctl_suffix(CtlKind::s, 12), "_000012_s.ctl");
}

TEST(HistoryDescriptor, StartOfTheTimeAxes) {
  ParamI p = quiet();
  EXPECT_EQ(ctl_start_time(p), "00:00Z03JUL2000");
  // File types 2 and 3 replace the year with 0001 and keep the rest of the date, whether the date
  // is the default or comes from the parameters.
  p.output_filetype = 2;
  EXPECT_EQ(ctl_start_time(p), "00:00Z03JUL0001");
  // With radopt at 1 the start is taken from the date fields; the cases above, with radopt at 0,
  // use the fixed default.
  p.radopt = 1;
  p.year = 2009;
  p.month = 5;
  p.day = 20;
  p.hour = 21;
  p.minute = 30;
  p.output_filetype = 1;
  EXPECT_EQ(ctl_start_time(p), "21:30Z20MAY2009");
  p.output_filetype = 3;
  EXPECT_EQ(ctl_start_time(p), "21:30Z20MAY0001");
  // A month outside 1 to 12 has no three-letter name, and the result is an empty string. 13 and 0
  // test the two ends of the range.
  p.month = 13;
  EXPECT_EQ(ctl_start_time(p), "");
  p.month = 0;
  EXPECT_EQ(ctl_start_time(p), "");
  // The same bad month does no harm once radopt is 0, since the date fields are not used then.
  p.radopt = 0;
  p.month = 13;
  EXPECT_EQ(ctl_start_time(p), "00:00Z03JUL0001");
}

TEST(HistoryCatalogue, ThetaAlone) {
  ParamI p = quiet();
  p.output_th = 1;
  const std::vector<CtlVar> s = scalar_list(p, QLabels{});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].name, "th      ");
  EXPECT_EQ(s[0].levels, 10);
  EXPECT_EQ(count_2d(s), 0);
  EXPECT_TRUE(u_list(p).empty());
  EXPECT_TRUE(v_list(p).empty());
  EXPECT_TRUE(w_list(p).empty());
}

TEST(HistoryCatalogue, KesslerLabelsFollowTheVapourPerturbation) {
  ParamI p = quiet();
  p.numq = 3;
  // Counts from 1, so vapour is the label in q[0]. It is listed through output_qv and passed over
  // among the condensates, which keeps qv from appearing twice.
  p.nqv = 1;
  p.output_qv = p.output_qvpert = p.output_q = p.output_dbz = 1;
  const std::vector<CtlVar> s = scalar_list(p, kessler());
  // output_dbz accounts for two entries: the 2-D cref, which leads with the 2-D fields, and the
  // 3-D dbz after the condensates.
  EXPECT_EQ(names(s), (std::vector<std::string>{"cref", "qv", "qvpert", "qc", "qr", "dbz"}));
  // Names are padded to 8 characters and descriptions to 30, whatever the width of the label.
  EXPECT_EQ(s[3].name, "qc      ");
  EXPECT_EQ(s[3].desc, "qc" + std::string(28, ' '));
  EXPECT_EQ(count_2d(s), 1);
}

TEST(HistoryCatalogue, TracersOneAndTwoDigits) {
  ParamI p = quiet();
  p.iptra = 1;
  p.npt = 12;
  const std::vector<CtlVar> s = scalar_list(p, QLabels{});
  EXPECT_EQ(names(s), (std::vector<std::string>{"pt1", "pt2", "pt3", "pt4", "pt5", "pt6", "pt7",
                                                 "pt8", "pt9", "pt10", "pt11", "pt12"}));
  for (const CtlVar& v : s) EXPECT_EQ(v.desc, "passive tracer                ");
  // A default HistoryCtl has no axis points, so 8 header lines (0 to 7) come before the variables.
  // pt10 is the tenth variable and lands at 8 + 9 = 17.
  EXPECT_EQ(lines(history_ctl_text(HistoryCtl{}, s))[17],
            "pt10          10  99  passive tracer                ");
}

TEST(HistoryCatalogue, BoundaryLayerSchemeChangesOnlyFiveDescriptions) {
  ParamI p = quiet();
  p.output_sfcdiags = p.output_km = p.output_kh = p.output_w = 1;
  p.ipbl = 0;
  const std::vector<CtlVar> s0 = scalar_list(p, QLabels{}), w0 = w_list(p);
  p.ipbl = 1;
  const std::vector<CtlVar> s1 = scalar_list(p, QLabels{}), w1 = w_list(p);
  // Equal names also mean equal lengths, which the pairwise loops below need before they index
  // both lists with one counter.
  ASSERT_EQ(names(s0), names(s1));
  ASSERT_EQ(names(w0), names(w1));
  std::vector<std::string> changed;
  for (std::size_t n = 0; n < s0.size(); ++n)
    if (s0[n].desc != s1[n].desc) changed.push_back(names(s0)[n]);
  for (std::size_t n = 0; n < w0.size(); ++n)
    if (w0[n].desc != w1[n].desc) changed.push_back(names(w0)[n]);
  EXPECT_EQ(changed, (std::vector<std::string>{"hpbl", "kmh", "kmv", "khh", "khv"}));
  HistoryCtl c;
  const std::vector<std::string> l1 = lines(history_ctl_text(c, w1));
  // Variables start at index 8 behind the header, with w first. Indices 11 and 12 are skipped
  // because t13 and t23 sit there, between the kmv and khh entries.
  EXPECT_EQ(l1[9], "kmh           11  99  turb. coef. for mo. (2D Smag.)");
  EXPECT_EQ(l1[10], "kmv           11  99  turb. coef. for mo. (from YSU)");
  EXPECT_EQ(l1[13], "khh           11  99  turb. coef. for scalar (2D Sm)");
  EXPECT_EQ(l1[14], "khv           11  99  turb. coef. for scalar (YSU)  ");
  const std::vector<std::string> l0 = lines(history_ctl_text(c, s0));
  EXPECT_EQ(l0[14], "hpbl           0  99  rough estimate of PBL hght (m)");
  // The description is cut at 30 characters, hence the missing end of the last word.
  EXPECT_EQ(lines(history_ctl_text(c, s1))[14],
            "hpbl           0  99  PBL height (m) (from PBL schem");
}

TEST(HistoryCatalogue, EverySwitchOnInOrder) {
  ParamI p = quiet();
  // Walks a list of pointers to members so that one loop can set the switches. The list is kept by
  // hand: a new output switch has to be added here to be covered.
  for (int ParamI::*f :
       {&ParamI::output_rain, &ParamI::output_sws, &ParamI::output_svs, &ParamI::output_sps,
        &ParamI::output_srs, &ParamI::output_sgs, &ParamI::output_sus, &ParamI::output_shs,
        &ParamI::output_uh, &ParamI::output_coldpool, &ParamI::output_sfcflx,
        &ParamI::output_sfcparams, &ParamI::output_psfc, &ParamI::output_zs, &ParamI::output_dbz,
        &ParamI::output_radten, &ParamI::output_sfcdiags, &ParamI::output_zh, &ParamI::output_th,
        &ParamI::output_thpert, &ParamI::output_prs, &ParamI::output_prspert, &ParamI::output_pi,
        &ParamI::output_pipert, &ParamI::output_rho, &ParamI::output_rhopert, &ParamI::output_qv,
        &ParamI::output_qvpert, &ParamI::output_q, &ParamI::output_buoyancy,
        &ParamI::output_uinterp, &ParamI::output_vinterp, &ParamI::output_winterp,
        &ParamI::output_vort, &ParamI::output_pv, &ParamI::output_basestate,
        &ParamI::output_pblten, &ParamI::output_turbten, &ParamI::output_dissheat,
        &ParamI::output_mptend, &ParamI::output_fallvel, &ParamI::output_u,
        &ParamI::output_upert, &ParamI::output_impdiften, &ParamI::output_v,
        &ParamI::output_vpert, &ParamI::output_w, &ParamI::output_tke, &ParamI::output_km,
        &ParamI::output_kh, &ParamI::output_dissten, &ParamI::output_nm, &ParamI::output_def})
    p.*f = 1;
  p.nrain = 2;
  p.sfcmodel = 2;
  p.oceanmodel = 2;
  p.imoist = 1;
  p.qd_vtc = p.qd_vtr = p.qd_vts = p.qd_vtg = p.qd_vti = 1;
  p.iptra = 1;
  p.npt = 2;
  p.numq = 3;
  p.nqv = 1;
  const std::vector<CtlVar> s = scalar_list(p, kessler());
  EXPECT_EQ(count_2d(s), 65);
  // 65 2-D fields, 49 3-D fields, npt = 2 tracers and numq - 1 = 2 condensates make 118. The two
  // checks that follow pin the border between 2-D and 3-D fields at index 65.
  EXPECT_EQ(s.size(), 65u + 49u + 2u + 2u);  // two tracers, two condensates
  EXPECT_EQ(s[64].name, "qsfc    ");
  EXPECT_EQ(s[65].name, "zh      ");
  EXPECT_EQ(s.back().name, "vti     ");
  EXPECT_EQ(names(u_list(p)), (std::vector<std::string>{"u", "upert", "u0", "ftu", "fdu"}));
  EXPECT_EQ(names(v_list(p)), (std::vector<std::string>{"v", "vpert", "v0", "ftv", "fdv"}));
  EXPECT_EQ(names(w_list(p)),
            (std::vector<std::string>{"w", "tke", "kmh", "kmv", "t13", "t23", "khh", "khv",
                                      "dissten", "nm", "defv", "defh", "ftw", "fdw"}));
  // Fields in the w file lie on level faces, one more than the maxk = 10 levels of the u file.
  for (const CtlVar& v : w_list(p)) EXPECT_EQ(v.levels, 11);
  for (const CtlVar& v : u_list(p)) EXPECT_EQ(v.levels, 10);
}

TEST(ParcelDescriptor, FixedColumnsOnly) {
  ParamI p{};
  // Passed on as the count in the vars line, separately from the column list, so it has to agree
  // with the six columns x to w.
  p.npvals = 6;
  const std::vector<CtlVar> cols = parcel_columns(p, QLabels{});
  const std::vector<std::string> want = {
      dset("ko5_pdata.dat"),
      "undef -1.0e30",
      "title ctl file for pdata.dat",
      "xdef       1000 linear 1 1",
      "ydef          1 linear 1 1",
      "zdef          1 linear 1 1",
      "tdef         13 linear 00:00Z03JUL2000     5MN",
      "vars      6",
      "x        1 99 x (m)                         ",
      "y        1 99 y (m)                         ",
      "z        1 99 z (m)                         ",
      "u        1 99 u (m/s)                       ",
      "v        1 99 v (m/s)                       ",
      "w        1 99 w (m/s)                       ",
      "endvars",
  };
  // The 1000 parcels lie along x, with one point each in y and z. 3600 / 300 + 1 = 13 times, 5
  // minutes apart.
  EXPECT_EQ(lines(parcel_ctl_text("ko5_pdata.dat", 1000, parcel_times(3600.0f, 300.0f, 6.0f, true),
                                  "00:00Z03JUL2000", p.npvals, cols)),
            want);
  // A negative interval gives the fixed count 1000000000 here, where history_times would count the
  // steps: 3600 / 6 + 1 = 601.
  const CtlTimes every = parcel_times(3600.0f, -1.0f, 6.0f, true);
  EXPECT_EQ(lines(parcel_ctl_text("ko5_pdata.dat", 1000, every, "00:00Z03JUL2000", 6, cols))[6],
            "tdef 1000000000 linear 00:00Z03JUL2000     1MN");
}

TEST(ParcelDescriptor, ColumnsInSlotOrder) {
  ParamI p{};
  // Slots count from 1 and follow the six fixed columns without gaps: th 7, tracers 8 to 17, qv
  // 18, condensates 19 to 23, the kmh and kmv pair 24 and 25, ust 26.
  p.prth = 7;
  p.prpt1 = 8;
  p.npt = 10;
  p.prqv = 18;
  p.prq1 = 19;
  p.iice = 1;
  // Label ranges that count from 1, both ends included: 2 to 3 select qc and qr, 4 to 6 select qi,
  // qs and qg.
  p.nql1 = 2;
  p.nql2 = 3;
  p.nqs1 = 4;
  p.nqs2 = 6;
  p.prkm = 24;
  p.prust = 26;
  QLabels q;
  const char* l[] = {"qv ", "qc ", "qr ", "qi ", "qs ", "qg "};
  for (int n = 0; n < 6; ++n) q[static_cast<std::size_t>(n)] = l[n];
  const std::vector<CtlVar> c = parcel_columns(p, q);
  EXPECT_EQ(names(c), (std::vector<std::string>{"x", "y", "z", "u", "v", "w", "th", "pt1", "pt2",
                                                 "pt3", "pt4", "pt5", "pt6", "pt7", "pt8", "pt9",
                                                 "pt10", "qv", "qc", "qr", "qi", "qs", "qg", "kmh",
                                                 "kmv", "ust"}));
  // Index 18 is slot 19, the first condensate, whose description is its label padded to 30
  // characters.
  EXPECT_EQ(c[18].desc, "qc" + std::string(28, ' '));
  p.iice = 0;
  // Without ice the range 4 to 6 is dropped, which takes away three columns.
  EXPECT_EQ(parcel_columns(p, q).size(), c.size() - 3);
}

}  // namespace
