"""Every ready case in examples/ starts up: its namelist and input files, unchanged but for
iconly = 1, run the whole start-up on the process count the case asks for and stop with the
initial-conditions-only code; its README and plot script are there."""
import concurrent.futures
import os
import re
import shutil
import unittest

import ko5case as kc

EXAMPLES = os.path.join(kc.HERE, "..", "..", "examples")


def cases():
    return sorted(d for d in os.listdir(EXAMPLES)
                  if os.path.isfile(os.path.join(EXAMPLES, d, "namelist.input")))


def processes(text):
    group = re.search(r"&param0\b(.*?)/", text, re.I | re.S).group(1)
    vals = {k.lower(): int(v) for k, v in re.findall(r"(\w+)\s*=\s*([-+]?\d+)", group)}
    return max(vals.get("nodex", 1), 1) * max(vals.get("nodey", 1), 1)


def start(name):
    folder = os.path.join(EXAMPLES, name)
    files = {}
    for f in os.listdir(folder):
        if f not in ("namelist.input", "README") and not f.endswith(".gs"):
            with open(os.path.join(folder, f)) as fh:
                files[f] = fh.read()
    with open(os.path.join(folder, "namelist.input")) as fh:
        text = kc.set_keys(fh.read(), iconly=1)
    return kc.run("example-" + name, processes(text), text, files, timeout=300)


class StartUp(unittest.TestCase):
    def test_every_example_starts(self):
        names = cases()
        self.assertIn("density_current", names)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            runs = dict(zip(names, pool.map(start, names)))
        for name, r in runs.items():
            with self.subTest(example=name):
                self.assertEqual(r.rc, 3, r)
                self.assertIn("  User has requested initial conditions only", r.lines)

    def test_every_example_has_readme_and_figure(self):
        for name in cases():
            folder = os.path.join(EXAMPLES, name)
            with self.subTest(example=name):
                self.assertTrue(os.path.isfile(os.path.join(folder, "README")))
                if name == "default":
                    continue
                # plot.gs, the name scripts/run and the READMEs give; it writes its PNG and
                # ends grads (without quit, grads in a terminal waits at its prompt)
                with open(os.path.join(folder, "plot.gs")) as fh:
                    commands = [l.strip() for l in fh.read().split("\nreturn")[0].splitlines()
                                if l.strip() and not l.startswith("*")]
                self.assertTrue(any(c.startswith("'printim ") for c in commands))
                self.assertEqual(commands[-1], "'quit'")


if __name__ == "__main__":
    kc.main()
