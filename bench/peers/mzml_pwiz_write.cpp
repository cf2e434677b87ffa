// Writes the mzML peer benchmark's run with ProteoWizard's writer
// (MSDataFile::write): 500 spectra of 20,000 peaks, indexed. See
// bench/README.md and bench/peers/mzml_peers.sh.
//   mzml_pwiz_write zlib FILE       zlib, 64-bit m/z, 32-bit intensity
//   mzml_pwiz_write none FILE       the same, uncompressed
//   mzml_pwiz_write numpress FILE   MS-Numpress linear m/z, slof intensity
#include <pwiz/data/msdata/MSData.hpp>
#include <pwiz/data/msdata/MSDataFile.hpp>

#include <cmath>
#include <exception>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace pwiz::msdata;
using namespace pwiz::cv;

namespace {

constexpr int kSpectra = 500;
constexpr int kPeaks = 20000;

} // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "zlib" && mode != "none" && mode != "numpress") {
    std::cerr << "usage: mzml_pwiz_write zlib|none|numpress FILE\n";
    return 2;
  }
  try {
    MSData msd;
    msd.id = "calyx_bench";
    msd.cvs = defaultCVList();
    msd.fileDescription.fileContent.set(MS_MS1_spectrum);
    msd.run.id = "calyx_bench_run";
    const SpectrumListSimplePtr list(new SpectrumListSimple);
    msd.run.spectrumListPtr = list;

    // Noisy values (full mantissas), so that zlib gains little, as on real profile data.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> step(0.001, 0.19);
    std::lognormal_distribution<double> height(8.0, 2.0);
    std::vector<double> mz(kPeaks);
    std::vector<double> intensity(kPeaks);
    for (int s = 0; s < kSpectra; ++s) {
      const SpectrumPtr spectrum(new Spectrum);
      spectrum->index = static_cast<std::size_t>(s);
      spectrum->id = "scan=" + std::to_string(s + 1);
      spectrum->set(MS_ms_level, 1);
      spectrum->set(MS_MS1_spectrum);
      spectrum->set(MS_profile_spectrum);
      spectrum->scanList.set(MS_no_combination);
      spectrum->scanList.scans.emplace_back();
      spectrum->scanList.scans.back().set(MS_scan_start_time, s * 0.5, UO_second);
      double value = 100.0 + std::fmod(s * 0.37, 1.0);
      for (int i = 0; i < kPeaks; ++i) {
        value += step(random);
        mz[static_cast<std::size_t>(i)] = value;
        intensity[static_cast<std::size_t>(i)] = std::round(height(random) * 100.0) / 100.0;
      }
      spectrum->setMZIntensityArrays(mz, intensity, MS_number_of_detector_counts);
      list->spectra.push_back(spectrum);
    }

    MSDataFile::WriteConfig config(MSDataFile::Format_mzML);
    config.indexed = true;
    auto& encoder = config.binaryDataEncoderConfig;
    encoder.precision = BinaryDataEncoder::Precision_64;
    encoder.precisionOverrides[MS_intensity_array] = BinaryDataEncoder::Precision_32;
    encoder.compression =
        mode == "zlib" ? BinaryDataEncoder::Compression_Zlib : BinaryDataEncoder::Compression_None;
    if (mode == "numpress") {
      encoder.numpressOverrides[MS_m_z_array] = BinaryDataEncoder::Numpress_Linear;
      encoder.numpressOverrides[MS_intensity_array] = BinaryDataEncoder::Numpress_Slof;
      // Without a tolerance check: the writer would otherwise store the
      // intensities of wide dynamic range uncompressed.
      encoder.numpressLinearErrorTolerance = 0;
      encoder.numpressSlofErrorTolerance = 0;
    }
    MSDataFile::write(msd, argv[2], config);
  } catch (const std::exception& e) {
    std::cerr << "mzml_pwiz_write: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
