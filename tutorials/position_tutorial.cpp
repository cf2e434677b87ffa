// Shows a two-dimensional position, the point (8.15, 47.11), coordinate by
// coordinate.
#include <calyx/DPosition.h>

#include <iostream>

using namespace Calyx;

int main()
{
  const DPosition<2> position(8.15, 47.11);

  for (UInt i = 0; i < 2; ++i) {
    std::cout << "Dimension " << i << ": " << position[i] << std::endl;
  }
  return 0;
}
