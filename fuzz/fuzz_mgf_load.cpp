// Fuzz entry point for the MGF reader: any bytes as an MGF file must either
// load or throw a Calyx exception, never crash, hang or leak; what loads
// keeps its invariants.
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>

#include "memory_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The reader opens a path; the input becomes the content of an in-memory
  // file, so no run leaves a file in the temporary folder.
  static CalyxFuzz::MemoryFile file("calyx-fuzz-mgf");
  const std::string& path = file.fill(data, size);
  Calyx::MGFFile::Experiment experiment;
  try {
    Calyx::MGFFile().load(path, experiment);
    for (const auto& spectrum : experiment) {
      // At most one precursor; a charge column has one value per peak.
      if (spectrum.getPrecursors().size() > 1 || spectrum.getIntegerDataArrays().size() > 1) {
        __builtin_trap();
      }
      for (const auto& array : spectrum.getIntegerDataArrays()) {
        if (array.size() != spectrum.size()) __builtin_trap();
      }
      if (spectrum.getMsLevel() == 0) __builtin_trap();
    }
    experiment.updateRanges();
  } catch (const Calyx::Exception::ParseError& e) {
    // Every message names a line (or the read failure).
    if (e.getMessage().rfind("line ", 0) != 0 && e.getMessage().rfind("read error", 0) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
