"""The configuration end to end: reading, the option pass (notices, stops, the banner) and
the echo of the corrected values."""
import re
import unittest

import ko5case as kc

D = "  -------------------------------- "
T = "   stopping model .... "
COOL = "  Everything is cool!"
ONE_SIDED = "Can not have periodic b.c.'s on one side only!"
ECHO_DX = "dx        = 2000.0"


def four_procs(text):
    return kc.set_keys(text, nodex=2, nodey=2)


def procs(np, text):
    """The namelist on np processes: 1, 2 (2 x 1) or 4 (2 x 2)."""
    return {1: lambda t: t, 2: lambda t: kc.set_keys(t, nodex=2, nodey=1),
            4: four_procs}[np](text)


def has_block(lines, block):
    n = len(block)
    return any(lines[i:i + n] == block for i in range(len(lines) - n + 1))


def in_order(lines, wanted):
    it = iter(lines)
    return all(any(l == w for l in it) for w in wanted)


def frame(*body):
    return [D, ""] + list(body) + ["", D]


def edit(**keys):
    return lambda text: kc.set_keys(text, **keys)


def without_restart_keys(text):
    text, n = re.subn(r"^\s*restart_(format|filetype)\s*=.*\n", "", text, flags=re.M)
    assert n == 2
    return text


def param4_before_param11(text):
    m = re.search(r"^\s*&param4\b.*?^\s*/\s*\n", text, re.M | re.S)
    text = text[:m.start()] + text[m.end():]
    i = re.search(r"^\s*&param11\b", text, re.M).start()
    return text[:i] + m.group(0) + text[i:]


def unknown_key_in_param2(text):
    return re.sub(r"^(\s*&param2\s*\n)", r"\1 bogus = 1,\n", text, flags=re.M)


def parcels_without_param13(text):
    return kc.drop_group(kc.set_keys(text, iprcl=1), "param13")


def all_walls(text):
    return kc.set_keys(text, wbc=3, ebc=3, sbc=3, nbc=3)


def nssl(**keys):
    """An NSSL two-moment run with these settings of its own group."""
    body = "".join(" %s = %s,\n" % kv for kv in keys.items())
    return lambda text: kc.set_keys(text, ptype=26) + "\n &nssl2mom_params\n" + body + " /\n"


def filetype(value):
    return ["  output_filetype =  %d" % value, "", "  output_filetype must be 1, 2, or 3:",
            "    1 = one file per kind for all output times",
            "    2 = one file per kind and output time",
            "    3 = one file per kind, output time and process"]


NO_VERTICAL_MIXING = ["  ipbl = 2 runs no boundary-layer scheme, and with it iturb = 0 or 3",
                      "  mixes nothing in the vertical: the surface fluxes would reach no level",
                      "", "  Use ipbl = 1, or ipbl = 0 with iturb = 1,2,3"]


class GoodRuns(unittest.TestCase):
    def test_base_namelist_passes_on_one_and_four_processes(self):
        for np, text, ninj in ((1, kc.base_namelist(), "16 16"),
                               (4, four_procs(kc.base_namelist()), "8 8")):
            with self.subTest(np=np):
                r = kc.run("good-%d" % np, np, text)
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(r.count(COOL), 1, r)
                self.assertTrue(has_block(r.lines, ["", COOL, "  ni,nj= " + ninj, ""]), r)
                self.assertEqual(r.count("Inside PARAM"), 1, r)
                self.assertEqual(r.count(ECHO_DX), 1, r)
                self.assertLess(r.lines.index(COOL), r.lines.index(ECHO_DX))
                self.assertNotIn(T, r.lines)
                # The corrections the base namelist meets, once each (rank 0).
                bbc = frame("  sfcmodel   =  1", "  oceanmodel =  1", "  ipbl       =  0", "",
                            "  at least one of these options requires bbc = 3 ",
                            "  ... so, setting bbc to 3 ")
                self.assertTrue(has_block(r.lines, bbc), r)
                self.assertEqual(r.count("  ... so, setting bbc to 3 "), 1)
                dbz = ["", "  ptype      =  1", "  output_dbz =  1", "",
                       "  output_dbz is only available for ptype=2,3,5,26,27,28", ""]
                self.assertTrue(has_block(r.lines, dbz), r)
                # The echo shows the corrected values.
                for line in ("bbc       = 3", "fcor      = 0.0", "ztop      = 5000.0",
                             "umove     = 0.0"):
                    self.assertEqual(r.count(line), 1, line)
                # The base namelist sets its restart file type: no notice.
                self.assertNotIn("  restart_filetype = 1 not available ", r.lines)

    def test_procfiles_keep_the_echo_in_each_print_file(self):
        r = kc.run("procfiles", 4, four_procs(kc.set_keys(kc.base_namelist(), procfiles=True)))
        self.assertEqual(r.rc, 0, r)
        for rank in range(4):
            p = r.file("proc%06d.print.out" % rank).splitlines()
            self.assertEqual(p[0], "Inside PARAM")
            self.assertEqual(p.count(ECHO_DX), 1)
            self.assertIn("bbc       = 3", p)
            self.assertNotIn(COOL, p)  # notices never go to the print files
            self.assertNotIn("  ... so, setting bbc to 3 ", p)
        self.assertNotIn("Inside PARAM", r.lines)
        self.assertNotIn(ECHO_DX, r.lines)
        self.assertEqual(r.count(COOL), 1, r)

    def test_corrections_show_in_the_echo(self):
        order7 = frame("  hadvordrs =  7", "", "  This value is invalid ... setting to 5 ")
        restart = frame("  binary-format restart file: ", "",
                        "  restart_filetype = 1 not available ", "",
                        "  ... setting restart_filetype to 2 ... ")
        ocean = frame("  sfcmodel =  1", "", "  but oceanmodel =  0", "",
                      "  setting oceanmodel to 1  (just in case its needed) ")
        cases = [
            ("order7", 4, edit(hadvordrs=7), [order7], ["hadvordrs = 5"]),
            ("default-restart-filetype", 1, without_restart_keys, [restart], []),
            ("no-ocean", 1, edit(oceanmodel=0), [ocean], ["oceanmodel= 1", "bbc       = 3"]),
            ("moving-off", 1, edit(umove=10.0, vmove=-5.0), [],
             ["umove     = 0.0", "vmove     = 0.0"]),
            ("weno2", 1, edit(advwenos=2, hadvordrs=6), [],
             ["hadvordrs = 5", "vadvordrs = 5"]),
        ]
        for name, np, change, notices, echo in cases:
            with self.subTest(case=name):
                text = change(kc.base_namelist())
                if np == 4:
                    text = four_procs(text)
                r = kc.run("fix-" + name, np, text)
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(r.count(COOL), 1, r)
                for block in notices:
                    self.assertTrue(has_block(r.lines, block), r)
                    self.assertEqual(r.count(block[2]), 1, r)  # rank 0 only
                    self.assertLess(r.lines.index(block[2]), r.lines.index(COOL))
                if not notices:
                    self.assertNotIn("  This value is invalid ... setting to 5 ", r.lines)
                for line in echo:
                    self.assertEqual(r.count(line), 1, (line, r))


# (name, processes, edit, form, lines); on 4 processes the edit applies to a 2 x 2 grid.
#   std: rank 0 prints "", lines, "", T, ""        A: lines alone, then the stop
#   late: std after the banner
#   B:   rank 0 prints lines, every process T, ""  C: lines as listed, no T
#   D:   banner, then every process the one-sided line
#   read: a reading error of rank 0
STOPS = [
    ("param4-early", 4, param4_before_param11, "read",
     ["  8004: error reading param4 section of namelist.input "]),
    ("unknown-key", 4, unknown_key_in_param2, "read",
     ["  8002: error reading param2 section of namelist.input "]),
    ("no-param13", 4, parcels_without_param13, "read",
     ["  8013: error reading param13 section of namelist.input "]),
    ("no-nssl", 4, edit(ptype=26), "read",
     ["  8051: error reading nssl2mom_params section of namelist.input "]),
    ("nz4", 4, edit(nz=4), "A", ["  nk =  4", "  nk must be >= 5 "]),
    ("nz0", 1, edit(nz=0), "A", ["  nk =  0", "  nk must be >= 5 "]),
    ("psolver0", 4, edit(psolver=0), "std", ["  psolver  =  0", "", "  invalid value for psolver "]),
    ("psolver7", 4, edit(psolver=7), "std", ["  psolver  =  7", "", "  invalid value for psolver "]),
    ("adapt-psolver1", 4, edit(psolver=1, adapt_dt=1), "std",
     ["  psolver  =  1", "  adapt_dt =  1", "", "  Cannot use adapt_dt with psolver=1 "]),
    ("nsound3", 4, edit(nsound=3), "std", ["  nsound =  3", "", "  nsound must be >= 4 "]),
    ("nsound7", 4, edit(nsound=7), "std", ["  nsound =  7", "", "  nsound must be an even integer "]),
    ("dtl0", 4, edit(dtl=0.0), "std", ["  dtl     =  0.0", "", "  dtl must be greater than 0 "]),
    ("dtl-neg", 4, edit(dtl=-6.0), "std", ["  dtl     =  -6.0", "", "  dtl must be greater than 0 "]),
    ("dns2", 4, edit(dns=2), "std", ["  dns   =  2", "", "  dns must be either 0 or 1"]),
    ("iturb4", 4, edit(iturb=4), "std",
     ["  iturb   =  4", "", "  iturb must be either 0, 1, 2, or 3"]),
    ("dns-iturb", 4, edit(dns=1), "std",
     ["  iturb =  1", "  dns   =  1", "", "  For dns = 1, iturb must be 0"]),
    ("diff2-iturb", 4, edit(idiff=1, difforder=2), "std",
     ["  iturb     =  1", "  idiff     =  1", "  difforder =  2", "",
      "  For idiff=1 with difforder=2, iturb > 0 cannot be used "]),
    ("dns-moist", 4, edit(dns=1, iturb=0), "std",
     ["  imoist =  1", "  dns    =  1", "", "  For dns = 1, imoist must be 0"]),
    ("imoist2", 4, edit(imoist=2), "std", ["  imoist =  2", "", "  imoist must be 0 or 1"]),
    ("imoist-neg", 4, edit(imoist=-1), "std", ["  imoist =  -1", "", "  imoist must be 0 or 1"]),
    ("isnd8", 4, edit(isnd=8), "std",
     ["  imoist =  1", "  isnd   =  8", "", "  For this value of isnd, imoist must be 0"]),
    ("bbc4", 4, edit(bbc=4, sfcmodel=0), "std", ["  bbc =  4", "", "  bbc must be 1, 2, or 3"]),
    ("wbc0", 4, edit(wbc=0), "std", ["  wbc =  0", "", "  wbc must be 1, 2, 3, or 4"]),
    ("ebc5", 4, edit(ebc=5), "std", ["  ebc =  5", "", "  ebc must be 1, 2, 3, or 4"]),
    ("sbc-neg", 4, edit(sbc=-1), "std", ["  sbc =  -1", "", "  sbc must be 1, 2, 3, or 4"]),
    ("nbc7", 4, edit(nbc=7), "std", ["  nbc =  7", "", "  nbc must be 1, 2, 3, or 4"]),
    ("ihail2", 4, edit(ihail=2), "std", ["  ihail   =  2", "", "  ihail must be 0 or 1"]),
    ("lfo-dbz", 4, edit(ptype=4), "B",
     ["", "  ptype      =  4", "  output_dbz =  1", "",
      "  output_dbz is only available for ptype=2,3,5,26,27,28", ""]),
    ("lfo-eqtset2", 4, edit(ptype=4, output_dbz=0), "std",
     ["  eqtset  =  2", "  ptype   =  4", "", "  eqtset = 2 is not available for ptype = 4"]),
    ("efall-thompson", 4, edit(ptype=3, efall=1), "std",
     ["  efall   =  1", "  ptype   =  3", "", "  efall = 1 is only supported with ptype = 1,2,5,6"]),
    ("ps6-moist", 4, edit(psolver=6), "std",
     ["  psolver =  6", "  imoist  =  1", "",
      "  psolver = 6 does not work with moisture (use imoist = 0) "]),
    ("ndcnst0", 4, edit(ndcnst=0.0), "std",
     ["  imoist  =  1", "  ndcnst  =  0.0", "",
      "  ndcnst is too small.  Please enter a larger value ",
      "  in the param3 section of namelist.input "]),
    ("terrain-parcels", 4, edit(terrain_flag=True, iprcl=1), "std",
     ["  terrain_flag =  T", "  iprcl        =  1", "",
      "  cannot use parcels with terrain (for now) "]),
    ("open-psolver5", 4, edit(psolver=5), "std",
     ["  psolver =  5", "",
      "  cannot use open boundary conditions for psolver = 4 and 5 (at the moment)"]),
    ("terrain-ibalance2", 4, edit(terrain_flag=True, ibalance=2), "std",
     ["  terrain_flag =  T", "  ibalance     =  2", "",
      "  for ibalance.eq.2, terrain_flag must be .false."]),
    ("ibalance2", 4, edit(ibalance=2), "std",
     ["  ibalance     =  2", "", "  ibalance = 2 is not supported in MPI mode"]),
    ("iinit6", 4, edit(iinit=6), "std", ["  iinit        =  6"]),
    ("output-format0", 4, edit(output_format=0), "std",
     ["  output_format =  0", "", "  only output_format = 1,2,3,4,5 are currently supported"]),
    ("axisymm-origin", 4, edit(axisymm=1), "std",
     ["  iorigin =  2", "", "  axisymm=1 requires iorigin=1"]),
    ("pbl-without-sfcmodel", 4, edit(ipbl=1, sfcmodel=0), "std",
     ["  bbc      =  3", "  sfcmodel =  0", "", "  bbc=3 requires a setting for sfcmodel "]),
    ("no-vertical-mixing", 4, edit(iturb=0), "std",
     ["  bbc      =  3", "  isfcflx  =  0", "",
      "  these options require the use of a vertical diffusion/turbulence scheme", "",
      "  iturb    =  0", "  dns      =  0", "  ipbl     =  0", "  idiff    =  0", "",
      "  Use iturb = 1,2,3 or ipbl = 1,2 or idiff = 1"]),
    ("ocean2", 4, edit(oceanmodel=2), "std",
     ["  sfcmodel   =  1", "  oceanmodel =  2", "", "  sfcmodel = 1 requires oceanmodel = 1 ",
      "  (oceanmodel = 2 requires sfcmodel = 2 ) "]),
    ("radopt2", 4, edit(radopt=2), "std", ["  radopt   =  2", "", "  radopt must be 0,1 "]),
    ("radopt-kessler", 4, edit(radopt=1), "std",
     ["  radopt   =  1", "  ptype    =  1", "",
      "  radopt=1 requires an ice microphysics scheme (for now) "]),
    ("netcdf", 4, edit(output_format=2), "C",
     ["", "  output_format =  2", "", "  You have requested netcdf output, but you have not",
      "  compiled the code with netcdf capability.  Modify the",
      "  Makefile, clean, and recompile", ""]),
    ("netcdf-restart", 4, edit(restart_format=2), "C",
     ["", "  restart_format =  2", "",
      "  You have requested netcdf restart files, but you have not",
      "  compiled the code with netcdf capability.  Modify the",
      "  Makefile, clean, and recompile", ""]),
    ("hdf", 4, edit(output_format=4), "C",
     ["", "  output_format =  4", "", "  You have requested hdf output, but you have not",
      "  compiled the code with hdf capability.  Modify the",
      "  Makefile, clean, and recompile", ""]),
    ("psolver4", 4, lambda t: all_walls(kc.set_keys(t, psolver=4)), "std",
     ["  psolver =  4", "", "  psolver = 4 and 5 are not supported in MPI mode"]),
    ("ny2", 4, edit(ny=2), "std", ["  ny =  2", "", "  ny must be .ge. 3 for  MPI runs"]),
    ("ny0", 4, edit(ny=0), "std", ["  ny =  0", "", "  ny must be .ge. 3 for  MPI runs"]),
    ("dx0", 1, edit(dx=0.0), "std", ["  dx =  0.0", "", "  dx must be greater than 0 "]),
    ("dy-neg", 4, edit(dy=-2000.0), "std",
     ["  dy =  -2000.0", "", "  dy must be greater than 0 "]),
    ("dz0", 4, edit(dz=0.0), "std", ["  dz =  0.0", "", "  dz must be greater than 0 "]),
    ("dz0-three-layers", 4, edit(dz=0.0, stretch_z=1), "std",
     ["  dz =  0.0", "", "  dz must be greater than 0 "]),
    ("ztop0-geometric", 4, edit(ztop=0.0, stretch_z=2), "std",
     ["  stretch_z =  2", "  ztop      =  0.0", "", "  ztop must be greater than 0 "]),
    ("nodes", 4, edit(nodex=1, nodey=1), "C",
     ["", "  WARNING!!! ", "  nodes does not equal numprocs!", "  nodex,nodey,nodes= 1 1 1",
      "  numprocs= 4", ""]),
    ("nx-nodex", 4, edit(nx=17), "C",
     ["", "  nx does not divide exactly by nodex! ", "  nx,nodex,mod(nx,nodex)= 17 2 1", ""]),
    ("ny-nodey", 4, edit(ny=18, nodex=1, nodey=4), "C",
     ["", "  ny does not divide exactly by nodey! ", "  ny,nodey,mod(ny,nodey)= 18 4 2", ""]),
    ("ni2", 4, edit(nx=8, nodex=4, nodey=1), "C",
     ["", "  ni =  2", "  nj =  16", "  both ni and nj must be >= 3 ", ""]),
    ("nx0", 4, edit(nx=0), "C", ["", "  ni =  0", "  nj =  8", "  both ni and nj must be >= 3 ", ""]),
    ("ppnode3", 4, edit(ppnode=3), "C",
     ["", "  nodex*nodey does not divide exactly by ppnode! ", "  nodex*nodey,ppnode= 4 3", ""]),
    ("west-periodic", 4, edit(wbc=1, ebc=3), "D", [ONE_SIDED]),
    ("north-periodic", 4, edit(nbc=1), "D", [ONE_SIDED]),
    # Values outside an option's set, refused where the option acts (the base namelist has
    # open edges, Kessler microphysics, the bulk surface layer and no explicit diffusion).
    ("output-filetype0", 1, edit(output_filetype=0), "std", filetype(0)),
    ("output-filetype4", 2, edit(output_filetype=4), "std", filetype(4)),
    ("output-filetype5", 4, edit(output_filetype=5), "std", filetype(5)),
    ("adapt-dt2", 2, edit(adapt_dt=2), "std", ["  adapt_dt =  2", "", "  adapt_dt must be 0 or 1"]),
    ("irbc3", 2, edit(irbc=3), "std",
     ["  irbc =  3", "", "  irbc must be 1, 2, or 4 with open boundaries"]),
    ("irbc0", 4, edit(irbc=0), "std",
     ["  irbc =  0", "", "  irbc must be 1, 2, or 4 with open boundaries"]),
    ("pdscheme2", 4, edit(pdscheme=2), "std", ["  pdscheme =  2", "", "  pdscheme must be 0 or 1"]),
    ("difforder4", 4, edit(idiff=1, difforder=4), "std",
     ["  idiff     =  1", "  difforder =  4", "", "  difforder must be 2 or 6 when idiff >= 1"]),
    ("mdiff2", 4, edit(idiff=1, mdiff=2), "std", ["  mdiff =  2", "", "  mdiff must be 0 or 1"]),
    ("kdiff6-neg", 4, edit(idiff=1, kdiff6=-0.5), "std",
     ["  kdiff6 =  -0.5", "", "  kdiff6 must be >= 0 (a negative value is anti-diffusion)"]),
    ("v_t-neg", 4, edit(ptype=6, v_t=-7.0), "std",
     ["  v_t =  -7.0", "", "  v_t must be >= 0 for ptype = 6 (the fall speed of rain)"]),
    ("dmrauto4", 2, nssl(dmrauto=4), "std", ["  dmrauto =  4", "", "  dmrauto must be 0, 1, 2, or 3"]),
    ("dmrauto-neg", 4, nssl(dmrauto=-1), "std",
     ["  dmrauto =  -1", "", "  dmrauto must be 0, 1, 2, or 3"]),
    ("ehw0-neg", 4, nssl(ehw0=-0.25), "std",
     ["  ehw0 =  -0.25", "", "  ehw0 must be >= 0 (a collection efficiency)"]),
    ("ehlw0-neg", 4, nssl(ehlw0=-0.25), "std",
     ["  ehlw0 =  -0.25", "", "  ehlw0 must be >= 0 (a collection efficiency)"]),
    ("ipbl3", 4, edit(ipbl=3), "std", ["  ipbl     =  3", "", "  ipbl must be 0, 1, or 2"]),
    ("ipbl-neg", 4, edit(ipbl=-1), "std", ["  ipbl     =  -1", "", "  ipbl must be 0, 1, or 2"]),
    ("ipbl2-iturb3", 1, edit(ipbl=2, iturb=3, tconfig=2), "std",
     ["  ipbl     =  2", "  iturb    =  3", ""] + NO_VERTICAL_MIXING),
    ("ipbl2-iturb3", 2, edit(ipbl=2, iturb=3, tconfig=2), "std",
     ["  ipbl     =  2", "  iturb    =  3", ""] + NO_VERTICAL_MIXING),
    ("ipbl2-iturb0", 4, edit(ipbl=2, iturb=0), "std",
     ["  ipbl     =  2", "  iturb    =  0", ""] + NO_VERTICAL_MIXING),
    ("isftcflx3", 4, edit(sfcmodel=2, isftcflx=3), "std",
     ["  isftcflx =  3", "", "  isftcflx must be 0, 1, or 2"]),
    ("iz0tlnd2", 4, edit(sfcmodel=3, iz0tlnd=2), "std",
     ["  iz0tlnd =  2", "", "  iz0tlnd must be 0 or 1"]),
    ("advwenos3", 4, edit(advwenos=3), "late",
     ["  advwenos =  3", "", "  unrecognized value for advwenos "]),
    ("advwenov-neg", 4, edit(advwenov=-1), "late",
     ["  advwenov =  -1", "", "  unrecognized value for advwenov "]),
]


class Stops(unittest.TestCase):
    def test_each_stop_prints_its_message_and_ends_every_process(self):
        for name, np, change, form, lines in STOPS:
            with self.subTest(case=name, np=np):
                text = procs(np, kc.base_namelist())
                r = kc.run("stop-%s-%d" % (name, np), np, change(text), timeout=60)
                self.assertNotEqual(r.rc, 0, r)
                self.assertNotIn(ECHO_DX, r.lines, r)  # nothing after the pass
                self.assertNotIn("Program terminated normally", r.out)
                if form == "read":
                    self.assertTrue(has_block(r.lines, [""] + lines +
                                              ["    ... stopping ko5 ... ", ""]), r)
                    self.assertNotIn(COOL, r.lines)
                    continue
                self.assertEqual(r.count(COOL), 1 if form in ("D", "late") else 0, r)
                if form in ("std", "late"):
                    self.assertTrue(has_block(r.lines, [""] + lines + ["", T, ""]), r)
                    self.assertEqual(r.count(T), 1, r)
                elif form in ("A", "C"):
                    self.assertTrue(has_block(r.lines, lines), r)
                    self.assertNotIn(T, r.lines)
                    self.assertEqual(r.count(lines[-1] if form == "A" else lines[1]), 1)
                elif form == "B":
                    self.assertTrue(in_order(r.lines, lines), r)  # others may interleave
                    self.assertEqual(r.count(lines[-2]), 1, r)
                    self.assertEqual(r.count(T), np, r)
                elif form == "D":
                    self.assertEqual(r.count(ONE_SIDED), np, r)
                    # Rank 0's own line follows its banner; the others' may come first.
                    last = len(r.lines) - 1 - r.lines[::-1].index(ONE_SIDED)
                    self.assertLess(r.lines.index(COOL), last)
                    self.assertNotIn(T, r.lines)


if __name__ == "__main__":
    kc.main()
