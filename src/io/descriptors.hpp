// Text of the GrADS descriptor (control) files of the history and parcel output: the variable
// catalogues, the axes and the lines, built as plain text so they can be checked line by line.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// One variable of a descriptor: 8-character name, level count (0: 2-D), 30-character text.
struct CtlVar {
  std::string name;
  int levels = 0;
  std::string desc;
};

using QLabels = std::array<std::string, maxq>;

// The five kinds of history file: scalar points, scalars interpolated to flat heights, and the
// u, v and w points.
enum class CtlKind { s, i, u, v, w };
// "s", "i", "u", "v" or "w".
std::string_view kind_letter(CtlKind k);

// Blank-padded (or cut) to n characters.
std::string ctl_field(std::string_view s, std::size_t n);

// Start of every time axis, "hh:mmZddMMMyyyy"; empty when radopt > 0 and month is not 1..12.
std::string ctl_start_time(const ParamI& p);

// Variables of the "_s" (and "_i") file, in the order the history writer stores them: the 2-D
// fields first, then the 3-D fields with maxk levels.
std::vector<CtlVar> scalar_list(const ParamI& p, const QLabels& qlabel);
std::vector<CtlVar> u_list(const ParamI& p);
std::vector<CtlVar> v_list(const ParamI& p);
std::vector<CtlVar> w_list(const ParamI& p);  // maxk+1 levels each
// Entries of a list with no levels (the 2-D head of the scalar list).
int count_2d(const std::vector<CtlVar>& vars);

// One axis in kilometres: linear (first value and spacing) or one value per point.
struct CtlAxis {
  int n = 0;
  bool linear = true;
  float first = 0.0f, step = 0.0f;
  std::vector<float> values;
};
// A horizontal axis from the faces f(1..n+1) in metres: cell centres, or the faces themselves
// for the staggered direction of u or v. The linear form starts at first_center (first_face
// when staggered), both in metres.
CtlAxis horizontal_axis(bool linear, bool staggered, float first_center, float first_face,
                        float spacing, std::span<const float> faces);
// The vertical axis: maxk scalar levels sigma(1..maxk), or maxk+1 w levels sigmaf(1..maxk+1).
CtlAxis vertical_axis(bool linear, bool wlevels, float dz, std::span<const float> sigma,
                      std::span<const float> sigmaf);

// Times of a time axis and its step in minutes.
struct CtlTimes {
  int n = 0;
  int minutes = 1;
};
// History output every tapfrq seconds; tapfrq <= 0 is every step of dtl, and so is a fixed
// step (fixed_step) longer than tapfrq.
CtlTimes history_times(float timax, float tapfrq, float dtl, bool fixed_step);
// Parcel output every prclfrq seconds, or every step of a fixed step longer than prclfrq;
// prclfrq <= 0 is every step, with no known count.
CtlTimes parcel_times(float timax, float prclfrq, float dtl, bool fixed_step);

// Data-file suffix of a kind in the dset line: "_s.dat", or with output_filetype >= 2 the
// template "_00%y4_s.dat" whose year is the output number; with rank >= 0 the files of that
// process alone ("_000003_00%y4_s.dat").
std::string data_suffix(CtlKind k, int output_filetype, int rank = -1);
// Descriptor suffix: "_s.ctl", or "_000003_s.ctl" for the files of one process.
std::string ctl_suffix(CtlKind k, int rank = -1);

struct HistoryCtl {
  std::string dsetname;  // 70 characters
  bool templated = false;
  CtlAxis x, y, z;
  CtlTimes t;
  std::string start;  // 15 characters
};
// Whole text of a history descriptor, one '\n' after every line.
std::string history_ctl_text(const HistoryCtl& c, const std::vector<CtlVar>& vars);

// Columns of one parcel record in slot order.
std::vector<CtlVar> parcel_columns(const ParamI& p, const QLabels& qlabel);
std::string parcel_ctl_text(const std::string& dsetname, int nparcels, CtlTimes t,
                            const std::string& start, int npvals,
                            const std::vector<CtlVar>& columns);

}  // namespace ko5
