// Shows a spectrum: reads the tutorial DTA file from the data folder given as
// the first argument into a one-spectrum experiment and shows a shared copy
// of that experiment in the spectrum widget.
//
// Exit status: 1 without an argument; 2, with one line on standard error
// naming the file and the problem, when the file cannot be read; otherwise
// the event loop's status.
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/Spectrum1DWidget.h>
#include <calyx/SpectrumCanvas.h>
#include <calyx/String.h>

#include <boost/shared_ptr.hpp>

#include <QApplication>

#include <iostream>

using namespace Calyx;

int main(int argc, char** argv)
{
  if (argc < 2) return 1;
  String tutorial_data_path(argv[1]);
  QApplication app(argc, argv);

  MSExperiment<Peak1D, ChromatogramPeak> exp;
  exp.resize(1);
  try {
    DTAFile().load(tutorial_data_path + "/data/Tutorial_Spectrum1D.dta", exp[0]);
  } catch (const Exception::BaseException& e) {
    std::cerr << "spectrum_viewer_tutorial: " << e.what() << std::endl;
    return 2;
  }

  boost::shared_ptr<MSExperiment<Peak1D, ChromatogramPeak>> shared_exp(
      new MSExperiment<Peak1D, ChromatogramPeak>(exp));
  Spectrum1DWidget* widget = new Spectrum1DWidget(Param(), nullptr);
  widget->canvas()->addLayer(shared_exp, "");
  widget->show();

  return app.exec();
}
