// Builds the spectrum widget of an installed Calyx off screen, shows a DTA
// file in it and prints the window's size: the GUI library links and works
// from an installed tree.
#include <calyx/DTAFile.h>
#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/Spectrum1DWidget.h>
#include <calyx/SpectrumCanvas.h>

#include <QApplication>

#include <boost/shared_ptr.hpp>

#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: viewer_summary FILE.dta\n";
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  boost::shared_ptr<Calyx::MSExperiment<>> experiment(new Calyx::MSExperiment<>());
  experiment->resize(1);
  Calyx::DTAFile().load(argv[1], (*experiment)[0]);
  auto* widget = new Calyx::Spectrum1DWidget(Calyx::Param(), nullptr);
  widget->canvas()->addLayer(experiment, "");
  widget->resize(800, 500);
  widget->show();
  QApplication::processEvents();
  std::cout << "widget " << widget->width() << "x" << widget->height() << " shows "
            << experiment->getSize() << " peaks" << std::endl;
  delete widget;
  return 0;
}
