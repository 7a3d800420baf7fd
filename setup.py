"""Builds the extension module abic._abic with the project's CMake build, for pip and build.

The version is the project's, read from the top-level CMakeLists.txt; the package's Python files
come from python/abic. Configure options can be added through the environment variable
ABIC_CMAKE_ARGS (split as a shell would, e.g. ABIC_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++").
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    m = re.search(r"project\(\s*abic\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if m is None:
        raise RuntimeError("CMakeLists.txt: no project(abic VERSION ...) line")
    return m.group(1)


class CMakeBuild(build_ext):
    """Configures the project for the Python package alone and builds the module's target."""

    def build_extension(self, ext: Extension) -> None:
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building abic needs CMake (Debian package cmake)")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        args = [
            cmake, "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            # The package alone: the image files and the decode road come with it; the tool,
            # the tests, the benchmarks and the examples are not built (nor CLI11 needed).
            "-DABIC_BUILD_PYTHON=ON", "-DABIC_BUILD_TOOLS=OFF", "-DABIC_BUILD_TESTS=OFF",
            "-DABIC_BUILD_BENCHMARKS=OFF", "-DABIC_BUILD_EXAMPLES=OFF", "-DABIC_BUILD_FUZZERS=OFF",
        ]
        if shutil.which("ninja"):
            args += ["-G", "Ninja"]
        args += shlex.split(os.environ.get("ABIC_CMAKE_ARGS", ""))
        subprocess.run(args, check=True)
        if not (build_dir / "python" / "CMakeFiles").is_dir():  # python/ was not configured
            raise RuntimeError("the CMake configure left the Python module out (see its message "
                               "above: pybind11-dev and python3-dev are needed)")
        subprocess.run([cmake, "--build", str(build_dir), "--target", "abic_python", "--parallel"],
                       check=True)
        built = sorted((build_dir / "python" / "abic").glob("_abic*.so"))
        if len(built) != 1:
            raise RuntimeError(f"{build_dir}: expected one built module _abic*.so, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["abic"],
    package_dir={"abic": "python/abic"},
    package_data={"abic": ["_abic.pyi", "py.typed"]},
    license_files=["LICENSE"],
    ext_modules=[Extension("abic._abic", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
