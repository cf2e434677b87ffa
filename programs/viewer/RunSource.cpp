/*
 * Turns spectra into list rows and serves full spectra by position, from memory or through an mzML
 * reader. `rowOf` takes a row's numbers from the peaks when they are loaded and otherwise from the
 * meta values that `hasIntensitySummary` looks for.
 */
#include "RunSource.h"

#include <calyx/Exception.h>
#include <calyx/MzMLReader.h>

#include <algorithm>

namespace Calyx::Viewer {

bool hasIntensitySummary(const MSSpectrum<Peak1D>& spectrum)
{
  return spectrum.metaValueExists("total ion current") &&
         spectrum.metaValueExists("base peak intensity");
}

namespace {

double numberOr(const MSSpectrum<Peak1D>& spectrum, const char* name, double fallback)
{
  // A missing value and one that does not convert to a number both give `fallback`.
  if (!spectrum.metaValueExists(name)) return fallback;
  try {
    return spectrum.getMetaValue(name).toDouble();
  } catch (const Exception::BaseException&) {
    return fallback;
  }
}

} // namespace

SpectrumRow rowOf(const MSSpectrum<Peak1D>& spectrum, Size index, Size peaks)
{
  SpectrumRow row;
  row.index = index;
  // A negative or NaN time fails this test and leaves `rt` at NaN, meaning unknown.
  if (spectrum.getRetentionTime() >= 0.0) row.rt = spectrum.getRetentionTime();
  row.ms_level = spectrum.getMsLevel();
  row.native_id = spectrum.getNativeID();
  row.title = spectrum.getName();
  if (!spectrum.getPrecursors().empty()) {
    row.precursor_mz = spectrum.getPrecursors()[0].getMZ();
    row.charge = spectrum.getPrecursors()[0].getCharge();
  }
  // No peaks but a positive count means that only metadata was read. A spectrum that is really
  // empty goes on to the loop and gets zeros.
  if (spectrum.empty() && peaks > 0) {
    row.peaks = peaks;
    row.total_intensity = numberOr(spectrum, "total ion current", 0.0);
    row.base_peak_intensity = numberOr(spectrum, "base peak intensity", 0.0);
    return row;
  }
  row.peaks = spectrum.size();
  for (const Peak1D& peak : spectrum) {
    const double intensity = peak.getIntensity();
    // One NaN or infinity would spoil the sum. Intensities 10, NaN and 30 give 3 peaks, a total of
    // 40 and a base peak of 30.
    if (!std::isfinite(intensity)) continue;
    row.total_intensity += intensity;
    row.base_peak_intensity = std::max(row.base_peak_intensity, intensity);
  }
  return row;
}

MemoryRun::MemoryRun(std::vector<MSSpectrum<Peak1D>> spectra)
  : spectra_(std::move(spectra))
{}

Size MemoryRun::size() const
{
  return spectra_.size();
}

void MemoryRun::spectrum(Size index, MSSpectrum<Peak1D>& spectrum)
{
  if (index >= spectra_.size()) throw Exception::IndexOverflow(CALYX_HERE, index, spectra_.size());
  spectrum = spectra_[index];
}

MzMLRun::MzMLRun(std::unique_ptr<MzMLReader> reader)
  : reader_(std::move(reader))
{
  size_ = reader_->size();
}

// Defined here because the header only declares `MzMLReader`, and deleting it needs the full type.
MzMLRun::~MzMLRun() = default;

Size MzMLRun::size() const
{
  return size_;
}

void MzMLRun::spectrum(Size index, MSSpectrum<Peak1D>& spectrum)
{
  reader_->spectrum(index, spectrum);
}

} // namespace Calyx::Viewer
