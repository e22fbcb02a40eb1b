// Tunable settings of the NSSL two-moment scheme, set from the group nssl2mom_params.
#pragma once

namespace ko5::module_mp_nssl_2mom {

inline float rho_qr = 1000.0f;  // rain density
inline float cnor = 8.0e5f;     // rain intercept
inline float rho_qs = 100.0f;   // snow density
inline float cnos = 3.0e6f;     // snow intercept
inline float rho_qh = 500.0f;   // graupel density
inline float cnoh = 4.0e5f;     // graupel intercept
inline float ccn = 6.0e8f;      // CCN concentration, per m^3
inline int infall = 4;          // sedimentation fall-speed option
inline float alphah = 0.0f;     // graupel shape parameter
inline float alphahl = 1.0f;    // hail shape parameter
inline int imurain = 1;
inline int icdx = 3;    // graupel drag option
inline int icdxhl = 3;  // hail drag option
inline float dfrz = 1.5e-4f;
inline float hldnmn = 500.0f;
inline int iferwisventr = 2;
inline int iehw = 1;
inline int iehlw = 1;
inline float ehw0 = 0.75f;
inline float ehlw0 = 0.75f;
inline int dmrauto = 0;
inline int ioldlimiter = 0;

}  // namespace ko5::module_mp_nssl_2mom
