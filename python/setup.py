# SPDX-License-Identifier: BSD-2-Clause
"""The offline build with setuptools, for a machine with Debian's packages
and no scikit-build-core (backend/tq8_backend.py hands over to it there):
builds the tq8 extension with CMake, the project's plug-in, host stand-in
and codec core from the repository root, and the pybind11 module over them.
All three shared objects are placed in the package folder. The version is
the project's, from project() in the top CMakeLists.txt. The build's own
files go to a temporary folder, so the source tree stays clean."""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"^project\(tq8 VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )]", f.read(), re.M)
    if not found:
        raise RuntimeError("no 'project(tq8 VERSION x.y.z' line in the top CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        out_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(build_dir, exist_ok=True)
        os.makedirs(out_dir, exist_ok=True)
        jobs = os.environ.get("TQ8_JOBS", "4")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.check_call(
            ["cmake", "-S", HERE, "-B", build_dir, *generator,
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             f"-DPYTHON_EXECUTABLE={sys.executable}",
             f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={build_dir}/out"])
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "_tq8", "-j", jobs])
        # The extension, libplinth32.so and tq8codec.so.
        built = os.path.join(build_dir, "out")
        for name in os.listdir(built):
            target = self.get_ext_fullpath(ext.name) if name.startswith("_tq8") else os.path.join(out_dir, name)
            shutil.copy2(os.path.join(built, name), target)


scratch = tempfile.mkdtemp(prefix="tq8-setup-")
atexit.register(shutil.rmtree, scratch, ignore_errors=True)
setup(version=project_version(), ext_modules=[CMakeExtension("tq8._tq8")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": os.path.join(scratch, "build")}, "egg_info": {"egg_base": scratch}})
