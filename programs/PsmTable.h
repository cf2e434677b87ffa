// What calyx-psms and calyx-annotate share about search results: which
// matches they keep, the columns they print for a match, and the run whose
// spectra the matches are linked to.
#pragma once

#include <calyx/MzMLReader.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/SpectrumLocator.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Calyx::Programs {

/// The matches a program keeps: with `best_rank`, those of rank 1 or
/// without a rank (0: the format has none); with `max_q`, those with a
/// q-value of at most `max_q` (a match without a q-value is left out: it
/// cannot be shown to pass).
struct PsmFilter
{
  bool best_rank = false;
  std::optional<double> max_q;

  bool keeps(const PeptideSpectrumMatch& psm) const;
};

/// A q-value threshold from "0.01": a number from 0 to 1; throws
/// std::invalid_argument with the reason.
double parseQValue(const std::string& text);

/// The columns printed for a match, tab-separated: spectrum_ref, file_name,
/// rank, charge, peptidoform, calculated_mz, experimental_mz, q_value, decoy,
/// proteins.
std::string psmHeader();

/// A match's fields for those columns: rank and charge empty when 0 (not
/// given), peptidoform the ProForma 2.0 text without the charge, numbers in
/// shortest round-trip form and empty when absent, decoy 1, 0 or empty,
/// proteins joined by ';'. Tabs and line breaks in texts become spaces.
std::string psmFields(const PeptideSpectrumMatch& psm);

/// The spectra of a run as the matches refer to them: the `SpectrumLocator`
/// of every spectrum and its precursor m/z. An mzML run (`.mzML`,
/// `.mzML.gz`) is registered from its index, its precursors read at random
/// when asked; an MGF run (`.mgf`, `.mgf.gz`) is read once through.
class RunLinks
{
public:
  /// Opens the run. Throws std::invalid_argument for an extension other than
  /// those above (DTA files name no spectra) and the readers' exceptions for
  /// a file they cannot read.
  explicit RunLinks(const std::string& filename);
  ~RunLinks();
  RunLinks(const RunLinks&) = delete;
  RunLinks& operator=(const RunLinks&) = delete;

  const SpectrumLocator& locator() const { return locator_; }
  /// The m/z of the first precursor of the spectrum at `index` (NaN when
  /// it has none).
  double precursorMz(Size index);

private:
  SpectrumLocator locator_;
  std::unique_ptr<MzMLReader> mzml_;
  std::vector<double> precursors_; // MGF: by index
};

/// The m/z of a spectrum's first precursor, NaN when it has none.
template <typename SpectrumT>
double firstPrecursorMz(const SpectrumT& spectrum)
{
  const auto& precursors = spectrum.getPrecursors();
  return precursors.empty() ? PeptideSpectrumMatch::NOT_GIVEN : precursors.front().getMZ();
}

} // namespace Calyx::Programs
