// Names the amino-acid residue that a ruler's m/z difference stands for.

#include "SpectrumCanvasPrivate.h"

#include <calyx/ResidueDB.h>

#include <cmath>

namespace Calyx::Internal {

QString matchResidues(double delta, double tolerance)
{
  if (!std::isfinite(delta) || !(tolerance >= 0.0)) return {};
  const std::vector<const Residue*> matches =
      ResidueDB::getInstance()->findByMonoWeight(delta, tolerance, Residue::Internal);
  if (matches.empty()) return {};
  // Residues of the same mass (I and L) are named together: "L/I (Leu/Ile)".
  QStringList codes;
  QStringList names;
  const double first = matches.front()->getMonoWeight(Residue::Internal);
  for (const Residue* residue : matches) {
    if (std::abs(residue->getMonoWeight(Residue::Internal) - first) > 1e-6) continue;
    codes << QString::fromStdString(residue->getOneLetterCode());
    names << QString::fromStdString(residue->getThreeLetterCode());
  }
  return codes.join(QLatin1Char('/')) + QStringLiteral(" (") + names.join(QLatin1Char('/')) +
         QLatin1Char(')');
}

} // namespace Calyx::Internal
