// The compiled part of the Python package calyx; the package's __init__.py
// imports it and adds the tables (pandas) on top.
#include "Bindings.h"

PYBIND11_MODULE(_calyx, module)
{
  using namespace Calyx::Python;
  module.doc() = "Calyx's mass spectrometry library: runs, spectra, peptidoforms and "
                 "their annotation (the compiled part of the package calyx).";
  addErrors(module);
  addSpectra(module);
  addRuns(module);
  addChemistry(module);
  addAnnotation(module);
}
