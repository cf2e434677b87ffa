"""The package itself: stubs that name every public name, help texts."""

import ast
import pathlib

import calyx


def test_stubs_type_every_public_name():
    stub = pathlib.Path(calyx.__file__).with_name("__init__.pyi")
    names = set()
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    assert names == set(calyx.__all__) | {"open"}  # open stays out of import *
    assert all(hasattr(calyx, name) for name in calyx.__all__)


def test_help_texts():
    assert "numpy views" in calyx.Spectrum.__doc__
    assert "calyx-info --spectra" in calyx.Run.spectra_table.__doc__
    assert "mzML (.mzML, .mzML.gz)" in calyx.open.__doc__
    assert calyx.Peptidoform.fragments.__doc__ and calyx.annotate.__doc__
