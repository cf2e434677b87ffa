// ProteoWizard's mzML reader as a peer in bench/peers/mzml_peers.sh: reads
// every spectrum with its binary arrays and touches every value.
//   mzml_pwiz_read FILE          every spectrum in file order
//   mzml_pwiz_read FILE INDEX    only the spectrum at INDEX (from 0)
#include <pwiz/data/msdata/MSDataFile.hpp>

#include <cstdlib>
#include <exception>
#include <iostream>

using namespace pwiz::msdata;

int main(int argc, char** argv)
{
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: mzml_pwiz_read FILE [INDEX]\n";
    return 2;
  }
  try {
    MSDataFile file(argv[1]);
    const SpectrumListPtr& list = file.run.spectrumListPtr;
    std::size_t first = 0;
    std::size_t last = list->size();
    if (argc == 3) {
      first = std::strtoul(argv[2], nullptr, 10);
      last = first + 1;
    }
    std::size_t peaks = 0;
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) {
      const SpectrumPtr spectrum = list->spectrum(i, true);
      for (const auto& array : spectrum->binaryDataArrayPtrs) {
        for (const double value : array->data) sum += value;
      }
      peaks += spectrum->defaultArrayLength;
    }
    std::cout << peaks << " peaks, sum " << sum << '\n';
  } catch (const std::exception& e) {
    std::cerr << "mzml_pwiz_read: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
