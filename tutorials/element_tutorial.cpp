// Looks up the element "Carbon" in the element database and prints its name,
// symbol, monoisotopic weight and average weight.
#include <calyx/Element.h>
#include <calyx/ElementDB.h>
#include <calyx/String.h>

#include <iostream>

using namespace Calyx;

int main()
{
  ElementDB* db = ElementDB::getInstance();
  Element carbon(db->getElement(String("Carbon")));

  std::cout << carbon.getName() << " " << carbon.getSymbol() << " " << carbon.getMonoWeight() << " "
            << carbon.getAverageWeight() << std::endl;
  return 0;
}
