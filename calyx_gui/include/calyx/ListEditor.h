#pragma once

#include <calyx/CalyxGuiExport.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace Calyx {

/// Edits a list of texts, integers, floating-point numbers or file names.
///
/// Elements are added from the entry field ("Add" appends, "Insert" puts the
/// element before the selected one), edited in place (double-click or F2),
/// removed and moved up and down. Every element is checked against the
/// list's type and restrictions: a refused text is never stored, and why it
/// was refused is shown beside it. Pasting several lines at once ("Paste
/// lines..." or Ctrl+V in the list) first shows which lines would be refused
/// and why; nothing changes until the user confirms.
///
/// ```cpp
/// auto* editor = new ListEditor(nullptr, QStringLiteral("Charges"));
/// editor->setList({QStringLiteral("2"), QStringLiteral("3")}, ListEditor::Type::Int);
/// editor->setIntRange(1, 8);
/// editor->show();
/// // later
/// QStringList charges = editor->getList();
/// ```
class CALYX_GUI_EXPORT ListEditor : public QWidget
{
  Q_OBJECT

public:
  /// What the elements are. File names are checked only for being non-empty
  /// single lines; "Browse..." picks existing files (input) or a new name (output).
  enum class Type { String, Int, Float, InputFile, OutputFile };

  /// `title` is shown above the list; an empty one shows a default title
  /// naming the element type. The editor starts as an empty list of texts.
  explicit ListEditor(QWidget* parent = nullptr, QString title = QString());
  ~ListEditor() override;

  /// Replaces the list and its element type and drops the restrictions.
  /// Elements are taken as given, even those the restrictions would refuse,
  /// so that nothing loaded is lost; such elements are marked.
  void setList(const QStringList& elements, Type type);
  /// The elements in their current order, as texts.
  QStringList getList() const;
  Type getType() const;

  /// Inclusive bounds for Int elements (applied to new and edited elements).
  void setIntRange(std::int64_t min, std::int64_t max);
  /// Inclusive bounds for Float elements.
  void setFloatRange(double min, double max);
  /// The only texts a String element may take; empty means any text.
  void setValidStrings(const QStringList& valid);

  /// The text shown above the list (the default one when none was given).
  QString getTitle() const;

  /// Empty when `text` is an acceptable element, else why it is not
  /// (e.g. "not an integer", "above the maximum 10").
  QString checkElement(const QString& text) const;

  /// Adds the lines of `text` after the selected element (or at the end).
  /// When every non-empty line is acceptable they are added at once and
  /// true is returned. Otherwise a dialog lists the refused lines with
  /// their reasons; only if the user confirms are the acceptable lines
  /// added. Returns false in that case (the dialog is left open, modal to
  /// this editor, and reports through `listChanged`).
  bool pasteText(const QString& text);

Q_SIGNALS:
  /// The list was changed by the user (add, insert, edit, remove, move, paste).
  void listChanged();

private:
  class Private;
  std::unique_ptr<Private> d_;
};

} // namespace Calyx
