// Fuzz entry point for the reader of Sage's results.sage.tsv: the input is
// the rows, after a fixed header, so that mutations go to the rows.
#include "psm_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static CalyxFuzz::MemoryFile file("calyx-fuzz-psm-sage");
  static const std::string header =
      "psm_id\tpeptide\tproteins\tnum_proteins\tfilename\tscannr\trank\tlabel\texpmass\tcalcmass\t"
      "charge\thyperscore\tposterior_error\tspectrum_q\tpeptide_q\n";
  CalyxFuzz::readAllMatches(file, header + std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
