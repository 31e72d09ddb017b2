"""pip installs the package offline (with the setuptools the interpreter has, and no build
isolation), and the installed copy is a working library without the source tree."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LIBRARY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = 120

CAN_BUILD = ("import setuptools, wheel, pip; "
             "assert int(setuptools.__version__.split('.')[0]) >= 61")


def builder():
    """An interpreter that can build the package offline: this one or the system's."""
    for py in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(py) and subprocess.run([py, "-c", CAN_BUILD], capture_output=True,
                                                 timeout=TIMEOUT).returncode == 0:
            return py
    return None


class OfflineInstall(unittest.TestCase):
    def test_pip_install_no_build_isolation(self):
        py = builder()
        if py is None:
            self.skipTest("no interpreter with pip, setuptools >= 61 and wheel")
        with tempfile.TemporaryDirectory() as tmp:
            # a copy, so that the build leaves nothing in the source tree
            src = shutil.copytree(LIBRARY, os.path.join(tmp, "src"),
                                  ignore=shutil.ignore_patterns("__pycache__", "*.egg-info"))
            target = os.path.join(tmp, "site")
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            p = subprocess.run([py, "-m", "pip", "install", "--quiet", "--no-index",
                                "--no-build-isolation", "--target", target, src],
                               capture_output=True, env=env, timeout=TIMEOUT)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            check = ("import zvengine, sys; o = zvengine.parse_args(['zv.exe', '-extraflags', 'a']);"
                     "print(zvengine.__file__, o.encoding.name, zvengine.__version__)")
            p = subprocess.run([py, "-c", check], capture_output=True, timeout=TIMEOUT,
                               env=dict(env, PYTHONPATH=target), cwd=tmp)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            where, encoding, version = p.stdout.decode().split()
            self.assertTrue(where.startswith(target), where)
            self.assertEqual((encoding, version), ("ascii", "0.54"))


if __name__ == "__main__":
    unittest.main()
