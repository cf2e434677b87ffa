#pragma once

#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace Calyx {

/// How far an observed m/z may lie from a theoretical one: in parts per
/// million of the theoretical m/z, or absolute in Th ("Da", as mass
/// spectrometry software calls it).
class MassTolerance
{
public:
  enum Unit : int { PPM, Da };

  /// `value` ppm of the theoretical m/z (finite, not negative).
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
    if (!(value >= 0.0) || !std::isfinite(value)) {
      throw Exception::InvalidValue(CALYX_HERE, "a mass tolerance must be a finite number of at "
                                                "least 0, not " +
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

/// The mzPAF text of one explanation: "b5^2/1.3ppm" or "y3-H2O/-0.0021".
inline void appendAnnotation(String& text, const FragmentIon& ion, double error,
                             MassTolerance::Unit unit)
{
  text += ion.getAnnotation();
  text += '/';
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), error,
                                    std::chars_format::fixed, unit == MassTolerance::PPM ? 1 : 4);
  text.append(buffer.data(), result.ptr);
  if (unit == MassTolerance::PPM) text += "ppm";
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
/// one). Arrays of those names from an earlier annotation are replaced.
///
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
Size annotateSpectrum(SpectrumT& spectrum, std::vector<FragmentIon> ions, MassTolerance tolerance)
{
  spectrum.sortByPosition();
  std::sort(ions.begin(), ions.end(),
            [](const FragmentIon& a, const FragmentIon& b) { return a.mz < b.mz; });

  struct Match
  {
    Size peak;
    Size ion;
    double error;
  };
  std::vector<Match> matches;
  const Size peaks = spectrum.size();
  Size first = 0; // first peak not below the current ion's window
  for (Size i = 0; i < ions.size(); ++i) {
    const double mz = ions[i].mz;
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
      matches.push_back({best, i, tolerance.error(spectrum[best].getMZ(), mz)});
    }
  }
  std::sort(matches.begin(), matches.end(), [&ions](const Match& a, const Match& b) {
    if (a.peak != b.peak) return a.peak < b.peak;
    const FragmentIon& x = ions[a.ion];
    const FragmentIon& y = ions[b.ion];
    const bool x_loss = x.loss != NeutralLoss::None;
    const bool y_loss = y.loss != NeutralLoss::None;
    if (x_loss != y_loss) return !x_loss;
    if (x.charge != y.charge) return x.charge < y.charge;
    return std::fabs(a.error) < std::fabs(b.error);
  });

  using StringArray = typename SpectrumT::StringDataArray;
  using FloatArray = typename SpectrumT::FloatDataArray;
  auto& strings = spectrum.getStringDataArrays();
  auto& floats = spectrum.getFloatDataArrays();
  const String error_name = massErrorArrayName(tolerance.getUnit());
  strings.erase(
      std::remove_if(strings.begin(), strings.end(),
                     [](const StringArray& a) { return a.getName() == ANNOTATION_ARRAY_NAME; }),
      strings.end());
  floats.erase(std::remove_if(floats.begin(), floats.end(),
                              [](const FloatArray& a) {
                                return a.getName() == massErrorArrayName(MassTolerance::PPM) ||
                                       a.getName() == massErrorArrayName(MassTolerance::Da);
                              }),
               floats.end());
  StringArray& annotations = strings.emplace_back();
  annotations.setName(ANNOTATION_ARRAY_NAME);
  annotations.resize(peaks);
  FloatArray& errors = floats.emplace_back();
  errors.setName(error_name);
  errors.assign(peaks, std::numeric_limits<float>::quiet_NaN());

  for (const Match& match : matches) {
    String& text = annotations[match.peak];
    if (text.empty()) {
      errors[match.peak] = static_cast<float>(match.error);
    } else {
      text += ',';
    }
    Internal::appendAnnotation(text, ions[match.ion], match.error, tolerance.getUnit());
  }
  return matches.size();
}

} // namespace Calyx
