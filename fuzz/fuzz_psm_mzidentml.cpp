// Fuzz entry point for the mzIdentML reader of peptide-spectrum matches: the
// input is the whole file (sequence collection, protocols and results).
#include "psm_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static CalyxFuzz::MemoryFile file("calyx-fuzz-psm-mzidentml");
  CalyxFuzz::readAllMatches(file, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
