// Where the viewer gets a run's spectra from: the rows of its spectrum list
// and the full spectrum of one row on demand.
#pragma once

#include <calyx/MSSpectrum.h>
#include <calyx/Peak1D.h>
#include <calyx/Types.h>

#include <QString>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calyx {
class MzMLReader;
}

namespace Calyx::Viewer {

/// What the spectrum list and the chromatogram know of one spectrum.
struct SpectrumRow
{
  Size index = 0;           ///< position in the file, from 0
  double rt = std::nan(""); ///< retention time in s; NaN when unknown
  UInt ms_level = 1;
  double precursor_mz = std::nan(""); ///< first precursor, Th; NaN without one
  int charge = 0;                     ///< of the first precursor; 0 when unknown
  Size peaks = 0;
  double total_intensity = 0.0;     ///< sum of the intensities
  double base_peak_intensity = 0.0; ///< highest intensity
  std::string native_id;            ///< the file's ID of the spectrum ("scan=19"), or empty
  std::string title;                ///< the MGF TITLE (`MSSpectrum::getName()`), or empty
};

/// The row of `spectrum` at position `index`; `peaks` is its peak count when
/// the peaks were not read (metadata only), and the intensities then come
/// from the "total ion current" and "base peak intensity" meta values.
SpectrumRow rowOf(const MSSpectrum<Peak1D>& spectrum, Size index, Size peaks);

/// True when `spectrum` carries "total ion current" and "base peak
/// intensity" meta values, so its row needs no peaks.
bool hasIntensitySummary(const MSSpectrum<Peak1D>& spectrum);

/// A run's spectra, read on demand. Used from the window's thread only.
class RunSource
{
public:
  virtual ~RunSource() = default;
  virtual Size size() const = 0;
  /// The spectrum at `index` (from 0), peaks included; throws the reader's
  /// exceptions.
  virtual void spectrum(Size index, MSSpectrum<Peak1D>& spectrum) = 0;
};

/// Spectra held in memory (DTA and MGF files).
class MemoryRun : public RunSource
{
public:
  explicit MemoryRun(std::vector<MSSpectrum<Peak1D>> spectra);
  Size size() const override;
  void spectrum(Size index, MSSpectrum<Peak1D>& spectrum) override;

private:
  std::vector<MSSpectrum<Peak1D>> spectra_;
};

/// An mzML file read by index: only the spectrum asked for is decoded.
class MzMLRun : public RunSource
{
public:
  /// Takes an opened reader whose index is read.
  explicit MzMLRun(std::unique_ptr<MzMLReader> reader);
  ~MzMLRun() override;
  Size size() const override;
  void spectrum(Size index, MSSpectrum<Peak1D>& spectrum) override;

private:
  std::unique_ptr<MzMLReader> reader_;
  Size size_ = 0;
};

} // namespace Calyx::Viewer
