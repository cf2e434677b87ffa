// What the parts of the calyx module share: the objects that Python holds,
// and one function per part that adds its names to the module.
#pragma once

#include <calyx/AASequence.h>
#include <calyx/DataValue.h>
#include <calyx/MSSpectrum.h>
#include <calyx/MetaInfoInterface.h>
#include <calyx/Peak1D.h>
#include <calyx/PeakAnnotation.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Calyx::Python {

namespace py = pybind11;

/// A spectrum as Python holds it: the spectrum and its position in the run
/// it was read from (none for one made in Python).
struct Spectrum
{
  MSSpectrum<Peak1D> spectrum;
  std::optional<std::size_t> index;
};

/// A peptidoform with the charge written after it (0 when none).
struct Peptidoform
{
  AASequence sequence;
  int charge = 0;
};

/// The matches of one spectrum with the peaks they explain, as `annotate`
/// made them or as read with the spectrum.
struct Annotation
{
  PeakAnnotation annotation;
  /// m/z and intensity of every peak of the spectrum annotated.
  std::vector<double> mz;
  std::vector<float> intensity;
  /// The share of the intensity explained, computed when made.
  double explained_intensity = 0.0;
  /// The peptidoform's length, for the coverage; none when not known.
  std::optional<std::size_t> peptide_length;
  std::string peptidoform;
};

/// The Python value of a meta value: None, int, float, str or a list.
py::object toPython(const DataValue& value);
/// Every meta value of `meta` as a dict.
py::dict metaDict(const MetaInfoInterface& meta);
/// A read-only one-dimensional numpy view of `count` values of type T from
/// `data` `stride` bytes apart, kept alive by `owner`.
///
/// Made with numpy's C API, read-only from the start: pybind11's array
/// constructor allocates the shape and strides, checks whether the base is
/// an array and makes the view writeable first. With the getters of
/// `Spectrum.mz` and `.intensity` in Spectra.cpp, a view of a spectrum of
/// the file bench/peers/python_iterate.py writes went from 0.6 to 0.23 us
/// of CPU time (bench/README.md).
template <typename T>
py::array readOnlyView(const T* data, std::size_t count, std::size_t stride, py::handle owner)
{
  auto& api = py::detail::npy_api::get();
  Py_intptr_t shape = static_cast<Py_intptr_t>(count);
  Py_intptr_t strides = static_cast<Py_intptr_t>(stride);
  // PyArray_NewFromDescr takes the reference to the dtype; flags 0: read-only.
  auto view = py::reinterpret_steal<py::array>(
      api.PyArray_NewFromDescr_(api.PyArray_Type_, py::dtype::of<T>().release().ptr(), 1, &shape,
                                &strides, const_cast<T*>(data), 0, nullptr));
  if (!view) throw py::error_already_set();
  // PyArray_SetBaseObject takes the reference to the owner, even on failure.
  if (api.PyArray_SetBaseObject_(view.ptr(), owner.inc_ref().ptr()) != 0)
    throw py::error_already_set();
  return view;
}

/// The annotation kept with a spectrum, with the spectrum's peaks.
Annotation annotationOf(const MSSpectrum<Peak1D>& spectrum, const PeakAnnotation& annotation);

void addErrors(py::module_& module);
void addSpectra(py::module_& module);
void addRuns(py::module_& module);
void addChemistry(py::module_& module);
void addAnnotation(py::module_& module);

} // namespace Calyx::Python
