// Reading what the user types for an annotation: a peptidoform with its
// charge and a matching tolerance.
#pragma once

#include <calyx/AASequence.h>
#include <calyx/SpectrumAnnotation.h>

#include "PeptideInput.h"

#include <string>
#include <utility>

namespace Calyx::Viewer {

/// A tolerance as every program reads one (`Programs::parseTolerance`).
using Programs::parseTolerance;

/// A peptidoform with its charge ("LVNELTEFAK/2"; 2 when none is written);
/// throws std::invalid_argument with the reason, also for a charge the
/// programs refuse (negative, or above `Programs::max_charge`).
std::pair<AASequence, int> parsePeptide(const std::string& text);

} // namespace Calyx::Viewer
