// Looks up the residue "Lysine" in the residue database and prints its name,
// three-letter code, one-letter code and the average weight of the free
// amino acid.
#include <calyx/Residue.h>
#include <calyx/ResidueDB.h>
#include <calyx/String.h>

#include <iostream>

using namespace Calyx;

int main()
{
  ResidueDB* db = ResidueDB::getInstance();
  Residue lysine(db->getResidue(String("Lysine")));

  std::cout << lysine.getName() << " " << lysine.getThreeLetterCode() << " "
            << lysine.getOneLetterCode() << " " << lysine.getAverageWeight(Residue::Full)
            << std::endl;
  return 0;
}
