// What the calyx-* programs accept as a peptidoform's charge and as a
// matching tolerance, so that every program refuses the same input with the
// same reason.
#pragma once

#include <calyx/MassTolerance.h>

#include <string>

namespace Calyx::Programs {

/// The highest precursor charge the programs compute fragment ions for.
inline constexpr int max_charge = 100;

/// Why `charge` (the "/Z" of a peptidoform, 0 when none is written) cannot
/// be used: "negative charges are not supported" or "charge 1000 is above the
/// maximum 100"; empty when it can.
std::string chargeProblem(int charge);

/// A tolerance from "20ppm", "20 ppm", "0.02Da" or "0.02 Da", the unit in
/// any case ("20PPM", "0.02da"); throws std::invalid_argument with the reason.
MassTolerance parseTolerance(const std::string& text);

} // namespace Calyx::Programs
