// Shows the list editor widget: an empty list with the default title. Nothing
// the user enters is kept; the program returns the event loop's status.
#include <calyx/ListEditor.h>

#include <QApplication>
#include <QString>

using namespace Calyx;

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  auto* editor = new ListEditor(nullptr, QString("")); // never deleted: ends with the process
  editor->show();
  const int status = QApplication::exec();
  return status;
}
