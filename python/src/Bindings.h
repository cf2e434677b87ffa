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
template <typename T>
py::array readOnlyView(const T* data, std::size_t count, std::size_t stride, py::handle owner)
{
  py::array view(py::dtype::of<T>(), {count}, {stride}, data, owner);
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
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
