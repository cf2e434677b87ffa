// calyx-viewer: shows a spectrum file and annotates it with the fragment ions
// of a peptidoform.
//
//   calyx-viewer [--peptide PEPTIDOFORM] [--tolerance 20ppm|0.02Da] [FILE]
//
// Exit status: 0 after the window is closed; 1 for bad usage (an unknown
// option, a missing value, more than one file); 2 when FILE cannot be read;
// 3 for a peptide or tolerance given on the command line that cannot be read
// or used. In the window, errors go to the status bar.

#include <calyx/AASequence.h>
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/Spectrum1DWidget.h>
#include <calyx/SpectrumAnnotation.h>
#include <calyx/SpectrumCanvas.h>

#include "PeakFiles.h"

#include <boost/make_shared.hpp>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include <charconv>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace Calyx;
using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

constexpr int exit_usage = 1;
constexpr int exit_file = 2;
constexpr int exit_peptide = 3;

const char* const usage_text =
    "usage: calyx-viewer [--peptide PEPTIDOFORM] [--tolerance 20ppm|0.02Da] [FILE]\n"
    "Shows the spectrum of FILE (DTA) and, with --peptide, annotates it with the\n"
    "fragment ions of the peptidoform (ProForma, with the precursor charge after\n"
    "a slash, e.g. LVNELTEFAK/2; 2+ when no charge is written).\n"
    "  --peptide P     annotate with the a, b and y ions of P (charges 1 to charge - 1)\n"
    "  --tolerance T   matching tolerance: a number with 'ppm' or 'Da' (default 20ppm)\n"
    "  --help          this text\n"
    "Exit status: 0 closed normally, 1 bad usage, 2 FILE not readable,\n"
    "3 peptide or tolerance not usable.\n";

/// A tolerance from "20ppm", "20 ppm", "0.02Da" or "0.02 Da"; throws
/// std::invalid_argument with the reason.
MassTolerance parseTolerance(const std::string& text)
{
  std::string number = text;
  bool ppm = true;
  auto ends = [&](std::string_view suffix) {
    return number.size() > suffix.size() && number.ends_with(suffix);
  };
  if (ends("ppm")) {
    number.resize(number.size() - 3);
  } else if (ends("Da")) {
    number.resize(number.size() - 2);
    ppm = false;
  } else {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' needs a unit: ppm or Da"));
  }
  while (!number.empty() && number.back() == ' ') number.pop_back();
  double value = 0.0;
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || stop != number.data() + number.size()) {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' is not a number with ppm or Da"));
  }
  try {
    return ppm ? MassTolerance::ppm(value) : MassTolerance::da(value);
  } catch (const Exception::BaseException&) {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' must be at least 0 (and below 1e6 ppm)"));
  }
}

/// A peptidoform with its charge ("LVNELTEFAK/2"; 2 when none is written).
std::pair<AASequence, int> parsePeptide(const std::string& text)
{
  int charge = 0;
  AASequence peptide;
  try {
    peptide = AASequence::fromProForma(text, charge);
  } catch (const Exception::BaseException& e) {
    throw std::invalid_argument(
        std::string("peptide '").append(text).append("': ").append(e.what()));
  }
  if (peptide.size() == 0)
    throw std::invalid_argument(std::string("peptide '").append(text).append("' is empty"));
  return {peptide, charge > 0 ? charge : 2};
}

/// Reads the first spectrum of `filename`, choosing the reader by its
/// extension; throws std::runtime_error naming the file.
boost::shared_ptr<Experiment> loadSpectrum(const QString& filename)
{
  auto experiment = boost::make_shared<Experiment>();
  experiment->resize(1);
  const std::string name = filename.toStdString();
  if (Programs::peakFormatOf(name) == Programs::PeakFormat::DTA) {
    try {
      DTAFile().load(name, (*experiment)[0]);
    } catch (const Exception::BaseException& e) {
      throw std::runtime_error(std::string(e.what()));
    }
    return experiment;
  }
  throw std::runtime_error(
      std::string(name).append(": unsupported file type (calyx-viewer reads .dta files)"));
}

class ViewerWindow : public QMainWindow
{
public:
  ViewerWindow()
  {
    widget_ = new Spectrum1DWidget(Param(), this);
    setCentralWidget(widget_);
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Open..."), QKeySequence::Open, this, [this] { openDialog(); });
    file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, [this] { close(); });

    QToolBar* bar = addToolBar(QStringLiteral("Annotation"));
    bar->addWidget(new QLabel(QStringLiteral(" Peptide: "), bar));
    peptide_ = new QLineEdit(bar);
    peptide_->setPlaceholderText(QStringLiteral("ProForma, e.g. LVNELTEFAK/2"));
    peptide_->setMinimumWidth(260);
    peptide_->setToolTip(QStringLiteral("Peptidoform with its charge; Return annotates, an "
                                        "empty field removes the annotation"));
    bar->addWidget(peptide_);
    bar->addWidget(new QLabel(QStringLiteral(" Tolerance: "), bar));
    tolerance_ = new QLineEdit(QStringLiteral("20ppm"), bar);
    tolerance_->setMaximumWidth(90);
    tolerance_->setToolTip(QStringLiteral("e.g. 20ppm or 0.02Da; Return annotates"));
    bar->addWidget(tolerance_);
    connect(peptide_, &QLineEdit::returnPressed, this, [this] { annotateFromFields(); });
    connect(tolerance_, &QLineEdit::returnPressed, this, [this] { annotateFromFields(); });
    setWindowTitle(QStringLiteral("calyx-viewer"));
    resize(960, 640);
  }

  /// Shows `filename`; false (with the reason in `error`) when it cannot be read.
  bool open(const QString& filename, std::string& error)
  {
    boost::shared_ptr<Experiment> experiment;
    try {
      experiment = loadSpectrum(filename);
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
    SpectrumCanvas* canvas = widget_->canvas();
    canvas->clearLayers();
    canvas->addLayer(experiment, "");
    setWindowTitle(QFileInfo(filename).fileName() + QStringLiteral(" — calyx-viewer"));
    statusBar()->showMessage(QStringLiteral("Opened %1").arg(filename), 5000);
    return true;
  }

  void setFields(const QString& peptide, const QString& tolerance)
  {
    peptide_->setText(peptide);
    tolerance_->setText(tolerance);
  }

  /// Annotates with the fields' peptide and tolerance; errors go to the status bar.
  bool annotateFromFields()
  {
    SpectrumCanvas* canvas = widget_->canvas();
    const std::string text = peptide_->text().trimmed().toStdString();
    if (text.empty()) {
      canvas->clearAnnotation();
      statusBar()->showMessage(QStringLiteral("Annotation removed"), 5000);
      return true;
    }
    try {
      const MassTolerance tolerance = parseTolerance(tolerance_->text().trimmed().toStdString());
      const auto [peptide, charge] = parsePeptide(text);
      if (canvas->getLayerCount() == 0) throw std::invalid_argument("no spectrum is open");
      const std::size_t matched = canvas->annotate(peptide, charge, tolerance);
      statusBar()->showMessage(
          QStringLiteral("%1: %2 ions matched").arg(canvas->getAnnotationPeptide()).arg(matched));
      return true;
    } catch (const std::exception& e) {
      statusBar()->showMessage(
          QStringLiteral("Cannot annotate: %1").arg(QString::fromUtf8(e.what())));
      return false;
    }
  }

private:
  void openDialog()
  {
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Open spectrum"), {},
                                                      QStringLiteral("Spectra (*.dta);;All (*)"));
    if (name.isEmpty()) return;
    std::string error;
    if (!open(name, error)) {
      statusBar()->showMessage(QString::fromStdString(error));
      return;
    }
    if (!peptide_->text().trimmed().isEmpty()) annotateFromFields();
  }

  Spectrum1DWidget* widget_ = nullptr;
  QLineEdit* peptide_ = nullptr;
  QLineEdit* tolerance_ = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
  std::optional<std::string> peptide;
  std::string tolerance = "20ppm";
  std::optional<std::string> file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage_text;
      return 0;
    }
    if (arg == "--peptide" || arg == "--tolerance") {
      if (i + 1 >= argc) {
        std::cerr << "calyx-viewer: " << arg << " needs a value\n";
        return exit_usage;
      }
      (arg == "--peptide" ? peptide.emplace() : tolerance) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "calyx-viewer: unknown option '" << arg << "' (see --help)\n";
      return exit_usage;
    } else if (file) {
      std::cerr << "calyx-viewer: only one file, not '" << *file << "' and '" << arg << "'\n";
      return exit_usage;
    } else {
      file = arg;
    }
  }
  // Command-line values are checked before any window opens.
  try {
    parseTolerance(tolerance);
    if (peptide) parsePeptide(*peptide);
  } catch (const std::exception& e) {
    std::cerr << "calyx-viewer: " << e.what() << '\n';
    return exit_peptide;
  }

  QApplication app(argc, argv);
  ViewerWindow window;
  window.setFields(QString::fromStdString(peptide.value_or(std::string())),
                   QString::fromStdString(tolerance));
  if (file) {
    std::string error;
    if (!window.open(QString::fromStdString(*file), error)) {
      std::cerr << "calyx-viewer: " << error << '\n';
      return exit_file;
    }
    if (peptide && !window.annotateFromFields()) {
      std::cerr << "calyx-viewer: cannot annotate " << *file << " with '" << *peptide << "'\n";
      return exit_peptide;
    }
  }
  window.show();
  return QApplication::exec();
}
