// Reads a DTA file with an installed Calyx and prints what it holds.
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/MSExperiment.h>
#include <calyx/Version.h>

#include <iostream>
#include <string_view>

// The installed version header and the package that find_package found agree.
static_assert(std::string_view(CALYX_VERSION_STRING) == CALYX_PACKAGE_VERSION);

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: peak_summary FILE.dta\n";
    return 2;
  }
  try {
    Calyx::MSExperiment<> experiment;
    experiment.resize(1);
    Calyx::DTAFile().load(argv[1], experiment[0]);
    experiment.updateRanges();
    std::cout << experiment[0].getName() << ": " << experiment.getSize() << " peaks, m/z "
              << experiment.getMinMZ() << " to " << experiment.getMaxMZ() << ", precursor m/z "
              << experiment[0].getPrecursors()[0].getMZ() << std::endl;
  } catch (const Calyx::Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
