"""Calyx's errors as Python exceptions: class, built-in base and message."""

import pytest

import calyx
from conftest import MZML


def bad_mzml(tmp_path):
    path = tmp_path / "bad.mzML"
    path.write_text("not xml at all\n")
    return str(path)


@pytest.mark.parametrize("call, kind, base, message", [
    (lambda t: calyx.open("missing.mzML"), calyx.FileNotFound, OSError,
     "missing.mzML: file not found"),
    (lambda t: calyx.open("missing.mgf"), calyx.FileNotFound, OSError,
     "missing.mgf: file not found"),
    (lambda t: calyx.open("missing.dta"), calyx.FileNotFound, OSError,
     "missing.dta: file not found"),
    (lambda t: calyx.open("run.txt"), ValueError, ValueError,
     "'run.txt': unknown file extension (expected .mzML, .mzML.gz, .mgf, .mgf.gz or .dta)"),
    (lambda t: calyx.Peptidoform("PEPX"), calyx.ParseError, ValueError,
     "peptidoform 'PEPX': 'X' at position 4 is not a residue"),
    (lambda t: calyx.Peptidoform("PEP/200"), ValueError, ValueError,
     "charge 200 is above the maximum 100 (peptidoform 'PEP/200')"),
    (lambda t: calyx.annotate(calyx.Spectrum([1.0], [1.0]), "PEPTIDE", tolerance="20"),
     ValueError, ValueError, "tolerance '20' needs a unit: ppm or Da"),
    (lambda t: calyx.open(str(MZML))[-5], IndexError, IndexError,
     "spectrum index -5 is out of range (4 spectra)"),
    (lambda t: calyx.write(str(t / "no/such/folder/out.mzML"), []), calyx.UnableToCreateFile,
     OSError, None),
    (lambda t: calyx.write(str(t / "out.mzML"), [1]), TypeError, TypeError,
     "calyx.write takes calyx.Spectrum objects, not int"),
    (lambda t: calyx.write(str(t / "out.dta"), []), ValueError, ValueError,
     "'{t}/out.dta': DTA is read, not written (write .mzML or .mgf)"),
    (lambda t: calyx.annotate(calyx.Spectrum([1.0], [1.0]), "PEPTIDE", max_charge=1000),
     ValueError, ValueError, "max_charge must be a whole number from 1 to 100, not 1000"),
])
def test_error_mapping(tmp_path, call, kind, base, message):
    with pytest.raises(kind) as error:
        call(tmp_path)
    assert isinstance(error.value, base)
    if message is not None:
        assert str(error.value) == message.replace("{t}", str(tmp_path))


def test_parse_error_of_a_bad_file(tmp_path):
    path = bad_mzml(tmp_path)
    with pytest.raises(calyx.ParseError) as error:
        calyx.open(path)
    assert isinstance(error.value, ValueError) and isinstance(error.value, calyx.Error)
    assert str(error.value).startswith(path + ": ")


@pytest.mark.parametrize("call, message", [
    (lambda: calyx.open(str(MZML)).by_id("x"),
     "ElementNotFound: unknown spectrum native ID in {MZML} 'x'"),
    (lambda: calyx.modification("Oxidatoin"),
     "ElementNotFound: unknown Unimod modification 'Oxidatoin'; did you mean 'Oxidation'?"),
    (lambda: calyx.element("Xx"), "ElementNotFound: unknown element 'Xx'"),
    (lambda: calyx.element(-1), "ElementNotFound: unknown element with atomic number '-1'"),
])
def test_not_found_is_a_key_error(call, message):
    with pytest.raises(calyx.ElementNotFound) as error:
        call()
    assert isinstance(error.value, KeyError)
    assert error.value.args[0] == message.format(MZML=MZML)
