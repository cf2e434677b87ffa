// The mzIdentML reader of peptide-spectrum matches (PsmMzIdentML.cpp), which
// PsmFile::open hands out for a file whose root element is <MzIdentML>.
#pragma once
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/String.h>

#include <memory>

namespace Calyx::Internal::Psm {

std::unique_ptr<PsmReader> openMzIdentML(const String& filename);

} // namespace Calyx::Internal::Psm
