// Loads one DTA file and prints its peak count: the whole-process cost of
// reading a peak list with Calyx.
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>

#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: dta_loader FILE.dta\n";
    return 2;
  }
  try {
    Calyx::MSSpectrum<Calyx::Peak1D> spectrum;
    Calyx::DTAFile().load(argv[1], spectrum);
    std::cout << spectrum.size() << " peaks\n";
  } catch (const Calyx::Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
