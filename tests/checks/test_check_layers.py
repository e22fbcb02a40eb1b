#!/usr/bin/env python3
"""The layer check on small source trees: each row is one include and whether it may stand."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

ROWS = [
    # file, include, allowed
    ("microphysics/thompson/a.cpp", "microphysics/thompson/b.hpp", True),
    ("microphysics/thompson/a.cpp", "microphysics/radar_optics.hpp", True),
    ("microphysics/thompson/a.cpp", "microphysics/morrison/morrison.hpp", False),
    ("microphysics/thompson/a.cpp", "core/fields.hpp", True),
    ("microphysics/thompson/a.cpp", "surface/landuse.hpp", False),
    ("microphysics/satadj.cpp", "microphysics/nssl/nssl.hpp", False),
    ("microphysics/satadj.cpp", "microphysics/satadj.hpp", True),
    ("surface/sfclay.cpp", "turbulence/turb_kernels.hpp", False),
    ("pbl/ysu.cpp", "surface/surface_schemes.hpp", False),
    ("turbulence/turb_scalar.cpp", "pbl/ysu.hpp", False),
    ("dynamics/sfc_and_turb.cpp", "surface/surface_bulk.hpp", True),
    ("dynamics/sfc_and_turb.cpp", "pbl/ysu.hpp", True),
    ("dynamics/solve.cpp", "driver/driver.hpp", False),
    ("init/base_state.cpp", "microphysics/satadj_warm.hpp", True),
    ("core/log.cpp", "nowhere/x.hpp", False),
]


class Rows(unittest.TestCase):
    def test_rows(self):
        for own, target, allowed in ROWS:
            with self.subTest(file=own, include=target), tempfile.TemporaryDirectory() as d:
                path = pathlib.Path(d, own)
                path.parent.mkdir(parents=True)
                path.write_text(f'#include "{target}"\n')
                bad = check_layers.violations(pathlib.Path(d))
                self.assertEqual(bad == [], allowed, bad)

    def test_folder_without_layer(self):
        with tempfile.TemporaryDirectory() as d:
            path = pathlib.Path(d, "extras", "x.cpp")
            path.parent.mkdir()
            path.write_text("")
            self.assertEqual(len(check_layers.violations(pathlib.Path(d))), 1)


if __name__ == "__main__":
    unittest.main()
