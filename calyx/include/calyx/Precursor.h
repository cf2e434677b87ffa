#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/MetaInfoInterface.h>

namespace Calyx {

/// The ion that was selected and fragmented to record an MS/MS spectrum.
///
/// m/z in Th; intensity in the precursor scan's units; the charge is 0 when
/// unknown. The isolation window is given as offsets below and above the m/z.
class CALYX_EXPORT Precursor : public MetaInfoInterface
{
public:
  double getMZ() const { return mz_; }
  void setMZ(double mz) { mz_ = mz; }
  int getCharge() const { return charge_; }
  void setCharge(int charge) { charge_ = charge; }
  double getIntensity() const { return intensity_; }
  void setIntensity(double intensity) { intensity_ = intensity; }
  /// Width of the isolation window below the m/z, in Th.
  double getIsolationWindowLowerOffset() const { return window_lower_; }
  void setIsolationWindowLowerOffset(double offset) { window_lower_ = offset; }
  /// Width of the isolation window above the m/z, in Th.
  double getIsolationWindowUpperOffset() const { return window_upper_; }
  void setIsolationWindowUpperOffset(double offset) { window_upper_ = offset; }

  /// The neutral mass in u implied by m/z and charge; the m/z itself for charge 0.
  double getUnchargedMass() const;

  bool operator==(const Precursor& other) const = default;

private:
  double mz_ = 0.0;
  int charge_ = 0;
  double intensity_ = 0.0;
  double window_lower_ = 0.0;
  double window_upper_ = 0.0;
};

/// The ion selected after fragmentation (e.g. the product of an SRM
/// transition): m/z in Th with its isolation window offsets.
class CALYX_EXPORT Product : public MetaInfoInterface
{
public:
  double getMZ() const { return mz_; }
  void setMZ(double mz) { mz_ = mz; }
  double getIsolationWindowLowerOffset() const { return window_lower_; }
  void setIsolationWindowLowerOffset(double offset) { window_lower_ = offset; }
  double getIsolationWindowUpperOffset() const { return window_upper_; }
  void setIsolationWindowUpperOffset(double offset) { window_upper_ = offset; }

  bool operator==(const Product& other) const = default;

private:
  double mz_ = 0.0;
  double window_lower_ = 0.0;
  double window_upper_ = 0.0;
};

} // namespace Calyx
