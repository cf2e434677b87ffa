#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/FragmentIon.h>
#include <calyx/MassTolerance.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <limits>
#include <span>
#include <vector>

namespace Calyx {

/// One explanation of a peak: the theoretical ion and how far the peak lies
/// from it.
struct CALYX_EXPORT IonMatch
{
  /// Index of the explained peak in its spectrum.
  Size peak = 0;
  /// The ion; `ion.mz` is its theoretical m/z in Th (NaN when it was read
  /// from a file that gave no mass error).
  FragmentIon ion;
  /// Observed − theoretical m/z in the annotation's unit (ppm or Th); NaN
  /// when not known.
  double error = std::numeric_limits<double>::quiet_NaN();
};

/// Which ions explain which peaks of one spectrum: a sparse list of matches,
/// ordered by peak index, nothing for a peak that no ion explains. A peak
/// may carry several matches (e.g. y8 and b8-H2O^2 at the same m/z); their
/// order is kept. Explanations read from a file in a form this class does
/// not model (an immonium ion "IY", an internal fragment "m3:5", several
/// losses) are kept as their mzPAF text, by peak.
///
/// An annotation refers to the peaks of the spectrum it was made for by
/// index and records how many peaks that spectrum had. It is valid for a
/// spectrum of that many peaks in the same order: `MSSpectrum` keeps one
/// beside its peaks (`getPeakAnnotation()`), copies it with them and
/// renumbers it when `sortByPosition()` reorders them; after any other
/// change of the peaks the caller annotates again. Whoever uses an
/// annotation with a spectrum checks `getPeakCount()` against the spectrum's
/// size (the mzML writer refuses a spectrum where they differ).
///
/// ```cpp
/// const PeakAnnotation annotation = annotateSpectrum(spectrum, ions, MassTolerance::ppm(20));
/// for (const IonMatch& match : annotation.getMatches())
///   std::cout << match.peak << ' ' << match.ion.getAnnotation() << '\n';
/// annotation.toMzPAF(12); // "b5^2/1.3ppm,y3-H2O/-2.0ppm"
/// ```
class CALYX_EXPORT PeakAnnotation
{
public:
  /// An explanation kept as the text it was read as.
  struct Text
  {
    Size peak = 0;
    String text;
    bool operator==(const Text&) const = default;
  };

  /// How many matches an ion series has at one charge.
  struct SeriesCount
  {
    IonSeries series = IonSeries::B;
    int charge = 1;
    Size matches = 0;
    bool operator==(const SeriesCount&) const = default;
  };

  /// Which cleavages between the residues of a peptidoform the matches
  /// cover: cleavage k lies between residue k + 1 and k + 2 (counting from
  /// 1), so there are length − 1. `n_terminal[k]` is set by a b ion of
  /// length k + 1, `c_terminal[k]` by a y ion of length (length − k − 1),
  /// at any charge, loss or isotope.
  struct CALYX_EXPORT Coverage
  {
    std::vector<bool> n_terminal;
    std::vector<bool> c_terminal;
    /// Cleavages covered from either side.
    Size covered() const;
    /// The longest run of consecutive cleavages covered from either side.
    Size longestRun() const;
  };

  /// No peaks, no matches, errors in ppm.
  PeakAnnotation() = default;
  /// No matches yet for a spectrum of `peak_count` peaks, errors in `unit`.
  PeakAnnotation(Size peak_count, MassTolerance::Unit unit);

  /// Number of peaks of the spectrum the annotation was made for.
  Size getPeakCount() const { return peak_count_; }
  /// Unit of every match's error.
  MassTolerance::Unit getErrorUnit() const { return unit_; }
  /// Every match, by peak index.
  const std::vector<IonMatch>& getMatches() const { return matches_; }
  /// The explanations kept as text, by peak index.
  const std::vector<Text>& getTexts() const { return texts_; }
  /// The matches of one peak (empty for an unexplained peak or an index
  /// past the end).
  std::span<const IonMatch> getMatchesOf(Size peak) const;
  /// Number of peaks with at least one match or text.
  Size countExplainedPeaks() const;

  /// Appends a match. Throws `Exception::InvalidValue` for a peak index at
  /// or past `getPeakCount()` or below the last match's.
  void addMatch(const IonMatch& match);
  /// Replaces every match (as `addMatch` one by one, reusing the storage of
  /// `matches`): same checks, nothing changed when they fail.
  void setMatches(std::vector<IonMatch> matches);
  /// Takes the storage of the matches, leaving none: for a caller that
  /// fills it again and hands it back with `setMatches`.
  std::vector<IonMatch> releaseMatches();
  /// Appends an explanation kept as text: same checks as `addMatch`
  /// against the other texts.
  void addText(Size peak, String text);

  /// The explanations of `peak` in mzPAF notation, comma-separated: the
  /// matches in order, each with its error ("b5^2/1.3ppm": ppm to 0.1, Th
  /// to 0.0001 and without a unit: "y1/-0.0128"; none when not known), then
  /// the texts. "" for a peak without one.
  String toMzPAF(Size peak) const;

  /// One match in mzPAF notation with its error in `unit`, as `toMzPAF`
  /// writes each ("b5^2/1.3ppm").
  static String toMzPAF(const IonMatch& match, MassTolerance::Unit unit);

  /// Reads per-peak mzPAF texts (as `toMzPAF` writes them, and the common
  /// forms of mzPAF 1.0: series a, b, c, x, y, z with their ordinal, the
  /// precursor p, a loss of H2O, NH3 or H3PO4, an isotope "+i", "+2i", "-i",
  /// the adduct [M+H], a charge "^2" or "^+2", an analyte reference "1@",
  /// a mass error in ppm or Th) into an annotation of a spectrum whose
  /// peaks lie at `peak_mzs` (Th), with errors in `unit` (converted from
  /// the text's unit). `texts` may be shorter than the peaks. Each
  /// explanation of another form is kept as text, never refused. A
  /// precursor read back has length 0 (the text does not say it).
  /// `first_errors`, when given, holds per peak the first explanation's
  /// error in `unit` at more digits than the text (as the mzML "mass
  /// error" array does); it is taken where it rounds to the text's value.
  static PeakAnnotation fromMzPAF(std::span<const String> texts, std::span<const double> peak_mzs,
                                  MassTolerance::Unit unit,
                                  std::span<const float> first_errors = {});

  /// Matches per ion series and charge, ordered by series letter
  /// ("abcpxyz" order as `IonSeries` values sort) then charge.
  std::vector<SeriesCount> countBySeriesAndCharge() const;
  /// The cleavages of a peptidoform of `length` residues covered by the
  /// b and y matches (those of a length outside 1 to length − 1 count
  /// for none).
  Coverage getCoverage(Size length) const;

  /// Renumbers the matches and texts after the peaks were reordered: the
  /// peak now at position i was at `order[i]`. `order` must be a
  /// permutation of 0 to `getPeakCount()` − 1 (`Exception::InvalidValue`
  /// otherwise, nothing changed). Within a peak the order is kept.
  void reorderPeaks(std::span<const Size> order);

  /// Same peak count, unit, matches and texts; NaN equals NaN.
  bool operator==(const PeakAnnotation& other) const;

private:
  Size peak_count_ = 0;
  MassTolerance::Unit unit_ = MassTolerance::PPM;
  std::vector<IonMatch> matches_;
  std::vector<Text> texts_;
};

} // namespace Calyx
