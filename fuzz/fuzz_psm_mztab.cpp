// Fuzz entry point for the mzTab reader of peptide-spectrum matches: the
// input is the whole file (metadata, header and rows).
#include "psm_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static CalyxFuzz::MemoryFile file("calyx-fuzz-psm-mztab");
  CalyxFuzz::readAllMatches(file, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
