/*
 * Gives the formula and weight of a residue in each of its forms, from the free amino acid to the
 * fragment ion types. A residue stores only its internal formula; the others come from adding the
 * terminal formula of the form, and the weights follow from the sum. Both tables are indexed by
 * the enum's value, so their order must follow it.
 */
#include <calyx/Residue.h>

#include <calyx/Exception.h>

#include <array>
#include <utility>

namespace Calyx {

namespace {

// What each form adds to the chain of internal residues; see ResidueType.
constexpr std::array<const char*, Residue::SizeOfResidueType> TERMINAL_FORMULAS = {
    "H2O",    // Full
    "",       // Internal
    "H",      // NTerminal
    "OH",     // CTerminal
    "C-1O-1", // AIon: b - CO
    "",       // BIon
    "NH3",    // CIon: b + NH3
    "CO2",    // XIon: y + CO - H2
    "H2O",    // YIon
    "H-1N-1O" // ZIon: y - NH3
};

constexpr std::array<const char*, Residue::SizeOfResidueType> TYPE_NAMES = {
    "full",  "internal", "N-terminal", "C-terminal", "a-ion",
    "b-ion", "c-ion",    "x-ion",      "y-ion",      "z-ion"};

// An enum can hold a value cast from any integer, and the arrays are indexed without a bounds
// check of their own.
void checkType(Residue::ResidueType type)
{
  if (type < Residue::Full || type >= Residue::SizeOfResidueType) {
    throw Exception::InvalidValue(CALYX_HERE, "unknown residue type code " +
                                                  std::to_string(static_cast<int>(type)));
  }
}

} // namespace

const EmpiricalFormula& Residue::getTerminalFormula(ResidueType type)
{
  checkType(type);
  // The formulas are parsed once, on the first call with a valid type, and the returned references
  // stay valid until the program ends.
  static const std::array<EmpiricalFormula, SizeOfResidueType> formulas = [] {
    std::array<EmpiricalFormula, SizeOfResidueType> result;
    for (std::size_t i = 0; i < result.size(); ++i) {
      result[i] = EmpiricalFormula(TERMINAL_FORMULAS[i]);
    }
    return result;
  }();
  return formulas[static_cast<std::size_t>(type)];
}

String Residue::getResidueTypeName(ResidueType type)
{
  checkType(type);
  return TYPE_NAMES[static_cast<std::size_t>(type)];
}

// Takes the formula of the free amino acid and removes water: glycine, C2H5NO2, is stored as
// C2H3NO.
Residue::Residue(String name, String three_letter_code, String one_letter_code,
                 const EmpiricalFormula& free_formula)
  : name_(std::move(name))
  , three_letter_code_(std::move(three_letter_code))
  , one_letter_code_(std::move(one_letter_code))
  , internal_formula_(free_formula - getTerminalFormula(Full))
{}

// Negative counts in the table take atoms away: glycine as an a-ion is C2H3NO plus C-1O-1, which
// is CH3N.
EmpiricalFormula Residue::getFormula(ResidueType type) const
{
  return internal_formula_ + getTerminalFormula(type);
}

double Residue::getMonoWeight(ResidueType type) const
{
  return getFormula(type).getMonoWeight();
}

double Residue::getAverageWeight(ResidueType type) const
{
  return getFormula(type).getAverageWeight();
}

bool Residue::operator==(const Residue& other) const
{
  return name_ == other.name_ && three_letter_code_ == other.three_letter_code_ &&
         one_letter_code_ == other.one_letter_code_ && internal_formula_ == other.internal_formula_;
}

} // namespace Calyx
