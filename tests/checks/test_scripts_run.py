#!/usr/bin/env python3
"""scripts/run as a new user meets it.

On a case folder that is not there: one line naming it and listing the cases, exit status 1,
before anything is installed or built.

On the ready cases, in a copy of scripts/ and examples/ under a path with a blank in it, with
cmake, mpirun, grads and the package tools replaced by stubs that log their arguments: the
run builds the model executable alone, installs GrADS only for a case with a figure, runs on
the case's process count, and the figure command it prints, and the one each case's README
gives, draw in the folder of the case's latest run, also once the case has run twice; two runs
started together build in turn."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Stubs: each logs its arguments (and folder) to $STUB_LOG/<name>.
STUBS = {
    # one cmake at a time in a tree: a second one beside it fails, as configure steps do
    "cmake": 'mkdir "$STUB_LOG/cmake-busy" 2>/dev/null || { echo "two at once" >&2; exit 1; }\n'
             'sleep "${STUB_CMAKE_SECONDS:-0}"; rmdir "$STUB_LOG/cmake-busy"\n'
             'echo "$*" >> "$STUB_LOG/cmake"\n'
             # a configured tree: the -B folder gets a build.ninja
             'prev=""; for a in "$@"; do\n'
             '  [[ "$prev" == -B ]] && mkdir -p "$a" && touch "$a/build.ninja"; prev="$a"\n'
             'done\n',
    "mpirun": 'echo "$*" >> "$STUB_LOG/mpirun"\n'
              'echo "written by the model" > ko5_stats.dat\n',
    "grads": 'echo "$PWD|$*" >> "$STUB_LOG/grads"\n',
    # every package installed but those in $STUB_MISSING
    "dpkg-query": 'pkg="${!#}"; echo "$pkg" >> "$STUB_LOG/dpkg-query"\n'
                  'for m in $STUB_MISSING; do [[ "$m" == "$pkg" ]] && exit 1; done\n'
                  "echo 'install ok installed'\n",
    "apt-get": 'echo "$*" >> "$STUB_LOG/apt-get"\n',
    "sudo": '"$@"\n',
}


def cases():
    return sorted(d.name for d in (ROOT / "examples").iterdir()
                  if (d / "namelist.input").is_file())


class MissingCase(unittest.TestCase):
    def test_names_the_folder_and_lists_the_cases(self):
        p = subprocess.run([str(ROOT / "scripts" / "run"), "examples/no_such_case"],
                           capture_output=True, text=True, cwd=ROOT, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, "")
        lines = p.stderr.splitlines()
        self.assertEqual(len(lines), 1, p.stderr)
        self.assertIn("examples/no_such_case", lines[0])
        for c in cases():
            self.assertIn("examples/" + c, lines[0])


class ReadyCases(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.root = pathlib.Path(self.tmp) / "a user's ko5"
        (self.root / "scripts").mkdir(parents=True)
        for f in ("run", "lib.sh", "nprocs.py"):
            shutil.copy2(ROOT / "scripts" / f, self.root / "scripts" / f)
        shutil.copytree(ROOT / "examples", self.root / "examples")
        self.log = pathlib.Path(self.tmp) / "log"
        self.log.mkdir()
        stubs = pathlib.Path(self.tmp) / "stubs"
        stubs.mkdir()
        for name, body in STUBS.items():
            path = stubs / name
            path.write_text("#!/usr/bin/env bash\n" + body)
            path.chmod(0o755)
        self.env = dict(os.environ, PATH="%s:%s" % (stubs, os.environ["PATH"]),
                        STUB_LOG=str(self.log), STUB_MISSING="grads")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def logged(self, name):
        path = self.log / name
        lines = path.read_text().splitlines() if path.exists() else []
        path.unlink(missing_ok=True)
        return lines

    def run_case(self, name):
        for path in self.log.iterdir():
            if path.is_file():
                path.unlink()
        p = subprocess.run([str(self.root / "scripts" / "run"), "examples/" + name],
                           capture_output=True, text=True, cwd=self.root, env=self.env,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        folder = re.search(r"^run folder: (.*) \(exit status 0\)$", p.stdout, re.M).group(1)
        figure = re.findall(r"^figure: (.*)$", p.stdout, re.M)
        return pathlib.Path(folder).resolve(), figure

    def draw(self, command, cwd):
        """Runs a figure command in bash; the folder grads drew in."""
        p = subprocess.run(["bash", "-c", command], capture_output=True, text=True, cwd=cwd,
                           env=self.env, timeout=60)
        self.assertEqual(p.returncode, 0, command + "\n" + p.stderr)
        drawn = self.logged("grads")
        self.assertEqual(len(drawn), 1, command)
        folder, args = drawn[0].split("|")
        self.assertEqual(args, "-blc run plot.gs")
        return pathlib.Path(folder).resolve()

    def test_each_case_builds_the_model_alone_and_draws_in_its_latest_run(self):
        for name in cases():
            with self.subTest(case=name):
                has_figure = (self.root / "examples" / name / "plot.gs").is_file()
                folders = []
                for _ in range(2):
                    folder, figure = self.run_case(name)
                    folders.append(folder)
                    builds = [l for l in self.logged("cmake") if l.startswith("--build")]
                    self.assertTrue(builds)
                    for b in builds:
                        self.assertRegex(b, r"--target ko5-insert-bubble-into-restart$")
                    self.assertEqual(len(figure), int(has_figure), figure)
                    asked = self.logged("dpkg-query")
                    installs = self.logged("apt-get")
                    self.assertEqual("grads" in asked, has_figure, asked)
                    self.assertEqual(any(l.startswith("install") and "grads" in l.split()
                                         for l in installs), has_figure, installs)
                    mpirun = self.logged("mpirun")
                    self.assertEqual(len(mpirun), 1)
                    self.assertIn(" --bind-to none ", " %s " % mpirun[0])
                    np = int(re.search(r"-np (\d+)", mpirun[0]).group(1))
                    text = (self.root / "examples" / name / "namelist.input").read_text()
                    grid = {k: int(v) for k, v in
                            re.findall(r"^\s*(nodex|nodey)\s*=\s*(\d+)", text, re.M)}
                    self.assertEqual(np, grid["nodex"] * grid["nodey"])
                    if has_figure:
                        self.assertTrue((folder / "plot.gs").is_file())
                        self.assertTrue((folder / "colourbar.gs").is_file())
                        self.assertEqual(self.draw(figure[0], "/"), folder)
                self.assertNotEqual(folders[0], folders[1])
                if not has_figure:
                    continue
                readme = (self.root / "examples" / name / "README").read_text()
                commands = [l.split("#")[0].strip() for l in readme.splitlines()
                            if "grads -blc" in l and l.strip().startswith("(cd")]
                self.assertEqual(len(commands), 1, readme)
                self.assertEqual(self.draw(commands[0], self.root), folders[1])

    def test_two_runs_started_together_build_in_turn(self):
        env = dict(self.env, STUB_CMAKE_SECONDS="1")
        runs = [subprocess.Popen([str(self.root / "scripts" / "run"), "examples/gravity_wave"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 cwd=self.root, env=env) for _ in range(2)]
        for p in runs:
            out = p.communicate(timeout=120)[0]
            self.assertEqual(p.returncode, 0, out)


if __name__ == "__main__":
    unittest.main()
