// The configuration step of the start-up: namelist, options, decomposition and the
// sizes every allocation follows.
#include "driver/param.hpp"

#include "config/namelist_io.hpp"
#include "config/options.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"
#include "init/grid.hpp"
#include "microphysics/startup.hpp"

namespace ko5 {

void param(RunState& rs, Grid& grid, CommBuffers& comm) {
  // The file is opened for this process's myid, which must therefore be set before param is
  // called, and it is opened ahead of the first prt.
  if (paraml.procfiles) open_print_file(parami.myid);
  prt("Inside PARAM");

  read_groups_and_broadcast();
  option_pass();
  echo_groups();

  moisture_layout(rs);
  // The scheme start-up has to stay between the two halves of the moisture layout: moisture_layout
  // goes first and finish_moisture_layout closes the layout afterwards.
  scheme_startup();
  finish_moisture_layout(rs);
  output_switches();
  feature_bounds(rs);
  node_groups();
  stat_switches();
  parcel_switches_and_turb_constants();
  spacings_and_event_times(rs);
  parcel_record_layout();
  process_grid();
  global_faces_and_edge_flags(grid);
  echo_constants_and_bounds();
  horizontal_grid(grid);
  vertical_grid(grid);
  finish_geometry(rs, grid, comm);

  prt("Leaving PARAM");
}

}  // namespace ko5
