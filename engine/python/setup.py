"""The package's version, which the zv~ tree keeps in one file: engine/VERSION, beside this
folder. An sdist made from here carries it in its PKG-INFO instead, and the package that is
built gets it as zvengine/_version.py. Everything else is in pyproject.toml."""
import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def release():
    try:
        with open(os.path.join(HERE, "..", "VERSION"), encoding="ascii") as f:
            return f.readline().strip()
    except OSError:  # an unpacked sdist: no tree around it
        with open(os.path.join(HERE, "PKG-INFO"), encoding="utf-8") as f:
            return re.search(r"^Version: *(\S+)", f.read(), re.M).group(1)


VERSION = release()


class BuildPy(build_py):
    """The built package records its version, as it has no tree around it once installed."""

    def run(self):
        super().run()
        path = os.path.join(self.build_lib, "zvengine", "_version.py")
        with open(path, "w", encoding="ascii") as f:
            f.write('version = "%s"\n' % VERSION)


setup(version=VERSION, cmdclass={"build_py": BuildPy})
