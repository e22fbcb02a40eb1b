// Calendar and solar geometry of the radiation.
#include <cmath>

#include "radiation/rad_tables.hpp"
#include "radiation/radiation.hpp"

namespace ko5 {

// Day of the year, 1 January being 1. The leap day counts from March on: 1 March is 61 in 2000 and
// 60 in 1900.
int julday(int year, int month, int day) {
  static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
  return before[month - 1] + day + (month >= 3 && leap ? 1 : 0);
}

namespace {

float wrap360(float a) {
  while (a < 0.0f) a += 360.0f;
  while (a > 360.0f) a -= 360.0f;
  // Both loops compare strictly, so 0 and 360 pass unchanged and the result lies in 0..360.
  return a;
}

}  // namespace

SolarPosition solar_position(int year, int month, int day, int hour, int minute) {
  const float d2r = radzen.deg2rad, r2d = radzen.rad2deg;
  // The integer divisions truncate, so their order matters. For 1 January 2000 in is 30 + 734000 -
  // 3500 + 1 = 730531, which makes n the days from noon of that day.
  const int in = 275 * month / 9 + 367 * year - 7 * (year + (month + 9) / 12) / 4 + day;
  const float n = static_cast<float>(in) - 730531.5f +
                  (static_cast<float>(hour) + static_cast<float>(minute) / 60.0f) / 24.0f;
  const float eps = (23.439f - 4.0e-7f * n) * d2r;
  SolarPosition sp;
  sp.meanlon = wrap360(280.461f + 0.9856474f * n);
  const float g = wrap360(357.528f + 0.9856003f * n) * d2r;
  const float lam =
      wrap360(sp.meanlon + 1.915f * std::sin(g) + 0.02f * std::sin(2.0f * g)) * d2r;
  const float num = std::cos(eps) * std::sin(lam), cl = std::cos(lam);
  // atan gives only -90..90 degrees; the branches use the signs of num and cl to restore the
  // quadrant. ra ends in degrees, whereas dec stays in radians.
  sp.ra = std::atan(num / cl) * r2d;
  if (cl < 0.0f)
    sp.ra += 180.0f;
  else if (num < 0.0f && cl > 0.0f)
    sp.ra += 360.0f;
  sp.dec = std::asin(std::sin(lam) * std::sin(eps));
  return sp;
}

void zenangl(int ni, int nj, float* cosz, float* coszs, float* distfac, float& elev, float& azim,
             float dt, float rtime, float ctrlat, float ctrlon, int year, int month, int day,
             int hour, int minute, int jday) {
  const RadZen& z = radzen;
  const float d2r = z.deg2rad;
  const SolarPosition sp = solar_position(year, month, day, hour, minute);
  const float L = sp.meanlon, alpha = sp.ra, dec = sp.dec;
  const float slope = 0.0f, slazim = 0.0f;  // flat columns

  // Every column has the centre latitude and longitude: one sun for the whole plane.
  const float lat = ctrlat * d2r;
  const float H = (rtime - dt) / 3600.0f + z.hour0 + ctrlon / 15.0f;
  float dayl = static_cast<float>(jday + static_cast<int>(H / 24.0f));
  float hl = std::fmod(H, 24.0f);
  // Local time can fall before midnight: H = -4 becomes 20 h of the day before.
  if (hl < 0.0f) {
    hl += 24.0f;
    dayl = std::fmod(dayl - 1.0f, z.dpy);
  }
  const float th = z.pi2 * (dayl - 1.0f) / z.dpy;
  const float df = 1.00011f + 0.034221f * std::cos(th) + 0.00128f * std::sin(th) +
                   0.000719f * std::cos(2.0f * th) + 0.000077f * std::sin(2.0f * th);
  // L - alpha in degrees is turned into hours at 4 minutes per degree; w is the hour angle, 0 at
  // true noon.
  const float w = 15.0f * d2r * (4.0f * (L - alpha) / 60.0f + hl - 12.0f);
  const float c = std::cos(dec) * std::cos(lat) * std::cos(w) + std::sin(dec) * std::sin(lat);
  const float cz = std::fmax(c, 0.0f);
  const float A = std::atan2(std::sin(w) * std::cos(dec) * std::cos(lat),
                             std::sin(lat) * c - std::sin(dec));
  const float czs = std::fmax(
      0.0f, std::cos(A - slazim) * std::sin(slope) * std::sin(std::acos(c)) + std::cos(slope) * c);
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      const long ij = (i - 1) + static_cast<long>(j - 1) * ni;
      distfac[ij] = df;
      cosz[ij] = cz;
      coszs[ij] = czs;
    }

  float wsave = 0.0f;
  // elev and azim are written only when iprt and jprt lie on the plane; otherwise wsave stays 0
  // and the caller's values remain.
  if (z.iprt >= 1 && z.iprt <= ni && z.jprt >= 1 && z.jprt <= nj) {
    elev = z.pi2 / 4.0f - std::acos(cz);
    azim = std::fabs(std::atan2(std::sin(w) * std::cos(dec) * std::cos(lat),
                                std::sin(dec) - cz * std::sin(lat)));
    wsave = w;
  }
  const float pi = z.pi2 / 2.0f;
  // L and alpha wrap at 360 separately, so w may be a full turn too large. These steps bring it
  // back, so that its sign tells morning from afternoon, when azim is mirrored past pi.
  if (wsave > pi && wsave < z.pi2) wsave -= z.pi2;
  if (wsave > z.pi2 && wsave < 3.0f * pi) wsave -= z.pi2;
  if (wsave > 0.0f) azim = z.pi2 - azim;
}

}  // namespace ko5
