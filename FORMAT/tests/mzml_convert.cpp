// Loads an mzML file and stores it again with MzMLFile, for the tests that
// check written files with outside tools (xmllint, pymzml).
#include <calyx/Exception.h>
#include <calyx/MzMLFile.h>

#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::cerr << "usage: mzml_convert IN.mzML OUT.mzML\n";
    return 2;
  }
  try {
    Calyx::MSExperiment<> experiment;
    Calyx::MzMLFile().load(argv[1], experiment);
    Calyx::MzMLFile().store(argv[2], experiment);
  } catch (const Calyx::Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
