#!/usr/bin/env python3
"""Runs one case with every pressure solver through the step test program and compares
the printed extremes: the inertia-gravity wave's theta' extremes after 3000 s and a dry
bubble's largest w after 300 s, both without subgrid mixing (zero mixing lengths).

Bands from the values measured (Release build, one process):
- the compressible solvers (psolver 1, 2, 3) agree among themselves to 0.15 % (wave
  maximum), 0.72 % (wave minimum) and 0.13 % (bubble); the bands are about three times that;
- the compressible-Boussinesq sub-steps (psolver 6) solve another equation set: their
  extremes exceed the mean of the other three by 4.9 %, 3.5 % and 0.41 %; the bands allow
  1.5, 1.5 and 0.4 points either side of these offsets."""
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
# per printed value: band of the compressible spread; offset and half-width of psolver 6
BANDS = {"igw": ((0.005, 0.049, 0.015), (0.02, 0.035, 0.015)),
         "bubble": ((0.004, 0.0041, 0.004),)}
bad = False
for n, (band, offset, half) in enumerate(BANDS[case]):
    vals = {p: r[n] for p, r in results.items()}
    comp = [abs(vals[p]) for p in (1, 2, 3)]
    spread = (max(comp) - min(comp)) / max(comp)
    excess = abs(vals[6]) / (sum(comp) / 3.0) - 1.0
    ok = spread <= band and abs(excess - offset) <= half
    print("%s value %d by psolver: %s  spread of 1-3 %.4f (band %.4f)  excess of 6 %.4f "
          "(%.4f +- %.4f)%s" % (case, n, " ".join("%d:%.6g" % kv for kv in sorted(vals.items())),
                                spread, band, excess, offset, half, "" if ok else "  OUT"))
    bad = bad or not ok
print("FAILED: solvers differ by more than their bands" if bad else
      "solvers agree within their bands")
sys.exit(1 if bad else 0)
