"""Builds the Python module calyx with the project's own CMake build.

A small setuptools step rather than a build backend such as scikit-build:
Debian 12 packages none, and the install must work offline, so the build
needs only what Debian's python3-setuptools and CMake already give. The
extension _calyx is built by CMake (the same target ./test.sh builds), put
into the wheel with libCalyx beside it (the module finds it through the run
path $ORIGIN); the pure Python files come from python/calyx/.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version, written once: in the project() line of CMakeLists.txt."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(Calyx VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        stage = pathlib.Path(self.build_temp).resolve() / "stage"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DCALYX_BUILD_GUI=OFF", "-DCALYX_BUILD_TESTS=OFF", "-DCALYX_BUILD_BENCH=OFF",
            "-DCALYX_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DCALYX_PYTHON_INSTALL_DIR={stage}", "-DCALYX_PYTHON_RPATH=$ORIGIN",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        if shutil.which("ccache"):
            configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run(["cmake", "--build", str(build), "--target", "_calyx", "-j", jobs],
                       check=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "python"], check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        module = next((stage / "calyx").glob("_calyx*.so"))
        shutil.copyfile(module, target)
        shutil.copymode(module, target)
        # libCalyx under its soname (the name the module asks for).
        library = min((build / "calyx").glob("libCalyx.so.*"), key=lambda p: len(p.name))
        shutil.copyfile(library, target.parent / library.name)


setup(
    version=project_version(),
    packages=["calyx"],
    package_dir={"": "python"},
    package_data={"calyx": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("calyx._calyx", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    # Beside, not inside, the CMake build folder build/.
    options={"build": {"build_base": "build/pip"}},
)
