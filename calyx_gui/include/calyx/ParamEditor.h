#pragma once

#include <calyx/CalyxGuiExport.h>

#include <QWidget>

#include <memory>

namespace Calyx {

class Param;

/// Shows a `Param` as a tree of sections and entries (name, value, type,
/// restrictions) and lets the user edit the values.
///
/// Each value type has its own editor that refuses, while the user types,
/// what the entry's restrictions forbid: validated fields for integers and
/// floating-point numbers, a choice list for strings with valid values, a
/// file chooser for entries tagged "input file" or "output file", and a
/// `ListEditor` dialog for lists (double-click, Return or typing on the
/// entry). Typing on a selected entry only ever edits that entry: there is no
/// jump to another row by its first letters. The status line below says
/// what was set, undone or redone, and while a typed value is refused, why.
/// The description of the selected entry is shown below the tree and as a
/// tooltip. Changed values are marked and counted until `store()`; "Show
/// only changed" lists just those, "Reset value" returns the selected entry
/// to the value it was loaded with, and every edit can be undone and redone
/// (Ctrl+Z, Ctrl+Shift+Z). Entries tagged "advanced" stay hidden until
/// "Show advanced" is ticked, except changed ones. The search field filters
/// by name, description and tag; Return there moves to the first match,
/// where typing replaces the value.
///
/// The editor works on the very `Param` given to `load()` but never changes
/// it before `store()`; the `Param` must outlive the editor's use of it.
///
/// ```cpp
/// Param param;
/// ParamXMLFile().load("settings.ini", param);
/// auto* editor = new ParamEditor(nullptr);
/// editor->load(param);
/// editor->show();
/// app.exec();
/// editor->store();                      // param now holds the user's edits
/// ParamXMLFile().store("settings_out.ini", param);
/// ```
class CALYX_GUI_EXPORT ParamEditor : public QWidget
{
  Q_OBJECT

public:
  /// Item data role under which every cell of an entry's row holds the
  /// entry's full key (a `QString`, e.g. "peak_picking:signal_to_noise");
  /// section rows hold none.
  static constexpr int KeyRole = Qt::UserRole + 1;

  explicit ParamEditor(QWidget* parent = nullptr);
  ~ParamEditor() override;

  /// Shows `param` and remembers it for `store()`. Replaces whatever was
  /// shown before (pending edits are dropped, the undo history is cleared).
  /// `param` is not changed.
  void load(Param& param);

  /// Writes every edit (including one still being typed, if acceptable)
  /// into the `Param` given to `load()`; the stored values become the new
  /// baseline for change marks and "Reset value". Does nothing before
  /// `load()`. Descriptions, tags and restrictions are left as they are.
  void store();

  /// Whether any value differs from the value loaded (or last stored).
  bool isModified() const;

Q_SIGNALS:
  /// The number of changed values went from zero to more or back
  /// (`isModified()` tells which).
  void modifiedChanged(bool modified);

protected:
  /// While an editor holds a value that its entry refuses, the window does
  /// not close at once: the user is asked to fix the value (the window
  /// stays) or to discard it (the window closes).
  void closeEvent(QCloseEvent* event) override;

private:
  class Private;
  std::unique_ptr<Private> d_;
};

} // namespace Calyx
