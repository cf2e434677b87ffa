/*
 * Looks up elements by symbol, name or atomic number in a table filled once by the constructor.
 * The getElement methods throw ElementNotFound on a miss, so callers that want to test first use
 * hasElement.
 */
#include <calyx/ElementDB.h>

#include <calyx/Exception.h>

namespace Calyx {

ElementDB* ElementDB::db_ = nullptr;

ElementDB::ElementDB()
{
  loadTable_();
}

const Element* ElementDB::find_(const String& name) const
{
  // Linear and case-sensitive; the first element whose symbol or name matches wins.
  for (const Element& element : elements_) {
    if (element.getSymbol() == name || element.getName() == name) {
      return &element;
    }
  }
  return nullptr;
}

const Element& ElementDB::getElement(const String& name) const
{
  const Element* element = find_(name);
  if (element == nullptr) {
    throw Exception::ElementNotFound(CALYX_HERE, "element", name);
  }
  return *element;
}

const Element& ElementDB::getElement(unsigned atomic_number) const
{
  if (!hasElement(atomic_number)) {
    throw Exception::ElementNotFound(CALYX_HERE, "element with atomic number",
                                     std::to_string(atomic_number));
  }
  // Relies on elements_ being ordered by atomic number from 1 without gaps. The check above also
  // keeps 0 from wrapping around.
  return elements_[atomic_number - 1];
}

bool ElementDB::hasElement(const String& name) const
{
  return find_(name) != nullptr;
}

bool ElementDB::hasElement(unsigned atomic_number) const
{
  return atomic_number >= 1 && atomic_number <= elements_.size();
}

} // namespace Calyx
