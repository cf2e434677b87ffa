#include <calyx/AASequence.h>

#include <calyx/Constants.h>
#include <calyx/Exception.h>
#include <calyx/ResidueDB.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace Calyx {

namespace {} // namespace

AASequence::AASequence(const char* sequence)
  : AASequence(String(sequence == nullptr ? "" : sequence))
{}

AASequence::AASequence(const String& sequence)
{
  const ResidueDB* db = ResidueDB::getInstance();
  residues_.reserve(sequence.size());
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const Residue* residue = db->findByOneLetterCode(sequence[i]);
    if (residue == nullptr) {
      throw Exception::ParseError(CALYX_HERE,
                                  "unknown one-letter residue code '" +
                                      String::printable(sequence[i]) + "' at position " +
                                      std::to_string(i + 1),
                                  "sequence '" + sequence + "'");
    }
    residues_.push_back(residue);
  }
}

const Residue& AASequence::getResidue(Size index) const
{
  if (index >= residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, index, residues_.size());
  }
  return *residues_[index];
}

AASequence AASequence::getPrefix(Size length) const
{
  if (length > residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, length, residues_.size());
  }
  AASequence prefix;
  prefix.residues_.assign(residues_.begin(),
                          residues_.begin() + static_cast<std::ptrdiff_t>(length));
  return prefix;
}

AASequence AASequence::getSuffix(Size length) const
{
  if (length > residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, length, residues_.size());
  }
  AASequence suffix;
  suffix.residues_.assign(residues_.end() - static_cast<std::ptrdiff_t>(length), residues_.end());
  return suffix;
}

String AASequence::toString() const
{
  String text;
  text.reserve(residues_.size());
  for (const Residue* residue : residues_) {
    text += residue->getOneLetterCode();
  }
  return text;
}

EmpiricalFormula AASequence::getFormula(Residue::ResidueType type) const
{
  EmpiricalFormula formula = Residue::getTerminalFormula(type);
  for (const Residue* residue : residues_) {
    formula += residue->getFormula(Residue::Internal);
  }
  return formula;
}

double AASequence::getMonoWeight(Residue::ResidueType type, int charge) const
{
  return getFormula(type).getMonoWeight() + charge * Constants::PROTON_MASS_U;
}

double AASequence::getAverageWeight(Residue::ResidueType type, int charge) const
{
  return getFormula(type).getAverageWeight() + charge * Constants::PROTON_MASS_U;
}

double AASequence::getMZ(int charge, Residue::ResidueType type) const
{
  if (charge == 0) {
    throw Exception::InvalidValue(CALYX_HERE, "m/z needs a charge other than 0");
  }
  return getMonoWeight(type, charge) / std::fabs(static_cast<double>(charge));
}

AASequence AASequence::operator+(const AASequence& other) const
{
  AASequence sum(*this);
  sum.residues_.insert(sum.residues_.end(), other.residues_.begin(), other.residues_.end());
  return sum;
}

std::ostream& operator<<(std::ostream& os, const AASequence& sequence)
{
  return os << sequence.toString();
}

} // namespace Calyx
