"""Runs the model under mpirun in a scratch folder and edits namelists for end-to-end tests."""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BASE_NAMELIST = os.path.join(HERE, "base_namelist.input")
LANDUSE_TBL = os.path.join(HERE, "..", "..", "examples", "LANDUSE.TBL")

_args = None

# A run's written limit is about its time on an idle machine; a busy machine stretches that
# several times, so it counts three times over and never under RUN_LIMIT_FLOOR seconds (a
# small run on a busy machine waits for its cores); this factor scales them all (a slow or
# busy machine: KO5_TIMEOUT_SCALE=3).
TIMEOUT_SCALE = float(os.environ.get("KO5_TIMEOUT_SCALE", "1"))
RUN_LIMIT_FLOOR = 600.0


def parse_args():
    global _args
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--mpirun", default="mpirun")
    p.add_argument("--scratch", required=True)
    _args, rest = p.parse_known_args()
    return [sys.argv[0]] + rest


def base_namelist():
    with open(BASE_NAMELIST) as f:
        return f.read()


def set_keys(text, **keys):
    """Sets each key = value in a namelist text; the key must already stand in it."""
    for k, v in keys.items():
        if isinstance(v, bool):
            v = ".true." if v else ".false."
        pat = re.compile(r"^(\s*%s\s*=\s*)[^,\n]*," % re.escape(k), re.M | re.I)
        text, n = pat.subn(lambda m: m.group(1) + str(v) + ",", text)
        if n != 1:
            raise KeyError("%s stands %d times in the namelist" % (k, n))
    return text


def drop_group(text, group):
    pat = re.compile(r"^\s*&%s\b.*?^\s*/\s*$" % re.escape(group), re.M | re.S | re.I)
    text, n = pat.subn("", text)
    assert n == 1, group
    return text


class Run:
    """A finished run. out and err hold each process's whole stream, rank after rank, so
    lines of different processes never cut into each other; ranks[n] is rank n's stdout."""

    def __init__(self, folder, rc, out, err, ranks=None):
        self.folder, self.rc, self.out, self.err = folder, rc, out, err
        self.lines = out.splitlines()
        self.ranks = ranks or [out]

    def file(self, name):
        with open(os.path.join(self.folder, name)) as f:
            return f.read()

    def count(self, line):
        return sum(1 for l in self.lines if l == line)

    def __repr__(self):
        return "rc=%s\n--- stdout\n%s\n--- stderr\n%s" % (self.rc, self.out[-4000:], self.err[-4000:])


def mpirun_command(np, *flags):
    """mpirun of the model on np processes. Unbound: runs that ctest starts side by side
    spread over the cores instead of sharing the first ones."""
    cmd = [_args.mpirun, "--oversubscribe", "--bind-to", "none"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd + list(flags) + ["-np", str(np), os.path.abspath(_args.exe)]


def run(name, np, namelist=None, files=None, timeout=120, landuse=True, copies=(),
        prepare=None, file_size_limit=None):
    """Runs the model on np processes in a fresh folder holding namelist.input (unless None),
    the land-use table (unless landuse is False; files may replace it) and copies of the
    files named in copies (paths). prepare(folder), when given, runs last before the model
    (links, an earlier run's files). With file_size_limit (bytes) no process writes any file
    beyond that size: the write fails with EFBIG instead, as on a device that fills up."""
    folder = os.path.join(_args.scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for path in copies:
        shutil.copy(path, folder)
    if landuse:
        shutil.copy(LANDUSE_TBL, os.path.join(folder, "LANDUSE.TBL"))
    if namelist is not None:
        with open(os.path.join(folder, "namelist.input"), "w") as f:
            f.write(namelist)
    for fname, text in (files or {}).items():
        with open(os.path.join(folder, fname), "w") as f:
            f.write(text)
    if prepare is not None:
        prepare(folder)
    # Each process's output to its own files as well, read back rank by rank.
    streams = os.path.join(folder, "mpi-output")
    cmd = mpirun_command(np, "--output-filename", streams)
    preexec = None
    if file_size_limit is not None:
        # the launcher gives its processes the default actions back: the model's shell
        # ignores the signal of a write past the limit, so the write returns the error
        cmd = cmd[:-1] + ["sh", "-c", 'trap "" XFSZ; exec "$0"', cmd[-1]]
        preexec = lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                             (file_size_limit, resource.RLIM_INFINITY))
    # a process waiting for a message yields its core: runs side by side outnumber the cores
    env = dict(os.environ, OMPI_MCA_btl_vader_single_copy_mechanism="none",
               OMPI_MCA_mpi_yield_when_idle="1")
    if file_size_limit is not None:
        # the launcher's shared-memory files would outgrow the limit: none are made
        env.update(PMIX_MCA_gds="hash", OMPI_MCA_btl="self,tcp")
    limit = max(3.0 * timeout, RUN_LIMIT_FLOOR) * TIMEOUT_SCALE
    try:
        p = subprocess.run(cmd, cwd=folder, capture_output=True, text=True, timeout=limit,
                           env=env, preexec_fn=preexec)
    except subprocess.TimeoutExpired:
        raise AssertionError("case %s on %d process(es) ran past its limit of %.0f s "
                             "(KO5_TIMEOUT_SCALE=%g scales every limit)"
                             % (name, np, limit, TIMEOUT_SCALE)) from None
    outs = []
    for rank in range(np):
        try:
            with open(os.path.join(streams, "1", "rank.%d" % rank, "stdout"), errors="replace") as f:
                outs.append(f.read())
        except OSError:
            outs.append("")
    # Standard error as mpirun merged it: it also holds mpirun's own messages.
    return Run(folder, p.returncode, "".join(outs), p.stderr, outs)



STAT = re.compile(r"^  ([ -~]{6}):\s+(\S+)")


def stat_lines(r):
    """Rank 0's statistics lines from the initial conditions on."""
    lines = r.ranks[0].splitlines()
    return [l for l in lines[lines.index("  initial conditions:"):] if STAT.match(l)]


def statistics(r):
    """One dict per statistics time: label (blanks stripped) -> first value."""
    times, cur = [], None
    for line in stat_lines(r):
        m = STAT.match(line)
        label = m.group(1).strip()
        if cur is None or label in cur:
            cur = {}
            times.append(cur)
        try:
            cur[label] = float(m.group(2))
        except ValueError:
            pass
    return times


def main():
    argv = parse_args()
    unittest.main(argv=argv, verbosity=2)
