// The check that every fuzz entry point of a peptide-spectrum match reader
// makes: any bytes must read or throw a ParseError that names a line (or the
// empty file, or a read failure), never crash, hang or leak; what is read
// keeps the record's invariants.
#pragma once

#include <calyx/Exception.h>
#include <calyx/PeptideSpectrumMatch.h>

#include "memory_file.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace CalyxFuzz {

inline void readAllMatches(MemoryFile& file, const std::string& content)
{
  const std::string& path =
      file.fill(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  try {
    auto reader = Calyx::PsmFile::open(path);
    Calyx::PeptideSpectrumMatch psm;
    while (reader->next(psm)) {
      if (psm.peptide.empty() || psm.rank < 0 || std::abs(psm.charge) > 1000) __builtin_trap();
      if (std::isinf(psm.calculated_mz) || std::isinf(psm.experimental_mz)) __builtin_trap();
      for (const auto& score : psm.scores) {
        if (!std::isfinite(score.second)) __builtin_trap();
      }
      // The peptidoform's mass is finite and its ProForma text reads back.
      if (!std::isfinite(psm.peptide.getMonoWeight())) __builtin_trap();
      if (Calyx::AASequence::fromProForma(psm.peptide.toProForma()) != psm.peptide) {
        __builtin_trap();
      }
    }
  } catch (const Calyx::Exception::ParseError& e) {
    const std::string& message = e.getMessage();
    if (message.rfind("line ", 0) != 0 && message.rfind("empty file", 0) != 0 &&
        message.rfind("read error", 0) != 0 && message.find("gzip") == std::string::npos) {
      __builtin_trap();
    }
  }
}

} // namespace CalyxFuzz
