// Fuzz entry point for the DTA reader: any bytes as a DTA file must either
// load or throw a Calyx exception, never crash, hang or leak.
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>

#include "memory_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The reader opens a path; the input becomes the content of an in-memory
  // file, so no run leaves a file in the temporary folder.
  static CalyxFuzz::MemoryFile file("calyx-fuzz-dta");
  const std::string& path = file.fill(data, size);
  Calyx::MSSpectrum<Calyx::Peak1D> spectrum;
  try {
    Calyx::DTAFile().load(path, spectrum);
    // A successful load has exactly one precursor and the file's name.
    if (spectrum.getPrecursors().size() != 1 || spectrum.getName().empty()) __builtin_trap();
    spectrum.updateRanges();
  } catch (const Calyx::Exception::ParseError& e) {
    // A failed load names no spectrum and the message names a line.
    if (!spectrum.getName().empty()) __builtin_trap();
    if (std::string(e.getMessage()).rfind("Bad data line (", 0) != 0 &&
        std::string(e.getMessage()).rfind("read error", 0) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
