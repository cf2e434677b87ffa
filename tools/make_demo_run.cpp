// Writes a small generated LC-MS/MS run as indexed mzML, for trying and
// testing the viewer: cycles of one MS1 survey spectrum and three MS2
// spectra, each MS2 spectrum the b and y ions (charge 1) of a tryptic
// peptide precursor at 2+ plus noise (the first one, spectrum 1, of
// LVNELTEFAK). Elution follows a few Gaussian peaks so the
// chromatogram has a shape. The spectra carry their total ion current and
// base peak intensity, as instrument files do. A fixed seed makes every run
// write the same file.
//
// Usage: make_demo_run OUTPUT.mzML [SPECTRA [PEAKS]]
//   SPECTRA   number of spectra (default 120)
//   PEAKS     peaks per spectrum; default 300 for MS1, the ions and 40
//             noise peaks for MS2
#include <calyx/MzMLFile.h>

#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/MSExperiment.h>
#include <calyx/Precursor.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace Calyx;

namespace {

const char* const USAGE = R"(Usage: make_demo_run OUTPUT.mzML [SPECTRA [PEAKS]]

Writes a generated LC-MS/MS run (cycles of one MS1 and three MS2 spectra of
tryptic peptides, with noise) as indexed mzML; the same run every time.
  SPECTRA   number of spectra (default 120)
  PEAKS     peaks per spectrum; default 300 for MS1, the ions and 40 noise
            peaks for MS2
)";

bool parseCount(const char* text, std::size_t& value)
{
  const std::string s(text);
  const auto [stop, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return error == std::errc() && stop == s.data() + s.size() && value > 0;
}

void addNoise(MSSpectrum<Peak1D>& spectrum, std::size_t count, double low, double high,
              double scale, std::mt19937& random)
{
  std::uniform_real_distribution<double> mz(low, high);
  std::exponential_distribution<double> intensity(1.0);
  for (std::size_t i = 0; i < count; ++i) {
    Peak1D peak;
    peak.setMZ(mz(random));
    peak.setIntensity(static_cast<float>(scale * intensity(random)));
    spectrum.push_back(peak);
  }
}

void summarise(MSSpectrum<Peak1D>& spectrum)
{
  spectrum.sortByPosition();
  double total = 0.0;
  double highest = 0.0;
  for (const Peak1D& peak : spectrum) {
    total += peak.getIntensity();
    highest = std::max(highest, static_cast<double>(peak.getIntensity()));
  }
  spectrum.setMetaValue("total ion current", total);
  spectrum.setMetaValue("base peak intensity", highest);
}

} // namespace

int main(int argc, char** argv)
{
  std::size_t count = 120;
  std::size_t peaks = 0;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << USAGE;
    return 0;
  }
  // An option is never taken for the name of the file to write.
  const bool option = argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0';
  if (argc < 2 || argc > 4 || option || (argc > 2 && !parseCount(argv[2], count)) ||
      (argc > 3 && !parseCount(argv[3], peaks))) {
    std::cerr << (option ? "make_demo_run: unknown option '" + std::string(argv[1]) + "'\n" : "")
              << USAGE;
    return 1;
  }
  const std::vector<std::string> peptides = {"LVNELTEFAK", "HLVDEPQNLIK", "AEFVEVTK",
                                             "YLYEIAR",    "QTALVELLK",   "SLHTLFGDELCK"};
  std::mt19937 random(20261217);
  MSExperiment<> run;
  FragmentIonOptions options;
  options.series = "by";
  const double cycle_seconds = 4.0;
  for (std::size_t i = 0; i < count; ++i) {
    MSSpectrum<Peak1D> spectrum;
    const std::size_t cycle = i / 4;
    const double rt =
        300.0 + static_cast<double>(cycle) * cycle_seconds + static_cast<double>(i % 4) * 0.9;
    spectrum.setRetentionTime(rt);
    spectrum.setNativeID("scan=" + std::to_string(i + 1));
    spectrum.setType(SpectrumSettings::SpectrumType::Centroid);
    // Elution: three peptides' peaks over the run.
    const double t = static_cast<double>(cycle) / std::max(1.0, static_cast<double>(count) / 4.0);
    const double elution = 0.15 + std::exp(-std::pow((t - 0.25) / 0.06, 2)) +
                           0.6 * std::exp(-std::pow((t - 0.55) / 0.08, 2)) +
                           0.35 * std::exp(-std::pow((t - 0.8) / 0.05, 2));
    if (i % 4 == 0) {
      spectrum.setMsLevel(1);
      addNoise(spectrum, peaks > 0 ? peaks : 300, 350.0, 1500.0, 1e5 * elution, random);
    } else {
      spectrum.setMsLevel(2);
      const std::string& text = peptides[(cycle * 3 + i % 4 - 1) % peptides.size()];
      const AASequence peptide = AASequence::fromProForma(text);
      Precursor precursor;
      precursor.setMZ(getPrecursorMZ(peptide, 2));
      precursor.setCharge(2);
      spectrum.getPrecursors().push_back(precursor);
      std::uniform_real_distribution<double> share(0.2, 1.0);
      std::size_t ions = 0;
      for (const FragmentIon& ion : generateFragmentIons(peptide, options)) {
        if (peaks > 0 && ions >= peaks) break;
        Peak1D peak;
        peak.setMZ(ion.mz);
        peak.setIntensity(static_cast<float>(2e4 * elution * share(random)));
        spectrum.push_back(peak);
        ++ions;
      }
      const std::size_t noise = peaks > 0 ? peaks - ions : 40;
      addNoise(spectrum, noise, 100.0, precursor.getMZ() * 2.0, 1e3, random);
    }
    summarise(spectrum);
    run.addSpectrum(std::move(spectrum));
  }
  try {
    MzMLFile().store(argv[1], run);
  } catch (const Exception::BaseException& e) {
    std::cerr << "make_demo_run: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
