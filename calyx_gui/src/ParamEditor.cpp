/*
 * Shows the entries of a Param as a searchable tree, lets the user edit them with checks and undo,
 * and writes the changes back when store() is called. load() copies each entry into a Row that
 * holds the loaded value beside the current one; a row counts as changed while the two differ.
 * Edits in a field, in the list dialog and by the reset button all end in Private::commit(), which
 * pushes an undo step; the step calls Private::apply() to bring row, cell, marks, count and filter
 * in step. Delegate and filter reach the rows through Host by entry key, and must be detached
 * before the private state goes.
 */
#include <calyx/ParamEditor.h>

#include <calyx/ListEditor.h>
#include <calyx/Param.h>

#include "ValueEditing.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QUndoStack>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <vector>

namespace Calyx {

using Internal::ValueRules;

namespace {

using Internal::toCalyxString;
using Internal::toQString;

// Each of the four cells of an entry carries the entry's key under this role. Section cells leave
// it unset, so a lookup that finds no Row is how the code recognises a section.
constexpr int KeyRole = ParamEditor::KeyRole;

// Rules for the value (or, for lists, for each element) of an entry.
ValueRules rulesFor(const Param::ParamEntry& entry)
{
  ValueRules rules;
  // The element type decides, so an integer list gets the Int rules, which then hold for each of
  // its elements.
  switch (entry.value.elementType()) {
  case DataValue::Type::Int: rules.type = ListEditor::Type::Int; break;
  case DataValue::Type::Double: rules.type = ListEditor::Type::Float; break;
  default:
    // File tags count only for values that are neither Int nor Double. An entry with both tags is
    // treated as an input file.
    if (entry.hasTag("input file"))
      rules.type = ListEditor::Type::InputFile;
    else if (entry.hasTag("output file"))
      rules.type = ListEditor::Type::OutputFile;
    else
      rules.type = ListEditor::Type::String;
    break;
  }
  // A limit the entry does not have leaves the starting value of ValueRules in place.
  if (entry.min_int) rules.min_int = *entry.min_int;
  if (entry.max_int) rules.max_int = *entry.max_int;
  if (entry.min_float) rules.min_float = *entry.min_float;
  if (entry.max_float) rules.max_float = *entry.max_float;
  for (const String& s : entry.valid_strings) rules.valid_strings << toQString(s);
  return rules;
}

// Text of a scalar value as the editor fields show it.
QString scalarText(const DataValue& value)
{
  // setEditorData() fills a field with this text and setModelData() converts it back with
  // toValue(). The two have to agree, or leaving a field untouched would count as a change.
  switch (value.valueType()) {
  case DataValue::Type::Int: return QString::number(value.toInt());
  case DataValue::Type::Double: return ValueRules::formatFloat(value.toDouble());
  case DataValue::Type::String: return toQString(value.toString());
  default: return toQString(value.toText());
  }
}

// One text per element in list order, for the list dialog; toValue() is the way back. A value that
// is not a list gives no texts, just as an empty list does.
QStringList listTexts(const DataValue& value)
{
  QStringList texts;
  switch (value.valueType()) {
  case DataValue::Type::IntList:
    for (auto v : value.toIntList()) texts << QString::number(v);
    break;
  case DataValue::Type::DoubleList:
    for (double v : value.toDoubleList()) texts << ValueRules::formatFloat(v);
    break;
  case DataValue::Type::StringList:
    for (const String& v : value.toStringList()) texts << toQString(v);
    break;
  default: break;
  }
  return texts;
}

// Converts checked texts to a value of the type of `like`; false when one does not convert.
bool toValue(const QStringList& texts, const DataValue& like, DataValue& out)
{
  // Only the type of `like` matters, not its content. `out` is written after every text has
  // converted, so on false it still holds what the caller put there. Ranges and valid strings are
  // not looked at here: callers run the rules' check first.
  switch (like.valueType()) {
  case DataValue::Type::Int: {
    std::int64_t v = 0;
    // A scalar takes exactly one text; the size is tested first so that texts[0] exists.
    if (texts.size() != 1 || !ValueRules::toInt(texts[0], v)) return false;
    // std::int64_t is long on some platforms and long long on others; the cast makes the
    // constructor call the same on all of them.
    out = DataValue(static_cast<long long>(v));
    return true;
  }
  case DataValue::Type::Double: {
    double v = 0;
    if (texts.size() != 1 || !ValueRules::toFloat(texts[0], v)) return false;
    out = DataValue(v);
    return true;
  }
  case DataValue::Type::String:
    if (texts.size() != 1) return false;
    out = DataValue(toCalyxString(texts[0]));
    return true;
  case DataValue::Type::IntList: {
    DataValue::IntList list;
    // No texts at all give an empty list, which is a valid value. One element that does not
    // convert rejects the whole list.
    for (const QString& t : texts) {
      std::int64_t v = 0;
      if (!ValueRules::toInt(t, v)) return false;
      list.push_back(v);
    }
    out = DataValue(std::move(list));
    return true;
  }
  case DataValue::Type::DoubleList: {
    DataValue::DoubleList list;
    for (const QString& t : texts) {
      double v = 0;
      if (!ValueRules::toFloat(t, v)) return false;
      list.push_back(v);
    }
    out = DataValue(std::move(list));
    return true;
  }
  case DataValue::Type::StringList: {
    DataValue::StringList list;
    for (const QString& t : texts) list.push_back(toCalyxString(t));
    out = DataValue(std::move(list));
    return true;
  }
  default: return false;
  }
}

// Tests the tags in the same order as rulesFor(), so an entry with both tags is named an input
// file here too.
QString typeText(const Param::ParamEntry& entry)
{
  QString text = QLatin1String(DataValue::typeName(entry.value.valueType()));
  if (entry.hasTag("input file"))
    text += QStringLiteral(" (input file)");
  else if (entry.hasTag("output file"))
    text += QStringLiteral(" (output file)");
  return text;
}

// Two tags a and b give "a, b"; no tags give an empty text.
QString tagText(const Param::ParamEntry& entry)
{
  QStringList tags;
  for (const String& t : entry.tags) tags << toQString(t);
  return tags.join(QStringLiteral(", "));
}

/// One entry as loaded, with the value the user has made of it.
struct Row
{
  // The value in here is what changed() compares with. store() moves it up to the current value,
  // which is what ends the row's changed state.
  Param::ParamEntry entry; // value: as loaded (or last stored)
  // After build() has filled the row, only apply() writes this, so that the cell and the marks
  // follow.
  DataValue current;
  // Both items belong to the model once build() has appended them, and are deleted when their
  // model row is removed.
  QStandardItem* name_item = nullptr;
  QStandardItem* value_item = nullptr;
  // Compared each time instead of kept as a flag: changing 5 to 7 and then back to 5 leaves the
  // row unchanged again.
  bool changed() const { return !current.sameValue(entry.value); }
  bool advanced() const { return entry.hasTag("advanced"); }
};

/// What the delegate and the filter need from the editor.
class Host
{
public:
  virtual ~Host() = default;
  // Null when no entry has this key, as for a section. The pointer leads into a vector that the
  // next load refills, so look the row up again instead of keeping it.
  virtual const Row* row(const QString& key) const = 0;
  // `value` must have passed the entry's rules already; the implementation does not check them
  // again.
  virtual void commit(const QString& key, const DataValue& value) = 0;
  // `reason` may be empty when the text passed the rules but did not convert; the message then
  // uses a general wording.
  virtual void refuse(const QString& key, const QString& text, const QString& reason) = 0;
  /// The user edited the text of `key` in its value editor; `reason` is why
  /// the text is refused, empty when it is acceptable (or empty).
  virtual void edited(const QString& key, const QString& text, const QString& reason) = 0;
};

/// How a value came to be shown, for the status line.
enum class Change { Set, Undone, Redone };

// One undoable change of one entry. It keeps the key and copies of both values instead of a
// pointer to the Row, and leaves the actual update to the callback.
class SetValueCommand : public QUndoCommand
{
public:
  using Apply = std::function<void(const QString&, const DataValue&, Change)>;
  SetValueCommand(Apply apply, QString key, DataValue before, DataValue after, const QString& text)
    : QUndoCommand(text)
    , apply_(std::move(apply))
    , key_(std::move(key))
    , before_(std::move(before))
    , after_(std::move(after))
  {}
  void redo() override
  {
    // QUndoStack::push() calls redo() at once, so the first call is the user's own edit and is
    // reported as Set; every later call follows an undo and is reported as Redone.
    apply_(key_, after_, done_ ? Change::Redone : Change::Set);
    done_ = true;
  }
  void undo() override { apply_(key_, before_, Change::Undone); }

private:
  Apply apply_;
  QString key_;
  DataValue before_;
  DataValue after_;
  bool done_ = false;
};

/// The entry tree. Typing on a row edits that row's value or nothing: the
/// tree's own keyboard search, which jumps to a row starting with the typed
/// text (and so would make the next key edit another entry), is off.
class ParamEditorTree : public QTreeView
{
public:
  using Typing = std::function<bool(const QModelIndex& current, const QString& text)>;

  // `typing` returns true when it has used the text; the key press then goes no further.
  ParamEditorTree(Typing typing, QWidget* parent)
    : QTreeView(parent)
    , typing_(std::move(typing))
  {}

  void keyboardSearch(const QString&) override {}
  /// Stops the calls back (the editor is going away).
  void detach() { typing_ = nullptr; }

protected:
  void keyPressEvent(QKeyEvent* event) override
  {
    const QString text = event->text();
    // Control characters such as Return or Backspace, spaces, and keys with Ctrl, Alt or Meta are
    // not typing and go to the base class. Shift is not tested, so capitals count. When the
    // callback declines, as for a scalar, the base class opens the value field through the
    // AnyKeyPressed trigger.
    const bool typed =
        !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Typing on a row without a value field (a list) goes to the row's own editor.
    if (typed && state() != EditingState && typing_ && typing_(currentIndex(), text)) {
      event->accept();
      return;
    }
    QTreeView::keyPressEvent(event);
  }

private:
  Typing typing_;
};

/// Editors for scalar values: validated fields, a choice list for strings
/// with valid values, a field with a file chooser for file entries.
class ParamEditorDelegate : public QStyledItemDelegate
{
public:
  ParamEditorDelegate(Host* host, QObject* parent)
    : QStyledItemDelegate(parent)
    , host_(host)
  {}

  /// Stops all calls to the host (it is going away).
  void detach() { host_ = nullptr; }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override
  {
    // No editor opens for a section, for a column other than the value, for a list (editList()
    // handles those) or after detach().
    const Row* row = host_ ? host_->row(index.data(KeyRole).toString()) : nullptr;
    if (!row || index.column() != 1 || row->current.isList()) return nullptr;
    const ValueRules rules = rulesFor(row->entry);
    const bool file =
        rules.type == ListEditor::Type::InputFile || rules.type == ListEditor::Type::OutputFile;
    const QString key = index.data(KeyRole).toString();
    // The editor may report after the delegate is gone or detached, so the callback holds a
    // guarded pointer and tests host_ when it is called. The key is copied because the index may
    // no longer be valid by then.
    auto report = [alive = QPointer<const ParamEditorDelegate>(this), key](const QString& text,
                                                                           const QString& reason) {
      if (alive && alive->host_) alive->host_->edited(key, text, reason);
    };
    QWidget* editor = file ? fileEditor(parent, rules, report)
                           : Internal::createValueEditor(parent, rules, report);
    editor->setObjectName(QStringLiteral("valueEditor"));
    // Remembered so that store and close can reach the text still being typed. Both members are
    // mutable because Qt declares this method const, and the index is persistent so that it
    // follows its row when the filter changes.
    open_editor_ = editor;
    open_index_ = index;
    return editor;
  }

  void destroyEditor(QWidget* editor, const QModelIndex& index) const override
  {
    // The base class deletes the editor only later, so the guarded pointer would stay set for a
    // while; clearing it here makes the editor count as closed at once. The comparison keeps a
    // newer editor from being forgotten.
    if (editor == open_editor_) open_editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override
  {
    const Row* row = host_ ? host_->row(index.data(KeyRole).toString()) : nullptr;
    if (!row) return;
    // The text comes from the Row and not from the model cell, so that it has the form toValue()
    // can read back.
    const QString text = scalarText(row->current);
    if (auto* box = qobject_cast<QComboBox*>(editor))
      box->setCurrentText(text);
    else if (QLineEdit* field = fieldOf(editor))
      field->setText(text);
  }

  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
  {
    // Does not write to the model. An accepted value goes to the host, which pushes an undo step
    // and updates the cell from there; that is why commitOpenEditor() can pass a null model.
    const QString key = index.data(KeyRole).toString();
    const Row* row = host_ ? host_->row(key) : nullptr;
    if (!row) return;
    QString text;
    if (auto* box = qobject_cast<QComboBox*>(editor))
      text = box->currentText();
    else if (QLineEdit* field = fieldOf(editor))
      text = field->text();
    const ValueRules rules = rulesFor(row->entry);
    // Checked again here because losing the focus commits an editor even when its validator does
    // not accept the text.
    const QString reason = rules.check(text);
    DataValue value;
    // Both tests are needed: a text can meet the rules and still fail to convert, in which case
    // `reason` is empty. The row keeps its value either way.
    if (!reason.isEmpty() || !toValue({text}, row->current, value)) {
      host_->refuse(key, text, reason);
      return;
    }
    // Opening a field and leaving it as it was adds no undo step and leaves the status line alone.
    if (!value.sameValue(row->current)) host_->commit(key, value);
  }

  /// Writes what the open editor holds (if acceptable), as leaving it would.
  void commitOpenEditor()
  {
    // store() calls this first, so that a value still being typed is stored too. A refused text is
    // reported as usual and is not stored.
    if (open_editor_ && open_index_.isValid()) setModelData(open_editor_, nullptr, open_index_);
  }

  /// Whether the open editor holds a text its entry's rules refuse; if so,
  /// gives the entry's key, the text and the reason.
  bool openRefusal(QString& key, QString& text, QString& reason) const
  {
    // A choice list has no text field, so it never counts as refused. `key` and `text` may be
    // filled in even when the result is false; use them only after true.
    if (!open_editor_ || !open_index_.isValid() || !host_) return false;
    key = open_index_.data(KeyRole).toString();
    const Row* row = host_->row(key);
    QLineEdit* field = fieldOf(open_editor_);
    if (!row || !field) return false;
    text = field->text();
    reason = rulesFor(row->entry).check(text);
    return !reason.isEmpty();
  }

  /// The open value editor, if any.
  QWidget* openEditor() const { return open_editor_; }

  /// Closes the open editor without writing what it holds.
  void discardOpenEditor()
  {
    // The view closes the editor on this signal. Since commitData() is not emitted before it,
    // setModelData() does not run and the row keeps its value.
    if (open_editor_) Q_EMIT closeEditor(open_editor_, QAbstractItemDelegate::RevertModelCache);
  }

protected:
  bool eventFilter(QObject* object, QEvent* event) override
  {
    // The window lost the focus to another one (a dialog, another program):
    // keep the editor, and the text being typed, open for when the user is back.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
      return false;
    // Other events keep Qt's handling: moving the focus within the window commits and closes the
    // editor, and Escape closes it without a commit.
    return QStyledItemDelegate::eventFilter(object, event);
  }

private:
  // The editor itself when it is a line edit, else the field inside the box made by fileEditor(),
  // found by its object name. Null for a choice list. `editor` must not be null.
  static QLineEdit* fieldOf(QWidget* editor)
  {
    if (auto* field = qobject_cast<QLineEdit*>(editor)) return field;
    return editor->findChild<QLineEdit*>(QStringLiteral("fileField"));
  }

  QWidget* fileEditor(QWidget* parent, const ValueRules& rules,
                      Internal::RefusalReport report) const
  {
    auto* box = new QWidget(parent);
    // The box lies over the cell; without a filled background the cell's own text would show
    // through.
    box->setAutoFillBackground(true);
    auto* field = new QLineEdit(box);
    field->setObjectName(QStringLiteral("fileField"));
    Internal::makeGuardedField(field, rules, std::move(report));
    auto* browse = new QToolButton(box);
    browse->setText(QStringLiteral("..."));
    browse->setToolTip(QStringLiteral("Choose a file"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(field, 1);
    layout->addWidget(browse);
    // The view gives the focus to the box as a whole; the proxy passes it on to the field, so
    // typing works at once.
    box->setFocusProxy(field);
    const bool input = rules.type == ListEditor::Type::InputFile;
    // This method is const because createEditor() is, but emitting the delegate's signals needs a
    // non-const object.
    auto* self = const_cast<ParamEditorDelegate*>(this);
    QObject::connect(browse, &QToolButton::clicked, box, [self, box, field, input] {
      // The file dialog runs its own event loop, during which the box and the field in it can be
      // deleted. Nothing of them may be touched afterwards before this pointer is tested. An empty
      // name means that the user cancelled.
      QPointer<QWidget> alive(box);
      const QString file = input ? QFileDialog::getOpenFileName(
                                       box, QStringLiteral("Choose an input file"), field->text())
                                 : QFileDialog::getSaveFileName(
                                       box, QStringLiteral("Choose an output file"), field->text());
      if (!alive || file.isEmpty()) return;
      // Choosing a file finishes the edit. The field is filled first because commitData() makes
      // setModelData() read and check it, and the editor must still be open for that.
      field->setText(file);
      Q_EMIT self->commitData(box);
      Q_EMIT self->closeEditor(box, QAbstractItemDelegate::NoHint);
    });
    return box;
  }

  // Not owned. Null after detach(), so it is tested before use.
  Host* host_;
  mutable QPointer<QWidget> open_editor_;
  mutable QPersistentModelIndex open_index_;
};

/// Hides advanced entries (unless asked for or changed), unchanged entries
/// when only changed ones are wanted, and entries the search does not match.
/// Sections show when any entry below them shows.
class ParamEditorFilter : public QSortFilterProxyModel
{
public:
  ParamEditorFilter(const Host* host, QObject* parent)
    : QSortFilterProxyModel(parent)
    , host_(host)
  {
    // Recursive filtering keeps a parent as soon as one descendant is accepted. This lets
    // filterAcceptsRow() refuse every section, and a section without a shown entry disappears.
    setRecursiveFilteringEnabled(true);
  }

  void setOptions(const QString& search, bool show_advanced, bool only_changed)
  {
    // A search of nothing but blanks becomes empty and so hides nothing.
    search_ = search.trimmed();
    show_advanced_ = show_advanced;
    only_changed_ = only_changed;
    invalidateFilter();
  }
  // Needed after a change to a Row, because acceptance depends on changed(), which the proxy model
  // cannot watch by itself.
  void refilter() { invalidateFilter(); }
  /// Stops all calls to the host (it is going away).
  void detach() { host_ = nullptr; }

protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override
  {
    if (!host_) return false;
    const QModelIndex index = sourceModel()->index(source_row, 0, source_parent);
    const Row* row = host_->row(index.data(KeyRole).toString());
    if (!row) return false; // a section: shown through its entries
    // A changed entry passes both of the next tests, so an advanced entry the user has edited
    // stays in view with "Show advanced" off. An unchanged advanced entry needs that box ticked
    // and "Show only changed" clear.
    const bool changed = row->changed();
    if (only_changed_ && !changed) return false;
    if (row->advanced() && !show_advanced_ && !changed) return false;
    if (search_.isEmpty()) return true;
    // Matches any part of the text without regard to case. The key is searched, not the shorter
    // name in the tree.
    const auto has = [this](const std::string& text) {
      return toQString(text).contains(search_, Qt::CaseInsensitive);
    };
    if (has(row->entry.key) || has(row->entry.description)) return true;
    for (const String& tag : row->entry.tags)
      if (has(tag)) return true;
    return false;
  }

private:
  const Host* host_;
  QString search_;
  bool show_advanced_ = false;
  bool only_changed_ = false;
};

} // namespace

// Holds the rows and widgets and acts as the Host for delegate and filter. After a load, edits,
// undo and redo all change a row's value through apply(); writing `current` elsewhere would leave
// the cell, the marks and the count behind.
class ParamEditor::Private : public Host
{
public:
  explicit Private(ParamEditor* editor)
    : q(editor)
  {}

  ParamEditor* q;
  // Not owned and null until load(). The object must live for as long as store() may be called.
  Param* param = nullptr;
  std::vector<Row> rows;
  // Position of each key in `rows`. Both are rebuilt together in build(), and rows are neither
  // added nor removed in between.
  QHash<QString, std::size_t> by_key;
  // Updated by recount() alone; isModified() answers from it.
  int changed_count = 0;

  QStandardItemModel* model = nullptr;
  ParamEditorFilter* filter = nullptr;
  ParamEditorTree* tree = nullptr;
  ParamEditorDelegate* delegate = nullptr;
  QUndoStack* undo = nullptr;
  QLineEdit* search = nullptr;
  QCheckBox* show_advanced = nullptr;
  QCheckBox* only_changed = nullptr;
  QLabel* count = nullptr;
  QLabel* description = nullptr;
  QLabel* message = nullptr;
  QPushButton* reset = nullptr;
  // Becomes null by itself when the dialog is deleted on closing, so it also tells whether one is
  // open.
  QPointer<QDialog> list_dialog;
  QPointer<QMessageBox> refused_question;

  const Row* row(const QString& key) const override
  {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &rows[*it];
  }

  void commit(const QString& key, const DataValue& value) override
  {
    const Row* r = row(key);
    if (!r || r->current.sameValue(value)) return;
    // The stack owns the command and runs its first redo() inside push(), so apply() has already
    // updated the row when this returns.
    undo->push(new SetValueCommand(
        [this](const QString& k, const DataValue& v, Change change) { apply(k, v, change); }, key,
        r->current, value, QStringLiteral("change %1").arg(key)));
  }

  void edited(const QString& key, const QString& text, const QString& reason) override
  {
    if (reason.isEmpty())
      showMessage(QString(), false); // nothing is set yet; no older message stays
    else
      refuse(key, text, reason);
  }

  void showMessage(const QString& text, bool error)
  {
    message->setText(text);
    // The empty style sheet for normal messages takes away the red of an earlier error.
    message->setStyleSheet(error ? QStringLiteral("QLabel { color: #b00000; }") : QString());
  }

  void refuse(const QString& key, const QString& text, const QString& reason) override
  {
    // With key n, text x and no reason this reads: n not changed: "x" is not acceptable. The three
    // texts are put in by one arg() call, so a "%1" typed by the user stays as it is; chained
    // calls would replace it.
    showMessage(QStringLiteral("%1 not changed: \"%2\" is %3.")
                    .arg(key, text, reason.isEmpty() ? QStringLiteral("not acceptable") : reason),
                true);
  }

  // Sets the shown value of `key` (from an edit, undo or redo), its marks
  // and the status line.
  void apply(const QString& key, const DataValue& value, Change change)
  {
    auto it = by_key.find(key);
    if (it == by_key.end()) return;
    Row& r = rows[*it];
    // Set before anything else, since mark(), recount() and the filter all ask changed(), which
    // compares this with the loaded value. The Param itself is not touched until store().
    r.current = value;
    const QString text = toQString(value.toText());
    r.value_item->setText(text);
    mark(r);
    recount();
    // With "Show only changed" on, this edit or undo may bring the row into view or take it out.
    refilter([this] { filter->refilter(); });
    switch (change) {
    case Change::Set: showMessage(QStringLiteral("%1 set to %2.").arg(key, text), false); break;
    case Change::Undone:
      showMessage(QStringLiteral("Undone: %1 is %2 again.").arg(key, text), false);
      break;
    case Change::Redone:
      showMessage(QStringLiteral("Redone: %1 set to %2.").arg(key, text), false);
      break;
    }
  }

  // Runs `change` of the filter. The current row stays current if it is
  // still shown; if it is hidden now, nothing is current (and nothing is
  // described) rather than a neighbour the user never chose.
  void refilter(const std::function<void()>& change)
  {
    // Kept as a persistent index of the source model, because an index of the filter model may no
    // longer exist after `change`. It is invalid when nothing was current, and then nothing is
    // restored.
    const QPersistentModelIndex was = filter->mapToSource(tree->currentIndex());
    change();
    // Sections that come back into view start collapsed. This also opens sections the user had
    // closed.
    tree->expandAll();
    if (was.isValid()) {
      const QModelIndex now = filter->mapFromSource(was);
      if (!now.isValid())
        tree->selectionModel()->clear();
      else if (now != tree->currentIndex())
        tree->selectionModel()->setCurrentIndex(now, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    }
    showDetails();
  }

  void mark(Row& r)
  {
    // Every mark is set in both directions, so one call serves after an edit as well as after an
    // undo or a store. Italics for advanced entries go on the name only.
    const bool changed = r.changed();
    for (QStandardItem* item : {r.name_item, r.value_item}) {
      QFont font = item->font();
      font.setBold(changed);
      font.setItalic(item == r.name_item && r.advanced());
      item->setFont(font);
      item->setBackground(changed ? QBrush(QColor(0xff, 0xf0, 0xb0)) : QBrush());
    }
    QString tip = toQString(r.entry.description);
    if (changed)
      tip += QStringLiteral("\n\nChanged; loaded value: %1").arg(toQString(r.entry.value.toText()));
    // Without a description the tip would begin with the blank lines put before "Changed";
    // trimmed() removes them.
    r.name_item->setToolTip(tip.trimmed());
    r.value_item->setToolTip(tip.trimmed());
  }

  void recount()
  {
    // The signal goes out only when the count leaves or reaches zero: 0 to 1 emits true, 1 to 2
    // emits nothing, 1 to 0 emits false.
    const bool was = changed_count > 0;
    changed_count = 0;
    for (const Row& r : rows)
      if (r.changed()) ++changed_count;
    count->setText(changed_count == 0   ? QStringLiteral("No changes")
                   : changed_count == 1 ? QStringLiteral("1 changed value")
                                        : QStringLiteral("%1 changed values").arg(changed_count));
    if (was != (changed_count > 0)) Q_EMIT q->modifiedChanged(changed_count > 0);
  }

  // Empty when nothing or a section is current; row() then gives null, so callers need only one
  // test.
  QString currentKey() const
  {
    return tree->currentIndex().isValid() ? tree->currentIndex().data(KeyRole).toString()
                                          : QString();
  }

  // Description panel and the reset button for the current row.
  void showDetails()
  {
    const QModelIndex current = tree->currentIndex();
    const Row* r = current.isValid() ? row(current.data(KeyRole).toString()) : nullptr;
    // Depends on changed(), so this method has to run after every change of a value; refilter()
    // ends with it for that reason.
    reset->setEnabled(r && r->changed());
    if (!current.isValid()) {
      description->setText(QStringLiteral("Select an entry to see its description."));
      return;
    }
    if (!r) {
      // A section has no Row. Its name and description are read from the first cell, where build()
      // left the description as the tooltip.
      const QModelIndex name = current.siblingAtColumn(0);
      const QString text = name.data(Qt::ToolTipRole).toString();
      description->setText(QStringLiteral("Section %1\n\n%2")
                               .arg(name.data(Qt::DisplayRole).toString(),
                                    text.isEmpty() ? QStringLiteral("(no description)") : text));
      return;
    }
    QString text = toQString(r->entry.key) + QStringLiteral(" (") + typeText(r->entry) +
                   QStringLiteral(")\n\n");
    text += r->entry.description.empty() ? QStringLiteral("(no description)")
                                         : toQString(r->entry.description);
    const QString restrictions = Internal::describeRules(rulesFor(r->entry));
    if (!restrictions.isEmpty()) text += QStringLiteral("\n\nAllowed: ") + restrictions;
    if (!r->entry.tags.empty()) text += QStringLiteral("\nTags: ") + tagText(r->entry);
    if (r->changed())
      text += QStringLiteral("\nLoaded value: ") + toQString(r->entry.value.toText());
    description->setText(text);
  }

  void build()
  {
    // The model is emptied first: removing its rows can move the current index, and showDetails()
    // then looks up rows that must still be there. Afterwards the item pointers in `rows` lead
    // nowhere, so both containers are cleared straight away.
    model->removeRows(0, model->rowCount());
    rows.clear();
    by_key.clear();
    if (!param) return;
    rows.reserve(param->size());
    // The sections open at this point of the visit, with the root at the bottom. New cells go
    // under the last one; the first callback pushes a section and the third pops it, so the two
    // must come in pairs.
    std::vector<QStandardItem*> parents{model->invisibleRootItem()};
    param->visit(
        [&](const String& path, const String& text) {
          // Only the part after the last colon is shown: for "algo:filter" rfind() gives 4 and the
          // name starts at 5, "filter". A path without a colon is used whole.
          auto* name = new QStandardItem(
              toQString(path.substr(path.rfind(':') == String::npos ? 0 : path.rfind(':') + 1)));
          name->setToolTip(toQString(text));
          name->setEditable(false);
          QList<QStandardItem*> cells{name};
          // Real cells fill the other three columns, because a place without an item takes the
          // model's default flags, which allow editing.
          for (int c = 1; c < 4; ++c) {
            cells << new QStandardItem;
            cells.back()->setEditable(false);
          }
          parents.back()->appendRow(cells);
          parents.push_back(name);
        },
        [&](const Param::ParamEntry& entry) {
          Row r;
          r.entry = entry;
          r.current = entry.value;
          const QString key = toQString(entry.key);
          r.name_item = new QStandardItem(toQString(entry.name()));
          r.value_item = new QStandardItem(toQString(entry.value.toText()));
          auto* type = new QStandardItem(typeText(entry));
          auto* restrictions = new QStandardItem(Internal::describeRules(rulesFor(entry)));
          for (QStandardItem* item : {r.name_item, r.value_item, type, restrictions}) {
            item->setData(key, KeyRole);
            item->setEditable(false);
          }
          // The loop above made all four cells read-only; only the value of a scalar may open a
          // field in place. Lists are edited in their own dialog.
          r.value_item->setEditable(!entry.value.isList());
          parents.back()->appendRow({r.name_item, r.value_item, type, restrictions});
          // rows.size() is the position the row gets from the push_back that follows, so the two
          // lines must stay in this order.
          by_key.insert(key, rows.size());
          rows.push_back(std::move(r));
        },
        [&](const String&) { parents.pop_back(); });
    for (Row& r : rows) mark(r);
    recount();
    // When its cells were appended, an entry was not yet in `by_key`, so the filter could not find
    // its Row and refused it. Now that all rows are known, the filter has to ask again.
    filter->refilter();
    tree->expandAll();
    tree->resizeColumnToContents(0);
    showDetails();
  }

  // Moves the focus to the value of the first entry shown (Return in the search field).
  void focusFirstEntry()
  {
    // Walks the filtered tree depth first with its own stack. Children are pushed from last to
    // first, so the first child is taken off next and the walk follows the order on screen.
    // Sections are passed through; if no entry is shown, the focus stays where it is.
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
      const QModelIndex parent = pending.back();
      pending.pop_back();
      for (int r = filter->rowCount(parent) - 1; r >= 0; --r)
        pending.push_back(filter->index(r, 0, parent));
      if (parent.isValid() && row(parent.data(KeyRole).toString())) {
        tree->setFocus();
        tree->setCurrentIndex(parent.siblingAtColumn(1));
        return;
      }
    }
  }

  // Opens the list editor for a list entry, with `typed` in its new-element
  // field; the edit counts once accepted. Returns whether `key` is a list.
  bool editList(const QString& key, const QString& typed = QString())
  {
    const Row* r = row(key);
    // False lets the caller treat the key press in the normal way, which opens a field for a
    // scalar.
    if (!r || !r->current.isList()) return false;
    if (list_dialog) { // one at a time
      // A key typed before the dialog took the focus (a fast typist's
      // second key) reached the tree: it belongs at the end of the field.
      auto* open_entry = list_dialog->findChild<QLineEdit*>(QStringLiteral("entry"));
      if (open_entry && !typed.isEmpty()) {
        // Moves the cursor to the end and drops the selection, which insert() would otherwise
        // replace.
        open_entry->end(false);
        open_entry->insert(typed);
      } else {
        list_dialog->raise();
      }
      return true;
    }
    const ValueRules rules = rulesFor(r->entry);
    auto* dialog = new QDialog(q);
    dialog->setObjectName(QStringLiteral("listDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Edit %1").arg(key));
    auto* editor = new ListEditor(dialog, key);
    editor->setList(listTexts(r->current), rules.type);
    if (rules.type == ListEditor::Type::Int) editor->setIntRange(rules.min_int, rules.max_int);
    if (rules.type == ListEditor::Type::Float)
      editor->setFloatRange(rules.min_float, rules.max_float);
    if (rules.type == ListEditor::Type::String) editor->setValidStrings(rules.valid_strings);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(editor);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The row is looked up again because a load may have replaced the rows while the dialog was
    // open. All elements are checked before anything is committed, so one refused element leaves
    // the whole old list in place, and an accepted list becomes a single undo step.
    QObject::connect(dialog, &QDialog::accepted, q, [this, key, editor] {
      const Row* now = row(key);
      if (!now) return;
      const QStringList texts = editor->getList();
      for (const QString& t : texts) {
        const QString reason = editor->checkElement(t);
        if (!reason.isEmpty()) {
          refuse(key, t, reason);
          return;
        }
      }
      DataValue value;
      if (!toValue(texts, now->current, value)) {
        refuse(key, texts.join(QStringLiteral(", ")), QString());
        return;
      }
      commit(key, value);
    });
    dialog->resize(480, 360);
    list_dialog = dialog;
    // open() returns at once, so the result arrives through accepted() and the code below runs
    // while the dialog is showing.
    dialog->open();
    auto* entry = editor->findChild<QLineEdit*>(QStringLiteral("entry"));
    if (entry && !typed.isEmpty()) {
      // After open(): the dialog's first focus selects the field's text, and the
      // next key would replace what was typed so far.
      entry->setText(typed);
      entry->deselect();
      entry->end(false);
    }
    return true;
  }

  // Asks what to do with the refused value still open in an editor before
  // the window closes: fix it (the window stays) or discard it and close.
  void askAboutRefusedValue(const QString& key, const QString& text, const QString& reason)
  {
    // A further attempt to close the window brings the open question to the front instead of
    // adding a second one.
    if (refused_question) {
      refused_question->raise();
      return;
    }
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Refused value"),
        QStringLiteral("The value typed for %1 is refused: \"%2\" is %3.").arg(key, text, reason),
        QMessageBox::NoButton, q);
    box->setObjectName(QStringLiteral("refusedValueQuestion"));
    box->setInformativeText(
        QStringLiteral("Fix the value, or discard it and close the window without it."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* fix = box->addButton(QStringLiteral("Fix the value"), QMessageBox::AcceptRole);
    QPushButton* discard =
        box->addButton(QStringLiteral("Discard it and close"), QMessageBox::DestructiveRole);
    // Return and Escape both lead to fixing the value, so the typed text is lost only when the
    // user picks the other button.
    box->setDefaultButton(fix);
    box->setEscapeButton(fix);
    QObject::connect(box, &QMessageBox::buttonClicked, q, [this, discard](QAbstractButton* b) {
      if (b == discard) {
        // The editor must be closed before the window: close() runs closeEvent() again, which
        // would still find the refused text and ask once more.
        delegate->discardOpenEditor();
        showMessage(QString(), false);
        q->close();
      } else if (QWidget* open = delegate->openEditor()) {
        open->setFocus();
      }
    });
    refused_question = box;
    box->open();
  }
};

// Creates and connects the widgets. The tree stays empty until load() is called.
ParamEditor::ParamEditor(QWidget* parent)
  : QWidget(parent)
  , d_(std::make_unique<Private>(this))
{
  setWindowTitle(QStringLiteral("Calyx Parameter Editor"));

  d_->model = new QStandardItemModel(0, 4, this);
  d_->model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value"),
                                        QStringLiteral("Type"), QStringLiteral("Restrictions")});
  d_->filter = new ParamEditorFilter(d_.get(), this);
  d_->filter->setSourceModel(d_->model);

  d_->tree = new ParamEditorTree(
      [this](const QModelIndex& current, const QString& text) {
        // True tells the tree that the key press is used up. Scalars and sections give false.
        return current.isValid() && d_->editList(current.data(KeyRole).toString(), text);
      },
      this);
  d_->tree->setObjectName(QStringLiteral("tree"));
  d_->tree->setModel(d_->filter);
  d_->tree->setAlternatingRowColors(true);
  d_->tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  d_->tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
  // setItemDelegate() does not take ownership, so the tree is made the parent and deletes the
  // delegate.
  d_->delegate = new ParamEditorDelegate(d_.get(), d_->tree);
  d_->tree->setItemDelegate(d_->delegate);
  d_->tree->header()->setStretchLastSection(true);
  d_->tree->setColumnWidth(1, 180);
  d_->tree->setColumnWidth(2, 120);

  d_->search = new QLineEdit(this);
  d_->search->setObjectName(QStringLiteral("search"));
  d_->search->setPlaceholderText(QStringLiteral("Search names, descriptions and tags"));
  d_->search->setClearButtonEnabled(true);
  d_->show_advanced = new QCheckBox(QStringLiteral("Show advanced"), this);
  d_->show_advanced->setObjectName(QStringLiteral("showAdvanced"));
  d_->only_changed = new QCheckBox(QStringLiteral("Show only changed"), this);
  d_->only_changed->setObjectName(QStringLiteral("onlyChanged"));
  d_->count = new QLabel(this);
  d_->count->setObjectName(QStringLiteral("changedCount"));

  d_->undo = new QUndoStack(this);
  QAction* undo = d_->undo->createUndoAction(this, QStringLiteral("Undo"));
  undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  QAction* redo = d_->undo->createRedoAction(this, QStringLiteral("Redo"));
  redo->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  for (QAction* action : {undo, redo}) {
    // Limits the shortcuts to when the focus is in this widget or a child of it, so they do not
    // act elsewhere in a larger window. For this the actions must be added to the widget, as the
    // next line does.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action);
  }
  auto* undo_button = new QToolButton(this);
  undo_button->setObjectName(QStringLiteral("undo"));
  // The button takes its text and enabled state from the action, which the undo stack keeps up to
  // date.
  undo_button->setDefaultAction(undo);
  auto* redo_button = new QToolButton(this);
  redo_button->setObjectName(QStringLiteral("redo"));
  redo_button->setDefaultAction(redo);
  d_->reset = new QPushButton(QStringLiteral("Reset value"), this);
  d_->reset->setObjectName(QStringLiteral("reset"));
  d_->reset->setToolTip(
      QStringLiteral("Give the selected entry back the value it was loaded with"));

  d_->description = new QLabel(this);
  d_->description->setObjectName(QStringLiteral("description"));
  // Descriptions come from the loaded entries; as plain text, a "<" in them is shown and not read
  // as markup.
  d_->description->setTextFormat(Qt::PlainText);
  d_->description->setWordWrap(true);
  d_->description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  d_->description->setTextInteractionFlags(Qt::TextSelectableByMouse);
  d_->description->setMinimumHeight(80);
  d_->message = new QLabel(this);
  d_->message->setObjectName(QStringLiteral("message"));
  d_->message->setWordWrap(true);

  auto* top = new QHBoxLayout;
  top->addWidget(d_->search, 1);
  top->addWidget(d_->show_advanced);
  top->addWidget(d_->only_changed);
  auto* actions = new QHBoxLayout;
  actions->addWidget(undo_button);
  actions->addWidget(redo_button);
  actions->addWidget(d_->reset);
  actions->addStretch(1);
  actions->addWidget(d_->count);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(actions);
  layout->addWidget(d_->tree, 3);
  layout->addWidget(d_->description, 1);
  layout->addWidget(d_->message);

  // Shared by the search field and both check boxes: whichever changes, all three settings are
  // passed on together, and the current row is kept if it still shows.
  const auto refilter = [this] {
    d_->refilter([this] {
      d_->filter->setOptions(d_->search->text(), d_->show_advanced->isChecked(),
                             d_->only_changed->isChecked());
    });
  };
  connect(d_->search, &QLineEdit::textChanged, this, refilter);
  connect(d_->show_advanced, &QCheckBox::toggled, this, refilter);
  connect(d_->only_changed, &QCheckBox::toggled, this, refilter);
  connect(d_->search, &QLineEdit::returnPressed, this, [this] { d_->focusFirstEntry(); });
  // A reset is an ordinary edit back to the loaded value, so it can be undone like any other and
  // the earlier steps stay on the stack.
  connect(d_->reset, &QPushButton::clicked, this, [this] {
    const Row* r = d_->row(d_->currentKey());
    if (r) d_->commit(toQString(r->entry.key), r->entry.value);
  });
  // Moving the current cell inside this handler emits the signal again, but then the column is 1
  // and it goes no further. NoUpdate leaves the selection as it is. Sections have no Row and stay
  // on the cell the user chose.
  connect(d_->tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // Keep the value cell current so that typing edits the value.
            if (current.isValid() && current.column() != 1 &&
                d_->row(current.data(KeyRole).toString()))
              d_->tree->selectionModel()->setCurrentIndex(current.siblingAtColumn(1),
                                                          QItemSelectionModel::NoUpdate);
            d_->showDetails();
          });
  // Handles double click or Return on a list; for scalars and sections editList() does nothing.
  connect(d_->tree, &QTreeView::activated, this,
          [this](const QModelIndex& index) { d_->editList(index.data(KeyRole).toString()); });

  // Puts in the starting texts, as nothing is loaded yet.
  d_->recount();
  d_->showDetails();
  d_->search->setFocus();
  resize(760, 560);
}

ParamEditor::~ParamEditor()
{
  // The child widgets outlive the private state by a little (QWidget deletes
  // them after this body): cut every path from them back into it.
  d_->delegate->detach();
  d_->filter->detach();
  d_->tree->detach();
  // The search is recursive, so widgets deep inside the tree are covered. The lambdas connected in
  // this class name the editor as their context, which makes it the receiver here and lets this
  // call cut them as well.
  for (QObject* child : findChildren<QObject*>())
    QObject::disconnect(child, nullptr, this, nullptr);
}

void ParamEditor::load(Param& param)
{
  d_->param = &param;
  // The old steps hold values of the rows that build() is about to drop; if kept, an undo could
  // put such a value on a new entry with the same key.
  d_->undo->clear();
  d_->message->clear();
  d_->build();
}

void ParamEditor::store()
{
  if (!d_->param) return;
  // Has to come before the loop, since it may change a row that is then written with the others.
  d_->delegate->commitOpenEditor();
  for (Row& r : d_->rows) {
    if (!r.changed()) continue;
    d_->param->setValue(r.entry.key, r.current);
    // The stored value is the new point of comparison. If 5 was loaded and 7 is stored, the row is
    // unchanged at 7, and an undo back to 5 marks it as changed again, because the undo steps are
    // kept.
    r.entry.value = r.current;
  }
  d_->undo->setClean();
  for (Row& r : d_->rows) d_->mark(r);
  d_->recount();
  // No row is changed now, so with "Show only changed" on they all leave the view.
  d_->refilter([this] { d_->filter->refilter(); });
}

bool ParamEditor::isModified() const
{
  return d_->changed_count > 0;
}

void ParamEditor::closeEvent(QCloseEvent* event)
{
  QString key;
  QString text;
  QString reason;
  // Only a refused text in an open field holds the window back. The event is ignored and the
  // question does not block, so closing goes on later, from the answer, through a new close().
  if (d_->delegate->openRefusal(key, text, reason)) {
    event->ignore();
    d_->askAboutRefusedValue(key, text, reason);
    return;
  }
  QWidget::closeEvent(event);
}

} // namespace Calyx
