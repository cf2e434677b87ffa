#pragma once

#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/MassTolerance.h>
#include <calyx/PeakAnnotation.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace Calyx {

/// Name of the string data array that holds a spectrum's peak annotation in
/// mzML files: one mzPAF text per peak (`PeakAnnotation::toMzPAF`).
inline constexpr const char* ANNOTATION_ARRAY_NAME = "mzPAF annotation";
/// Name of the float data array beside it with each peak's first error:
/// "mass error (ppm)" or "mass error (Da)".
inline String massErrorArrayName(MassTolerance::Unit unit)
{
  return unit == MassTolerance::PPM ? "mass error (ppm)" : "mass error (Da)";
}

namespace Internal {

/// An ion's m/z and its index among the ions given.
struct IonKey
{
  double mz;
  Size ion;
};

/// The ions of finite m/z in [low, high] (bounds may be infinite), in ascending
/// order of m/z (equal m/z in the order given), into `order`; ions outside
/// (or of non-finite m/z) are left out. One bucket per ion on average over
/// [low, high], then an insertion pass that only meets ions of the same
/// bucket: linear for fragment ions, which spread over the range. Ions
/// crowded into few buckets (more than 16 in one) are sorted instead.
/// `bucket` and `starts` are scratch space, reused from call to call.
/// Against `std::stable_sort` of every ion, the buckets save about a sixth
/// of the floor's time in bench_fragments (BM_Annotate, same run: 0.83
/// against 1.02 times the floor at 100 peaks, 1.09 against 1.28 at 1,000).
inline void orderIonsByMZ(const std::vector<FragmentIon>& ions, double low, double high,
                          std::vector<IonKey>& order, std::vector<std::uint32_t>& bucket,
                          std::vector<std::uint32_t>& starts)
{
  order.clear();
  const Size count = ions.size();
  if (count == 0 || !(low <= high)) return;
  double scale = high > low ? static_cast<double>(count) / (high - low) : 0.0;
  if (!std::isfinite(scale)) scale = 0.0; // a range too narrow or too wide: one bucket
  // Bucket of each ion, `count` for one left out.
  bucket.resize(count);
  starts.assign(count + 2, 0);
  bool crowded = false;
  for (Size i = 0; i < count; ++i) {
    const double mz = ions[i].mz;
    Size b = count;
    if (mz >= low && mz <= high && std::isfinite(mz)) {
      b = scale == 0.0 ? 0 : std::min(static_cast<Size>((mz - low) * scale), count - 1);
    }
    bucket[i] = static_cast<std::uint32_t>(b);
    crowded |= ++starts[b + 1] > 16 && b != count;
  }
  const Size kept = count - starts[count + 1];
  order.resize(kept);
  if (crowded) {
    Size next = 0;
    for (Size i = 0; i < count; ++i) {
      if (bucket[i] != count) order[next++] = {ions[i].mz, i};
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const IonKey& a, const IonKey& b) { return a.mz < b.mz; });
    return;
  }
  for (Size b = 1; b <= count; ++b) starts[b] += starts[b - 1];
  for (Size i = 0; i < count; ++i) {
    if (bucket[i] != count) order[starts[bucket[i]]++] = {ions[i].mz, i};
  }
  // Buckets are in order; within one, ions keep the order given.
  for (Size i = 1; i < kept; ++i) {
    const IonKey key = order[i];
    Size j = i;
    for (; j > 0 && key.mz < order[j - 1].mz; --j) order[j] = order[j - 1];
    order[j] = key;
  }
}

/// The matching of `annotateSpectrum` over peaks in ascending m/z order,
/// given by `mzAt(k)`, `intensityAt(k)` and `peakAt(k)` (the spectrum's
/// index of the k-th), k below `count`.
template <typename MZAt, typename IntensityAt, typename PeakAt>
void matchSortedPeaks(Size count, MZAt mzAt, IntensityAt intensityAt, PeakAt peakAt,
                      const std::vector<FragmentIon>& ions, MassTolerance tolerance,
                      bool most_intense, std::vector<IonMatch>& matches)
{
  if (count == 0) return;
  // Only ions whose window can reach a peak take part: those within the
  // widest window of the peaks' m/z range (a hair wider for rounding).
  const double t = tolerance.getValue();
  const bool ppm = tolerance.getUnit() == MassTolerance::PPM;
  double low = ppm ? mzAt(0) / (1.0 + t * 1e-6) : mzAt(0) - t;
  double high = ppm ? mzAt(count - 1) / (1.0 - t * 1e-6) : mzAt(count - 1) + t;
  low -= 1e-9 * std::fabs(low);
  high += 1e-9 * std::fabs(high);
  // Scratch space kept from call to call: an annotation allocates only for
  // its matches.
  thread_local std::vector<IonKey> order;
  thread_local std::vector<std::uint32_t> bucket;
  thread_local std::vector<std::uint32_t> starts;
  orderIonsByMZ(ions, low, high, order, bucket, starts);

  Size first = 0; // first peak not below the current ion's window
  for (const auto& [mz, index] : order) {
    const double half = tolerance.window(mz);
    // The window's lower edge mz·(1 − ppm) or mz − Da never decreases:
    // gallop from the last ion's first peak, then halve the last step.
    const double lower = mz - half;
    if (first < count && mzAt(first) < lower) {
      Size below = first; // mzAt(below) < lower
      Size step = 1;
      Size above = first + 1;
      while (above < count && mzAt(above) < lower) {
        below = above;
        step *= 2;
        above = below + step;
      }
      above = std::min(above, count);
      while (above - below > 1) { // mzAt(below) < lower <= mzAt(above), or above == count
        const Size middle = below + (above - below) / 2;
        (mzAt(middle) < lower ? below : above) = middle;
      }
      first = above;
    }
    Size best = count;
    double best_distance = std::numeric_limits<double>::infinity();
    float best_intensity = -std::numeric_limits<float>::infinity();
    for (Size k = first; k < count && mzAt(k) <= mz + half; ++k) {
      const double distance = std::fabs(mzAt(k) - mz);
      if (most_intense) {
        const float intensity = intensityAt(k);
        if (best == count || intensity > best_intensity ||
            (intensity == best_intensity && distance < best_distance)) {
          best = k;
          best_intensity = intensity;
          best_distance = distance;
        }
      } else if (distance < best_distance) {
        best = k;
        best_distance = distance;
      }
    }
    if (best != count)
      matches.push_back({peakAt(best), ions[index], tolerance.error(mzAt(best), mz)});
  }
}

} // namespace Internal

/// Which peak within the tolerance an ion explains.
enum class PeakChoice {
  /// The peak closest to the ion's m/z (the lower one on a tie).
  Closest,
  /// The most intense peak (the closest of equally intense ones): the rule
  /// of peptide-spectrum matching that favours signal over noise.
  MostIntense
};

/// What `annotateSpectrum` may assume of the order of the peaks.
enum class PeakOrder {
  /// Nothing: the order is checked (one pass over the peaks), and peaks out
  /// of order, or with a NaN m/z, are searched through a sorted index.
  Any,
  /// The caller vouches that the m/z values ascend and none is NaN (as
  /// `sortByPosition()` leaves a spectrum of finite m/z), and the pass is
  /// saved: at 10,000 peaks it costs about as much as the rest of the
  /// annotation (bench_fragments, BM_Annotate/10000). Not checked: peaks
  /// out of order then give matches that still lie within the tolerance,
  /// but may miss peaks or not be the closest.
  Sorted
};

/// Annotates the peaks of `spectrum` (an `MSSpectrum`) with the theoretical
/// `ions` (e.g. from `generateFragmentIons`) into `annotation`, reusing its
/// storage; the spectrum is not changed.
///
/// Each ion of finite m/z explains one peak within `tolerance` of it, if
/// any, chosen by `choice`; a peak may carry several explanations. The
/// matches go by peak index and, within a peak, ions without a neutral loss
/// first, then by charge and closeness; each holds the ion (with its
/// theoretical m/z) and the error, observed − theoretical m/z in the
/// tolerance's unit (ppm or Th). Nothing is kept for an unexplained peak.
///
/// Peaks in ascending m/z order are searched in place (a galloping search
/// from one ion to the next), so that the time grows with the ions rather
/// than the peaks; others (unsorted, or with a NaN m/z) through a sorted
/// index of the peaks of numeric m/z. The result always refers to the
/// spectrum's own peak indices. `order` says whether the order is to be
/// checked first.
template <typename SpectrumT>
void annotateSpectrum(const SpectrumT& spectrum, const std::vector<FragmentIon>& ions,
                      MassTolerance tolerance, PeakAnnotation& annotation,
                      PeakChoice choice = PeakChoice::Closest, PeakOrder order = PeakOrder::Any)
{
  std::vector<IonMatch> matches = annotation.releaseMatches();
  matches.clear();
  annotation = PeakAnnotation(spectrum.size(), tolerance.getUnit());
  const Size count = spectrum.size();
  const bool most_intense = choice == PeakChoice::MostIntense;
  // In order, and every m/z a number (NaN fails the comparison).
  bool sorted = true;
  if (order == PeakOrder::Any) {
    sorted = count == 0 || !std::isnan(spectrum[0].getMZ());
    for (Size k = 1; k < count && sorted; ++k) {
      sorted = spectrum[k - 1].getMZ() <= spectrum[k].getMZ();
    }
  }
  if (sorted) {
    Internal::matchSortedPeaks(
        count, [&spectrum](Size k) { return spectrum[k].getMZ(); },
        [&spectrum](Size k) { return spectrum[k].getIntensity(); }, [](Size k) { return k; }, ions,
        tolerance, most_intense, matches);
  } else {
    std::vector<Size> index;
    index.reserve(count);
    for (Size p = 0; p < count; ++p) {
      if (!std::isnan(spectrum[p].getMZ())) index.push_back(p);
    }
    std::stable_sort(index.begin(), index.end(), [&spectrum](Size a, Size b) {
      return spectrum[a].getMZ() < spectrum[b].getMZ();
    });
    Internal::matchSortedPeaks(
        index.size(), [&](Size k) { return spectrum[index[k]].getMZ(); },
        [&](Size k) { return spectrum[index[k]].getIntensity(); }, [&](Size k) { return index[k]; },
        ions, tolerance, most_intense, matches);
  }

  // By peak; within a peak: no loss first, then charge, then closeness.
  const auto likelier = [](const IonMatch& a, const IonMatch& b) {
    if (a.peak != b.peak) return a.peak < b.peak;
    const bool a_loss = a.ion.loss != NeutralLoss::None;
    const bool b_loss = b.ion.loss != NeutralLoss::None;
    if (a_loss != b_loss) return !a_loss;
    if (a.ion.charge != b.ion.charge) return a.ion.charge < b.ion.charge;
    return std::fabs(a.error) < std::fabs(b.error);
  };
  // The closest peak never moves left as the ion's m/z grows, so matches
  // mostly come by peak already: sort only what is not.
  if (!std::is_sorted(matches.begin(), matches.end(),
                      [](const IonMatch& a, const IonMatch& b) { return a.peak < b.peak; })) {
    std::sort(matches.begin(), matches.end(), likelier);
  }
  for (auto begin = matches.begin(); begin != matches.end();) {
    auto end = begin + 1;
    while (end != matches.end() && end->peak == begin->peak) ++end;
    if (end - begin > 1) std::sort(begin, end, likelier);
    begin = end;
  }
  annotation.setMatches(std::move(matches));
}

/// As above, returning the annotation.
///
/// ```cpp
/// FragmentIonOptions options;
/// options.series = "by";
/// options.max_charge = 2;
/// auto ions = generateFragmentIons(AASequence::fromProForma("PEPT[Phospho]IDE"), options);
/// PeakAnnotation annotation = annotateSpectrum(spectrum, ions, MassTolerance::ppm(10));
/// spectrum.setPeakAnnotation(std::move(annotation)); // kept with the peaks, written to mzML
/// ```
template <typename SpectrumT>
PeakAnnotation annotateSpectrum(const SpectrumT& spectrum, const std::vector<FragmentIon>& ions,
                                MassTolerance tolerance, PeakChoice choice = PeakChoice::Closest,
                                PeakOrder order = PeakOrder::Any)
{
  PeakAnnotation annotation;
  annotateSpectrum(spectrum, ions, tolerance, annotation, choice, order);
  return annotation;
}

/// The share of the spectrum's intensity in the peaks that `annotation`
/// explains (by a match or a text), from 0 to 1: only finite, positive
/// intensities count; 0 for a spectrum without any. Throws
/// `Exception::InvalidValue` for an annotation made for another number of
/// peaks.
template <typename SpectrumT>
double explainedIntensityFraction(const SpectrumT& spectrum, const PeakAnnotation& annotation)
{
  if (annotation.getPeakCount() != spectrum.size()) {
    throw Exception::InvalidValue(
        CALYX_HERE, "a peak annotation of " + std::to_string(annotation.getPeakCount()) +
                        " peaks for a spectrum of " + std::to_string(spectrum.size()));
  }
  const auto counted = [](double intensity) { return std::isfinite(intensity) && intensity > 0; };
  double total = 0.0;
  for (const auto& peak : spectrum) {
    if (counted(peak.getIntensity())) total += peak.getIntensity();
  }
  if (total == 0.0) return 0.0;
  std::vector<bool> explained(spectrum.size(), false);
  for (const IonMatch& match : annotation.getMatches()) explained[match.peak] = true;
  for (const auto& text : annotation.getTexts()) explained[text.peak] = true;
  double sum = 0.0;
  for (Size p = 0; p < spectrum.size(); ++p) {
    if (explained[p] && counted(spectrum[p].getIntensity())) sum += spectrum[p].getIntensity();
  }
  return sum / total;
}

namespace Internal {

/// The peak annotation of `spectrum` as the two data arrays mzML files
/// carry (`ANNOTATION_ARRAY_NAME` with one mzPAF text per peak, and
/// `massErrorArrayName(unit)` with each peak's first error, NaN for a peak
/// without one). Throws `Exception::InvalidValue` for an annotation made
/// for another number of peaks.
template <typename SpectrumT>
std::pair<typename SpectrumT::StringDataArray, typename SpectrumT::FloatDataArray>
annotationDataArrays(const SpectrumT& spectrum, const PeakAnnotation& annotation)
{
  if (annotation.getPeakCount() != spectrum.size()) {
    throw Exception::InvalidValue(CALYX_HERE, "its peak annotation was made for " +
                                                  std::to_string(annotation.getPeakCount()) +
                                                  " peaks, it has " +
                                                  std::to_string(spectrum.size()));
  }
  std::pair<typename SpectrumT::StringDataArray, typename SpectrumT::FloatDataArray> arrays;
  auto& [texts, errors] = arrays;
  texts.setName(ANNOTATION_ARRAY_NAME);
  errors.setName(massErrorArrayName(annotation.getErrorUnit()));
  texts.resize(spectrum.size());
  errors.assign(spectrum.size(), std::numeric_limits<float>::quiet_NaN());
  // One text per explained peak; the error of its first match, as a float
  // (infinite beyond the float range).
  constexpr float largest = std::numeric_limits<float>::max();
  bool any = false;
  Size previous = 0;
  for (const IonMatch& match : annotation.getMatches()) {
    if (any && match.peak == previous) continue;
    any = true;
    previous = match.peak;
    texts[match.peak] = annotation.toMzPAF(match.peak);
    const double error = match.error;
    errors[match.peak] = std::fabs(error) > largest ? static_cast<float>(error > 0 ? 1 : -1) *
                                                          std::numeric_limits<float>::infinity()
                                                    : static_cast<float>(error);
  }
  for (const auto& text : annotation.getTexts()) {
    if (texts[text.peak].empty()) texts[text.peak] = annotation.toMzPAF(text.peak);
  }
  return arrays;
}

/// Turns the annotation data arrays of `spectrum` (as `annotationDataArrays`
/// makes them, or any mzPAF string array of that name) into its peak
/// annotation: the arrays are removed and `setPeakAnnotation` holds what
/// they said. A spectrum without such an array is left as it is.
template <typename SpectrumT>
void takeAnnotationDataArrays(SpectrumT& spectrum)
{
  auto& strings = spectrum.getStringDataArrays();
  const auto texts = std::find_if(strings.begin(), strings.end(), [](const auto& a) {
    return a.getName() == ANNOTATION_ARRAY_NAME;
  });
  if (texts == strings.end() || texts->size() > spectrum.size()) return;
  auto& floats = spectrum.getFloatDataArrays();
  MassTolerance::Unit unit = MassTolerance::PPM;
  auto errors = floats.end();
  for (auto a = floats.begin(); a != floats.end(); ++a) {
    for (MassTolerance::Unit u : {MassTolerance::PPM, MassTolerance::Da}) {
      if (errors == floats.end() && a->getName() == massErrorArrayName(u)) {
        errors = a;
        unit = u;
      }
    }
  }
  if (errors == floats.end()) {
    // Without the error array, the unit of the first error written.
    for (const String& text : *texts) {
      const auto slash = text.find('/');
      if (slash == String::npos) continue;
      const auto end = text.find(',', slash);
      const String error = text.substr(slash, end == String::npos ? String::npos : end - slash);
      unit = error.find("ppm") != String::npos ? MassTolerance::PPM : MassTolerance::Da;
      break;
    }
  }
  std::vector<double> mzs(spectrum.size());
  for (Size p = 0; p < spectrum.size(); ++p) mzs[p] = spectrum[p].getMZ();
  std::span<const float> first_errors;
  if (errors != floats.end() && errors->size() == spectrum.size()) first_errors = *errors;
  PeakAnnotation annotation = PeakAnnotation::fromMzPAF(
      std::span<const String>(texts->data(), texts->size()), mzs, unit, first_errors);
  if (errors != floats.end()) floats.erase(errors);
  strings.erase(texts);
  spectrum.setPeakAnnotation(std::move(annotation));
}

} // namespace Internal

} // namespace Calyx
