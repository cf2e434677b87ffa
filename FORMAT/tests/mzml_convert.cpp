// Loads an mzML file and stores it again with MzMLFile, for the tests that
// check written files with outside tools (xmllint, pymzml). With --stream it
// reads one spectrum at a time and writes through MzMLWriter without telling
// it the counts, so that the filled-in counts are checked too.
#include <calyx/Exception.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
  const bool stream = argc == 4 && std::string_view(argv[1]) == "--stream";
  if (argc != 3 && !stream) {
    std::cerr << "usage: mzml_convert [--stream] IN.mzML OUT.mzML\n";
    return 2;
  }
  try {
    if (stream) {
      Calyx::MzMLReader reader;
      reader.open(argv[2]);
      Calyx::MzMLWriter writer;
      writer.open(argv[3], reader.getStartTimeStamp());
      Calyx::MSSpectrum<Calyx::Peak1D> spectrum;
      while (reader.next(spectrum)) writer.write(spectrum);
      Calyx::MSChromatogram<Calyx::ChromatogramPeak> chromatogram;
      while (reader.nextChromatogram(chromatogram)) writer.write(chromatogram);
      writer.close();
    } else {
      Calyx::MSExperiment<> experiment;
      Calyx::MzMLFile().load(argv[1], experiment);
      Calyx::MzMLFile().store(argv[2], experiment);
    }
  } catch (const Calyx::Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
