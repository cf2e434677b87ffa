// Edits a parameter file with the parameter editor widget.
//
// Usage: param_editor_tutorial DATA_DIR
// Loads DATA_DIR/data/Tutorial_ParamEditor.ini, shows it in the editor and,
// once the window is closed, writes the edited parameters to
// "Tutorial_ParamEditor_out.ini" in the working directory.
//
// When that file cannot be written, a dialog says so and offers to save the
// parameters elsewhere (a file dialog; the chosen file is written the same
// way). Only when the user declines is nothing saved.
//
// Exit status: 0 when the output was written (to the working directory or
// where the user chose); 1 without an argument (nothing is read, written or
// shown); 2 when the input cannot be read (missing, unreadable or malformed;
// no window is shown); 3 when the output cannot be written and the user
// declined to save elsewhere (the message says whether edits were lost).
// Failures print one line on standard error naming the file and the problem.
#include <calyx/Param.h>
#include <calyx/ParamEditor.h>
#include <calyx/ParamXMLFile.h>
#include <calyx/String.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <exception>
#include <iostream>
#include <string>

using namespace Calyx;

namespace {

// Prints "param_editor_tutorial: <what>: <reason>" as one line.
void report(const char* what, const std::string& reason)
{
  std::string line = reason;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::cerr << "param_editor_tutorial: " << what << ": " << line << std::endl;
}

// After the output could not be written (`reason`): tells the user and offers
// to save the parameters in another file, until that works or the user
// declines. Returns whether they were saved.
bool saveElsewhere(const ParamXMLFile& file, const Param& param, bool edited, std::string reason)
{
  for (;;) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Parameters not saved"),
                    edited ? QStringLiteral("Your edits could not be saved.")
                           : QStringLiteral("The parameters could not be written "
                                            "(no edits were made)."));
    box.setInformativeText(QString::fromStdString(reason) +
                           QStringLiteral("\n\nSave them in another file?"));
    QPushButton* save = box.addButton(QStringLiteral("Save elsewhere..."), QMessageBox::AcceptRole);
    QPushButton* decline =
        box.addButton(edited ? QStringLiteral("Discard edits") : QStringLiteral("Don't save"),
                      QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(decline);
    box.exec();
    if (box.clickedButton() != save) return false;

    const QString chosen = QFileDialog::getSaveFileName(
        nullptr, QStringLiteral("Save the parameters as"),
        QDir::home().filePath(QStringLiteral("Tutorial_ParamEditor_out.ini")),
        QStringLiteral("Parameter files (*.ini *.xml);;All files (*)"));
    if (chosen.isEmpty()) continue; // the file dialog was cancelled: ask again
    try {
      file.store(String(chosen.toStdString()), param);
      return true;
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2) return 1;

  String tutorial_data_path(argv[1]);
  QApplication app(argc, argv);

  Param param;
  ParamXMLFile paramFile;
  try {
    paramFile.load(tutorial_data_path + "/data/Tutorial_ParamEditor.ini", param);
  } catch (const std::exception& e) {
    report("cannot load the parameters", e.what());
    return 2;
  }
  const Param loaded = param; // to tell whether anything was edited

  // Never deleted: the editor ends with the process. The static keeps it
  // reachable to the end, so that leak checkers do not count it as lost.
  static ParamEditor* editor = nullptr;
  editor = new ParamEditor(nullptr);
  editor->load(param);
  editor->show();

  QApplication::exec(); // however the event loop ends, the edits are written
  // The dialogs below must not end the program when they close.
  QApplication::setQuitOnLastWindowClosed(false);

  editor->store();
  const bool edited = !(param == loaded);
  try {
    paramFile.store(String("Tutorial_ParamEditor_out.ini"), param);
  } catch (const std::exception& e) {
    if (saveElsewhere(paramFile, param, edited, e.what())) return 0;
    report(edited ? "the edits were NOT saved" : "no edits were made; the output was not written",
           e.what());
    return 3;
  }
  return 0;
}
