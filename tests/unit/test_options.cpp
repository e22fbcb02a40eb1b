// The corrections of the option pass, run in-process on configurations that pass every
// check (a stopping check aborts the process, so those run end to end under mpirun).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/nssl_2mom_params.hpp"
#include "config/options.hpp"
#include "core/records.hpp"

using namespace ko5;

namespace {

using Lines = std::vector<std::string>;

// The dashed rule carries two leading blanks and one trailing blank. Output lines are compared as
// exact strings, so an editor that strips trailing blanks would make every framed notice fail.
const std::string D = "  -------------------------------- ";

// A moist Kessler run with open boundaries on one process that passes every check silently.
void good_config() {
  // The parameter records are globals that the pass changes in place. Assigning fresh ones first
  // keeps one case's edits and corrections out of the next. The NSSL settings live in a namespace
  // of their own and are not reset here.
  parami = ParamI{};
  paramr = ParamR{};
  paraml = ParamL{};
  ParamI& p = parami;
  // The grid sizes must agree with each other: 16 points over 1 process give ni = nj = 16. A test
  // with a 2 by 2 process grid has to lower ni and nj to 8 itself.
  p.nx = p.ny = 16;
  p.nz = p.nk = 10;
  p.ni = p.nj = 16;
  p.nodex = p.nodey = p.ppnode = 1;
  p.numprocs = 1;
  p.myid = 0;
  p.hadvordrs = p.vadvordrs = p.hadvordrv = p.vadvordrv = 5;
  p.imoist = 1;
  p.ptype = 1;
  p.iturb = 1;
  p.tconfig = 1;
  p.bcturbs = 1;
  p.psolver = 3;
  p.nsound = 8;
  p.eqtset = 2;
  p.icor = 1;
  p.wbc = p.ebc = p.sbc = p.nbc = 2;
  p.irbc = 4;
  p.bbc = 1;
  p.tbc = 1;
  p.isnd = 5;
  p.iinit = 1;
  p.iorigin = 2;
  p.oceanmodel = 1;
  p.season = 1;
  p.cecd = 1;
  p.output_format = 1;
  p.output_filetype = 1;
  p.restart_format = 1;
  p.restart_filetype = 2;
  p.npt = 1;
  p.nparcels = 1;
  paramr.dx = paramr.dy = 2000.0f;
  paramr.dz = 500.0f;
  paramr.dtl = 6.0f;
  // Together with fcor and l_inf below, this is nonzero on purpose for the tests: a correction to
  // 0 can only be told from "left alone" if the starting value is not 0.
  paramr.ndcnst = 250.0f;
  paramr.fcor = 5.0e-5f;
  paramr.l_inf = 75.0f;
}

// Blank lines inside the text are kept as empty strings, but the newline that ends the last line
// adds none. "\na\n" gives {"", "a"}, and empty output gives an empty list.
Lines split(const std::string& s) {
  Lines out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Puts the dashed rule and a blank line on both sides of the body, so a body of three lines
// becomes seven.
Lines frame(const Lines& body) {
  Lines out{D, ""};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), {"", D});
  return out;
}

// Empty parts add nothing, so a case without notices compares against the banner alone.
Lines cat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The result has four lines, counting the blank one at each end.
// AcceptedValuesAndUnusedOptionsPass relies on that number when it cuts the banner off the end of
// the output.
Lines banner(int ni, int nj) {
  return {"", "  Everything is cool!", "  ni,nj= " + std::to_string(ni) + " " + std::to_string(nj),
          ""};
}

// Capturing has to start before the pass and be ended by fetching the text, as gtest allows one
// stdout capture at a time. The return value holds the printed lines; corrected values are read
// from the global records afterwards.
Lines run_pass() {
  testing::internal::CaptureStdout();
  option_pass();
  return split(testing::internal::GetCapturedStdout());
}

struct Case {
  const char* name;
  // Runs after good_config() and before the pass. The lambdas hold references, so building the
  // table changes nothing; the edit happens when the loop calls it.
  std::function<void()> edit;
  Lines notices;  // everything printed before the banner
  std::function<void()> expect;
};

}  // namespace

TEST(OptionPass, GoodConfigurationPassesSilently) {
  good_config();
  EXPECT_EQ(run_pass(), banner(16, 16));
  EXPECT_EQ(paramr.ztop, 5000.0f);  // nk * dz
}

TEST(OptionPass, Corrections) {
  // These references stay valid through the loop because good_config() assigns into the same
  // global objects instead of replacing them.
  ParamI& p = parami;
  ParamR& r = paramr;
  ParamL& l = paraml;
  const Lines order7 = frame({"  hadvordrs =  7", "", "  This value is invalid ... setting to 5 "});
  const std::vector<Case> cases = {
      {"five levels are enough", [&] { p.nz = p.nk = 5; }, {}, [&] { EXPECT_EQ(r.ztop, 2500.0f); }},
      {"eqtset 0 becomes 1", [&] { p.eqtset = 0; }, {}, [&] { EXPECT_EQ(p.eqtset, 1); }},
      {"eqtset 3 becomes 2", [&] { p.eqtset = 3; }, {}, [&] { EXPECT_EQ(p.eqtset, 2); }},
      {"eqtset 3 under psolver 6 is announced as 2",
       [&] {
         // Two corrections in sequence: eqtset goes 3 to 2 silently, then psolver 6 forces it to
         // 1. The notice shows 2, which fixes the order of the two steps.
         p.eqtset = 3;
         p.psolver = 6;
         p.imoist = 0;  // refused with moisture
         p.adapt_dt = 1;  // the sub-step count then comes from the sound speed
         p.nsound = 3;
       },
       frame({"  psolver    =  6", "  eqtset     =  2", "", "  psolver=4,5,6 requires eqtset=1 ",
              "  ... setting eqtset to 1 ... "}),
       [&] { EXPECT_EQ(p.eqtset, 1); }},
      {"mass adjustment off under psolver 6",
       [&] {
         // With eqtset already 1, the notice about eqtset stays away and only the one for
         // apmasscon is printed.
         p.eqtset = 1;
         p.psolver = 6;
         p.imoist = 0;
         p.apmasscon = 1;
       },
       frame({"  psolver    =  6", "  apmasscon  =  1", "", "  psolver=4,5,6 requires apmasscon=0 ",
              "  ... setting apmasscon to 0 ... "}),
       [&] { EXPECT_EQ(p.apmasscon, 0); }},
      {"dry run drops the fall-out energy",
       [&] {
         p.imoist = 0;
         p.efall = 1;
       },
       {},
       [&] { EXPECT_EQ(p.efall, 0); }},
      {"moist run keeps it", [&] { p.efall = 1; }, {}, [&] { EXPECT_EQ(p.efall, 1); }},
      {"a fixed domain does not move",
       [&] {
         // imove keeps the value of a fresh record here. The next case sets imove to 1 and keeps
         // the same umove.
         r.umove = 10.0f;
         r.vmove = -3.0f;
       },
       {},
       [&] {
         EXPECT_EQ(r.umove, 0.0f);
         EXPECT_EQ(r.vmove, 0.0f);
       }},
      {"a moving domain keeps its velocity",
       [&] {
         p.imove = 1;
         r.umove = 10.0f;
       },
       {},
       [&] { EXPECT_EQ(r.umove, 10.0f); }},
      {"negative irst is a fresh start", [&] { p.irst = -3; }, {}, [&] { EXPECT_EQ(p.irst, 0); }},
      {"irst 7 is a restart without initial perturbation",
       [&] {
         // The notice prints irst = 1, not 7, so irst is reduced to 1 before the restart message
         // is written.
         p.irst = 7;
         p.iinit = 6;
       },
       frame({"  irst       =  1", "  iinit      =  6", "", "  This is a restart. ",
              "  so, setting iinit to 0 "}),
       [&] {
         EXPECT_EQ(p.irst, 1);
         EXPECT_EQ(p.iinit, 0);
       }},
      {"a restart drops random perturbations",
       [&] {
         p.irst = 1;
         // good_config() sets iinit to 1, which would bring the iinit notice as well; 0 leaves the
         // irandp notice alone in the output.
         p.iinit = 0;
         p.irandp = 2;
       },
       frame({"  irst       =  1", "  irandp     =  2", "", "  This is a restart. ",
              "  so, setting irandp to 0 "}),
       [&] { EXPECT_EQ(p.irandp, 0); }},
      {"order 6 stays", [&] { p.hadvordrs = 6; }, {}, [&] { EXPECT_EQ(p.hadvordrs, 6); }},
      {"order 7 becomes 5", [&] { p.hadvordrs = 7; }, order7, [&] { EXPECT_EQ(p.hadvordrs, 5); }},
      {"each advection order has its own notice",
       [&] {
         // The whole output is compared as one sequence, so the frames must come in this order:
         // hadvordrv, vadvordrs, vadvordrv. The value is printed after two blanks whatever its
         // sign, hence "=  -6".
         p.hadvordrv = 4;
         p.vadvordrs = 0;
         p.vadvordrv = -6;
       },
       cat({frame({"  hadvordrv =  4", "", "  This value is invalid ... setting to 5 "}),
            frame({"  vadvordrs =  0", "", "  This value is invalid ... setting to 5 "}),
            frame({"  vadvordrv =  -6", "", "  This value is invalid ... setting to 5 "})}),
       [&] {
         EXPECT_EQ(p.hadvordrv, 5);
         EXPECT_EQ(p.vadvordrs, 5);
         EXPECT_EQ(p.vadvordrv, 5);
       }},
      {"WENO 2 for scalars: 6 silently and 7 with a notice end as 5",
       [&] {
         // An order of 6 is valid by itself, so lowering it for WENO 2 prints nothing, while 7 is
         // invalid and is announced. The velocity order is checked to show that advwenos leaves it
         // at 5.
         p.advwenos = 2;
         p.hadvordrs = 7;
         p.vadvordrs = 6;
       },
       order7,
       [&] {
         EXPECT_EQ(p.hadvordrs, 5);
         EXPECT_EQ(p.vadvordrs, 5);
         EXPECT_EQ(p.hadvordrv, 5);
       }},
      {"WENO 1 keeps order 6",
       [&] {
         p.advwenos = 1;
         p.vadvordrs = 6;
       },
       {},
       [&] { EXPECT_EQ(p.vadvordrs, 6); }},
      {"WENO 2 for velocities",
       [&] {
         p.advwenov = 2;
         p.hadvordrv = 6;
         p.vadvordrv = 6;
         // A scalar order of 6 must survive, since advwenov acts on the velocity orders only.
         p.hadvordrs = 6;
       },
       {},
       [&] {
         EXPECT_EQ(p.hadvordrv, 5);
         EXPECT_EQ(p.vadvordrv, 5);
         EXPECT_EQ(p.hadvordrs, 6);
       }},
      {"surface model without ocean gets both notices",
       [&] {
         // The second notice already shows oceanmodel = 1, so the ocean correction has to run
         // before the bbc check. bbc then goes from 1 to 3.
         p.sfcmodel = 1;
         p.oceanmodel = 0;
       },
       cat({frame({"  sfcmodel =  1", "", "  but oceanmodel =  0", "",
                   "  setting oceanmodel to 1  (just in case its needed) "}),
            frame({"  sfcmodel   =  1", "  oceanmodel =  1", "  ipbl       =  0", "",
                   "  at least one of these options requires bbc = 3 ",
                   "  ... so, setting bbc to 3 "})}),
       [&] {
         EXPECT_EQ(p.oceanmodel, 1);
         EXPECT_EQ(p.bbc, 3);
       }},
      {"dns keeps its bottom boundary",
       [&] {
         // sfcmodel 1 with bbc 1 would raise bbc to 3, as in the case above; dns = 1 suppresses
         // that.
         p.dns = 1;
         p.iturb = 0;
         p.imoist = 0;
         p.bc_temp = 1;
         p.sfcmodel = 1;
       },
       {},
       [&] { EXPECT_EQ(p.bbc, 1); }},
      {"surface schemes need surface fluxes",
       [&] {
         p.sfcmodel = 3;
         // Setting bbc to 3 beforehand avoids its notice, which leaves the isfcflx correction as
         // the only output.
         p.bbc = 3;
       },
       frame({"  sfcmodel   =  3", "  isfcflx    =  0", "", "  sfcmodel=2,3,4 requires isfcflx=1 ",
              "  so, setting isfcflx to 1 "}),
       [&] { EXPECT_EQ(p.isfcflx, 1); }},
      {"isfcflx 2 stays with a surface scheme",
       [&] {
         p.sfcmodel = 3;
         p.bbc = 3;
         // A nonzero flux option is kept: the correction raises 0 to 1 but does not force 2 down
         // to 1.
         p.isfcflx = 2;
       },
       {},
       [&] { EXPECT_EQ(p.isfcflx, 2); }},
      {"theta restart needs theta in the file", [&] { l.restart_use_theta = true; },
       frame({"  restart_use_theta =  T", "", "  ... setting restart_file_theta to true ... "}),
       [&] { EXPECT_TRUE(l.restart_file_theta); }},
      {"binary restart files are written per process", [&] { p.restart_filetype = 1; },
       frame({"  binary-format restart file: ", "", "  restart_filetype = 1 not available ", "",
              "  ... setting restart_filetype to 2 ... "}),
       [&] { EXPECT_EQ(p.restart_filetype, 2); }},
      {"restart_format 0 leaves the file type",
       [&] {
         // The same file type 1 becomes 2 when restart_format is 1, so the correction depends on
         // both options.
         p.restart_format = 0;
         p.restart_filetype = 1;
       },
       {},
       [&] { EXPECT_EQ(p.restart_filetype, 1); }},
      {"separate mixing lengths need separate viscosities", [&] { p.iturb = 3; },
       frame({"  iturb=3  requires  tconfig=2 ", "", "  ... setting tconfig to 2 ... "}),
       [&] { EXPECT_EQ(p.tconfig, 2); }},
      {"boundary layer with iturb 3 drops l_inf",
       [&] {
         p.iturb = 3;
         // tconfig, sfcmodel and bbc are set to what iturb 3 and the boundary layer ask for, so
         // that no other notice joins the one for l_inf, which drops from 75 to 0.
         p.tconfig = 2;
         p.ipbl = 1;
         p.sfcmodel = 1;
         p.bbc = 3;
       },
       frame({"  ipbl >= 1  requires  l_inf = 0 ", "", "  ... setting l_inf to 0 ... "}),
       [&] { EXPECT_EQ(r.l_inf, 0.0f); }},
      {"a tiny l_inf stays",
       [&] {
         p.iturb = 3;
         p.tconfig = 2;
         p.ipbl = 1;
         p.sfcmodel = 1;
         p.bbc = 3;
         // Shows that the pass does not test for exactly 0: a value this small counts as zero
         // already and is neither changed nor announced.
         r.l_inf = 1.0e-7f;
       },
       {},
       [&] { EXPECT_EQ(r.l_inf, 1.0e-7f); }},
      {"l_inf stays without iturb 3",
       [&] {
         p.iturb = 0;
         p.ipbl = 1;
         p.sfcmodel = 1;
         p.bbc = 3;
       },
       {},
       [&] { EXPECT_EQ(r.l_inf, 75.0f); }},
      {"reflectivity output needs a scheme that has it",
       [&] { p.output_dbz = 1; },
       {"", "  ptype      =  1", "  output_dbz =  1", "",
        "  output_dbz is only available for ptype=2,3,5,26,27,28", ""},
       [&] { EXPECT_EQ(p.output_dbz, 0); }},
      {"NSSL schemes keep reflectivity",
       [&] {
         p.output_dbz = 1;
         // 27 is in the list the notice prints, unlike the default ptype 1, so the switch
         // survives.
         p.ptype = 27;
       },
       {},
       [&] { EXPECT_EQ(p.output_dbz, 1); }},
      {"dry runs keep the switch as read",
       [&] {
         p.output_dbz = 1;
         // ptype is still 1, which would switch output_dbz off in a moist run; without moisture
         // the check is skipped.
         p.imoist = 0;
       },
       {},
       [&] { EXPECT_EQ(p.output_dbz, 1); }},
      {"no Coriolis, no Coriolis parameter",
       [&] { p.icor = 0; },
       {},
       [&] { EXPECT_EQ(r.fcor, 0.0f); }},
      {"Coriolis keeps its parameter", [] {}, {}, [&] { EXPECT_EQ(r.fcor, 5.0e-5f); }},
      {"tracers on",
       [&] {
         // iptra is reduced to a 0 or 1 switch, and npt is raised from 0 to the minimum of 1.
         p.iptra = 5;
         p.npt = 0;
       },
       {},
       [&] {
         EXPECT_EQ(p.iptra, 1);
         EXPECT_EQ(p.npt, 1);
       }},
      {"three tracers stay three",
       [&] {
         p.iptra = 1;
         p.npt = 3;
       },
       {},
       [&] { EXPECT_EQ(p.npt, 3); }},
      {"tracers off",
       [&] {
         p.iptra = -1;
         // With tracers off npt becomes 1, not 0, whatever was read.
         p.npt = 9;
       },
       {},
       [&] {
         EXPECT_EQ(p.iptra, 0);
         EXPECT_EQ(p.npt, 1);
       }},
      {"at least one parcel", [&] { p.nparcels = -5; }, {}, [&] { EXPECT_EQ(p.nparcels, 1); }},
      {"uniform levels set the top",
       [&] {
         // The top is recomputed as nk * dz = 40 * 500 = 20000, overwriting the 1 given here.
         p.nz = p.nk = 40;
         r.ztop = 1.0f;
       },
       {},
       [&] { EXPECT_EQ(r.ztop, 20000.0f); }},
      {"negative stretch_z is uniform",
       [&] { p.stretch_z = -1; },
       {},
       [&] { EXPECT_EQ(r.ztop, 5000.0f); }},
      {"three-layer stretching keeps both",
       [&] {
         // nk * dz would be 10 * 500 = 5000, so an unchanged 12000 proves that the top is not
         // recomputed for this stretching.
         p.stretch_z = 1;
         r.ztop = 12000.0f;
       },
       {},
       [&] {
         EXPECT_EQ(r.ztop, 12000.0f);
         EXPECT_EQ(r.dz, 500.0f);
       }},
      {"geometric stretching takes dz from the top",
       [&] {
         // Here dz is the derived value: 12000 / 40 = 300 replaces the 0, and the top stays as
         // given.
         p.stretch_z = 2;
         p.nz = p.nk = 40;
         r.ztop = 12000.0f;
         r.dz = 0.0f;
       },
       {},
       [&] {
         EXPECT_EQ(r.dz, 300.0f);
         EXPECT_EQ(r.ztop, 12000.0f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    good_config();
    c.edit();
    // Comparing the complete output also catches a notice that should not have appeared, not just
    // a missing one.
    EXPECT_EQ(run_pass(), cat({c.notices, banner(16, 16)}));
    c.expect();
  }
}

// Every value a refusal accepts, and values outside a set where their option takes no part
// (the refusals themselves stop the process and run end to end in test_config.py).
TEST(OptionPass, AcceptedValuesAndUnusedOptionsPass) {
  ParamI& p = parami;
  ParamR& r = paramr;
  namespace nssl = module_mp_nssl_2mom;
  // good_config() does not touch these namespace variables, so their values are kept here and put
  // back after each row.
  const float ehw0 = nssl::ehw0, ehlw0 = nssl::ehlw0;
  const int dmrauto = nssl::dmrauto;
  struct Row {
    const char* name;
    std::function<void()> edit;
  };
  // Also sets the flux and bottom boundary options that a surface scheme requires, so a row varies
  // only the option it is about.
  const auto surface_scheme = [&](int sfcmodel) {
    p.sfcmodel = sfcmodel;
    p.isfcflx = 1;
    p.bbc = 3;
  };
  const std::vector<Row> rows = {
      {"history layout 2", [&] { p.output_filetype = 2; }},
      {"history layout 3", [&] { p.output_filetype = 3; }},
      {"adapt_dt 1", [&] { p.adapt_dt = 1; }},
      {"pdscheme 1", [&] { p.pdscheme = 1; }},
      {"irbc 1", [&] { p.irbc = 1; }},
      {"irbc 2", [&] { p.irbc = 2; }},
      {"irbc 3 with every edge periodic",
       [&] {
         p.irbc = 3;
         p.wbc = p.ebc = p.sbc = p.nbc = 1;
       }},
      {"irbc 0 with walls",
       [&] {
         p.irbc = 0;
         p.wbc = p.ebc = p.sbc = p.nbc = 3;
       }},
      {"sixth-order diffusion with the limiter",
       [&] {
         p.idiff = 1;
         p.difforder = 6;
         p.mdiff = 1;
         // Zero is the edge of the accepted range for kdiff6; the two rows below use negative
         // values where it is unused.
         r.kdiff6 = 0.0f;
       }},
      {"second-order diffusion ignores mdiff and kdiff6",
       [&] {
         p.iturb = 0;
         p.idiff = 1;
         p.difforder = 2;
         p.mdiff = 5;
         r.kdiff6 = -1.0f;
       }},
      {"no explicit diffusion: difforder, mdiff, kdiff6 unused",
       [&] {
         p.difforder = 4;
         p.mdiff = -1;
         r.kdiff6 = -0.04f;
       }},
      {"rain falls at 0 m/s", [&] {
         p.ptype = 6;
         r.v_t = 0.0f;
       }},
      {"v_t is the warm scheme's only", [&] { r.v_t = -7.0f; }},
      {"boundary layer 1 with iturb 3",
       [&] {
         p.ipbl = 1;
         p.iturb = 3;
         p.tconfig = 2;
         r.l_inf = 0.0f;
         surface_scheme(1);
       }},
      {"thermal roughness 2 over water, 1 over land, sfcmodel 2",
       [&] {
         surface_scheme(2);
         p.isftcflx = 2;
         p.iz0tlnd = 1;
       }},
      {"thermal roughness unused by the bulk surface layer",
       [&] {
         surface_scheme(1);
         p.isftcflx = 3;
         p.iz0tlnd = -1;
       }},
      {"NSSL: dmrauto 3, zero efficiencies",
       [&] {
         p.ptype = 26;
         nssl::dmrauto = 3;
         nssl::ehw0 = 0.0f;
         nssl::ehlw0 = 0.0f;
       }},
      {"NSSL: a non-number efficiency sets no bound",
       [&] {
         p.ptype = 27;
         // Comparisons with a NaN are false, so a check of the form "less than 0" does not refuse
         // it.
         nssl::ehw0 = std::nanf("");
       }},
      {"NSSL settings unused by other schemes",
       [&] {
         nssl::dmrauto = 7;
         nssl::ehw0 = -1.0f;
       }},
      {"NSSL settings unused in a dry run",
       [&] {
         p.imoist = 0;
         // The scheme is an NSSL one, but imoist = 0 means that its settings are not checked.
         p.ptype = 26;
         nssl::dmrauto = -1;
         nssl::ehlw0 = -0.5f;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    good_config();
    row.edit();
    const Lines out = run_pass();
    // Must stop the test on short output, because end() - 4 would otherwise point before the start
    // of the list.
    ASSERT_GE(out.size(), 4u);
    // Only the last four lines are compared: these rows check that the pass reaches its end, and
    // notices before the banner are allowed.
    EXPECT_EQ(Lines(out.end() - 4, out.end()), banner(16, 16));
    nssl::ehw0 = ehw0, nssl::ehlw0 = ehlw0, nssl::dmrauto = dmrauto;
  }
}

TEST(OptionPass, NodeGroupsFitTheProcessGrid) {
  // The grid is 2 by 2, so a group can hold at most 4 processes: 16 is cut to 4, while 4, 2 and 1
  // stay.
  const struct { int ppnode, expect; } cases[] = {{16, 4}, {4, 4}, {2, 2}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ppnode);
    good_config();
    parami.nodex = parami.nodey = 2;
    parami.numprocs = 4;
    parami.ni = parami.nj = 8;
    parami.ppnode = c.ppnode;
    EXPECT_EQ(run_pass(), banner(8, 8));
    EXPECT_EQ(parami.ppnode, c.expect);
  }
}

TEST(OptionPass, OtherRanksCorrectSilently) {
  good_config();
  // Each process holds its own copy of the records, so a rank other than 0 has to make the same
  // corrections although it prints nothing.
  parami.myid = 1;
  parami.numprocs = 4;
  parami.nodex = parami.nodey = 2;
  parami.ni = parami.nj = 8;
  parami.hadvordrs = 7;
  parami.sfcmodel = 1;
  parami.oceanmodel = 0;
  parami.output_dbz = 1;
  // Not even the banner appears. On rank 0 the settings above would bring notices for hadvordrs,
  // oceanmodel, bbc and output_dbz.
  EXPECT_EQ(run_pass(), Lines{});
  EXPECT_EQ(parami.hadvordrs, 5);
  EXPECT_EQ(parami.oceanmodel, 1);
  EXPECT_EQ(parami.bbc, 3);
  EXPECT_EQ(parami.output_dbz, 0);
}
