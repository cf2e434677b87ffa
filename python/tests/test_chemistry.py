"""Peptidoforms against calyx-fragments, and the element, residue and Unimod records."""

import io

import numpy as np
import pandas as pd
import pytest

import calyx
from conftest import run_program


@pytest.mark.parametrize("text, charge", [
    ("PEPTIDE", 1), ("PEM[Oxidation]TIDE/2", 2), ("PEM[Oxidation]TIDE/2", 3),
    ("[Acetyl]-PEPT[Phospho]IDE", 2), ("<[Carbamidomethyl]@C>ACDK", 1),
])
def test_precursor_mz_equals_calyx_fragments(text, charge):
    expected = float(run_program("CALYX_FRAGMENTS", "--precursor", "--charge", charge, text))
    assert calyx.Peptidoform(text).mz(charge) == expected


def test_peptidoform_properties():
    p = calyx.Peptidoform("PEM[Oxidation]TIDE/2")
    assert (str(p), p.proforma, repr(p)) == ("PEM[Oxidation]TIDE/2", "PEM[Oxidation]TIDE/2",
                                            "Peptidoform('PEM[Oxidation]TIDE/2')")
    assert (p.sequence, p.charge, len(p), p.formula) == ("PEMTIDE", 2, 7, "C34H55N7O16S")
    assert p.monoisotopic_mass == pytest.approx(849.34259945, abs=1e-7)
    assert p.mz() == p.mz(2)
    assert p.average_mass > p.monoisotopic_mass
    assert calyx.Peptidoform("PEPTIDE").charge is None
    with pytest.raises(ValueError, match="mz needs a charge: the peptidoform gives none"):
        calyx.Peptidoform("PEPTIDE").mz()


@pytest.mark.parametrize("ions, max_charge, losses", [("by", 2, False), ("abcxyz", 3, True)])
def test_fragments_equal_calyx_fragments(ions, max_charge, losses):
    text = "PEM[Oxidation]T[Phospho]IDEK/3"
    args = ["--ions", ions, "--charge", max_charge] + (["--losses"] if losses else [])
    expected = pd.read_csv(io.StringIO(run_program("CALYX_FRAGMENTS", *args, text)), sep="\t",
                           keep_default_na=False, float_precision="round_trip")
    table = calyx.Peptidoform(text).fragments(ions=ions, max_charge=max_charge, losses=losses)
    assert list(table.columns) == list(expected.columns) == list(calyx.FRAGMENT_COLUMNS)
    pd.testing.assert_frame_equal(table, expected, check_exact=True)


@pytest.mark.parametrize("ions, message", [
    ("", "ions needs at least one letter among abcxyz"),
    ("bq", "ions: unknown ion series 'q' (expected letters among abcxyz)"),
])
def test_fragments_refuse_bad_series(ions, message):
    with pytest.raises(ValueError) as error:
        calyx.Peptidoform("PEPTIDE").fragments(ions=ions)
    assert str(error.value) == message


def test_records():
    carbon = calyx.element("C")
    assert (carbon.name, carbon.symbol, carbon.atomic_number) == ("Carbon", "C", 6)
    assert carbon.monoisotopic_mass == 12.0
    assert calyx.element(6).name == calyx.element("Carbon").name == "Carbon"
    assert [i[0] for i in carbon.isotopes if i[2] > 0] == [12, 13]  # natural ones
    lysine = calyx.residue("K")
    assert (lysine.name, lysine.three_letter_code, lysine.formula) == ("Lysine", "Lys",
                                                                       "C6H12N2O")
    assert lysine.monoisotopic_mass == pytest.approx(128.09496, abs=1e-5)
    oxidation = calyx.modification("Oxidation")
    assert calyx.modification("UNIMOD:35").title == oxidation.title == "Oxidation"
    assert (oxidation.accession, oxidation.record_id) == ("UNIMOD:35", 35)
    assert oxidation.monoisotopic_delta == pytest.approx(15.994915, abs=1e-6)
    assert repr(oxidation) == "<calyx.Modification UNIMOD:35 Oxidation>"
