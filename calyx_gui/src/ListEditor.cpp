/*
 * Lets a user edit a list of texts, numbers or file names, with each element checked against a set
 * of rules. The list widget's items are the only copy of the elements: getList reads them back,
 * and the entry field, the in-place delegate, pasting and the buttons all change them directly.
 * User changes end in Private::changed, which refreshes marks, title and buttons and then emits
 * listChanged; setList and the rule setters refresh without emitting it. The delegate reads the
 * same rules object through a pointer. setList starts from fresh rules, so ranges and valid
 * strings have to be set after it.
 */
#include <calyx/ListEditor.h>

#include "ValueEditing.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>

namespace Calyx {

using Internal::ValueRules;

namespace {

// Plural noun that getTitle puts after "List of", so Type::Int gives "List of integers".
QString typeNoun(ListEditor::Type type)
{
  switch (type) {
  case ListEditor::Type::String: return QStringLiteral("texts");
  case ListEditor::Type::Int: return QStringLiteral("integers");
  case ListEditor::Type::Float: return QStringLiteral("numbers");
  case ListEditor::Type::InputFile: return QStringLiteral("input files");
  case ListEditor::Type::OutputFile: return QStringLiteral("output files");
  }
  return {};
}

// Why `text` is no element although the rules take it: an empty or blank
// text passes as a free text, but names nothing in a list. Empty when it is
// an element.
QString blankReason(const QString& text)
{
  // Both phrases complete a sentence of the form "... is %2", so any further reason has to be
  // worded to fit after "is".
  if (text.isEmpty()) return QStringLiteral("empty");
  if (text.trimmed().isEmpty()) return QStringLiteral("only blank space");
  return {};
}

// Edits one element in place; a refused text is not written and the reason
// is reported through `refused`, also as it is typed (with an empty reason
// once the text is acceptable again).
class ListEditorDelegate : public QStyledItemDelegate
{
public:
  // Keeps only the pointer to the rules, so they must stay at the same address; setRules assigns
  // into the existing object, and a later rule change is thus seen here without telling the
  // delegate.
  ListEditorDelegate(const ValueRules* rules,
                     std::function<void(const QString&, const QString&)> refused,
                     std::function<void()> changed, QObject* parent)
    : QStyledItemDelegate(parent)
    , rules_(rules)
    , refused_(std::move(refused))
    , changed_(std::move(changed))
  {}

  /// Stops the callbacks (the editor is going away).
  void detach()
  {
    // Clearing both callbacks is also the signal for setModelData to do nothing, because it tests
    // changed_ before it touches the rules.
    refused_ = nullptr;
    changed_ = nullptr;
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex&) const override
  {
    // What is refused is said as it is typed, not only when Return does nothing.
    auto report = [alive = QPointer<const ListEditorDelegate>(this)](const QString& text,
                                                                     const QString& reason) {
      // The editor widget holds this lambda and may still report when the delegate is gone or
      // detached; the QPointer covers the first case, the empty callback the second.
      if (alive && alive->refused_) alive->refused_(text, reason);
    };
    // The rules decide which kind of editor is made; setEditorData and setModelData handle a combo
    // box or a line edit.
    return Internal::createValueEditor(parent, *rules_, report);
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override
  {
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* box = qobject_cast<QComboBox*>(editor))
      box->setCurrentText(text);
    else if (auto* field = qobject_cast<QLineEdit*>(editor))
      field->setText(text);
  }

  // Checks and writes the edited text. A refusal leaves the element as it was and reports the
  // reason; an accepted text is written first and announced afterwards, so that the refresh sees
  // the new value.
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override
  {
    // After detach() an editor that is still closing may try to commit; returning here keeps it
    // away from the empty callbacks and from rules that are about to be destroyed.
    if (!changed_) return;
    QString text;
    if (auto* box = qobject_cast<QComboBox*>(editor))
      text = box->currentText();
    else if (auto* field = qobject_cast<QLineEdit*>(editor))
      text = field->text();
    // Blanks around a number carry no meaning, so " 12 " is stored as "12"; in the other types
    // they may belong to the text and are kept.
    if (rules_->type == ListEditor::Type::Int || rules_->type == ListEditor::Type::Float)
      text = text.trimmed();
    QString reason = rules_->check(text);
    if (reason.isEmpty()) reason = blankReason(text);
    if (!reason.isEmpty()) {
      refused_(text, reason);
      return;
    }
    // Opening an editor and closing it without a change must not count as an edit, so neither the
    // message nor listChanged follows.
    if (model->data(index, Qt::EditRole).toString() == text) return;
    // A list widget item keeps its edit and display text as one value, so item->text() in
    // refresh() and getList() returns what is written here.
    model->setData(index, text, Qt::EditRole);
    changed_();
  }

private:
  const ValueRules* rules_;
  std::function<void(const QString&, const QString&)> refused_;
  std::function<void()> changed_;
};

// Calls `action` for Return and Enter in the watched widget and swallows the
// key, so that an enclosing dialog does not take it as "OK".
class ListEditorReturnKey : public QObject
{
public:
  ListEditorReturnKey(std::function<void()> action, QObject* parent)
    : QObject(parent)
    , action_(std::move(action))
  {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        action_();
        // Returning true ends the handling of the key here: neither the line edit nor a dialog
        // around it receives it.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> action_;
};

} // namespace

// State and actions behind the editor. The widget pointers do not own anything: the widgets belong
// to their Qt parents, while this object belongs to the ListEditor and is destroyed before them.
class ListEditor::Private
{
public:
  explicit Private(ListEditor* editor)
    : q(editor)
  {}

  ListEditor* q;
  // Title given by the caller; when empty, getTitle() derives one from the element type.
  QString given_title;
  // Rules in force, shared by address with the delegate; change them through setRules() so that
  // the entry field and the marks follow.
  ValueRules rules;
  QLabel* title = nullptr;
  QListWidget* list = nullptr;
  QLineEdit* entry = nullptr;
  QPushButton* add = nullptr;
  QPushButton* insert = nullptr;
  QPushButton* remove = nullptr;
  QPushButton* up = nullptr;
  QPushButton* down = nullptr;
  QPushButton* paste = nullptr;
  QPushButton* browse = nullptr;
  QLabel* message = nullptr;
  // Becomes null by itself when the dialog deletes itself on closing, so pasteText() can delete it
  // at any time.
  QPointer<QDialog> paste_dialog;
  ListEditorDelegate* delegate = nullptr;

  // Items are not editable by default; without the flag neither a double click nor the edit key
  // would open the delegate's editor. The caller must hand the item to the list, which then owns
  // it.
  QListWidgetItem* makeItem(const QString& text) const
  {
    auto* item = new QListWidgetItem(text);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    return item;
  }

  void showMessage(const QString& text, bool error)
  {
    message->setText(text);
    message->setStyleSheet(error ? QStringLiteral("QLabel { color: #b00000; }") : QString());
  }

  // Marks elements that break the type or restrictions (possible only for
  // lists given through setList) and refreshes the count and the buttons.
  void refresh()
  {
    int bad = 0;
    for (int row = 0; row < list->count(); ++row) {
      QListWidgetItem* item = list->item(row);
      const QString reason = rules.check(item->text());
      item->setForeground(reason.isEmpty() ? QBrush() : QBrush(QColor(0xb0, 0, 0)));
      item->setToolTip(reason.isEmpty() ? QString() : QStringLiteral("Refused: %1").arg(reason));
      if (!reason.isEmpty()) ++bad;
    }
    title->setText(q->getTitle());
    const int row = list->currentRow();
    // A current row can exist without being selected, for example after a Ctrl+click deselects it,
    // so both are tested before the buttons are enabled.
    const bool selected = row >= 0 && list->currentItem() && list->currentItem()->isSelected();
    remove->setEnabled(selected);
    // With three elements, row 0 can only move down, row 2 only up, and row 1 both ways.
    up->setEnabled(selected && row > 0);
    down->setEnabled(selected && row + 1 < list->count());
    const bool files = rules.type == Type::InputFile || rules.type == Type::OutputFile;
    browse->setVisible(files);
    if (bad > 0)
      list->setToolTip(QStringLiteral("%1 element(s) break the restrictions").arg(bad));
    else
      list->setToolTip(QString());
  }

  // Makes `r` the rules for everything at once: the entry field's guard, its placeholder and the
  // marks on the existing elements. Elements that no longer fit stay in the list and are only
  // marked.
  void setRules(const ValueRules& r)
  {
    rules = r;
    // Drops the validator of the previous rules first, so that it cannot go on restricting the
    // field if the new ones set none.
    entry->setValidator(nullptr);
    Internal::makeGuardedField(entry, rules);
    const QString restrictions = Internal::describeRules(rules);
    entry->setPlaceholderText(restrictions.isEmpty()
                                  ? QStringLiteral("New element")
                                  : QStringLiteral("New element (%1)").arg(restrictions));
    refresh();
  }

  // Adds the entry field's text at `row`; refuses with the reason shown.
  void addFromEntry(bool before_current)
  {
    QString text = entry->text();
    if (rules.type == Type::Int || rules.type == Type::Float) text = text.trimmed();
    const QString rule_reason = rules.check(text);
    // The rules' own reason takes precedence; the blank test matters only for a text they accept,
    // such as an empty free text.
    const QString reason = rule_reason.isEmpty() ? blankReason(text) : rule_reason;
    if (!reason.isEmpty()) {
      showMessage(rule_reason.isEmpty() && text.isEmpty()
                      ? QStringLiteral("Not added: the field is empty.")
                      : QStringLiteral("Not added: \"%1\" is %2.").arg(text, reason),
                  true);
      entry->setFocus();
      return;
    }
    // Without a current row, Insert behaves like Add and appends.
    const bool inserting = before_current && list->currentRow() >= 0;
    // With row 1 current, inserting puts the new element at row 1 and pushes the old one to row 2;
    // the message counts from 1 and says element 2.
    const int row = inserting ? list->currentRow() : list->count();
    list->insertItem(row, makeItem(text));
    list->setCurrentRow(row);
    entry->clear();
    entry->setFocus();
    showMessage(inserting ? QStringLiteral("Inserted \"%1\" as element %2.").arg(text).arg(row + 1)
                          : QStringLiteral("Added \"%1\".").arg(text),
                false);
    changed();
  }

  // Removes the current element and keeps a neighbour current, so that pressing Delete repeatedly
  // works through the list.
  void removeCurrent()
  {
    const int row = list->currentRow();
    if (row < 0) return;
    // takeItem() gives up the list's ownership, so the item has to be deleted here.
    delete list->takeItem(row);
    // The following element slides into the same row; after removing the last of three (row 2) two
    // remain, and min(2, 1) selects row 1.
    if (list->count() > 0) list->setCurrentRow(std::min(row, list->count() - 1));
    showMessage(QStringLiteral("Removed element %1.").arg(row + 1), false);
    changed();
  }

  // Moves the current element by `step` rows, -1 up or +1 down; at either end, or without a
  // current row, nothing happens and nothing is emitted. The shortcuts rely on this check, as they
  // do not look at the buttons' enabled state.
  void move(int step)
  {
    const int row = list->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= list->count()) return;
    QListWidgetItem* item = list->takeItem(row);
    // The target needs no correction for the removed row: in A, B, C, moving A by +1 leaves B, C,
    // and inserting at 1 gives B, A, C.
    list->insertItem(target, item);
    list->setCurrentRow(target);
    showMessage(QStringLiteral("Moved \"%1\" %2 to element %3.")
                    .arg(item->text(), step < 0 ? QStringLiteral("up") : QStringLiteral("down"))
                    .arg(target + 1),
                false);
    changed();
  }

  // Inserts the lines in order after the current element, or at the end without one, and makes the
  // last of them current. With row 1 current, three lines go to rows 2 to 4. Callers pass at least
  // one line and do any checking beforehand; a whole batch emits listChanged once.
  void insertLines(const QStringList& lines)
  {
    int row = list->currentRow() >= 0 ? list->currentRow() + 1 : list->count();
    for (const QString& line : lines) list->insertItem(row++, makeItem(line));
    list->setCurrentRow(row - 1);
    showMessage(QStringLiteral("Pasted %1 element(s).").arg(lines.size()), false);
    changed();
  }

  // Input files can be chosen several at a time, an output file one at a time. A cancelled dialog
  // yields no file and leaves the list and message alone.
  void browseFiles()
  {
    QStringList files;
    if (rules.type == Type::InputFile)
      files = QFileDialog::getOpenFileNames(q, QStringLiteral("Add input files"));
    else {
      const QString file = QFileDialog::getSaveFileName(q, QStringLiteral("Add an output file"));
      if (!file.isEmpty()) files << file;
    }
    if (!files.isEmpty()) insertLines(files);
  }

  // Last step of every user edit. The refresh comes first, so that slots of listChanged find
  // marks, title and buttons up to date.
  void changed()
  {
    refresh();
    Q_EMIT q->listChanged();
  }
};

ListEditor::ListEditor(QWidget* parent, QString title)
  : QWidget(parent)
  , d_(std::make_unique<Private>(this))
{
  d_->given_title = std::move(title);
  setWindowTitle(d_->given_title.isEmpty()
                     ? QStringLiteral("Calyx List Editor")
                     : QStringLiteral("Calyx List Editor - %1").arg(d_->given_title));

  d_->title = new QLabel(this);
  d_->title->setObjectName(QStringLiteral("title"));
  QFont bold = d_->title->font();
  bold.setBold(true);
  d_->title->setFont(bold);

  d_->list = new QListWidget(this);
  d_->list->setObjectName(QStringLiteral("list"));
  d_->list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  // The callbacks reach into d_ through `this`, which is why the destructor detaches the delegate
  // before the private state goes.
  d_->delegate = new ListEditorDelegate(
      &d_->rules,
      [this](const QString& text, const QString& reason) {
        if (reason.isEmpty())
          d_->showMessage(QString(), false); // acceptable again: no stale refusal
        else
          d_->showMessage(QStringLiteral("Not changed: \"%1\" is %2.").arg(text, reason), true);
      },
      [this] {
        d_->showMessage(QStringLiteral("Element changed."), false);
        d_->changed();
      },
      d_->list);
  d_->list->setItemDelegate(d_->delegate);

  d_->entry = new QLineEdit(this);
  d_->entry->setObjectName(QStringLiteral("entry"));
  d_->entry->setClearButtonEnabled(true);

  const auto button = [this](const char* name, const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    // Push buttons inside a dialog are auto-default, so Return could otherwise press one of them.
    b->setAutoDefault(false);
    return b;
  };
  d_->add = button("add", QStringLiteral("Add"), QStringLiteral("Append the new element (Return)"));
  d_->insert = button("insert", QStringLiteral("Insert"),
                      QStringLiteral("Insert the new element before the selected one"));
  d_->browse = button("browse", QStringLiteral("Browse..."), QStringLiteral("Choose files to add"));
  d_->remove = button("remove", QStringLiteral("Remove"),
                      QStringLiteral("Remove the selected element (Delete)"));
  d_->up = button("up", QStringLiteral("Move up"),
                  QStringLiteral("Move the selected element up (Ctrl+Up)"));
  d_->down = button("down", QStringLiteral("Move down"),
                    QStringLiteral("Move the selected element down (Ctrl+Down)"));
  d_->paste =
      button("paste", QStringLiteral("Paste lines..."),
             QStringLiteral("Add every line of the clipboard after the selected element (Ctrl+V)"));

  d_->message = new QLabel(this);
  d_->message->setObjectName(QStringLiteral("message"));
  d_->message->setWordWrap(true);

  auto* entry_row = new QHBoxLayout;
  entry_row->addWidget(d_->entry, 1);
  entry_row->addWidget(d_->add);
  entry_row->addWidget(d_->insert);
  entry_row->addWidget(d_->browse);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(d_->remove);
  buttons->addWidget(d_->up);
  buttons->addWidget(d_->down);
  buttons->addWidget(d_->paste);
  buttons->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(d_->list, 1);
  middle->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(d_->title);
  layout->addLayout(middle, 1);
  layout->addLayout(entry_row);
  layout->addWidget(d_->message);

  connect(d_->add, &QPushButton::clicked, this, [this] { d_->addFromEntry(false); });
  // Return is caught by an event filter and not through returnPressed, because that signal would
  // still let the key travel on to an enclosing dialog.
  d_->entry->installEventFilter(
      new ListEditorReturnKey([this] { d_->addFromEntry(false); }, d_->entry));
  connect(d_->insert, &QPushButton::clicked, this, [this] { d_->addFromEntry(true); });
  connect(d_->remove, &QPushButton::clicked, this, [this] { d_->removeCurrent(); });
  connect(d_->up, &QPushButton::clicked, this, [this] { d_->move(-1); });
  connect(d_->down, &QPushButton::clicked, this, [this] { d_->move(+1); });
  connect(d_->browse, &QPushButton::clicked, this, [this] { d_->browseFiles(); });
  connect(d_->paste, &QPushButton::clicked, this,
          [this] { pasteText(QApplication::clipboard()->text()); });
  connect(d_->list, &QListWidget::currentRowChanged, this, [this] { d_->refresh(); });
  // The selection can change while the current row stays the same, so currentRowChanged alone
  // would leave the buttons stale.
  connect(d_->list, &QListWidget::itemSelectionChanged, this, [this] { d_->refresh(); });

  const auto shortcut = [this](const QKeySequence& keys, auto slot) {
    auto* s = new QShortcut(keys, d_->list);
    // The keys act only while the list itself has the focus; in the entry field or an in-place
    // editor, Delete and Ctrl+V keep their usual text editing meaning.
    s->setContext(Qt::WidgetShortcut);
    connect(s, &QShortcut::activated, this, slot);
  };
  shortcut(QKeySequence::Paste, [this] { pasteText(QApplication::clipboard()->text()); });
  shortcut(QKeySequence::Delete, [this] { d_->removeCurrent(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { d_->move(-1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { d_->move(+1); });

  // Must come after all widgets are created, since setRules() and the refresh it runs use the
  // entry field, list, title and buttons without null checks.
  d_->setRules(ValueRules{});
  setTabOrder(d_->entry, d_->add);
  d_->entry->setFocus();
  resize(480, 360);
}

ListEditor::~ListEditor()
{
  // The child widgets outlive the private state by a little (QWidget deletes
  // them after this body): cut every path from them back into it.
  d_->delegate->detach();
  // The lambdas were connected with `this` as context, so naming it as receiver removes them too.
  // The search is recursive and includes an open paste dialog.
  for (QObject* child : findChildren<QObject*>())
    QObject::disconnect(child, nullptr, this, nullptr);
}

// Replaces elements, type and all restrictions. The elements are not checked on the way in: those
// that break the rules are kept and marked. listChanged is not emitted, so a caller can load a
// list without triggering its own change handling.
void ListEditor::setList(const QStringList& elements, Type type)
{
  d_->list->clear();
  for (const QString& element : elements) d_->list->addItem(d_->makeItem(element));
  ValueRules rules;
  rules.type = type;
  d_->setRules(rules);
  d_->showMessage(QString(), false);
}

// Returns the texts in display order, including marked elements that break the rules. A text still
// open in an in-place editor is not included until it is committed.
QStringList ListEditor::getList() const
{
  QStringList result;
  result.reserve(d_->list->count());
  for (int row = 0; row < d_->list->count(); ++row) result << d_->list->item(row)->text();
  return result;
}

ListEditor::Type ListEditor::getType() const
{
  return d_->rules.type;
}

void ListEditor::setIntRange(std::int64_t min, std::int64_t max)
{
  // Working on a copy keeps the type and the other restrictions, and setRules() then applies the
  // whole set in one step.
  ValueRules rules = d_->rules;
  rules.min_int = min;
  rules.max_int = max;
  d_->setRules(rules);
}

// Like setIntRange(), this leaves existing elements in place and marks those the new rules refuse.
void ListEditor::setFloatRange(double min, double max)
{
  ValueRules rules = d_->rules;
  rules.min_float = min;
  rules.max_float = max;
  d_->setRules(rules);
}

void ListEditor::setValidStrings(const QStringList& valid)
{
  // The list of valid strings replaces the previous one; type and ranges carry over.
  ValueRules rules = d_->rules;
  rules.valid_strings = valid;
  d_->setRules(rules);
}

QString ListEditor::getTitle() const
{
  // Looked up on every call, so a derived title follows the type when setList() changes it, while
  // a given one stays.
  if (!d_->given_title.isEmpty()) return d_->given_title;
  return QStringLiteral("List of %1").arg(typeNoun(d_->rules.type));
}

// Gives the reason for a refusal, or an empty string when the rules accept the text. Blank texts
// are judged by the rules alone here, without the extra test made by the entry field and the
// in-place editor.
QString ListEditor::checkElement(const QString& text) const
{
  return d_->rules.check(text);
}

// Adds one element per line. Returns true only when every line that is not blank was accepted and
// inserted at once. With any refusal it opens a dialog and returns false right away; the
// acceptable lines may still be added later, which listChanged then reports.
bool ListEditor::pasteText(const QString& text)
{
  QStringList accepted;
  QStringList refused;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    // Text with CRLF line ends leaves a carriage return on each line after splitting at the
    // newline.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.trimmed().isEmpty()) continue;
    // Surrounding blanks are dropped for numbers and file names; a free text keeps them.
    if (d_->rules.type != Type::String) line = line.trimmed();
    const QString reason = d_->rules.check(line);
    if (reason.isEmpty())
      accepted << line;
    else
      refused << QStringLiteral("line %1: \"%2\" is %3").arg(i + 1).arg(line, reason);
  }
  if (accepted.isEmpty() && refused.isEmpty()) {
    d_->showMessage(QStringLiteral("Nothing to paste."), true);
    return false;
  }
  if (refused.isEmpty()) {
    d_->insertLines(accepted);
    return true;
  }

  // A new paste replaces a dialog still open from an earlier one, along with its pending lines;
  // deleting a null pointer does nothing.
  delete d_->paste_dialog;
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  d_->paste_dialog = dialog;
  dialog->setObjectName(QStringLiteral("pasteDialog"));
  dialog->setWindowTitle(QStringLiteral("Paste lines"));
  auto* summary = new QLabel(QStringLiteral("%1 line(s) would be refused, %2 can be added:")
                                 .arg(refused.size())
                                 .arg(accepted.size()),
                             dialog);
  auto* details = new QPlainTextEdit(refused.join(QLatin1Char('\n')), dialog);
  details->setObjectName(QStringLiteral("refusedLines"));
  details->setReadOnly(true);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QPushButton* ok = box->button(QDialogButtonBox::Ok);
  ok->setText(QStringLiteral("Add %1 acceptable line(s)").arg(accepted.size()));
  // With every line refused the dialog only informs, and insertLines() is never called with an
  // empty list.
  ok->setEnabled(!accepted.isEmpty());
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(summary);
  layout->addWidget(details);
  layout->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Captures the accepted lines by value, because pasteText() has returned long before the user
  // decides.
  connect(dialog, &QDialog::accepted, this, [this, accepted] { d_->insertLines(accepted); });
  connect(dialog, &QDialog::rejected, this,
          [this] { d_->showMessage(QStringLiteral("Nothing pasted."), false); });
  d_->showMessage(QStringLiteral("%1 pasted line(s) refused; see the dialog.").arg(refused.size()),
                  true);
  // open() shows the dialog window-modally and returns at once, unlike exec(), so no nested event
  // loop runs inside this call.
  dialog->open();
  return false;
}

} // namespace Calyx
