#!/usr/bin/env python3
"""scripts/run on a case folder that is not there: one line naming it and listing the cases,
exit status 1, before anything is installed or built."""
import pathlib
import subprocess
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


class MissingCase(unittest.TestCase):
    def test_names_the_folder_and_lists_the_cases(self):
        p = subprocess.run([str(ROOT / "scripts" / "run"), "examples/no_such_case"],
                           capture_output=True, text=True, cwd=ROOT, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, "")
        lines = p.stderr.splitlines()
        self.assertEqual(len(lines), 1, p.stderr)
        self.assertIn("examples/no_such_case", lines[0])
        cases = sorted(d.name for d in (ROOT / "examples").iterdir()
                       if (d / "namelist.input").is_file())
        for c in cases:
            self.assertIn("examples/" + c, lines[0])


if __name__ == "__main__":
    unittest.main()
