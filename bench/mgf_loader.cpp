// Loads one MGF file and prints its spectrum and peak counts: the
// whole-process cost of reading an MGF peak list with Calyx. With
// --stream, reads one spectrum at a time instead of the whole experiment.
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
  const bool stream = argc == 3 && std::strcmp(argv[1], "--stream") == 0;
  if (argc != 2 && !stream) {
    std::cerr << "usage: mgf_loader [--stream] FILE.mgf\n";
    return 2;
  }
  try {
    std::size_t spectra = 0;
    std::size_t peaks = 0;
    if (stream) {
      Calyx::MGFFile::Reader reader(argv[2]);
      Calyx::MSSpectrum<Calyx::Peak1D> spectrum;
      while (reader.next(spectrum)) {
        ++spectra;
        peaks += spectrum.size();
      }
    } else {
      Calyx::MGFFile::Experiment experiment;
      Calyx::MGFFile().load(argv[1], experiment);
      spectra = experiment.size();
      for (const auto& spectrum : experiment) peaks += spectrum.size();
    }
    std::cout << spectra << " spectra, " << peaks << " peaks\n";
  } catch (const Calyx::Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
