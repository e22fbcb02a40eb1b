// One statistics record: budgets reduced to rank 0, the table's rows printed and appended
// to the statistics file.
#include "diagnostics/stats.hpp"

#include <mpi.h>

#include <cerrno>
#include <string>

#include "core/exact_sum.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"
#include "diagnostics/stat_descriptor.hpp"
#include "diagnostics/stat_table.hpp"
#include "platform/record_file.hpp"

namespace ko5 {

namespace {

// Domain totals on rank 0, zeros elsewhere: the terms every process added since the last
// fold, summed exactly and rounded once onto the totals, so that the totals are the same
// on every process grid.
void reduce_to_root(Double1& a, Array<ExactSum8, 1>& terms, int n) {
  if (n < 1) return;
  ExactSum8::fold_to_root(terms.data(), a.data(), n);
}

// Rank 0: the record into the statistics file, one value per record from nrec on. A count
// that differs from stat_out ends every process, before any value of the record is written.
// A fresh run starts the file empty; a restart adds to the records it holds. The last value
// reaches the file only at the close: a failed open, write or close ends the run.
void write_record(RunState& rs, const View<float, 1>& rstat, int nstat) {
  const ParamI& p = parami;
  int bad = 0;
  RecordFile f;
  const std::string name = p.myid == 0 ? trimmed(paramc.statfile) : std::string();
  if (p.myid == 0) {
    const bool fresh = p.irst == 0 && rs.nrec == 1;
    errno = 0;
    if (!f.open(name, fresh ? RecordFile::Mode::write : RecordFile::Mode::update, 1))
      output_file_failure("open", "statistics file", name, errno);
    if (nstat != p.stat_out) {
      say("  nstat,stat_out = ", nstat, p.stat_out);
      bad = 1;
    }
  }
  // Rank 0 alone knows the count; the others would otherwise wait in the next collective.
  MPI_Bcast(&bad, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (bad) stop_with_code(12998);
  if (p.myid != 0) return;
  for (int n = 1; n <= nstat; ++n) {
    errno = 0;
    if (!f.write(rs.nrec, &rstat(n)))
      output_file_failure("write", "statistics file", name, errno, rs.nrec);
    rs.nrec += 1;
  }
  errno = 0;
  if (!f.close()) output_file_failure("close", "statistics file", name, errno);
}

}  // namespace

void statpack(RunState& rs, Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  reduce_to_root(s.bud, s.budsum, p.nbud);
  if (p.imoist == 1) {
    reduce_to_root(s.asq, s.asqsum, p.numq);
    reduce_to_root(s.bsq, s.bsqsum, p.numq);
  }
  if (p.stat_out <= 0) return;

  StatContext c{rs, m, m.base.rstat, 0};
  for (const StatRow& r : stat_rows())
    if (r.enabled(p)) r.evaluate(c, r);

  write_record(rs, c.rstat, c.nstat);
  if (p.myid == 0) describe_stats_on_file((rs.nrec - 1) / p.stat_out);
  if (p.timestats >= 1) timestat.stat += mytime();
}

}  // namespace ko5
