// Gather and write of one history variable, one record per horizontal level: the slabs go
// to the node masters, the node blocks to rank 0, which writes whole-domain records
// (output_filetype 1 and 2); with output_filetype 3 every process writes its own slab.
#pragma once
#include <mpi.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/fields.hpp"
#include "io/history_units.hpp"
#include "platform/array.hpp"
#include "platform/record_file.hpp"

namespace ko5 {

// One history data file of an output time.
struct HistFile {
  RecordFile f;
  std::string name;  // without trailing blanks
};

// The driver's gather buffers, as flat blocks.
struct GatherBufs {
  float* gslab = nullptr;
  std::int64_t nslab = 0;
  float* gfield = nullptr;
  std::int64_t nfield = 0;
  float* grecv = nullptr;
  std::int64_t nrecv = 0;
  MPI_Request* greq = nullptr;
  std::int64_t nreq = 0;
};
GatherBufs gather_buffers(Physics& f);

// History file kinds: scalar points (or interpolated to flat heights), u, v, w points.
enum HistKind { hk_s = 0, hk_u = 1, hk_v = 2, hk_w = 3 };
// First record of output time nwrite in a file of kind k with output_filetype 1 (from the
// counts sout2d, sout3d, u_out, v_out, w_out and maxk of parami).
std::int64_t history_first_record(int kind, int nwrite);
// The part of a data-file name behind path and base name: "_s.dat" (layout 1),
// "_000007_s.dat" (layouts 2 and 4), "_000012_000007_s.dat" (layout 3 on rank 12); "_i.dat"
// for the kind s with unit_history_interp.
std::string history_file_tail(int layout, int kind, int iunit, int myid, int nwrite);

// A failed open, write or close of a record file: the file, the record and the reason
// (errno) on standard output, then the run ends.
[[noreturn]] void record_file_failure(const char* what, const std::string& name,
                                      std::int64_t rec = 0);

// Seconds this process has spent in record writes since the start (benchmarks).
double writeo_write_seconds();

// Every variable handed to writeo, on every process (tests); nullptr switches it off.
using WriteoTrace = void (*)(std::string_view varname, int iunit, int k1, int k2);
void set_writeo_trace(WriteoTrace t);

// Levels k1..k2 of field(1..numi, 1..numj, k) as records irec, irec+1, ... of file: whole
// domain records of gnx x gny values, or the own slab with output_filetype 3. irec moves
// by one per level on every process (output_format 1); other layouts write nothing.
void writeo(int numi, int numj, int k1, int k2, int gnx, int gny, View<const float, 3> field,
            std::string_view varname, std::int64_t& irec, int iunit, HistFile& file,
            const GatherBufs& g);

}  // namespace ko5
