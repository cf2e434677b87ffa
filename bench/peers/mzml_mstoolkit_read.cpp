// MSToolkit's mzML reader as a peer in bench/peers/mzml_peers.sh: reads
// every spectrum and touches every m/z and intensity. Built when
// libmstoolkit-dev is installed.
#include <libmstoolkit/MSReader.h>
#include <libmstoolkit/Spectrum.h>

#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: mzml_mstoolkit_read FILE\n";
    return 2;
  }
  MSToolkit::MSReader reader;
  reader.setFilter(MSToolkit::MS1);
  reader.addFilter(MSToolkit::MS2);
  reader.addFilter(MSToolkit::MS3);
  MSToolkit::Spectrum spectrum;
  std::size_t peaks = 0;
  double sum = 0;
  if (!reader.readFile(argv[1], spectrum)) {
    std::cerr << "mzml_mstoolkit_read: cannot read " << argv[1] << '\n';
    return 1;
  }
  while (spectrum.getScanNumber() != 0) {
    for (int i = 0; i < spectrum.size(); ++i) {
      sum += spectrum.at(i).mz + spectrum.at(i).intensity;
    }
    peaks += static_cast<std::size_t>(spectrum.size());
    reader.readFile(nullptr, spectrum);
  }
  std::cout << peaks << " peaks, sum " << sum << '\n';
  return 0;
}
