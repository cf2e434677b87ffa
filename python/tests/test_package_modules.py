"""The package's further modules: stubs that name every public name, help texts."""

import ast
import importlib
import pathlib

import pytest


@pytest.mark.parametrize("name", ["calyx.plot", "calyx.dask"])
def test_stubs_and_help(name):
    module = importlib.import_module(name)
    stub = pathlib.Path(module.__file__).with_suffix(".pyi")
    names = set()
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and not node.target.id.startswith("_"):
            names.add(node.target.id)
    assert names == set(module.__all__)
    assert module.__doc__
    for public in module.__all__:
        value = getattr(module, public)
        assert not callable(value) or value.__doc__, public
