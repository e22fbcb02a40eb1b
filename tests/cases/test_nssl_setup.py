"""NSSL set-up end to end: every process builds the scheme's tables and writes its activation
line, and the settings the scheme has no rule for end every process with their message."""
import os
import unittest

import ko5case as kc

ACTIVATION = "cwccn, cck, ccne = "


def namelist(np, ptype, **nssl_keys):
    text = kc.set_keys(kc.base_namelist(), ptype=ptype, timax=0.0)
    if np == 4:
        text = kc.set_keys(text, nodex=2, nodey=2)
    keys = "".join(" %s = %s,\n" % (k, v) for k, v in nssl_keys.items())
    return text + "\n &nssl2mom_params\n" + keys + " /\n"


def rank_err(r, rank):
    path = os.path.join(r.folder, "mpi-output", "1", "rank.%d" % rank, "stderr")
    try:
        with open(path, errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


class StartUp(unittest.TestCase):
    def test_every_process_writes_the_activation_line_once(self):
        for ptype in (26, 27, 28):
            for np in (1, 4):
                with self.subTest(ptype=ptype, np=np):
                    r = kc.run("nssl-start-%d-%d" % (ptype, np), np, namelist(np, ptype))
                    self.assertEqual(r.rc, 0, r)
                    self.assertIn("Program terminated normally", r.out, r)
                    for rank in range(np):
                        lines = [l for l in rank_err(r, rank) if l.startswith(ACTIVATION)]
                        self.assertEqual(len(lines), 1, (rank, r))
                        # ccn, cck and the three constants of the default settings
                        v = [float(x) for x in lines[0][len(ACTIVATION):].split()]
                        self.assertEqual(len(v), 5, lines)
                        self.assertEqual(v[0], 6.0e8)
                        self.assertAlmostEqual(v[1], 0.6, places=6)
                        self.assertAlmostEqual(v[2] / 1.3563123e8, 1.0, places=6)

    def test_a_negative_ccn_is_printed_as_given(self):
        r = kc.run("nssl-start-negative-ccn", 1, namelist(1, 26, ccn=-6.0e8))
        self.assertEqual(r.rc, 0, r)
        lines = [l for l in rank_err(r, 0) if l.startswith(ACTIVATION)]
        self.assertEqual(len(lines), 1, r)
        v = [float(x) for x in lines[0][len(ACTIVATION):].split()]
        self.assertEqual(v[0], -6.0e8)
        self.assertAlmostEqual(v[2] / 1.3563123e8, 1.0, places=6)


REFUSALS = [
    ("imurain", 26, dict(imurain=2), "nssl_2mom_init: imurain must be 1 or 3; imurain =  2"),
    ("iferwisventr", 28, dict(iferwisventr=3),
     "nssl_2mom_init: iferwisventr must be 1 or 2; iferwisventr =  3"),
    ("icdx", 26, dict(icdx=7), "nssl_2mom_init: icdx must not exceed 6; icdx =  7"),
    ("icdxhl", 27, dict(icdxhl=9), "nssl_2mom_init: icdxhl must not exceed 6; icdxhl =  9"),
    ("alphah", 26, dict(alphah=24.5),
     "nssl_2mom_init: alphah outside the gamma table (about -0.99 to 24); alphah =  24.5"),
    ("alphahl", 27, dict(alphahl=-1.0),
     "nssl_2mom_init: alphahl outside the gamma table (about -0.99 to 24); alphahl =  -1.0"),
    ("three-moment", 29, {}, "NSSL microphysics has not been compiled for 3-moment. Sorry."),
]


class Refusals(unittest.TestCase):
    def test_each_refusal_ends_every_process_with_its_message(self):
        for name, ptype, keys, message in REFUSALS:
            for np in (1, 4):
                with self.subTest(refusal=name, np=np):
                    r = kc.run("nssl-refuse-%s-%d" % (name, np), np, namelist(np, ptype, **keys))
                    self.assertNotEqual(r.rc, 0, r)
                    self.assertNotIn("Program terminated normally", r.out, r)
                    for rank in range(np):
                        err = rank_err(r, rank)
                        self.assertEqual(err.count(message), 1, (rank, err, r))
                        # refused before any table is built
                        self.assertFalse(any(l.startswith(ACTIVATION) for l in err), (rank, r))

    def test_settings_not_read_without_hail_are_not_refused(self):
        r = kc.run("nssl-icdxhl-no-hail", 1, namelist(1, 26, icdxhl=9, alphahl=40.0))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Program terminated normally", r.out, r)


if __name__ == "__main__":
    kc.main()
