// The chosen scheme's start-up with its banner, after the moisture layout is known: one
// dispatch on ptype (1 warm rain, 2 and 4 the 3-ice schemes, 3 and 5 the two-moment rain and
// ice schemes, 6 the warm-rain scheme of fixed fall speed, 26-29 the multi-moment scheme).
#include "core/log.hpp"
#include "core/records.hpp"
#include "microphysics/startup.hpp"

namespace ko5 {
namespace {

void print_numq() { prt("         numq   = ", parami.numq); }
void print_ihail() { prt("         ihail  = ", parami.ihail); }

void start_kessler() {
  prt("");
  prt("  ... using Kessler microphysics scheme ... ");
  print_numq();
  prt("");
}

void start_goddard() {
  prt("");
  prt("Calling CONSAT");
  prt("");
  consat();
  consat2(paramr.dtl);
  prt("");
  prt("  ... using Goddard LFO microphysics scheme ... ");
  print_numq();
  print_ihail();
  prt("");
}

void start_thompson() {
  prt("");
  prt("Calling thompson_init");
  prt("(this can take several minutes ... please be patient)");
  module_mp_thompson::thompson_init();
  prt("Done with thompson_init");
  prt("");
  prt("");
  prt("  ... using Thompson microphysics scheme ... ");
  print_numq();
  prt("");
}

void start_lfo() {
  prt("");
  prt("Calling lfoice_init");
  prt("");
  lfoice_init(paramr.dtl);
  prt("");
  prt("  ... using GSR LFO microphysics scheme ... ");
  print_numq();
  prt("");
}

void start_morrison() {
  prt("");
  prt("Calling GRAUPEL_INIT");
  int inum = 0;
  module_mp_graupel::graupel_init(parami.ihail, inum, paramr.ndcnst);
  prt("Returned from GRAUPEL_INIT");
  prt("");
  prt("");
  prt("  ... using Morrison microphysics scheme ... ");
  print_numq();
  print_ihail();
  prt("         assuming constant cloud droplet concentration");
  prt("         ndcnst = ", paramr.ndcnst);
  prt("");
}

void start_warm() {
  prt("");
  prt("  ... using Rotunno-Emanuel microphysics scheme ... ");
  print_numq();
  prt("");
}

void nssl_init(int ipctmp, int hail) {
  module_mp_nssl_2mom::nssl_2mom_init(ipctmp, 0, hail, nullptr, &parami.eqtset);
}

void start_nssl_graupel() {
  prt("");
  prt("Calling index_module_init");
  prt("");
  nssl_init(5, -1);
  prt("");
  prt("Returned from index_module_init");
  prt("");
}

}  // namespace

void scheme_startup() {
  if (parami.imoist != 1) return;
  switch (parami.ptype) {
    case 1: start_kessler(); break;
    case 2: start_goddard(); break;
    case 3: start_thompson(); break;
    case 4: start_lfo(); break;
    case 5: start_morrison(); break;
    case 6: start_warm(); break;
    case 26: start_nssl_graupel(); break;
    case 27: nssl_init(5, 1); break;
    case 28: nssl_init(0, -1); break;
    case 29: nssl_init(8, 1); break;  // the scheme refuses three moments and ends the run
    default: break;
  }
}

}  // namespace ko5
