"""The module vorkal for pip: CMake builds libvorkal.a (the same library as the packages'),
and the extension links it in, so the module needs no libvorkal installed beside it."""

import os
import re
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    """The version as the library's header writes it, the one place it is written."""
    with open(os.path.join(HERE, "include", "vorkal", "vorkal.h")) as header:
        parts = dict(re.findall(r"^#define VORKAL_VERSION_(MAJOR|MINOR|PATCH) (\d+)$", header.read(), re.M))
    return f"{parts['MAJOR']}.{parts['MINOR']}.{parts['PATCH']}"


class BuildWithLibrary(build_ext):
    def run(self):
        build = os.path.abspath(os.path.join(self.build_temp, "libvorkal"))
        subprocess.check_call(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DVORKAL_BUILD_GUI=OFF", "-DVORKAL_BUILD_TESTS=OFF", "-DVORKAL_BUILD_BENCH=OFF"])
        subprocess.check_call(["cmake", "--build", build, "--target", "vorkal_static", "--parallel",
                               os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")])
        for extension in self.extensions:
            extension.extra_objects = [os.path.join(build, "libvorkal.a")]
        super().run()


setup(
    version=version(),
    package_dir={"": "python"},
    py_modules=["vorkal"],
    ext_modules=[Extension("_vorkal", ["python/_vorkal.c"], include_dirs=["include"],
                           define_macros=[("Py_LIMITED_API", "0x030B0000")], py_limited_api=True,
                           libraries=["stdc++", "m", "pthread"])],
    cmdclass={"build_ext": BuildWithLibrary},
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)
