// writeo on its own under mpirun: every process fills its slab with values that name the
// rank, the point and the level, the processes reach writeo in reverse rank order (so that
// rank 0 receives the higher ranks first), and rank 0 reads the records back. Each record
// must hold every slab at its place, and a column (u) or row (v) shared by two slabs the
// copy of the higher rank, whatever the order of arrival.
//
//   ko5_writeo_test <nodex> <nodey> <ppnode>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "config/steps.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "io/history_records.hpp"

using namespace ko5;

namespace {

float value(int rank, int gi, int gj, int k) {
  return static_cast<float>(rank) * 1.0e4f + static_cast<float>(gi) * 100.0f +
         static_cast<float>(gj) + 0.125f * static_cast<float>(k);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nprocs = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (argc < 4) MPI_Abort(MPI_COMM_WORLD, 2);
  ParamI& p = parami;
  p.nodex = std::atoi(argv[1]);
  p.nodey = std::atoi(argv[2]);
  p.ppnode = std::atoi(argv[3]);
  p.myid = rank, p.numprocs = nprocs;
  p.ni = 4, p.nj = 3, p.nk = 3, p.maxk = 3, p.nhalo = 3;
  p.nx = p.ni * p.nodex, p.ny = p.nj * p.nodey;
  p.myi = rank % p.nodex + 1, p.myj = rank / p.nodex + 1;
  p.output_format = 1;
  node_groups();

  Physics f;
  f.gslab.allocate({Bounds{1, p.ni + 1}, Bounds{1, p.nj + 1}});
  f.gfield.allocate({Bounds{1, p.d2i}, Bounds{1, p.d2j}});
  f.grecv.allocate({Bounds{1, p.d3i}, Bounds{1, p.d3j}, Bounds{1, p.d3n}});
  f.greq.allocate({Bounds{1, p.d3t}});
  const GatherBufs g = gather_buffers(f);

  int bad = 0;
  const char* kinds = "suvw2";
  for (int layout : {1, 4}) {
    p.output_filetype = layout;
    for (const char* c = kinds; *c; ++c) {
      const char kind = *c;
      const int numi = p.ni + (kind == 'u'), numj = p.nj + (kind == 'v');
      const int gnx = p.nx + (kind == 'u'), gny = p.ny + (kind == 'v');
      const int k2 = kind == 'w' ? p.maxk + 1 : kind == '2' ? 1 : p.maxk;
      Field3 a;
      a.allocate({Bounds{-2, numi + 3}, Bounds{-2, numj + 3}, Bounds{1, k2}});
      a.fill(-1.0f);  // halo points must never reach a record
      for (int k = 1; k <= k2; ++k)
        for (int j = 1; j <= numj; ++j)
          for (int i = 1; i <= numi; ++i)
            a(i, j, k) = value(rank, (p.myi - 1) * p.ni + i, (p.myj - 1) * p.nj + j, k);
      HistFile h;
      h.name = "writeo_" + std::to_string(p.nodex) + "x" + std::to_string(p.nodey) + "_pp" +
               std::to_string(p.ppnode) + "_" + kind + ".dat";
      if (rank == 0) h.f.open(h.name, RecordFile::Mode::write, gnx * gny);
      if (rank > 0) ::usleep(static_cast<useconds_t>(30000 * (nprocs - rank)));
      std::int64_t irec = 5;
      writeo(numi, numj, 1, k2, gnx, gny, a, "x", irec, 51, h, g);
      const std::int64_t want_irec = layout == 1 ? 5 + k2 : 5;
      if (irec != want_irec) {
        std::printf("FAILED: rank %d kind %c layout %d: irec %lld, %lld expected\n", rank, kind,
                    layout, static_cast<long long>(irec), static_cast<long long>(want_irec));
        ++bad;
      }
      if (rank == 0) {
        const std::int64_t have = h.f.records();
        if (layout == 4 && have != 0) {
          std::printf("FAILED: layout 4 wrote %lld records\n", static_cast<long long>(have));
          ++bad;
        }
        std::vector<float> rec(static_cast<std::size_t>(gnx) * gny);
        for (int k = 1; layout == 1 && k <= k2; ++k) {
          if (!h.f.read(4 + k, rec.data())) {
            std::printf("FAILED: kind %c: record %d missing\n", kind, 4 + k);
            ++bad;
            break;
          }
          for (int gj = 1; gj <= gny; ++gj)
            for (int gi = 1; gi <= gnx; ++gi) {
              // the highest rank whose slab holds this point
              const int px = std::min((gi - 1) / p.ni, p.nodex - 1);
              const int qy = std::min((gj - 1) / p.nj, p.nodey - 1);
              const int owner = qy * p.nodex + px;
              const float want = value(owner, gi, gj, k);
              const float got = rec[static_cast<std::size_t>(gj - 1) * gnx + (gi - 1)];
              if (got != want && bad < 10) {
                std::printf("FAILED: kind %c level %d point (%d,%d): %g, %g expected\n", kind,
                            k, gi, gj, got, want);
                ++bad;
              }
            }
        }
      }
      h.f.close();
    }
  }
  // nothing to write still meets the barrier
  p.output_filetype = 1;
  {
    Field3 a;
    a.allocate({Bounds{-2, p.ni + 3}, Bounds{-2, p.nj + 3}, Bounds{1, 1}});
    HistFile h;
    std::int64_t irec = 1;
    writeo(p.ni, p.nj, 2, 1, p.nx, p.ny, a, "x", irec, 51, h, g);
  }
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0 && bad == 0)
    std::printf("writeo: every slab in place on %d x %d, ppnode %d\n", p.nodex, p.nodey,
                p.ppnode);
  MPI_Finalize();
  return bad == 0 ? 0 : 1;
}
