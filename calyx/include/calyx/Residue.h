#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/String.h>

namespace Calyx {

/// An amino acid as a residue of a peptide chain.
///
/// A residue knows its names and the formula of the free amino acid; the
/// formula and weights of every other form follow from the `ResidueType`.
/// Records come from `ResidueDB`; a residue is a plain value.
///
/// ```cpp
/// Residue lysine = ResidueDB::getInstance()->getResidue("Lysine");
/// lysine.getThreeLetterCode();                      // "Lys"
/// lysine.getAverageWeight(Residue::Full);           // 146.188 u, C6H14N2O2
/// lysine.getMonoWeight(Residue::Internal);          // 128.094963 u, C6H12N2O
/// ```
class CALYX_EXPORT Residue
{
public:
  /// The form of a residue or of a sequence of residues ("the chain" below:
  /// the residues as linked in a peptide, each amino acid less one water).
  ///
  /// Fragment ions follow the nomenclature of Roepstorff and Fohlman (Biomed.
  /// Mass Spectrom. 11, 601 (1984)) as revised by Biemann (Methods Enzymol.
  /// 193, 886 (1990)); the formulas here are those of the neutral fragments,
  /// to which a weight "with charge z" adds z protons. So the singly charged
  /// b ion weighs chain + proton, the singly charged y ion chain + H2O +
  /// proton. a, b, c are N-terminal fragments (the chain holds the first
  /// residues), x, y, z C-terminal ones (the chain holds the last residues).
  enum ResidueType : int {
    Full = 0,  ///< whole free molecule: chain + H2O (N-terminal H, C-terminal OH)
    Internal,  ///< chain alone, as inside a peptide
    NTerminal, ///< chain + H: residue at the N-terminus, its C-terminus linked
    CTerminal, ///< chain + OH: residue at the C-terminus, its N-terminus linked
    AIon,      ///< chain - CO (neutral a fragment; a+ = chain - CO + proton)
    BIon,      ///< chain (neutral b fragment; b+ = chain + proton)
    CIon,      ///< chain + NH3 (neutral c fragment; c+ = chain + NH3 + proton)
    XIon,      ///< chain + CO2 (neutral x fragment; x+ = chain + CO2 + proton)
    YIon,      ///< chain + H2O (neutral y fragment; y+ = chain + H2O + proton)
    ZIon,      ///< chain + H2O - NH3 (neutral z fragment; z+ = y+ - NH3)
    SizeOfResidueType
  };

  /// Formula that turns a chain (the sum of internal residues) into `type`,
  /// e.g. H2O for `Full`, "C-1O-1" for `AIon`. Throws
  /// `Exception::InvalidValue` for a code outside the enumeration.
  static const EmpiricalFormula& getTerminalFormula(ResidueType type);
  /// Short text for a residue type: "full", "internal", "N-terminal",
  /// "C-terminal", "a-ion", ... "z-ion".
  static String getResidueTypeName(ResidueType type);

  /// A residue from its names and the formula of the free amino acid.
  Residue(String name, String three_letter_code, String one_letter_code,
          const EmpiricalFormula& free_formula);

  /// Full name, e.g. "Lysine".
  const String& getName() const { return name_; }
  /// Three-letter code, e.g. "Lys".
  const String& getThreeLetterCode() const { return three_letter_code_; }
  /// One-letter code, e.g. "K".
  const String& getOneLetterCode() const { return one_letter_code_; }
  /// Formula of the residue in the given form.
  EmpiricalFormula getFormula(ResidueType type = Full) const;
  /// Monoisotopic weight in u of the residue in the given form.
  double getMonoWeight(ResidueType type = Full) const;
  /// Average weight in u of the residue in the given form.
  double getAverageWeight(ResidueType type = Full) const;

  bool operator==(const Residue& other) const;
  bool operator!=(const Residue& other) const { return !(*this == other); }

private:
  String name_;
  String three_letter_code_;
  String one_letter_code_;
  EmpiricalFormula internal_formula_;
};

} // namespace Calyx
