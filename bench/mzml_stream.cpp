// Whole-process memory and time of mzML reading (see bench/README.md):
//   mzml_stream write FILE    writes the benchmark's run (2,000 x 2,000 peaks)
//   mzml_stream stream FILE   reads every spectrum with MzMLReader::next
//   mzml_stream checked FILE  the same, checking the file's SHA-1 (as
//                             calyx-info and the Python module read)
//   mzml_stream random FILE   reads every spectrum by index, last first
//   mzml_stream one FILE N    reads only the spectrum at position N (from 0)
// Reading touches every m/z and intensity (their sum is printed).
#include <calyx/Exception.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>

#include <cmath>
#include <iostream>
#include <string>

using namespace Calyx;

int main(int argc, char** argv)
{
  const std::string mode = argc >= 3 ? argv[1] : "";
  if ((mode != "write" && mode != "stream" && mode != "checked" && mode != "random" &&
       mode != "one") ||
      argc != (mode == "one" ? 4 : 3)) {
    std::cerr << "usage: mzml_stream write|stream|checked|random FILE, or mzml_stream one FILE "
                 "N\n";
    return 2;
  }
  try {
    if (mode == "write") {
      MSExperiment<> experiment;
      for (int s = 0; s < 2000; ++s) {
        MSSpectrum<Peak1D> spectrum;
        spectrum.setNativeID("scan=" + std::to_string(s + 1));
        double mz = 100.0;
        for (int i = 0; i < 2000; ++i) {
          mz += 0.5 + std::fmod(i * 0.618034, 0.7);
          spectrum.push_back(Peak1D(mz, 1000.0F + static_cast<float>(i)));
        }
        experiment.addSpectrum(std::move(spectrum));
      }
      MzMLFile().store(argv[2], experiment);
      return 0;
    }
    MzMLReader reader;
    reader.setChecksumCheck(mode == "checked");
    reader.open(argv[2]);
    MSSpectrum<Peak1D> spectrum;
    std::size_t peaks = 0;
    double sum = 0;
    const auto touch = [&] {
      peaks += spectrum.size();
      for (const Peak1D& peak : spectrum) sum += peak.getMZ() + peak.getIntensity();
    };
    if (mode == "stream" || mode == "checked") {
      while (reader.next(spectrum)) touch();
    } else if (mode == "one") {
      reader.spectrum(std::stoul(argv[3]), spectrum);
      touch();
    } else {
      for (Size i = reader.size(); i-- > 0;) {
        reader.spectrum(i, spectrum);
        touch();
      }
    }
    std::cout << peaks << " peaks, sum " << sum << '\n';
  } catch (const Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
