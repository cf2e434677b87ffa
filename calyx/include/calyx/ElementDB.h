#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/Element.h>
#include <calyx/String.h>

#include <vector>

namespace Calyx {

/// The periodic table: every element from hydrogen (Z = 1) to oganesson
/// (Z = 118) with its isotopes, compiled into the library.
///
/// Data: NIST Standard Reference Database 144, "Atomic Weights and Isotopic
/// Compositions" (J. S. Coursey, D. J. Schwab, R. A. Dragoset), the edition
/// with the isotope masses of the 1995 atomic mass evaluation and the
/// isotopic compositions of 1997; see calyx/src/ElementData.cpp.
///
/// One database per process, reached through `getInstance()`; it is built on
/// first use and never destroyed, so references to its records stay valid.
///
/// ```cpp
/// const ElementDB* db = ElementDB::getInstance();
/// const Element& carbon = db->getElement("Carbon");   // or "C", or 6
/// ```
class CALYX_EXPORT ElementDB
{
public:
  /// The process's database, built on the first call.
  static ElementDB* getInstance()
  {
    if (db_ == nullptr) {
      db_ = new ElementDB;
    }
    return db_;
  }

  ElementDB(const ElementDB&) = delete;
  ElementDB& operator=(const ElementDB&) = delete;

  /// The element with this name ("Carbon") or symbol ("C"), matched exactly
  /// (names are capitalised English names as in the NIST table, e.g.
  /// "Aluminum", "Cesium", "Sulfur"). Throws `Exception::ElementNotFound`
  /// naming `name` when there is none.
  const Element& getElement(const String& name) const;
  /// The element with this atomic number (1 to 118). Throws
  /// `Exception::ElementNotFound` otherwise.
  const Element& getElement(unsigned atomic_number) const;
  /// Whether `name` is the name or the symbol of an element.
  bool hasElement(const String& name) const;
  /// Whether an element has this atomic number.
  bool hasElement(unsigned atomic_number) const;
  /// All elements, by increasing atomic number (index = Z - 1).
  const std::vector<Element>& getElements() const { return elements_; }

private:
  ElementDB();
  /// Fills `elements_` from the compiled table (ElementData.cpp).
  void loadTable_();
  const Element* find_(const String& name) const;

  std::vector<Element> elements_;
  static ElementDB* db_;
};

} // namespace Calyx
