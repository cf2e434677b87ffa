// Names the amino-acid residues that a ruler's m/z difference stands for.

#include "SpectrumCanvasPrivate.h"

#include <calyx/ResidueDB.h>

#include <QStringList>

#include <cmath>

namespace Calyx::Internal {

QString matchResidues(double delta, double tolerance)
{
  if (!std::isfinite(delta) || !(tolerance >= 0.0)) return {};
  // Nearest first; residues of the same mass (I and L) are named together:
  // "I/L (Ile/Leu)".
  struct Group
  {
    double mass;
    QStringList codes;
    QStringList names;
  };
  std::vector<Group> groups;
  for (const Residue* residue :
       ResidueDB::getInstance()->findByMonoWeight(delta, tolerance, Residue::Internal)) {
    const double mass = residue->getMonoWeight(Residue::Internal);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [mass](const Group& g) { return std::abs(g.mass - mass) <= 1e-6; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{mass, {}, {}});
    group->codes << QString::fromStdString(residue->getOneLetterCode());
    group->names << QString::fromStdString(residue->getThreeLetterCode());
  }
  QStringList texts;
  for (const Group& group : groups) {
    texts << group.codes.join(QLatin1Char('/')) + QStringLiteral(" (") +
                 group.names.join(QLatin1Char('/')) + QLatin1Char(')');
  }
  return texts.join(QStringLiteral(", "));
}

} // namespace Calyx::Internal
