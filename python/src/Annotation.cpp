// Annotation of a spectrum with the fragment ions of a peptidoform, and the
// sparse result as Python sees it: per-match columns, mzPAF texts, counts
// per series and charge, the explained intensity and the coverage.
#include "Bindings.h"

#include "PeptideInput.h"

#include <calyx/FragmentIon.h>
#include <calyx/SpectrumAnnotation.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Calyx::Python {

namespace {

// Any unit other than PPM comes out as "Da", so a third unit would need its own case here. The
// text reaches Python both in the unit column and as Annotation.unit.
const char* unitName(MassTolerance::Unit unit)
{
  return unit == MassTolerance::PPM ? "ppm" : "Da";
}

// Builds what Annotation.arrays returns, anew on each access. Row i of each list and vector
// describes match i, so a new column must get exactly one entry per turn of the loop. A peak
// matched by two ions gives two rows with the same peak index, and an unexplained peak gives none.
py::dict columns(const Annotation& a)
{
  const auto& matches = a.annotation.getMatches();
  const MassTolerance::Unit unit = a.annotation.getErrorUnit();
  std::vector<std::int64_t> peak, length, charge;
  std::vector<double> mz, theoretical, error;
  std::vector<float> intensity;
  py::list ion, series, loss, units, mzpaf;
  for (const IonMatch& m : matches) {
    peak.push_back(static_cast<std::int64_t>(m.peak));
    // The match refers to its peak by index into the copied m/z and intensity values. An index
    // past their end yields 0 here and on the next line instead of reading beyond the vector.
    mz.push_back(m.peak < a.mz.size() ? a.mz[m.peak] : 0.0);
    intensity.push_back(m.peak < a.intensity.size() ? a.intensity[m.peak] : 0.0F);
    ion.append(py::str(std::string(m.ion.getName())));
    // The series enumerator is cast straight to a character, so its numeric value has to be the
    // letter shown to Python.
    series.append(py::str(std::string(1, static_cast<char>(m.ion.series))));
    length.push_back(static_cast<std::int64_t>(m.ion.length));
    charge.push_back(m.ion.charge);
    loss.append(py::str(neutralLossFormula(m.ion.loss)));
    theoretical.push_back(m.ion.mz);
    error.push_back(m.error);
    units.append(py::str(unitName(unit)));
    mzpaf.append(py::str(std::string(PeakAnnotation::toMzPAF(m, unit))));
  }
  py::dict c;
  // The vector first becomes a Python list (pybind11/stl.h), from which numpy makes its own array.
  // The result therefore does not depend on the local vectors, and numpy picks the element type
  // from Python numbers: the float intensities arrive as float64.
  c["peak"] = py::array(py::cast(peak));
  c["mz"] = py::array(py::cast(mz));
  c["intensity"] = py::array(py::cast(intensity));
  c["ion"] = ion;
  c["series"] = series;
  c["length"] = py::array(py::cast(length));
  c["charge"] = py::array(py::cast(charge));
  c["loss"] = loss;
  c["theoretical_mz"] = py::array(py::cast(theoretical));
  c["error"] = py::array(py::cast(error));
  c["unit"] = units;
  c["mzpaf"] = mzpaf;
  return c;
}

// The comparison is exact, so "Closest" or an empty text ends in the ValueError.
PeakChoice choiceOf(const std::string& peak)
{
  if (peak == "closest") return PeakChoice::Closest;
  if (peak == "most intense") return PeakChoice::MostIntense;
  throw py::value_error("peak must be 'closest' or 'most intense', not '" + peak + "'");
}

// All arguments are checked before any work starts, so a bad one leaves the spectrum as it was.
// Then the fragments are generated and matched without the GIL, the result is completed with the
// peptidoform's length and text, and the matches are stored with the spectrum as well as returned.
Annotation annotate(Spectrum& target, const Peptidoform& peptidoform,
                    const std::string& tolerance_text, const std::string& ions,
                    std::optional<int> max_charge, bool losses, const std::string& peak)
{
  const MassTolerance tolerance = Programs::parseTolerance(tolerance_text);
  const PeakChoice choice = choiceOf(peak);
  FragmentIonOptions options;
  // The loop below has nothing to test in an empty text and would let it through, hence this
  // separate check.
  if (ions.empty()) throw py::value_error("ions needs at least one letter among abcxyz");
  for (char c : ions) {
    if (std::string("abcxyz").find(c) == std::string::npos)
      throw py::value_error("ions: unknown ion series '" + std::string(1, c) +
                            "' (expected letters among abcxyz)");
  }
  options.series = String(ions);
  // Without an explicit value, a peptidoform of charge 3 gives fragments up to 2. Charge 1 would
  // give 0, and no written charge (0) would give -1; std::max raises both to 1. The range check
  // that follows applies to this default too.
  options.max_charge = max_charge ? *max_charge : std::max(1, peptidoform.charge - 1);
  if (options.max_charge < 1 || options.max_charge > Programs::max_charge)
    throw py::value_error("max_charge must be a whole number from 1 to " +
                          std::to_string(Programs::max_charge) + ", not " +
                          std::to_string(options.max_charge));
  options.neutral_losses = losses;
  Annotation result;
  {
    // Generating and matching work on C++ objects alone, so other Python threads may run
    // meanwhile. No Python object may be created or changed inside this block.
    py::gil_scoped_release release;
    const MSSpectrum<Peak1D>& spectrum = target.spectrum;
    const std::vector<FragmentIon> fragments = generateFragmentIons(peptidoform.sequence, options);
    result.annotation = annotateSpectrum(spectrum, fragments, tolerance, choice);
    // annotationOf builds a complete new object from result.annotation before the assignment
    // replaces result. Since that replaces every field, the peptide length and the peptidoform
    // text have to be set after this line; set earlier, they would be lost.
    result = annotationOf(spectrum, result.annotation);
  }
  // This value is what makes the coverage property return a dict instead of None.
  result.peptide_length = peptidoform.sequence.size();
  result.peptidoform = peptidoform.sequence.toProForma(peptidoform.charge);
  // The spectrum is changed only here, with the GIL held again. Just the PeakAnnotation is stored:
  // the length and the ProForma text stay in the returned object, so an Annotation rebuilt from
  // the spectrum by annotationOf has neither.
  target.spectrum.setPeakAnnotation(result.annotation);
  return result;
}

} // namespace

// Copies the peaks' m/z and intensity in spectrum order, so that columns() can look them up by
// peak index without the spectrum. The peptide length and the peptidoform text stay unset;
// annotate fills them in afterwards.
Annotation annotationOf(const MSSpectrum<Peak1D>& spectrum, const PeakAnnotation& annotation)
{
  Annotation a;
  a.annotation = annotation;
  a.mz.reserve(spectrum.size());
  a.intensity.reserve(spectrum.size());
  for (const Peak1D& p : spectrum) {
    a.mz.push_back(p.getMZ());
    a.intensity.push_back(p.getIntensity());
  }
  // The matches refer to peaks by index, so the fraction makes sense only if the annotation was
  // made for as many peaks as the spectrum has now. Otherwise the share keeps its default of 0.
  if (annotation.getPeakCount() == spectrum.size())
    a.explained_intensity = explainedIntensityFraction(spectrum, annotation);
  return a;
}

void addAnnotation(py::module_& module)
{
  py::class_<Annotation>(module, "Annotation",
                         R"(Which fragment ions explain which peaks of a spectrum.

Sparse: one row per match (a peak may have several, an unexplained peak
none). to_frame() gives the matches as a pandas DataFrame, arrays the same
columns as numpy arrays and lists.)")
      .def_property_readonly(
          "peak_count", [](const Annotation& a) { return a.annotation.getPeakCount(); },
          "Number of peaks of the spectrum annotated.")
      .def_property_readonly(
          "unit", [](const Annotation& a) { return unitName(a.annotation.getErrorUnit()); },
          "Unit of the errors: 'ppm' or 'Da'.")
      .def_property_readonly(
          "peptidoform",
          [](const Annotation& a) -> py::object {
            // annotationOf leaves this text empty, and an empty text is shown to Python as None.
            if (a.peptidoform.empty()) return py::none();
            return py::str(a.peptidoform);
          },
          "The peptidoform annotated (ProForma), or None when read from a file.")
      .def_property_readonly("arrays", &columns,
                             "The matches' columns: peak, mz (observed), intensity, ion, series, "
                             "length, charge, loss, theoretical_mz, error, unit, mzpaf.")
      .def("__len__", [](const Annotation& a) { return a.annotation.getMatches().size(); })
      .def(
          "mzpaf",
          [](const Annotation& a, std::size_t peak) {
            return std::string(a.annotation.toMzPAF(peak));
          },
          py::arg("peak"), "The explanations of one peak in mzPAF, comma-separated ('' for none).")
      .def_property_readonly(
          "texts",
          [](const Annotation& a) {
            py::list texts;
            for (const auto& t : a.annotation.getTexts())
              texts.append(py::make_tuple(t.peak, std::string(t.text)));
            return texts;
          },
          "Explanations read from a file in a form not modelled, as (peak, mzPAF text).")
      .def("_counts",
           [](const Annotation& a) {
             // Rows of (series letter, charge, number of matches), for example ("b", 1, 5) for
             // five matches of singly charged b ions.
             py::list rows;
             for (const auto& c : a.annotation.countBySeriesAndCharge())
               rows.append(py::make_tuple(std::string(1, static_cast<char>(c.series)), c.charge,
                                          c.matches));
             return rows;
           })
      .def_property_readonly(
          "explained_intensity", [](const Annotation& a) { return a.explained_intensity; },
          "Share of the spectrum's intensity in the explained peaks (0 to 1).")
      .def_property_readonly(
          "coverage",
          [](const Annotation& a) -> py::object {
            // How many cleavages there are follows from the number of residues: a peptide of 7
            // residues has 6 bonds. Without the length there is nothing to measure the matches
            // against, so the answer is None and not an empty dict.
            if (!a.peptide_length) return py::none();
            const auto coverage = a.annotation.getCoverage(*a.peptide_length);
            py::dict d;
            d["n_terminal"] = py::cast(coverage.n_terminal);
            d["c_terminal"] = py::cast(coverage.c_terminal);
            d["covered"] = coverage.covered();
            d["longest_run"] = coverage.longestRun();
            return d;
          },
          "The cleavages covered: dict of n_terminal and c_terminal (a bool per cleavage), "
          "covered and longest_run; None when the peptidoform is not known.")
      .def("__repr__", [](const Annotation& a) {
        // The two numbers can differ because one peak may have several matches: a single peak
        // matched by two ions shows matches=2 and explained_peaks=1.
        return "<calyx.Annotation matches=" + std::to_string(a.annotation.getMatches().size()) +
               " explained_peaks=" + std::to_string(a.annotation.countExplainedPeaks()) + " of " +
               std::to_string(a.annotation.getPeakCount()) + ">";
      });

  module.def("annotate", &annotate, py::arg("spectrum"), py::arg("peptidoform"), py::kw_only(),
             py::arg("tolerance") = "20 ppm", py::arg("ions") = "by",
             py::arg("max_charge") = py::none(), py::arg("losses") = false,
             py::arg("peak") = "closest",
             R"(Annotates the spectrum's peaks with the peptidoform's fragment ions.

tolerance: "20 ppm", "20ppm", "0.02 Da" (unit in any case). ions: series
letters among abcxyz. max_charge: default the peptidoform's charge - 1, at
least 1. peak: "closest" or "most intense" peak within the tolerance.
Returns a calyx.Annotation, also kept with the spectrum (spectrum.annotation),
which calyx.write writes as mzPAF arrays.)");
}

} // namespace Calyx::Python
