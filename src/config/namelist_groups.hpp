// The namelist groups of "namelist.input": for each, its keys in order and where each
// value goes. Reading, broadcasting and echoing are driven by these tables.
#pragma once
#include <string_view>
#include <vector>

#include "platform/namelist.hpp"

namespace ko5 {

struct NamelistGroup {
  std::string_view name;
  int error_code;  // of the message when the group cannot be read
  std::vector<nml::Key> keys;
};

const NamelistGroup& group_param0();
const NamelistGroup& group_param1();
const NamelistGroup& group_param2();
const NamelistGroup& group_param3();
const NamelistGroup& group_param11();
const NamelistGroup& group_param12();
const NamelistGroup& group_param4();
const NamelistGroup& group_param5();
const NamelistGroup& group_param6();
const NamelistGroup& group_param7();
const NamelistGroup& group_param8();
const NamelistGroup& group_param9();
const NamelistGroup& group_param10();
const NamelistGroup& group_param13();
const NamelistGroup& group_nssl2mom_params();

}  // namespace ko5
