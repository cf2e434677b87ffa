#pragma once

#include <calyx/Exception.h>
#include <calyx/String.h>

#include <cmath>

namespace Calyx {

/// How far an observed m/z may lie from a theoretical one: in parts per
/// million of the theoretical m/z, or absolute in Th ("Da", as mass
/// spectrometry software calls it).
///
/// ```cpp
/// const MassTolerance tolerance = MassTolerance::ppm(20);
/// tolerance.window(500.0); // 0.01 Th either side
/// ```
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
    return errorIn(unit_, observed, theoretical);
  }
  /// Observed − theoretical m/z in `unit`: ppm of the theoretical m/z, or Th.
  static double errorIn(Unit unit, double observed, double theoretical)
  {
    const double difference = observed - theoretical;
    return unit == PPM ? difference / theoretical * 1e6 : difference;
  }
  /// The theoretical m/z that lies `error` (in `unit`) below `observed`:
  /// the inverse of `errorIn`.
  static double theoreticalFrom(Unit unit, double observed, double error)
  {
    return unit == PPM ? observed / (1.0 + error * 1e-6) : observed - error;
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

} // namespace Calyx
