// The time count of a GrADS descriptor. A descriptor is first written with the output times
// its run plans, then again after each output time with the times its data file holds, so
// that it never names a time that was not written (a run stopped early, a step longer than
// the output interval).
#pragma once
#include <string>

namespace ko5 {

// text with the count of its tdef line ("tdef " and the count in ten columns) set to n;
// unchanged when no line starts with "tdef ".
std::string with_time_count(std::string text, int n);

}  // namespace ko5
