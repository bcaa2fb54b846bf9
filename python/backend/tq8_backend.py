# SPDX-License-Identifier: BSD-2-Clause
"""The package's build backend: scikit-build-core where it is installed (as
pip installs it for an ordinary build), else setuptools with setup.py (an
offline build with Debian's packages and --no-build-isolation, where
scikit-build-core is not packaged). Both build the same CMake project."""

try:
    from scikit_build_core.build import *  # noqa: F401,F403
except ImportError:
    from setuptools.build_meta import *  # noqa: F401,F403
