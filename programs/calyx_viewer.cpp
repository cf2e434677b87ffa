// calyx-viewer: shows a run (mzML, also gzip-compressed, MGF) or DTA spectra
// (a file, or a folder of .dta files): the chromatogram, the spectrum list
// and the selected spectrum, annotated with the fragment ions of a
// peptidoform (MS2 and higher spectra only).
//
//   calyx-viewer [--peptide PEPTIDOFORM] [--tolerance 20ppm|0.02Da] [FILE]
//
// Exit status: 0 after the window is closed; 1 for bad usage (an unknown
// option, a missing value, more than one file); 2 when FILE cannot be read
// (missing, unknown extension, empty, or malformed where the first spectrum
// is read); 3 for a peptide or tolerance given on the command line that cannot
// be read or used. In the window, errors go to the status bar.

#include "PeakFiles.h"
#include "viewer/AnnotationInput.h"
#include "viewer/ViewerWindow.h"

#include <QApplication>
#include <QEventLoop>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace Calyx;

constexpr int exit_usage = 1;
constexpr int exit_file = 2;
constexpr int exit_peptide = 3;

const char* const usage_text =
    "usage: calyx-viewer [--peptide PEPTIDOFORM] [--tolerance 20ppm|0.02Da] [FILE]\n"
    "Shows FILE: a run (.mzML, .mzML.gz, .mgf) with its chromatogram, spectrum\n"
    "list and the selected spectrum, or DTA spectra (.dta: a file, or a folder\n"
    "of .dta files read in name order). With --peptide the shown spectrum, when\n"
    "it is an MS2 or higher spectrum, is annotated with the fragment ions of the\n"
    "peptidoform (ProForma, with the precursor charge after a slash, e.g.\n"
    "LVNELTEFAK/2; 2+ when no charge is written; 1 to 100), again at each\n"
    "selection.\n"
    "  --peptide P     annotate with the ions of P (a, b and y by default; the\n"
    "                  toolbar offers a, b, c, x, y, z), charges 1 to charge - 1\n"
    "  --tolerance T   matching tolerance: a number with 'ppm' or 'Da', in any case\n"
    "                  (default 20ppm)\n"
    "  --help          this text\n"
    "In the window: File > Open, File > Open Recent or drop a file to open it;\n"
    "click the chromatogram or use Up/Down to move through the spectra.\n"
    "Exit status: 0 closed normally, 1 bad usage, 2 FILE not readable,\n"
    "3 peptide or tolerance not usable.\n";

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
    Viewer::parseTolerance(tolerance);
    if (peptide) Viewer::parsePeptide(*peptide);
  } catch (const std::exception& e) {
    std::cerr << "calyx-viewer: " << e.what() << '\n';
    return exit_peptide;
  }

  if (file && !Programs::peakFormatOf(*file)) {
    std::cerr << "calyx-viewer: " << Programs::unknownExtension(*file) << '\n';
    return exit_file;
  }

  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Calyx"));
  QCoreApplication::setApplicationName(QStringLiteral("calyx-viewer"));
  Viewer::ViewerWindow window;
  window.setFields(QString::fromStdString(peptide.value_or(std::string())),
                   QString::fromStdString(tolerance));
  if (file) {
    // The window shows the progress; the first spectrum decides the status.
    window.show();
    bool ok = false;
    QString error;
    QEventLoop wait;
    QObject::connect(&window, &Viewer::ViewerWindow::openFinished, &wait,
                     [&](bool opened, const QString& message) {
                       ok = opened;
                       error = message;
                       wait.quit();
                     });
    // Closing the window while the file loads ends the program normally.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &wait, &QEventLoop::quit);
    window.open(QString::fromStdString(*file));
    wait.exec();
    if (!window.isVisible()) return 0;
    if (!ok && !error.isEmpty()) {
      std::cerr << "calyx-viewer: " << error.toStdString() << '\n';
      return exit_file;
    }
    if (ok && peptide && !window.annotateFromFields()) {
      std::cerr << "calyx-viewer: cannot annotate " << *file << " with '" << *peptide << "'\n";
      return exit_peptide;
    }
  }
  window.show();
  return QApplication::exec();
}
