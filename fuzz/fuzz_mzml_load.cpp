// Fuzz entry point for the mzML reader: any bytes as an mzML file must load
// or throw Exception::ParseError, never crash, hang or leak; and where the
// reader builds its own index, random access must give what streaming gave.
#include <calyx/Exception.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>

#include "memory_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static CalyxFuzz::MemoryFile file("calyx-fuzz-mzml");
  const std::string& path = file.fill(data, size);
  Calyx::MSExperiment<> experiment;
  try {
    Calyx::MzMLFile().load(path, experiment);
  } catch (const Calyx::Exception::ParseError& e) {
    if (e.getFileName() != path || e.getMessage().empty()) __builtin_trap();
    return 0;
  }
  try {
    Calyx::MzMLReader reader;
    reader.open(path);
    const bool own_index = !reader.usesFileIndex();
    Calyx::MSSpectrum<Calyx::Peak1D> spectrum;
    for (Calyx::Size i = 0; i < reader.size() && i < 64; ++i) {
      reader.spectrum(i, spectrum);
      if (own_index && (i >= experiment.size() || !(spectrum == experiment[i]))) __builtin_trap();
    }
    Calyx::MSChromatogram<Calyx::ChromatogramPeak> chromatogram;
    for (Calyx::Size i = 0; i < reader.chromatogramCount() && i < 64; ++i) {
      reader.chromatogram(i, chromatogram);
    }
  } catch (const Calyx::Exception::ParseError& e) {
    // A file that streams cleanly may still carry a wrong index.
    if (e.getFileName() != path) __builtin_trap();
  }
  return 0;
}
