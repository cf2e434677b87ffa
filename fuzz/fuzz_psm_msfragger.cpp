// Fuzz entry point for the reader of MSFragger's psm.tsv: the input is the
// rows, after a fixed header, so that mutations go to the rows.
#include "psm_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static CalyxFuzz::MemoryFile file("calyx-fuzz-psm-msfragger");
  static const std::string header =
      "Spectrum\tPeptide\tCharge\tObserved M/Z\tCalculated M/Z\tExpectation\tHyperscore\t"
      "PeptideProphet Probability\tAssigned Modifications\tProtein\tMapped Proteins\n";
  CalyxFuzz::readAllMatches(file, header + std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
