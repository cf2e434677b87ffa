"""Shared fixtures: the test files of the repository and the programs whose
output the module's tables must equal (CTest passes their paths)."""

import gzip
import os
import pathlib
import shutil
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("CALYX_SOURCE", pathlib.Path(__file__).parents[2]))
HERE = pathlib.Path(__file__).parent
MZML = SOURCE / "FORMAT/tests/data/tiny.pwiz.1.1.mzML"
MZML_GZ = SOURCE / "FORMAT/tests/data/tiny.pwiz.1.1.mzML.gz"
ANNOTATED = SOURCE / "FORMAT/tests/data/annotated.mzML"
MGF = HERE / "data/two.mgf"
DTA = SOURCE / "data/Tutorial_Spectrum1D.dta"


@pytest.fixture
def mgf_gz(tmp_path):
    path = tmp_path / "two.mgf.gz"
    with open(MGF, "rb") as plain, gzip.open(path, "wb") as packed:
        shutil.copyfileobj(plain, packed)
    return path


def run_program(variable, *args):
    """Standard output of the program CTest names in `variable`."""
    program = os.environ.get(variable)
    if not program:
        pytest.skip(f"{variable} is not set (run through CTest)")
    return subprocess.run([program, *map(str, args)], check=True, capture_output=True,
                          text=True).stdout
