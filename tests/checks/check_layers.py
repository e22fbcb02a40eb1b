#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own layer.

Folders are layers; a file may include its own folder and folders of lower layers. The
kernels of layer 5 may not include each other's folders either.
"""
import pathlib
import re
import sys

LAYERS = {
    "platform": 1,
    "core": 2,
    "config": 3,
    "parallel": 4,
    "advection": 5, "turbulence": 5, "microphysics": 5, "radiation": 5,
    "init": 6, "io": 6, "diagnostics": 6,
    "dynamics": 7,
    "driver": 8,
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def violations(src):
    out = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        own = path.relative_to(src).parts[0]
        if own not in LAYERS:
            out.append(f"{path}: folder '{own}' has no layer")
            continue
        for n, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target not in LAYERS:
                out.append(f"{path}:{n}: includes unknown folder '{target}'")
            elif target != own and LAYERS[target] >= LAYERS[own]:
                out.append(f"{path}:{n}: '{own}' (layer {LAYERS[own]}) includes "
                           f"'{target}' (layer {LAYERS[target]}): {line.strip()}")
    return out


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2])
    bad = violations(root / "src")
    for b in bad:
        print(b)
    print(f"{len(bad)} include(s) pointing up a layer")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
