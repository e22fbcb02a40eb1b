#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own layer.

Folders are layers; a file may include its own folder and folders of lower layers. The
kernels of layer 5 may not include each other's folders either. A kernel folder may hold one
folder per scheme: a scheme's files include their own scheme folder, the files at the top of
the kernel folder (what several schemes share) and lower layers, never another scheme's
folder; the shared files include no scheme folder.
"""
import pathlib
import re
import sys

LAYERS = {
    "platform": 1,
    "core": 2,
    "config": 3,
    "parallel": 4,
    "advection": 5, "turbulence": 5, "surface": 5, "pbl": 5, "microphysics": 5,
    "radiation": 5,
    "init": 6, "io": 6, "diagnostics": 6,
    "dynamics": 7,
    "driver": 8,
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def scheme_of(parts):
    """The scheme folder of a path inside a layer folder (parts after the layer), or None."""
    return parts[0] if len(parts) > 1 else None


def check_include(own_parts, target, line):
    """The complaint about one include line, or None."""
    tparts = target.split("/")
    if len(tparts) < 2:
        return None  # a file of the same folder, by bare name
    tfolder = tparts[0]
    own = own_parts[0]
    if tfolder not in LAYERS:
        return f"includes unknown folder '{tfolder}'"
    if tfolder != own:
        if LAYERS[tfolder] >= LAYERS[own]:
            return (f"'{own}' (layer {LAYERS[own]}) includes '{tfolder}' "
                    f"(layer {LAYERS[tfolder]}): {line.strip()}")
        return None
    mine, theirs = scheme_of(own_parts[1:]), scheme_of(tparts[1:])
    if theirs is not None and theirs != mine:
        where = f"scheme '{own}/{mine}'" if mine else f"shared '{own}' file"
        return f"{where} includes scheme folder '{own}/{theirs}': {line.strip()}"
    return None


def violations(src):
    out = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        parts = path.relative_to(src).parts
        own = parts[0]
        if own not in LAYERS or len(parts) < 2:
            out.append(f"{path}: folder '{own}' has no layer")
            continue
        for n, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bad = check_include(parts, m.group(1), line)
            if bad:
                out.append(f"{path}:{n}: {bad}")
    return out


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2])
    bad = violations(root / "src")
    for b in bad:
        print(b)
    print(f"{len(bad)} include(s) pointing up a layer or across kernels")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
