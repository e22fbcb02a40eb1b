// Reading, broadcast and echo of the namelist groups, driven by the group tables.
#include "config/namelist_io.hpp"

#include <mpi.h>

#include <cstdio>
#include <variant>

#include "config/namelist_groups.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "config/nssl_2mom_params.hpp"

namespace ko5 {
namespace {

// Carries the settings from the namelist file into the global records and makes them equal on all
// processes. A process reads the first group for itself; rank 0 alone reads the later ones, and
// their keys then go out one broadcast at a time. Reading, sending and printing walk the same
// tables of keys and pointers, so the functions share data only through those targets. Broadcasts
// match by order, so their loops may depend only on values that the ranks already share.
const char* const namelist_file = "namelist.input";

// Why a group could not be read, on standard error, for the user.
void explain(const NamelistGroup& g, const nml::Result& r) {
  if (r.status == nml::Status::not_found)
    std::fprintf(stderr, "%s: group &%.*s not found (groups must stand in reading order)\n",
                 namelist_file, static_cast<int>(g.name.size()), g.name.data());
  else
    std::fprintf(stderr, "%s: %s\n", namelist_file, r.detail.c_str());
}

// Reached on rank 0 alone while the other ranks already wait in a broadcast, so a stop that needs
// a barrier would not work here. For param3 the line reads "  8003: error reading param3 section
// of namelist.input ".
[[noreturn]] void group_failure(const NamelistGroup& g) {
  say("");
  say(ffmt("('  ',i4,': error reading ',a,' section of namelist.input ')", g.error_code,
           std::string(g.name)));
  say("    ... stopping ko5 ... ");
  say("");
  stopko5();
}

// Collective: every rank must call it for the same key at the same point. The last branch takes
// the text spans and sends the whole buffer, including whatever follows the text.
void bcast_key(const nml::Key& k) {
  std::visit(
      [](auto&& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, std::int32_t*>)
          MPI_Bcast(t, 1, MPI_INT, 0, MPI_COMM_WORLD);
        else if constexpr (std::is_same_v<T, float*>)
          MPI_Bcast(t, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
        else if constexpr (std::is_same_v<T, double*>)
          MPI_Bcast(t, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        else if constexpr (std::is_same_v<T, bool*>)
          MPI_Bcast(t, 1, MPI_CXX_BOOL, 0, MPI_COMM_WORLD);
        else
          MPI_Bcast(t.data(), static_cast<int>(t.size()), MPI_CHAR, 0, MPI_COMM_WORLD);
      },
      k.target);
}

std::string value_text(const nml::Target& t) {
  return std::visit(
      [](auto&& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::span<char>>)
          return std::string(p.data(), p.size());
        else
          return free_value(*p);
      },
      t);
}

// One line per key: the name left-justified in ten characters, "=", the value.
void echo_group(const NamelistGroup& g) {
  // A short name is padded, so dx gets eight spaces before the equals sign; a name of ten or more
  // characters is kept whole.
  for (const auto& k : g.keys) {
    std::string line(k.name);
    if (line.size() < 10) line.resize(10, ' ');
    line.append("= ").append(value_text(k.target));
    prt(line);
  }
  prt("");
}

// Rank 0 reads the groups in their fixed order; a group is searched forward from the end
// of the previous one.
void read_groups() {
  auto file = nml::Reader::open(namelist_file);
  if (!file) {
    std::fprintf(stderr, "%s: cannot be opened\n", namelist_file);
    say("");
    say("  8000: error opening namelist.input ");
    say("    ... stopping ko5 ... ");
    say("");
    stopko5();
  }
  auto read = [&](const NamelistGroup& g) {
    const nml::Result r = file->read_group(g.name, g.keys);
    if (r.status != nml::Status::ok) {
      explain(g, r);
      group_failure(g);
    }
  };
  for (auto* g : {&group_param1, &group_param2, &group_param3, &group_param11, &group_param12,
                  &group_param4, &group_param5, &group_param6, &group_param7, &group_param8,
                  &group_param9, &group_param10})
    read(g());
  // Both switches come from param2, so they are set by now. If both groups are wanted, param13
  // must stand first in the file.
  if (parami.iprcl == 1) read(group_param13());
  if (parami.ptype >= 26) read(group_nssl2mom_params());
}

void broadcast_groups() {
  for (auto* g : {&group_param1, &group_param2, &group_param3, &group_param4, &group_param5,
                  &group_param6, &group_param7, &group_param8, &group_param9, &group_param10,
                  &group_param13, &group_param11, &group_param12})
    for (const auto& k : g().keys) bcast_key(k);
  // By now ptype has arrived with param2, so all ranks take the same branch and the broadcasts
  // stay matched.
  if (parami.ptype >= 26) {
    // The scheme's own order of its settings.
    static constexpr const char* order[] = {
        "ccn",     "rho_qr", "cnor", "rho_qs",       "cnos", "rho_qh", "cnoh", "alphah",
        "alphahl", "dfrz",   "hldnmn", "infall",     "icdx", "icdxhl", "imurain",
        "iferwisventr", "iehw", "iehlw", "ehw0",     "ehlw0", "dmrauto", "ioldlimiter"};
    // Keys are found by name, and one missing from the list above would not be sent.
    const auto& keys = group_nssl2mom_params().keys;
    for (const char* name : order)
      for (const auto& k : keys)
        if (k.name == name) bcast_key(k);
  }
}

void echo_nssl() {
  prt("&nssl2mom_params");
  for (const auto& k : group_nssl2mom_params().keys) {
    std::string line(" ");
    line.append(k.name).append(" = ").append(value_text(k.target)).append(",");
    prt(line);
  }
  prt("/");
}

}  // namespace

// No broadcast covers param0, so each process that needs these values must call this itself.
void read_param0() {
  auto file = nml::Reader::open(namelist_file);
  nml::Result r;
  if (!file) {
    r.status = nml::Status::not_found;
    std::fprintf(stderr, "%s: cannot be opened\n", namelist_file);
  } else {
    r = file->read_group("param0", group_param0().keys);
    if (r.status != nml::Status::ok) explain(group_param0(), r);
  }
  if (!file || r.status != nml::Status::ok) {
    say("");
    say("  8888: error opening or reading namelist.input ");
    say("    ... stopping ko5 ... ");
    stopko5();
  }
}

// The rank in parami.myid must be set beforehand, since it decides who reads.
void read_groups_and_broadcast() {
  if (parami.myid == 0) read_groups();
  broadcast_groups();
}

void echo_groups() {
  prt("");
  for (auto* g : {&group_param1, &group_param2, &group_param3, &group_param11, &group_param12,
                  &group_param4, &group_param5, &group_param6, &group_param7, &group_param8})
    echo_group(g());
  if (parami.ptype >= 26) echo_nssl();
}

}  // namespace ko5
