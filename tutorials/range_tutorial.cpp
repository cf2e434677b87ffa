// Shows a two-dimensional range: the bounding box from (1, 3) to (1, 5),
// printed dimension by dimension, minimum before maximum.
#include <calyx/DIntervalBase.h>

#include <iostream>

using namespace Calyx;

int main()
{
  Internal::DIntervalBase<2> range;
  range.setMinCorner(DPosition<2>(1.0, 3.0));
  range.setMaxCorner(DPosition<2>(1.0, 5.0));

  for (UInt i = 0; i < 2; ++i) {
    std::cout << "min " << i << ": " << range.getMinCoordinate(i) << std::endl;
    std::cout << "max " << i << ": " << range.getMaxCoordinate(i) << std::endl;
  }
  return 0;
}
