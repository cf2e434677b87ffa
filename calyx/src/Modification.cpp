/*
 * Describes a chemical modification by its atoms and sites, and refers to one either through a
 * record or through a bare mass. The constructor turns the atom list into monoisotopic and average
 * deltas once, and the composition and formula are derived from the same list on request. A
 * reference does not own its record, so the record has to outlive it.
 */
#include <calyx/Modification.h>

#include <calyx/ElementDB.h>
#include <calyx/Exception.h>

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace Calyx {

namespace {

/// Mass in u of the isotope with `mass_number` of `element`.
double isotopeMass(const Element& element, unsigned mass_number)
{
  for (const Isotope& isotope : element.getIsotopes()) {
    if (isotope.mass_number == mass_number) return isotope.mass;
  }
  throw Exception::ElementNotFound(CALYX_HERE, "isotope",
                                   std::to_string(mass_number) + element.getSymbol());
}

} // namespace

Modification::Modification(String title, String full_name, unsigned record_id,
                           std::vector<Atom> atoms, std::vector<Specificity> specificities)
  : title_(std::move(title))
  , full_name_(std::move(full_name))
  , record_id_(record_id)
  , atoms_(std::move(atoms))
  , specificities_(std::move(specificities))
{
  const ElementDB* db = ElementDB::getInstance();
  for (const Atom& atom : atoms_) {
    const Element& element = db->getElement(atom.atomic_number);
    const auto count = static_cast<double>(atom.count);
    // Mass number 0 stands for the element with its natural isotopes, which has separate
    // monoisotopic and average weights.
    if (atom.mass_number == 0) {
      mono_delta_ += count * element.getMonoWeight();
      average_delta_ += count * element.getAverageWeight();
    } else {
      // A named isotope has a single mass, so both deltas receive the same amount. An isotope the
      // element does not list throws out of the constructor.
      const double mass = isotopeMass(element, atom.mass_number);
      mono_delta_ += count * mass;
      average_delta_ += count * mass;
    }
  }
}

String Modification::getAccession() const
{
  return "UNIMOD:" + std::to_string(record_id_);
}

// Six atoms of carbon with mass number 13 and one oxygen give "13C(6) O"; a count of 1 is not
// written.
String Modification::getComposition() const
{
  const ElementDB* db = ElementDB::getInstance();
  String text;
  for (const Atom& atom : atoms_) {
    if (!text.empty()) text += ' ';
    if (atom.mass_number != 0) text += std::to_string(atom.mass_number);
    text += db->getElement(atom.atomic_number).getSymbol();
    if (atom.count != 1) text.append("(").append(std::to_string(atom.count)).append(")");
  }
  return text;
}

bool Modification::hasIsotopeLabel() const
{
  for (const Atom& atom : atoms_) {
    if (atom.mass_number != 0) return true;
  }
  return false;
}

EmpiricalFormula Modification::getFormula() const
{
  // Refused at the start, since adding a labelled atom by its symbol alone would silently lose the
  // label.
  if (hasIsotopeLabel()) {
    throw Exception::InvalidValue(
        CALYX_HERE, "modification '" + title_ + "' carries an isotope label (" + getComposition() +
                        "), which a formula of elements cannot hold");
  }
  const ElementDB* db = ElementDB::getInstance();
  EmpiricalFormula formula;
  for (const Atom& atom : atoms_) {
    formula += EmpiricalFormula(db->getElement(atom.atomic_number).getSymbol()) * atom.count;
  }
  return formula;
}

bool Modification::hasSite(const String& site) const
{
  for (const Specificity& specificity : specificities_) {
    if (specificity.site == site) return true;
  }
  return false;
}

ModificationRef::ModificationRef(const Modification& record, Notation notation)
  : record_(&record)
  , notation_(notation == ByMass ? ByTitle : notation)
{}

ModificationRef::ModificationRef(double mono_delta)
  : mass_(mono_delta)
{
  if (!std::isfinite(mono_delta)) {
    throw Exception::InvalidValue(CALYX_HERE, "a mass delta must be a finite number");
  }
}

double ModificationRef::getMonoDelta() const
{
  return record_ != nullptr ? record_->getMonoDelta() : mass_;
}

double ModificationRef::getAverageDelta() const
{
  return record_ != nullptr ? record_->getAverageDelta() : mass_;
}

String ModificationRef::toString() const
{
  if (record_ != nullptr) {
    return notation_ == ByAccession ? record_->getAccession() : record_->getTitle();
  }
  // The plus sign is written by hand because to_chars writes only a minus. It gives the shortest
  // digits that read back to the same double: 15.5 becomes "+15.5".
  std::array<char, 64> buffer{};
  char* first = buffer.data();
  if (!std::signbit(mass_)) *first++ = '+';
  const auto result = std::to_chars(first, buffer.data() + buffer.size(), mass_);
  return String(buffer.data(), static_cast<String::size_type>(result.ptr - buffer.data()));
}

// References to one record with different notations are unequal. Masses are compared exactly, and
// only when there is no record.
bool ModificationRef::operator==(const ModificationRef& other) const
{
  return record_ == other.record_ && notation_ == other.notation_ &&
         (record_ != nullptr || mass_ == other.mass_);
}

} // namespace Calyx
