// Writes the tutorial spectrum data/Tutorial_Spectrum1D.dta: an MS/MS
// spectrum of the doubly charged tryptic peptide LVNELTEFAK with its singly
// charged b and y ions (monoisotopic m/z from our residue table), a few
// water losses, the remaining precursor and low noise peaks. A fixed seed
// makes every run write the same file.
//
// Usage: make_tutorial_spectrum OUTPUT.dta
// DTAFile.h first: DataValue.h must be seen before Types.h (see -Wshadow).
#include <calyx/DTAFile.h>

#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/MSSpectrum.h>
#include <calyx/Precursor.h>
#include <calyx/Residue.h>

#include <cmath>
#include <iostream>
#include <random>

using namespace Calyx;

namespace {

double round_to(double value, double digits)
{
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: make_tutorial_spectrum OUTPUT.dta\n";
    return 1;
  }
  const AASequence peptide("LVNELTEFAK");
  const int charge = 2;
  const Size length = peptide.size();
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  MSSpectrum<Peak1D> spectrum;
  auto add = [&](double mz, double intensity) {
    spectrum.push_back(Peak1D(round_to(mz, 4), static_cast<float>(round_to(intensity, 1))));
  };
  // y ions dominate a tryptic spectrum (the C-terminal lysine keeps the
  // charge); b ions are weaker and fade towards the long end.
  for (Size n = 1; n < length; ++n) {
    const double y = peptide.getSuffix(n).getMZ(1, Residue::YIon);
    const double b = peptide.getPrefix(n).getMZ(1, Residue::BIon);
    const double y_intensity = 12000.0 * (0.35 + 0.65 * unit(random)) * (n > 2 ? 1.0 : 0.5);
    add(y, y_intensity);
    if (n >= 2) {
      add(b, 5000.0 * (0.2 + 0.8 * unit(random)) * (n < 6 ? 1.0 : 0.4));
      if (unit(random) < 0.5) add(b - 18.010565, 600.0 * (0.3 + unit(random))); // b - H2O
    }
    if (n >= 3 && unit(random) < 0.4) add(y - 18.010565, 800.0 * (0.3 + unit(random)));
  }
  // The precursor that survived fragmentation.
  const double precursor_mz = peptide.getMZ(charge, Residue::Full);
  add(precursor_mz, 1500.0);
  // Chemical noise: log-uniform intensities between 30 and 600.
  for (int i = 0; i < 45; ++i) {
    add(100.0 + 1000.0 * unit(random), 30.0 * std::pow(20.0, unit(random)));
  }
  spectrum.sortByPosition();

  Precursor precursor;
  precursor.setMZ(precursor_mz);
  precursor.setCharge(charge);
  spectrum.getPrecursors().push_back(precursor);
  try {
    DTAFile().store(argv[1], spectrum);
  } catch (const Exception::BaseException& e) {
    std::cerr << "make_tutorial_spectrum: " << e.what() << '\n';
    return 2;
  }
  std::cout << "wrote " << argv[1] << ": " << spectrum.size() << " peaks, precursor m/z "
            << precursor_mz << " (" << charge << "+)\n";
  return 0;
}
