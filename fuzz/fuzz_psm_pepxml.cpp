// Fuzz entry point for the pepXML reader of peptide-spectrum matches: the
// input is the whole file (summaries and queries).
#include "psm_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static CalyxFuzz::MemoryFile file("calyx-fuzz-psm-pepxml");
  CalyxFuzz::readAllMatches(file, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
