// Parcel geometry: which process owns a parcel, the grid cell around a point, the
// trilinear stencils on the staggered grid, the near-surface log law and the two-stage
// position update of one parcel. No communication.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Missing value: every column of a parcel no process holds (lost, or outside the domain).
constexpr float parcel_missing = -1.0e30f;

// What the parcel routines read of the grid and the process layout.
struct ParcelGrid {
  View<const float, 1> xh, xf, yh, yf;
  View<const float, 3> zh, zf;
  int nx = 1, ni = 1, nj = 1, nk = 1;
  int nodex = 1, nodey = 1, myi = 1, myj = 1;
  int bbc = 1;
  float zh1 = 0.0f;  // lowest scalar level of the first interior column
  float minx = 0.0f, maxx = 0.0f, miny = 0.0f, maxy = 0.0f, maxz = 0.0f;
};

// From the configuration records and the model grid.
ParcelGrid parcel_grid(const Grid& g);

// Last cell i in lo..hi with f(i) <= x <= f(i+1) (f increasing), or lo-1 when there is none
// (a NaN matches nothing).
int last_cell(View<const float, 1> f, int lo, int hi, float x);

struct ParcelCell {
  bool owned = false;
  int i = 0, j = 0;
};

// Owner test and horizontal cell: the last matching cell of 1..ni (1..nj) wins, so a
// point on an interior face belongs to the cell east (north) of it; a point on the upper
// face of the subdomain belongs to the eastern (northern) neighbour, except at the edge
// of the domain. With nx = 1 the x cell is 1.
ParcelCell parcel_owner(const ParcelGrid& g, float x, float y);

// Vertical cell in column (i, j): the largest k >= 1 with zf(k) <= z, 0 below zf(1).
int vertical_cell(const ParcelGrid& g, int i, int j, float z);

// Eight trilinear weights and the lower corner (i, j, k) of the stencil; corner order
// (i,j,k), (i+1,j,k), (i,j+1,k), (i,j,k+1), (i+1,j,k+1), (i,j+1,k+1), (i+1,j+1,k),
// (i+1,j+1,k+1).
struct Stencil {
  int i = 0, j = 0, k = 0;
  float w[8] = {};
};

float tri_interp(View<const float, 3> s, const Stencil& st);
// Bilinear interpolation of a slice at (x, y) in the cell (i, j) of the coordinates X, Y.
float get2d(int i, int j, float x, float y, View<const float, 1> X, View<const float, 1> Y,
            View<const float, 2> s);

// Stencils at (x, y, z) in the cell (iflag, jflag, kflag): u (xf, yh, zh), v (xh, yf, zh),
// w (xh, yh, zf), scalar (xh, yh, zh) and vorticity points (xf, yf, zh).
Stencil u_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z);
Stencil v_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z);
Stencil w_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z);
Stencil s_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z);
Stencil zv_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                   float z);

// ln((z + z0)/z0) / ln((zh1 + z0)/z0): the log-law factor of the lowest-level wind.
float log_factor(float z, float z0, float zh1);

struct ParcelWinds {
  View<const float, 3> u, v, w;
  View<const float, 2> znt;
};
struct ParcelVelocity {
  float u = 0.0f, v = 0.0f, w = 0.0f;
};

// Wind at (x, y, z) in the horizontal cell (iflag, jflag); below zh1 with bbc = 3 the
// horizontal wind follows the log law from the lowest level.
ParcelVelocity wind_at(const ParcelGrid& g, const ParcelWinds& W, float x, float y, float z,
                       int iflag, int jflag);

// Height after a stage: below the ground reported and set to 1.0e-6 m, then at most maxz.
float height_check(const ParcelGrid& g, int np, float x, float y, float z);

// Moves the owned parcel np from (x, y, z) in cell (iflag, jflag) over dt: predictor, then
// the mean of the two velocities, then the periodic wrap. False when the predicted point
// lies beyond the cells the 3-point halo covers (reported; the caller marks it lost).
bool move_parcel(const ParcelGrid& g, const ParcelWinds& W, float dt, int np, float& x,
                 float& y, float& z, int iflag, int jflag);

}  // namespace ko5
