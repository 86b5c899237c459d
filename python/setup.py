"""Builds the extension of the modelkit package with CMake (the same build
as the repository's) and installs the package:

    pip install --no-build-isolation ./python
"""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("JOBS", "4")
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DMK_TESTS=OFF", "-DMK_BENCH=OFF", "-DMK_PYTHON=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "modelkit_ext"])
        package = os.path.join(build, "python", "modelkit")
        built = [f for f in os.listdir(package) if f.startswith("modelkit_ext") and f.endswith(".so")]
        if not built:
            raise RuntimeError("the build made no modelkit_ext module")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(package, built[0]), target)


setup(
    name="modelkit",
    version="3.1",
    description="graphical models of nominal data on pandas DataFrames",
    packages=["modelkit"],
    ext_modules=[Extension("modelkit.modelkit_ext", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    zip_safe=False,
)
