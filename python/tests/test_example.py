"""The example script of examples/ runs and saves its figure."""

import os
import pathlib
import subprocess
import sys

import pytest

import calyx
from conftest import MGF, SOURCE

SCRIPT = SOURCE / "examples" / "annotate_spectrum.py"
PNG = b"\x89PNG\r\n\x1a\n"


def run(*args, cwd):
    """The script run in `cwd`, importing the calyx package this test imports."""
    package = str(pathlib.Path(calyx.__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package, *filter(None, [os.environ.get("PYTHONPATH")])]))
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def test_annotate_spectrum_default_figure(tmp_path):
    done = run(cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("annotated_spectrum.png: LVNELTEFAK/2, 20 matches")
    figure = (tmp_path / "annotated_spectrum.png").read_bytes()
    assert figure.startswith(PNG) and len(figure) > 10000


def test_annotate_spectrum_given_run_and_path(tmp_path):
    figure = tmp_path / "out" / "figure.png"
    figure.parent.mkdir()
    done = run(figure, MGF, "PEPTIDE/2", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert figure.read_bytes().startswith(PNG)


@pytest.mark.parametrize("args, message", [
    (["f.png", "missing.mzML"], "missing.mzML"),
    (["f.png", None, "PEPTIDEX["], "PEPTIDEX["),
])
def test_annotate_spectrum_bad_input(tmp_path, args, message):
    args = [str(SOURCE / "data" / "Tutorial_Spectrum1D.dta") if a is None else a for a in args]
    done = run(*args, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith("annotate_spectrum: ") and message in done.stderr
    assert "Traceback" not in done.stderr
    assert not (tmp_path / "f.png").exists()
