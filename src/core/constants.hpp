// Physical constants: one fixed set of 4-byte reals for the whole model. Each derived value
// is formed in float arithmetic, one rounding per operation.
#pragma once

namespace ko5 {

constexpr float g = 9.81f;          // gravitational acceleration, m s-2
constexpr float grav = g;           // the same, for code where g names the grid
constexpr float grav98 = 9.8f;      // g to two digits, as the NSSL fall-speed laws use it
constexpr float to = 273.15f;       // freezing point, K
constexpr float rd = 287.04f;       // gas constant of dry air, J kg-1 K-1
constexpr float rv = 461.5f;        // gas constant of water vapour
constexpr float cp = 1005.7f;       // specific heat of dry air at constant pressure
constexpr float cv = cp - rd;       // ... at constant volume
constexpr float cpv = 1870.0f;      // specific heat of vapour at constant pressure
constexpr float cvv = cpv - rv;     // ... at constant volume
constexpr float p00 = 1.0e5f;       // reference pressure, Pa
constexpr float rp00 = 1.0f / p00;
constexpr float th0r = 300.0f;      // reference potential temperature, K
constexpr float rcp = 1.0f / cp;
constexpr float pi = 3.14159265358979323846f;

constexpr float cpdcv = cp / cv;
constexpr float rovcp = rd / cp;
constexpr float rddcv = rd / cv;
constexpr float cvdrd = cv / rd;
// cv written as its five-digit value, one unit in the last place below cp - rd: the heat
// capacity at constant volume of the moist equation set, the moist thermodynamics and the
// microphysics schemes
constexpr float cvd = 718.66f;
constexpr float cpdrd = cp / rd;
constexpr float eps = rd / rv;
constexpr float reps = rv / rd;
constexpr float repsm1 = rv / rd - 1.0f;
constexpr float cpt = cpv / cp - 1.0f;
constexpr float cvt = cvv / cv - 1.0f;
constexpr float pnum = -72634.25f;
constexpr float xlv = 2.501e6f;     // latent heat of vaporisation at to, J kg-1
constexpr float xls = 2.834e6f;     // latent heat of sublimation at to
constexpr float lvdcp = xlv / cp;
constexpr float condc = xlv * xlv / (rv * cp);
constexpr float cpl = 4190.0f;      // specific heat of liquid water
constexpr float cpi = 2106.0f;      // specific heat of ice
constexpr float lv2 = cpl - cpv;
constexpr float lv1 = xlv + lv2 * to;  // latent heat of vaporisation at T: lv1 - lv2*T
constexpr float ls2 = cpi - cpv;
constexpr float ls1 = xls + ls2 * to;  // latent heat of sublimation at T: ls1 - ls2*T
constexpr float karman = 0.4f;      // von Karman constant
constexpr float ep1 = 0.6077898f;   // rv/rd - 1 to seven digits: virtual temperature T (1 + ep1 qv)
constexpr float stbolt = 5.67051e-8f;  // Stefan-Boltzmann constant, W m-2 K-4

constexpr float govtwo = g / 2.0f;
constexpr float clwsat = 1.0e-6f;
constexpr float cstar = 30.0f;
constexpr float csmax = 350.0f;
constexpr float epsilon = 1.0e-18f;

}  // namespace ko5
