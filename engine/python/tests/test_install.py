"""pip installs the package offline (with the setuptools the interpreter has, and no build
isolation), from the source tree and from an sdist made from it, and the installed copy is a
working library without the source tree that carries the tree's version."""

import glob
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

LIBRARY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VERSION_FILE = os.path.join(LIBRARY, "..", "VERSION")  # the zv~ tree's one version file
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


def tree_version():
    with open(VERSION_FILE, encoding="ascii") as f:
        return f.readline().strip()


class OfflineInstall(unittest.TestCase):
    def setUp(self):
        self.py = builder()
        if self.py is None:
            self.skipTest("no interpreter with pip, setuptools >= 61 and wheel")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        # a copy laid out as the tree has it (engine/python and engine/VERSION), so that the
        # build leaves nothing in the source tree
        engine = os.path.join(self.tmp.name, "engine")
        self.src = shutil.copytree(LIBRARY, os.path.join(engine, "python"),
                                   ignore=shutil.ignore_patterns("__pycache__", "*.egg-info",
                                                                 "build"))
        shutil.copy(VERSION_FILE, os.path.join(engine, "VERSION"))

    def install(self, folder):
        """pip installs folder into a target of its own; the target."""
        target = os.path.join(self.tmp.name, "site-" + os.path.basename(folder))
        p = subprocess.run([self.py, "-m", "pip", "install", "--quiet", "--no-index",
                            "--no-build-isolation", "--target", target, folder],
                           capture_output=True, env=self.env, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return target

    def check_installed(self, target):
        """The installed copy works from anywhere but the tree and names the tree's version."""
        check = ("import zvengine, sys; o = zvengine.parse_args(['zv.exe', '-extraflags', 'a']);"
                 "print(zvengine.__file__, o.encoding.name, zvengine.__version__)")
        p = subprocess.run([self.py, "-c", check], capture_output=True, timeout=TIMEOUT,
                           env=dict(self.env, PYTHONPATH=target), cwd=self.tmp.name)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        where, encoding, version = p.stdout.decode().split()
        self.assertTrue(where.startswith(target), where)
        self.assertEqual((encoding, version), ("ascii", tree_version()))

    def test_pip_install_no_build_isolation(self):
        self.check_installed(self.install(self.src))

    def test_sdist_installs_without_the_tree(self):
        dist = os.path.join(self.tmp.name, "sdist")
        p = subprocess.run([self.py, "setup.py", "-q", "sdist", "-d", dist], capture_output=True,
                           env=self.env, cwd=self.src, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        archives = glob.glob(os.path.join(dist, "*.tar.gz"))
        self.assertEqual(len(archives), 1, archives)
        unpacked = os.path.join(self.tmp.name, "unpacked")  # no engine/VERSION around it
        with tarfile.open(archives[0]) as t:
            safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
            t.extractall(unpacked, **safe)
        folders = glob.glob(os.path.join(unpacked, "*"))
        self.assertEqual(len(folders), 1, folders)
        self.check_installed(self.install(folders[0]))

    def test_source_tree_names_the_tree_version(self):
        p = subprocess.run([sys.executable, "-c", "import zvengine; print(zvengine.__version__)"],
                           capture_output=True, timeout=TIMEOUT,
                           env=dict(self.env, PYTHONPATH=LIBRARY), cwd=self.tmp.name)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(p.stdout.decode().strip(), tree_version())


if __name__ == "__main__":
    unittest.main()
