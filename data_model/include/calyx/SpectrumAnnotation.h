#pragma once

#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace Calyx {

/// How far an observed m/z may lie from a theoretical one: in parts per
/// million of the theoretical m/z, or absolute in Th ("Da", as mass
/// spectrometry software calls it).
class MassTolerance
{
public:
  enum Unit : int { PPM, Da };

  /// `value` ppm of the theoretical m/z (0 up to, not including, 1e6).
  /// Both factories throw `Exception::InvalidValue` for a value outside.
  static MassTolerance ppm(double value) { return MassTolerance(value, PPM); }
  /// `value` Th either side (finite, not negative).
  static MassTolerance da(double value) { return MassTolerance(value, Da); }

  double getValue() const { return value_; }
  Unit getUnit() const { return unit_; }
  /// Half-width in Th of the window around the theoretical `mz`.
  double window(double mz) const { return unit_ == PPM ? mz * value_ * 1e-6 : value_; }
  /// Observed − theoretical, in this tolerance's unit (ppm or Th).
  double error(double observed, double theoretical) const
  {
    const double difference = observed - theoretical;
    return unit_ == PPM ? difference / theoretical * 1e6 : difference;
  }

private:
  MassTolerance(double value, Unit unit)
    : value_(value)
    , unit_(unit)
  {
    // Below a million ppm the window's lower edge grows with the m/z, which
    // the merge in annotateSpectrum relies on.
    if (!(value >= 0.0) || !std::isfinite(value) || (unit == PPM && !(value < 1e6))) {
      throw Exception::InvalidValue(CALYX_HERE, "a mass tolerance must be a finite number of at "
                                                "least 0 (and below 1e6 ppm), not " +
                                                    String(value));
    }
  }

  double value_;
  Unit unit_;
};

/// Name of the string data array that `annotateSpectrum` writes.
inline constexpr const char* ANNOTATION_ARRAY_NAME = "mzPAF annotation";
/// Name of its float data array: "mass error (ppm)" or "mass error (Da)".
inline String massErrorArrayName(MassTolerance::Unit unit)
{
  return unit == MassTolerance::PPM ? "mass error (ppm)" : "mass error (Da)";
}

namespace Internal {

/// The mzPAF text of one explanation: "b5^2/1.3ppm" or "y3-H2O/-0.0021"
/// (the same text as `FragmentIon::getAnnotation()`, written in place).
inline void appendAnnotation(String& text, const FragmentIon& ion, double error,
                             MassTolerance::Unit unit)
{
  std::array<char, 96> buffer; // written before it is read; no zeroing
  char* p = buffer.data();
  char* const end = buffer.data() + buffer.size();
  *p++ = static_cast<char>(ion.series);
  if (ion.series != IonSeries::Precursor) p = std::to_chars(p, end, ion.length).ptr;
  if (ion.loss != NeutralLoss::None) {
    *p++ = '-';
    for (const char* f = neutralLossFormula(ion.loss); *f != '\0'; ++f) *p++ = *f;
  }
  if (ion.charge != 1) {
    *p++ = '^';
    p = std::to_chars(p, end, ion.charge).ptr;
  }
  *p++ = '/';
  // Fixed point from a whole number of tenths of ppm (ten-thousandths of
  // Th): as std::to_chars in fixed format, without its general path.
  const int decimals = unit == MassTolerance::PPM ? 1 : 4;
  const double magnitude = std::fabs(error) * (decimals == 1 ? 10.0 : 10000.0);
  if (!(magnitude < 1e15)) { // far outside any tolerance, or NaN
    p = std::to_chars(p, end - 3, error, std::chars_format::fixed, decimals).ptr;
  } else {
    // Rounded half away from zero as std::round, without the library call:
    // below 1e15 the fraction magnitude - units is exact.
    auto units = static_cast<long long>(magnitude);
    if (magnitude - static_cast<double>(units) >= 0.5) ++units;
    if (error < 0 && units != 0) *p++ = '-';
    // Constant divisors: the compiler turns them into multiplications.
    if (decimals == 1) {
      p = std::to_chars(p, end, units / 10).ptr;
      *p++ = '.';
      *p++ = static_cast<char>('0' + units % 10);
    } else {
      p = std::to_chars(p, end, units / 10000).ptr;
      *p++ = '.';
      const auto fraction = static_cast<int>(units % 10000);
      *p++ = static_cast<char>('0' + fraction / 1000);
      *p++ = static_cast<char>('0' + fraction / 100 % 10);
      *p++ = static_cast<char>('0' + fraction / 10 % 10);
      *p++ = static_cast<char>('0' + fraction % 10);
    }
  }
  if (unit == MassTolerance::PPM) {
    *p++ = 'p';
    *p++ = 'p';
    *p++ = 'm';
  }
  text.append(buffer.data(), p);
}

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
inline void orderIonsByMZ(const std::vector<FragmentIon>& ions, double low, double high,
                          std::vector<IonKey>& order)
{
  order.clear();
  const Size count = ions.size();
  if (count == 0 || !(low <= high)) return;
  double scale = high > low ? static_cast<double>(count) / (high - low) : 0.0;
  if (!std::isfinite(scale)) scale = 0.0; // a range too narrow or too wide: one bucket
  // Bucket of each ion, `count` for one left out.
  std::vector<std::uint32_t> bucket(count);
  std::vector<std::uint32_t> starts(count + 2, 0);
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

} // namespace Internal

/// Annotates the peaks of `spectrum` (an `MSSpectrum`) with the theoretical
/// `ions` (e.g. from `generateFragmentIons`) and returns how many ions
/// matched.
///
/// Each ion explains the closest peak within `tolerance` of its m/z, if any;
/// a peak may carry several explanations. The result is kept with the
/// spectrum as two data arrays, one value per peak, that copies keep and
/// sorting permutes: a string array named `ANNOTATION_ARRAY_NAME` with the
/// explanations in mzPAF notation, comma-separated, ions without a neutral
/// loss first, then by charge and closeness (e.g. "b5^2/1.3ppm,y3-H2O/-2.0ppm";
/// "" for a peak without one), and a float array named
/// `massErrorArrayName(tolerance.getUnit())` with the first explanation's
/// error, observed − theoretical m/z in ppm or Th (NaN for a peak without
/// one). Arrays of those names from an earlier annotation are overwritten.
///
/// An ion whose m/z is not finite explains nothing.
/// The spectrum is sorted by m/z first (with its data arrays); the ions are
/// matched by one merge of the two sorted lists, never by a search per ion.
///
/// ```cpp
/// FragmentIonOptions options;
/// options.max_charge = 2;
/// auto ions = generateFragmentIons(AASequence::fromProForma("PEPT[Phospho]IDE"), options);
/// annotateSpectrum(spectrum, ions, MassTolerance::ppm(10));
/// ```
template <typename SpectrumT>
Size annotateSpectrum(SpectrumT& spectrum, const std::vector<FragmentIon>& ions,
                      MassTolerance tolerance)
{
  spectrum.sortByPosition();
  // Only ions whose window can reach a peak take part: those within the
  // widest window of the spectrum's m/z range (a hair wider for rounding).
  std::vector<Internal::IonKey> order;
  if (!spectrum.empty()) {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    const double first_mz = spectrum.front().getMZ();
    const double last_mz = spectrum.back().getMZ();
    if (std::isfinite(first_mz) && std::isfinite(last_mz)) {
      const double t = tolerance.getValue();
      const bool ppm = tolerance.getUnit() == MassTolerance::PPM;
      low = ppm ? first_mz / (1.0 + t * 1e-6) : first_mz - t;
      high = ppm ? last_mz / (1.0 - t * 1e-6) : last_mz + t;
      low -= 1e-9 * std::fabs(low);
      high += 1e-9 * std::fabs(high);
    }
    Internal::orderIonsByMZ(ions, low, high, order);
  }

  struct Match
  {
    Size peak;
    Size ion;
    double error;
  };
  std::vector<Match> matches;
  matches.reserve(order.size()); // at most one per ion
  const Size peaks = spectrum.size();
  Size first = 0; // first peak not below the current ion's window
  for (const auto& [mz, index] : order) {
    const double half = tolerance.window(mz);
    // The window's lower edge mz·(1 − ppm) or mz − Da never decreases.
    while (first < peaks && spectrum[first].getMZ() < mz - half) ++first;
    Size best = peaks;
    double best_distance = std::numeric_limits<double>::infinity();
    for (Size p = first; p < peaks && spectrum[p].getMZ() <= mz + half; ++p) {
      const double distance = std::fabs(spectrum[p].getMZ() - mz);
      if (distance < best_distance) {
        best_distance = distance;
        best = p;
      }
    }
    if (best != peaks) {
      matches.push_back({best, index, tolerance.error(spectrum[best].getMZ(), mz)});
    }
  }
  // The closest peak never moves left as the ion's m/z grows, so matches
  // come by peak; within a peak: no loss first, then charge, then closeness.
  const auto likelier = [&ions](const Match& a, const Match& b) {
    if (a.peak != b.peak) return a.peak < b.peak;
    const FragmentIon& x = ions[a.ion];
    const FragmentIon& y = ions[b.ion];
    const bool x_loss = x.loss != NeutralLoss::None;
    const bool y_loss = y.loss != NeutralLoss::None;
    if (x_loss != y_loss) return !x_loss;
    if (x.charge != y.charge) return x.charge < y.charge;
    return std::fabs(a.error) < std::fabs(b.error);
  };
  if (!std::is_sorted(matches.begin(), matches.end(),
                      [](const Match& a, const Match& b) { return a.peak < b.peak; })) {
    std::sort(matches.begin(), matches.end(), likelier); // rounding at a tie
  }
  for (Size begin = 0; begin < matches.size();) {
    Size end = begin + 1;
    while (end < matches.size() && matches[end].peak == matches[begin].peak) ++end;
    if (end - begin > 1) std::sort(matches.begin() + begin, matches.begin() + end, likelier);
    begin = end;
  }

  using StringArray = typename SpectrumT::StringDataArray;
  using FloatArray = typename SpectrumT::FloatDataArray;
  auto& strings = spectrum.getStringDataArrays();
  auto& floats = spectrum.getFloatDataArrays();
  const String error_name = massErrorArrayName(tolerance.getUnit());
  // Arrays of an earlier annotation are reused in place, without a
  // per-peak allocation; one pass over the peaks writes both.
  auto annotations = std::find_if(strings.begin(), strings.end(), [](const StringArray& a) {
    return a.getName() == ANNOTATION_ARRAY_NAME;
  });
  if (annotations == strings.end()) {
    annotations = strings.emplace(strings.end());
    annotations->setName(ANNOTATION_ARRAY_NAME);
  }
  if (annotations->size() != peaks) annotations->assign(peaks, String());
  auto errors = std::find_if(floats.begin(), floats.end(), [](const FloatArray& a) {
    return a.getName() == massErrorArrayName(MassTolerance::PPM) ||
           a.getName() == massErrorArrayName(MassTolerance::Da);
  });
  if (errors == floats.end()) errors = floats.emplace(floats.end());
  errors->setName(error_name);
  errors->resize(peaks);

  String* const texts = annotations->data();
  float* const first_errors = errors->data();
  Size next_match = 0;
  for (Size p = 0; p < peaks; ++p) {
    String& text = texts[p];
    if (next_match == matches.size() || matches[next_match].peak != p) {
      if (!text.empty()) text.clear();
      first_errors[p] = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    text.clear();
    first_errors[p] = static_cast<float>(matches[next_match].error);
    for (bool lead = true; next_match < matches.size() && matches[next_match].peak == p;
         ++next_match, lead = false) {
      if (!lead) text += ',';
      Internal::appendAnnotation(text, ions[matches[next_match].ion], matches[next_match].error,
                                 tolerance.getUnit());
    }
  }
  return matches.size();
}

} // namespace Calyx
