#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/MassTolerance.h>
#include <calyx/MzMLReader.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/Types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Calyx {

/// Finds the spectrum of a run that a search result refers to.
///
/// The run's spectra are registered once (`add`, or `addRun` for an mzML
/// file), each by its 0-based position, native ID and title; hash maps of
/// the native IDs, scan numbers and titles are built as they come, so that
/// `find` costs a few look-ups whatever the size of the run.
///
/// `find` tries, in this order, and takes the first that names exactly one
/// spectrum:
/// 1. the native ID equal to the reference (`spectrum_ref`, with an mzTab
///    `ms_run[n]:` prefix removed, and of a list `a|b` the first);
/// 2. `index=N` (`psm.spectrum_index`, or `index=N` in the reference): the
///    spectrum at position N, when the run has one there;
/// 3. the scan number (`psm.scan_number`, or `scan=N` in the reference)
///    against the spectra's scan numbers: `scan=N` in a native ID (mzML,
///    and Sage's `scannr`, which is one), the first number of a title of the
///    form `name.first.last.charge`, and the native ID a title carries as
///    `NativeID:"..."` (as converters write MGF titles);
/// 4. the title equal to the reference (as is, or without the prefix).
///
/// A key that several spectra share (two spectra with scan 5, say, in a
/// run merged from two files) names none of them: that step is passed
/// over, and when no later step names exactly one spectrum the reference
/// is unresolved. An unresolved reference is better than a wrong spectrum.
///
/// ```cpp
/// MzMLReader run;
/// run.open("run.mzML");
/// SpectrumLocator locator;
/// locator.addRun(run);
/// if (auto index = locator.find(psm)) run.spectrum(*index, spectrum);
/// ```
class CALYX_EXPORT SpectrumLocator
{
public:
  /// Registers the run's spectrum at 0-based `index`: its native ID (mzML
  /// `id`; for MGF the native ID the reader gives, if any) and its title
  /// (MGF `TITLE`, i.e. `MSSpectrum::getName()`; empty for mzML). Empty
  /// texts are not registered.
  void add(Size index, std::string_view native_id, std::string_view title = {});

  /// Registers `spectrum` (an `MSSpectrum`, with or without its peaks) as
  /// the run's spectrum at `index`, by its native ID and name.
  template <typename SpectrumT>
  void addSpectrum(Size index, const SpectrumT& spectrum)
  {
    add(index, spectrum.getNativeID(), spectrum.getName());
  }

  /// Registers every spectrum of an mzML run from the native IDs of its
  /// index (`MzMLReader::spectrumNativeID`, which reads or builds the index
  /// but decodes no spectrum). Throws what the reader throws.
  void addRun(MzMLReader& run);

  /// Number of spectra registered (the highest index + 1).
  Size size() const;

  /// The index in the run of the PSM's spectrum, or std::nullopt when it
  /// cannot be resolved (see the class for the order of the rules).
  std::optional<Size> find(const PeptideSpectrumMatch& psm) const;

  /// The reference as `find` compares it with native IDs and titles: the
  /// first of a list `a|b`, without an mzTab `ms_run[n]:` prefix.
  static std::string_view bareReference(std::string_view spectrum_ref);

  /// The number after `key` (`"scan="`, `"index="`) in a native ID or
  /// reference, where the key starts the text or follows a space or a
  /// colon; none when absent or not followed by digits.
  static std::optional<unsigned long> numberAfter(std::string_view text, std::string_view key);

  /// The first scan number of a title `name.first.last.charge`
  /// (`run.01234.01234.2` gives 1234; anything after a blank is ignored,
  /// as in `run.5.5.2 File:"run.raw"`); none for any other title.
  static std::optional<unsigned long> titleScanNumber(std::string_view title);

private:
  /// Marks a key that several spectra share.
  static constexpr Size ambiguous = static_cast<Size>(-1);
  template <typename Key>
  using Keys = std::unordered_map<Key, Size>;
  template <typename Key>
  static void insert(Keys<Key>& keys, const Key& key, Size index);
  template <typename Key>
  static std::optional<Size> lookUp(const Keys<Key>& keys, const Key& key);

  Keys<std::string> by_native_id_;
  Keys<unsigned long> by_scan_;
  Keys<std::string> by_title_;
  std::vector<bool> registered_;
};

/// Whether the run's precursor m/z (`precursor_mz`, Th) agrees with the
/// PSM's experimental m/z: the two lie within `tolerance` of each other
/// (of the PSM's m/z for ppm), or differ by k isotope spacings
/// (1.0033548 u, the 13C−12C difference, divided by the PSM's charge) for
/// some k with |k| up to `max_isotope_error`, since a search engine may take
/// the 13C peak for the monoisotopic one, or correct the instrument's
/// choice. Without a charge only k = 0 is tried. NaN (or 0, an m/z not
/// known) on either side agrees: there is nothing to check. The defaults,
/// 20 ppm and 3 isotope spacings, accept the precursor of a right pairing
/// of run and results and flag one of the wrong run.
CALYX_EXPORT bool precursorAgrees(const PeptideSpectrumMatch& psm, double precursor_mz,
                                  MassTolerance tolerance = MassTolerance::ppm(20),
                                  int max_isotope_error = 3);

} // namespace Calyx
