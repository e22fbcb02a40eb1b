#!/usr/bin/env python3
"""Runs one case with every pressure solver through the step test program and compares
the printed extremes: the inertia-gravity wave's theta' extremes after 3000 s within 10 %
of each other, a dry bubble's largest w after 300 s within 15 %; both without subgrid
mixing (zero mixing lengths)."""
import re
import subprocess
import sys

step_test, mpirun, scratch, case = sys.argv[1:5]
flags = sys.argv[5:]

NOMIX = "iturb=3 l_h=0.0 lhref1=0.0 lhref2=0.0 l_inf=0.0"
IGW = ("nx=200 ny=4 nz=10 dx=1000.0 dy=1000.0 dz=1000.0 iinit=11 isnd=9 iwnd=0 imoist=0 "
       "idiss=0 irdamp=0 wbc=1 ebc=1 sbc=1 nbc=1 tbc=1 iorigin=1 level=5 nodex=1 nodey=1 "
       + NOMIX)
BUBBLE = ("nx=40 ny=40 nz=20 dx=2500.0 dy=2500.0 dz=500.0 iinit=1 imoist=0 iorigin=1 iwnd=0 "
          "wbc=1 ebc=1 sbc=1 nbc=1 nodex=1 nodey=1 center=20 centery=20 level=0 tol=1 " + NOMIX)

# psolver: (dtl, nsound); psolver 1 has no sub-steps and needs a short step
SOLVERS = {"igw": {1: (1.0, 8), 2: (10.0, 8), 3: (10.0, 8), 6: (10.0, 8)},
           "bubble": {1: (0.5, 8), 2: (6.0, 8), 3: (6.0, 8), 6: (6.0, 8)}}
TIME = {"igw": 3000.0, "bubble": 300.0}


def run(psolver, dtl, nsound):
    steps = int(round(TIME[case] / dtl))
    base = IGW if case == "igw" else BUBBLE
    mode = "thmax" if case == "igw" else "bubble"
    cmd = [mpirun] + flags + ["-np", "1", step_test, "%s_p%d" % (case, psolver), mode, scratch]
    cmd += base.split() + ["psolver=%d" % psolver, "dtl=%g" % dtl, "nsound=%d" % nsound,
                           "steps=%d" % steps]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=1200).stdout
    if case == "igw":
        m = re.search(r"thmax: level 5 max (\S+) at .*  min (\S+) at", out)
        if not m:
            sys.exit("FAILED: no extremes from psolver %d\n%s" % (psolver, out[-2000:]))
        return float(m.group(1)), float(m.group(2))
    m = re.search(r"bubble: max w (\S+)", out)
    if not m:
        sys.exit("FAILED: no max w from psolver %d\n%s" % (psolver, out[-2000:]))
    return (float(m.group(1)),)


results = {p: run(p, *dn) for p, dn in SOLVERS[case].items()}
band = 0.10 if case == "igw" else 0.15
bad = False
for n in range(len(next(iter(results.values())))):
    vals = {p: r[n] for p, r in results.items()}
    lo, hi = min(vals.values(), key=abs), max(vals.values(), key=abs)
    spread = (abs(hi) - abs(lo)) / abs(hi)
    print("%s value %d by psolver: %s  spread %.3f" % (
        case, n, " ".join("%d:%.6g" % kv for kv in sorted(vals.items())), spread))
    if not spread <= band:
        bad = True
print("FAILED: solvers differ by more than %d %%" % round(band * 100) if bad else
      "solvers agree within %d %%" % round(band * 100))
sys.exit(1 if bad else 0)
