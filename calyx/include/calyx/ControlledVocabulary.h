#pragma once

#include <calyx/CalyxExport.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Calyx {

/// The PSI-MS controlled vocabulary compiled into libCalyx: the terms that
/// mzML, mzIdentML and mzTab files name by accession ("MS:1000514"), with the
/// unit ontology terms ("UO:0000010") that serve as their units (data-version
/// 4.1.257; see tools/generate_psi_ms_data.py).
///
/// Each term keeps its accession, name, value types, units, direct `is_a`
/// parents and `part_of` wholes, and whether it is obsolete; definitions and
/// synonyms are left out. The table is read-only data built into the
/// library: nothing is parsed or allocated when it is first used, and look-ups
/// by accession or name are binary searches.
///
/// ```cpp
/// const ControlledVocabulary& cv = ControlledVocabulary::psiMs();
/// if (cv.isA("MS:1003006", "MS:1000513")) { /* a binary data array */ }
/// if (auto term = cv.findTerm("MS:1000422")) {
///   std::cout << term->getName() << '\n';   // beam-type collision-induced dissociation
/// }
/// ```
class CALYX_EXPORT ControlledVocabulary
{
public:
  /// What a term's value may be (`has_value_type`): the XML Schema types, and
  /// the vocabulary's own list and sequence types.
  // GCC's -Wshadow takes the scoped enumerator Int for a shadow of Calyx::Int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class ValueType : std::uint8_t {
    String,             ///< xsd:string
    Boolean,            ///< xsd:boolean
    Int,                ///< xsd:int
    Integer,            ///< xsd:integer
    NonNegativeInteger, ///< xsd:nonNegativeInteger
    PositiveInteger,    ///< xsd:positiveInteger
    Float,              ///< xsd:float
    Double,             ///< xsd:double
    Decimal,            ///< xsd:decimal
    DateTime,           ///< xsd:dateTime
    AnyURI,             ///< xsd:anyURI
    ListOfStrings,      ///< MS:1002711
    ListOfIntegers,     ///< MS:1002712
    ListOfFloats,       ///< MS:1002713
    ListOfDoubles,      ///< MS:1003813
    AminoAcidSequence   ///< MS:1001344
  };
#pragma GCC diagnostic pop

  /// One term of the vocabulary: a small handle, valid for the whole process.
  class CALYX_EXPORT Term
  {
  public:
    /// "MS:1000514".
    std::string_view getAccession() const;
    /// "m/z array", as the vocabulary writes it.
    std::string_view getName() const;
    /// Whether the vocabulary marks the term obsolete (kept so that older
    /// files can still be named).
    bool isObsolete() const;
    /// The types its value may have, in the vocabulary's order; empty when
    /// the term takes no value.
    std::vector<ValueType> getValueTypes() const;
    /// The units its value may be given in (`has_units`), e.g. MS:1000040 m/z
    /// for the m/z array; empty when none is named.
    std::vector<Term> getUnits() const;
    /// The direct `is_a` parents.
    std::vector<Term> getParents() const;
    /// The direct `part_of` wholes (the binary data array is part of a
    /// spectrum and of a chromatogram).
    std::vector<Term> getPartOf() const;
    /// Whether this term is `ancestor` or descends from it through `is_a`.
    bool isA(const Term& ancestor) const;

    friend bool operator==(const Term& a, const Term& b) { return a.index_ == b.index_; }

  private:
    friend class ControlledVocabulary;
    explicit Term(std::size_t index)
      : index_(index)
    {}

    std::size_t index_;
  };

  /// The compiled PSI-MS vocabulary.
  static const ControlledVocabulary& psiMs();

  /// The term with exactly this accession ("MS:1000514"; case and
  /// leading zeros matter), or nothing when the vocabulary has none.
  std::optional<Term> findTerm(std::string_view accession) const;
  /// The term with exactly this name ("m/z array"), or nothing. When several
  /// terms share a name, a current term wins over an obsolete one, and the
  /// lowest accession among equals ("second" is UO:0000010, not the obsolete
  /// MS:1000039).
  std::optional<Term> findTermByName(std::string_view name) const;
  /// Whether `accession` is `ancestor` or descends from it through `is_a`
  /// (MS:1000422 beam-type collision-induced dissociation is a MS:1000044
  /// dissociation method). False when either accession is unknown.
  bool isA(std::string_view accession, std::string_view ancestor) const;
  /// The vocabulary's data-version ("4.1.257").
  std::string_view getVersion() const;
  /// The number of terms, obsolete ones included.
  std::size_t size() const;

private:
  ControlledVocabulary() = default;
};

} // namespace Calyx
