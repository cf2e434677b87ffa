// Builds the peptide "DFPIANGER", takes its first four and its last five
// residues, and prints the three sequences and the average weight of the
// whole neutral peptide.
#include <calyx/AASequence.h>
#include <calyx/Residue.h>

#include <iostream>

using namespace Calyx;

int main()
{
  AASequence sequence("DFPIANGER");
  AASequence prefix = sequence.getPrefix(4);
  AASequence suffix = sequence.getSuffix(5);

  std::cout << sequence << " " << prefix << " " << suffix << " ";
  std::cout << sequence.getAverageWeight(Residue::Full, 0) << std::endl;
  return 0;
}
