// In-process tests of ParamEditor, driven through its widgets as a user would.
#include <calyx/ListEditor.h>
#include <calyx/Param.h>
#include <calyx/ParamEditor.h>
#include <calyx/ParamXMLFile.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace Calyx;

// Fills a small Param before each test, loads it into a ParamEditor and works the tree, its value
// editors, filters and dialogs with mouse and key events. The helpers lead from an entry's key to
// its model index and from there to the open value editor. What the tree shows and what the Param
// holds are checked apart, because edits stay in the editor until store() writes them back. Return
// commits through the event loop, so results of typing are polled, and tests that use a helper
// with checks of its own ask currentTestFailed() before they go on.
class TestParamEditor : public QObject
{
  Q_OBJECT

  Param param_;
  // Created in init() and deleted in cleanup(). Once it has loaded param_, store() writes into
  // that same object, so the tests read the stored values straight from param_.
  ParamEditor* editor_ = nullptr;

  // Finds a widget of the editor by object name and type, null if there is none. The names used in
  // the tests must therefore match those set in ParamEditor.
  template <class T>
  T* child(const char* name) const
  {
    return editor_->findChild<T*>(QLatin1String(name));
  }
  QTreeView* tree() const { return child<QTreeView>("tree"); }
  QString changedCount() const { return child<QLabel>("changedCount")->text(); }
  QString message() const { return child<QLabel>("message")->text(); }
  QString description() const { return child<QLabel>("description")->text(); }

  // The shown row of the entry `key` (column 1: the value), or an invalid index.
  QModelIndex valueIndex(const QString& key) const
  {
    // This is the model the view shows, after filtering, so an entry hidden by a filter is not
    // found and gives an invalid index.
    const QAbstractItemModel* model = tree()->model();
    // An explicit stack in place of recursion, starting at the invalid root index. The order of
    // the visit does not matter, since a key belongs to a single entry.
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
      const QModelIndex parent = pending.back();
      pending.pop_back();
      for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex name = model->index(r, 0, parent);
        // The key is read from column 0; the caller gets the value cell of the same row.
        if (name.data(ParamEditor::KeyRole).toString() == key) return name.siblingAtColumn(1);
        // Rows that do not match are kept as parents to look into, which is how entries inside
        // sections are reached.
        pending.push_back(name);
      }
    }
    return {};
  }

  // Keys of every entry shown, in display order.
  QStringList shownKeys() const
  {
    QStringList keys;
    const QAbstractItemModel* model = tree()->model();
    // A std::function, because the lambda has to call itself by name. It visits a row before its
    // children and so yields the display order, which the stack in valueIndex() would not.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex name = model->index(r, 0, parent);
        const QString key = name.data(ParamEditor::KeyRole).toString();
        // A section has no key of its own: it is left out of the result, but its children are
        // still walked.
        if (!key.isEmpty()) keys << key;
        walk(name);
      }
    };
    walk(QModelIndex());
    return keys;
  }

  // Opens the value editor of `key` by double-clicking its value cell.
  QWidget* openEditor(const QString& key)
  {
    const QModelIndex index = valueIndex(key);
    if (!index.isValid()) return nullptr;
    // visualRect is of use only for a row inside the viewport; without scrolling, the click could
    // miss the cell.
    tree()->scrollTo(index);
    const QPoint at = tree()->visualRect(index).center();
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, at);
    // Null if the value has no editor in its cell, as with lists, which open in a dialog.
    return tree()->indexWidget(index);
  }

  // Selects the row of `key` by clicking its name, as a user would.
  void selectEntry(const QString& key)
  {
    // Clicks column 0, so that the row becomes current without a click on the value.
    const QModelIndex name = valueIndex(key).siblingAtColumn(0);
    // A failed check in a helper leaves only the helper. The calling test has to ask
    // currentTestFailed() to stop as well.
    QVERIFY2(name.isValid(), qPrintable(key));
    tree()->scrollTo(name);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(name).center());
    QCOMPARE(tree()->currentIndex().data(ParamEditor::KeyRole).toString(), key);
  }

  // The line edit of the open value editor of `key`, if any.
  QLineEdit* openField(const QString& key) const
  {
    // Covers three cases: no open editor gives null, a plain value has the line edit itself in the
    // cell, and a file entry has a container with the line edit inside.
    QWidget* editor = tree()->indexWidget(valueIndex(key));
    if (!editor) return nullptr;
    if (auto* field = qobject_cast<QLineEdit*>(editor)) return field;
    return editor->findChild<QLineEdit*>();
  }

  // Types any text: ASCII as key clicks, other characters as text-carrying key events.
  static void typeText(QWidget* widget, const QString& text)
  {
    for (const QChar c : text) {
      // keyClick takes a single char, which cannot carry a character such as "≥". Those go out as
      // an unknown key with the character as its text.
      if (c.unicode() < 128)
        QTest::keyClick(widget, c.toLatin1());
      else
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }

  // Types `text` over the value of `key` and presses Return.
  void typeValue(const QString& key, const QString& text)
  {
    QWidget* editor = openEditor(key);
    QVERIFY2(editor, qPrintable(key));
    auto* field = qobject_cast<QLineEdit*>(editor) ? qobject_cast<QLineEdit*>(editor)
                                                   : editor->findChild<QLineEdit*>();
    QVERIFY(field);
    // Selecting the old text makes the first key replace it; otherwise "8" typed on "1" could end
    // up as "18".
    field->selectAll();
    QTest::keyClicks(field, text);
    // The value is not yet in the model when this returns. Callers poll for it with QTRY_COMPARE,
    // or let store() or the next event bring it in.
    QTest::keyClick(field, Qt::Key_Return);
  }

private Q_SLOTS:
  void init()
  {
    // param_ lives as long as the test object, so values stored by the previous test must go
    // first.
    param_.clear();
    param_.setValue("threads", 1, "Number of threads.");
    param_.setMinInt("threads", 1);
    param_.setMaxInt("threads", 64);
    // The tag makes this a file entry: its type is shown as "string (input file)" and its editor
    // has a chooser button.
    param_.setValue("in", "a.mzML", "Input spectra.", {"input file"});
    param_.setSectionDescription("picking", "Peak picking.");
    param_.setValue("picking:signal_to_noise", 1.0, "Minimal signal-to-noise ratio.");
    // A minimum without a maximum, so a refusal for this entry can come only from below 0 or from
    // a malformed number.
    param_.setMinFloat("picking:signal_to_noise", 0.0);
    param_.setValue("picking:unit", "ppm", "Unit of the width.");
    param_.setValidStrings("picking:unit", {"ppm", "Th"});
    // Tagged "advanced", hence absent from the tree until the filter shows it or its value is
    // changed.
    param_.setValue("picking:missing_points", 1, "Raw points that may be missing in a peak.",
                    {"advanced"});
    // For a list the limits hold for each element: 11 is refused in the list editor, not the list
    // as a whole.
    param_.setValue("picking:ms_levels", DataValue::IntList{1, 2}, "MS levels to pick.");
    param_.setMinInt("picking:ms_levels", 1);
    param_.setMaxInt("picking:ms_levels", 10);
    param_.setValue("label", "", "Free text.");
    editor_ = new ParamEditor(nullptr);
    // Loaded after the Param is complete, so that types, restrictions and tags are all known to
    // the tree.
    editor_->load(param_);
    editor_->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor_));
  }
  void cleanup()
  {
    delete editor_;
    editor_ = nullptr;
  }

  void showsEntriesWithTypeAndRestrictions()
  {
    QCOMPARE(editor_->windowTitle(), QStringLiteral("Calyx Parameter Editor"));
    // "picking:missing_points" is missing on purpose: it is advanced, and the filter is off at the
    // start.
    QCOMPARE(shownKeys(), (QStringList{"threads", "in", "picking:signal_to_noise", "picking:unit",
                                       "picking:ms_levels", "label"}));
    const QModelIndex threads = valueIndex(QStringLiteral("threads"));
    QCOMPARE(threads.data().toString(), QStringLiteral("1"));
    QCOMPARE(threads.siblingAtColumn(2).data().toString(), QStringLiteral("int"));
    QCOMPARE(threads.siblingAtColumn(3).data().toString(), QStringLiteral("1 to 64"));
    // The description serves as tooltip, here without the type and the range that the panel below
    // adds.
    QCOMPARE(threads.data(Qt::ToolTipRole).toString(), QStringLiteral("Number of threads."));
    const QModelIndex in = valueIndex(QStringLiteral("in"));
    QCOMPARE(in.siblingAtColumn(2).data().toString(), QStringLiteral("string (input file)"));
    QCOMPARE(valueIndex(QStringLiteral("picking:unit")).siblingAtColumn(3).data().toString(),
             QStringLiteral("one of: ppm, Th"));
    QCOMPARE(valueIndex(QStringLiteral("picking:ms_levels")).data().toString(),
             QStringLiteral("[1, 2]"));

    // Making the row current fills the description panel with key and type, the text, and the
    // restriction, parted by empty lines.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(threads).center());
    QCOMPARE(child<QLabel>("description")->text(),
             QStringLiteral("threads (int)\n\nNumber of threads.\n\nAllowed: 1 to 64"));
  }

  void editsReachTheParamOnlyOnStore()
  {
    // A full copy, so that the comparison before store() covers the whole Param and not just the
    // two edited entries.
    const Param loaded = param_;
    QSignalSpy modified(editor_, &ParamEditor::modifiedChanged);
    typeValue(QStringLiteral("threads"), QStringLiteral("8"));
    if (QTest::currentTestFailed()) return;
    // Typed in exponent form; 2.5e-1 must arrive in the Param as 0.25.
    typeValue(QStringLiteral("picking:signal_to_noise"), QStringLiteral("2.5e-1"));
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE(changedCount(), QStringLiteral("2 changed values"));
    QVERIFY(editor_->isModified());
    // Two values are changed but there is one signal: it reports the step from unmodified to
    // modified, not every edit. The step back in store() makes it two.
    QCOMPARE(modified.count(), 1);
    const QModelIndex threads = valueIndex(QStringLiteral("threads"));
    QCOMPARE(threads.data().toString(), QStringLiteral("8"));
    // Bold type marks a value that differs from the loaded one, and store() must take the mark
    // away again.
    QVERIFY(threads.data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(param_ == loaded); // untouched before store()

    editor_->store();
    QCOMPARE(param_.getInt("threads"), 8);
    QCOMPARE(param_.getDouble("picking:signal_to_noise"), 0.25);
    // Storing writes values and leaves the description and the limits of the entry as they were.
    QCOMPARE(param_.getDescription("threads"), String("Number of threads."));
    QCOMPARE(param_.getMaxInt("threads"), std::optional<std::int64_t>(64));
    QCOMPARE(changedCount(), QStringLiteral("No changes"));
    QVERIFY(!valueIndex(QStringLiteral("threads")).data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(modified.count(), 2);
  }

  // Text that breaks the type or a restriction is never stored, and never
  // rewritten into another number: it stays as typed, with the reason.
  void refusedValues_data()
  {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    const QString threads = QStringLiteral("threads");
    const QString noise = QStringLiteral("picking:signal_to_noise");
    const QString no_int = QStringLiteral("not an integer");
    const QString no_number = QStringLiteral("not a finite number");
    // One above the limit of 64 set in init().
    QTest::newRow("int above max") << threads << "65"
                                   << "above the maximum 64";
    QTest::newRow("int of a sign") << threads << "-" << no_int;
    QTest::newRow("int with a letter") << threads << "6x5" << no_int;
    // The values 5 and 10 would be within 1 to 64; it is the notation that is refused for an
    // integer.
    QTest::newRow("int with a decimal point") << threads << "5.0" << no_int;
    QTest::newRow("int in exponent form") << threads << "1e1" << no_int;
    QTest::newRow("int with two signs") << threads << "+-5" << no_int;
    QTest::newRow("int with a doubled minus") << threads << "--5" << no_int;
    QTest::newRow("int with a trailing minus") << threads << "5-" << no_int;
    QTest::newRow("double below min") << noise << "-0.5"
                                      << "below the minimum 0";
    // An exponent without digits. It must not be cut down to the 1 in front of it.
    QTest::newRow("double malformed") << noise << "1e" << no_number;
    // With the comma ignored or cut off this would become 25 or 2, both allowed by the minimum of
    // 0.
    QTest::newRow("double with a decimal comma") << noise << "2,5" << no_number;
    QTest::newRow("double with two signs") << noise << "+-5" << no_number;
  }
  void refusedValues()
  {
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    const Param loaded = param_;
    typeValue(key, typed);
    if (QTest::currentTestFailed()) return;
    // Return on a refused text leaves the editor in its cell, so it can still be looked up there.
    auto* field = qobject_cast<QLineEdit*>(tree()->indexWidget(valueIndex(key)));
    QVERIFY(field); // Return did not close the editor
    QCOMPARE(field->text(), typed);
    QVERIFY(!field->hasAcceptableInput());
    // The form of arg() with several strings replaces all places in one pass, so a percent sign in
    // the typed text would not be taken for a place marker.
    const QString refusal = QStringLiteral("%1 not changed: \"%2\" is %3.").arg(key, typed, reason);
    QCOMPARE(message(), refusal); // in the status line, not only in a tooltip
    editor_->store();             // tries the open editor as leaving it would
    QVERIFY(param_ == loaded);
    QCOMPARE(changedCount(), QStringLiteral("No changes"));
    // Trying to store must leave a refusal in the status line, not replace it with a message of
    // success.
    QVERIFY(message().startsWith(key + QStringLiteral(" not changed: ")));
  }

  // Numbers are read as whole tokens by the core's conversions, over the
  // whole range of the entry's type.
  void acceptedNumbers_data()
  {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // The blanks around the number are dropped, and the value is shown without them.
    QTest::newRow("int with blanks") << "count"
                                     << " 7 "
                                     << "7";
    QTest::newRow("int with a plus") << "count"
                                     << "+7"
                                     << "7";
    // Five thousand million does not fit into 32 bits, so the row fails if the value passes
    // through an int on its way.
    QTest::newRow("int beyond 32 bits") << "count"
                                        << "-5000000000"
                                        << "-5000000000";
    // The largest 64-bit signed value. A detour over double would round it to 9223372036854775808
    // and not give these digits back.
    QTest::newRow("largest int") << "count"
                                 << "9223372036854775807"
                                 << "9223372036854775807";
    QTest::newRow("double in exponent form") << "scale"
                                             << "-2.5E3"
                                             << "-2500";
    QTest::newRow("double with a plus") << "scale"
                                        << "+.5"
                                        << "0.5";
    // The sign of a negative zero is not kept, neither on screen nor in the stored value.
    QTest::newRow("double negative zero") << "scale"
                                          << "-0"
                                          << "0";
    QTest::newRow("double negative zero with decimals") << "scale"
                                                        << "-0.000"
                                                        << "0";
  }
  void acceptedNumbers()
  {
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    // Entries without limits, so that nothing but the type can refuse a number. The editor now
    // works on this Param instead of param_.
    Param numbers;
    numbers.setValue("count", 1, "Unbounded integer.");
    numbers.setValue("scale", 1.0, "Unbounded number.");
    editor_->load(numbers);
    typeValue(key, typed);
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE(valueIndex(key).data().toString(), shown);
    QCOMPARE(message(), QStringLiteral("%1 set to %2.").arg(key, shown));
    // Stored, and written to a file, as shown.
    editor_->store();
    // Compares the text form of the stored value with the text in the tree, so that the two cannot
    // drift apart.
    QCOMPARE(QString::fromStdString(numbers.getValue(key.toStdString()).toText()), shown);
  }

  // While a refused value is being typed the status line says why, so that
  // no earlier "set" message stays; an acceptable text clears it.
  void statusLineFollowsTheTyping()
  {
    typeValue(QStringLiteral("threads"), QStringLiteral("8"));
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE(message(), QStringLiteral("threads set to 8."));
    // The editor is opened again while "threads set to 8." still stands, the message that must
    // give way to the refusal.
    QVERIFY(openEditor(QStringLiteral("threads")));
    QLineEdit* field = openField(QStringLiteral("threads"));
    QVERIFY(field);
    field->selectAll();
    // "1" and "10" are within 1 to 64; the third key makes 100 and brings the refusal.
    QTest::keyClicks(field, QStringLiteral("100"));
    QCOMPARE(message(), QStringLiteral("threads not changed: \"100\" is above the maximum 64."));
    // Back to "10": the refusal goes, yet the message stays empty until Return sets the value.
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(message(), QString()); // "10" is acceptable, nothing is set yet
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(message(), QStringLiteral("threads set to 10."));
  }

  // Typing on an entry without a value field (a list, a section) never moves
  // to another entry and never edits one that was not selected. The tutorial
  // file, where each typed digit starts some other entry's value.
  void typingOnAListEntryEditsNoOtherEntry_data()
  {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::newRow("string list") << "filter:keep_annotations"
                                 << "16";
    QTest::newRow("int list") << "peak_picking:ms_levels"
                              << "34";
    // Four keys in a row: the first opens the dialog, and the later ones must neither get lost nor
    // open another.
    QTest::newRow("four digits") << "peak_picking:ms_levels"
                                 << "1678";
  }
  void typingOnAListEntryEditsNoOtherEntry()
  {
    QFETCH(QString, key);
    QFETCH(QString, typed);
    // CALYX_SOURCE_DIR has to come from the build as a string literal. The file replaces the
    // contents of param_, which is why the editor is loaded again.
    ParamXMLFile().load(String(CALYX_SOURCE_DIR) + "/data/Tutorial_ParamEditor.ini", param_);
    editor_->load(param_);
    const Param loaded = param_;
    selectEntry(key);
    if (QTest::currentTestFailed()) return;
    QTest::keyClicks(tree(), typed);
    // Sent to the tree after the digits. The dialog stays open and the typed text stays in its
    // field, so this Return neither confirms nor adds anything.
    QTest::keyClick(tree(), Qt::Key_Return);
    QCOMPARE(tree()->currentIndex().data(ParamEditor::KeyRole).toString(), key);
    QCOMPARE(changedCount(), QStringLiteral("No changes"));
    // Searches every shown entry for an open value editor, since a digit could have started one
    // anywhere in the tree.
    for (const QString& other : shownKeys())
      QVERIFY2(!tree()->indexWidget(valueIndex(other)), qPrintable(other));
    // the typing opened the list editor of the selected entry, and goes on there
    auto* dialog = editor_->findChild<QDialog*>(QStringLiteral("listDialog"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit ") + key);
    // The keys after the first must reuse the open dialog, so there is exactly one.
    QCOMPARE(editor_->findChildren<QDialog*>(QStringLiteral("listDialog")).size(), 1);
    auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("entry"));
    // Every key typed, also those that reached the tree before the dialog
    // took the focus, is in the field, in order
    QCOMPARE(entry->text(), typed);
    QTest::keyClicks(entry, QStringLiteral("9")); // what the user types next lands there too
    QCOMPARE(entry->text(), typed + QStringLiteral("9"));
    // Cancel drops the typed text, so that the store() below has nothing to write.
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    editor_->store();
    QVERIFY(param_ == loaded);
  }

  void typingOnASectionDoesNothing()
  {
    // The parent of an entry's index is its section. Model parents are in column 0, hence the
    // comparison below with the sibling in that column.
    const QModelIndex section = valueIndex(QStringLiteral("picking:unit")).parent();
    QVERIFY(section.isValid());
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(section).center());
    QTest::keyClicks(tree(), QStringLiteral("l8")); // as if to search "label", then type 8
    QCOMPARE(tree()->currentIndex().siblingAtColumn(0), section);
    QCOMPARE(changedCount(), QStringLiteral("No changes"));
    // Neither the entry that "l" could have found nor one that takes an 8 may have an editor open.
    QVERIFY(!tree()->indexWidget(valueIndex(QStringLiteral("threads"))));
    QVERIFY(!tree()->indexWidget(valueIndex(QStringLiteral("label"))));
  }

  // Closing the window while a refused value is open asks first: fix it
  // (the window stays, with the editor) or discard it knowingly.
  void closingWithARefusedValueAsks()
  {
    QVERIFY(openEditor(QStringLiteral("threads")));
    QLineEdit* field = openField(QStringLiteral("threads"));
    QVERIFY(field);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("100"));
    // close() returns false because the window refuses to close for now. The question is open but
    // does not block, so the test can go on to answer it.
    QVERIFY(!editor_->close());
    QVERIFY(editor_->isVisible());
    auto* question = editor_->findChild<QMessageBox*>(QStringLiteral("refusedValueQuestion"));
    QVERIFY(question);
    QVERIFY(question->isVisible());
    QVERIFY(question->text().contains(QStringLiteral("\"100\" is above the maximum 64")));
    QPushButton* fix = nullptr;
    QPushButton* discard = nullptr;
    // The buttons are told apart by role and not by their text: accepting means going back to fix
    // the value, the destructive one means discarding it.
    for (QAbstractButton* b : question->buttons()) {
      if (question->buttonRole(b) == QMessageBox::AcceptRole) fix = qobject_cast<QPushButton*>(b);
      if (question->buttonRole(b) == QMessageBox::DestructiveRole)
        discard = qobject_cast<QPushButton*>(b);
    }
    QVERIFY(fix && discard);
    QTest::mouseClick(fix, Qt::LeftButton);
    QTRY_VERIFY(!question->isVisible());
    QVERIFY(editor_->isVisible());
    // The same line edit as before, not a new one: the typed text is still in it and can be
    // corrected.
    QCOMPARE(openField(QStringLiteral("threads")), field); // still open, as typed
    QCOMPARE(field->text(), QStringLiteral("100"));

    // The value is still refused, so a second attempt asks again; this time the answer is to
    // discard.
    QVERIFY(!editor_->close());
    question = editor_->findChild<QMessageBox*>(QStringLiteral("refusedValueQuestion"));
    QVERIFY(question);
    for (QAbstractButton* b : question->buttons())
      if (question->buttonRole(b) == QMessageBox::DestructiveRole)
        QTest::mouseClick(b, Qt::LeftButton);
    // The window closes after the answer, no longer within the call to close(), so the test waits
    // for it.
    QTRY_VERIFY(!editor_->isVisible());
    editor_->store();
    // The refused 100 is gone and the loaded value 1 stands, even though store() is called after
    // closing.
    QCOMPARE(param_.getInt("threads"), 1);
    QVERIFY(!editor_->isModified());
  }

  void closingWithAnAcceptableValueDoesNotAsk()
  {
    QVERIFY(openEditor(QStringLiteral("threads")));
    QLineEdit* field = openField(QStringLiteral("threads"));
    QVERIFY(field);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("12"));
    // 12 is within 1 to 64, so closing takes the open value along without Return and returns true.
    QVERIFY(editor_->close());
    QVERIFY(!editor_->findChild<QMessageBox*>(QStringLiteral("refusedValueQuestion")));
    editor_->store();
    QCOMPARE(param_.getInt("threads"), 12);
  }

  void storeTakesAValueStillBeingTyped()
  {
    QWidget* editor = openEditor(QStringLiteral("label"));
    auto* field = qobject_cast<QLineEdit*>(editor);
    QVERIFY(field);
    // Mixes ASCII with characters outside it, so both branches of typeText() are used.
    typeText(field, QStringLiteral("Zürich ≥ 5 Å"));
    // No Return was pressed: store() has to commit the open editor itself before it writes the
    // values.
    editor_->store();
    QCOMPARE(param_.getString("label"), String("Zürich ≥ 5 Å"));
  }

  void fileEntriesHaveAFileChooser()
  {
    QWidget* editor = openEditor(QStringLiteral("in"));
    QVERIFY(editor);
    // The editor of a file entry is a container with a button beside the field, so the line edit
    // is looked up inside it and not cast from it.
    QVERIFY(editor->findChild<QToolButton*>());
    auto* field = editor->findChild<QLineEdit*>(QStringLiteral("fileField"));
    QVERIFY(field);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("b.mzML"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(valueIndex(QStringLiteral("in")).data().toString(), QStringLiteral("b.mzML"));
    editor_->store();
    QCOMPARE(param_.getString("in"), String("b.mzML"));
  }

  void validStringsAreAChoice()
  {
    // An entry with valid strings opens a combo box. As it is not editable, no other text can be
    // entered.
    auto* box = qobject_cast<QComboBox*>(openEditor(QStringLiteral("picking:unit")));
    QVERIFY(box);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(1), QStringLiteral("Th"));
    QVERIFY(!box->isEditable());
    // Choosing an item does not commit it yet; Return below does.
    box->setCurrentIndex(1);
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_COMPARE(valueIndex(QStringLiteral("picking:unit")).data().toString(),
                 QStringLiteral("Th"));
    editor_->store();
    QCOMPARE(param_.getString("picking:unit"), String("Th"));
  }

  void undoRedoAndReset()
  {
    typeValue(QStringLiteral("threads"), QStringLiteral("8"));
    // A second edit of the same entry. The two are not merged: the history is 1, 8, 16, and undo
    // goes back one step at a time.
    typeValue(QStringLiteral("threads"), QStringLiteral("16"));
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE(valueIndex(QStringLiteral("threads")).data().toString(), QStringLiteral("16"));
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(valueIndex(QStringLiteral("threads")).data().toString(), QStringLiteral("8"));
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(valueIndex(QStringLiteral("threads")).data().toString(), QStringLiteral("1"));
    // Undoing back to the loaded value counts as unchanged: the counter compares values and does
    // not count edits.
    QCOMPARE(changedCount(), QStringLiteral("No changes"));
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(valueIndex(QStringLiteral("threads")).data().toString(), QStringLiteral("8"));
    QTest::mouseClick(child<QToolButton>("redo"), Qt::LeftButton);
    QCOMPARE(valueIndex(QStringLiteral("threads")).data().toString(), QStringLiteral("16"));

    // reset: back to the loaded value, itself undoable
    auto* reset = child<QPushButton>("reset");
    // Reset acts on the current entry, so that one is chosen first.
    tree()->setCurrentIndex(valueIndex(QStringLiteral("threads")));
    QVERIFY(reset->isEnabled());
    QTest::mouseClick(reset, Qt::LeftButton);
    QCOMPARE(valueIndex(QStringLiteral("threads")).data().toString(), QStringLiteral("1"));
    // At the loaded value there is nothing left to reset.
    QVERIFY(!reset->isEnabled());
    // Undo takes back the reset as one step: the value returns to 16, not to the 8 before it.
    QTest::mouseClick(child<QToolButton>("undo"), Qt::LeftButton);
    QCOMPARE(valueIndex(QStringLiteral("threads")).data().toString(), QStringLiteral("16"));
    editor_->store();
    QCOMPARE(param_.getInt("threads"), 16);
  }

  // The status line and the description follow undo, redo and the search.
  void statusAndDescriptionStayTrue()
  {
    typeValue(QStringLiteral("threads"), QStringLiteral("8"));
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE(message(), QStringLiteral("threads set to 8."));
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    // Undo names the value that holds again, while redo repeats the wording of the edit.
    QCOMPARE(message(), QStringLiteral("Undone: threads is 1 again."));
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(message(), QStringLiteral("Redone: threads set to 8."));

    selectEntry(QStringLiteral("threads"));
    QVERIFY(description().startsWith(QStringLiteral("threads (int)")));
    // The search hides "threads" although its value is changed. Changed values are exempt from the
    // advanced filter, not from the search.
    QTest::keyClicks(child<QLineEdit>("search"), QStringLiteral("signal"));
    QCOMPARE(shownKeys(), QStringList{"picking:signal_to_noise"});
    QVERIFY2(!description().contains(QStringLiteral("threads")), qPrintable(description()));
    // With its row hidden the entry is no longer current, so the panel falls back to its hint.
    QCOMPARE(description(), QStringLiteral("Select an entry to see its description."));
    // nothing hidden is current, so typing edits nothing
    QTest::keyClicks(tree(), QStringLiteral("3"));
    // The one change is the redone 8. The typed 3 reached no entry, not even the single one still
    // shown.
    QCOMPARE(changedCount(), QStringLiteral("1 changed value"));
  }

  void filters()
  {
    auto* advanced = child<QCheckBox>("showAdvanced");
    auto* only_changed = child<QCheckBox>("onlyChanged");
    auto* search = child<QLineEdit>("search");
    const QString hidden = QStringLiteral("picking:missing_points");
    QVERIFY(!shownKeys().contains(hidden));
    QTest::mouseClick(advanced, Qt::LeftButton);
    QVERIFY(shownKeys().contains(hidden));
    // A changed value makes the entry stay visible once the advanced filter is switched off again.
    typeValue(hidden, QStringLiteral("3"));
    if (QTest::currentTestFailed()) return;
    QTest::mouseClick(advanced, Qt::LeftButton);
    QVERIFY(!advanced->isChecked());
    QCOMPARE(shownKeys().contains(hidden), true); // a changed value is never hidden

    QTest::mouseClick(only_changed, Qt::LeftButton);
    // Everything but the one changed entry disappears, unchanged entries of the same section
    // included.
    QCOMPARE(shownKeys(), QStringList{hidden});
    QTest::mouseClick(only_changed, Qt::LeftButton);

    // search over names, descriptions and tags, ignoring case
    QTest::keyClicks(search, QStringLiteral("SIGNAL"));
    QCOMPARE(shownKeys(), QStringList{"picking:signal_to_noise"});
    search->clear();
    QTest::keyClicks(search, QStringLiteral("spectra")); // description of "in"
    QCOMPARE(shownKeys(), QStringList{"in"});
    search->clear();
    QTest::keyClicks(search, QStringLiteral("input file")); // tag
    QCOMPARE(shownKeys(), QStringList{"in"});
    search->clear();
    // "picking:missing_points" is in the result with the advanced filter off, because its value
    // was changed to 3 above. The entries keep the order in which they were set.
    QTest::keyClicks(search, QStringLiteral("picking:")); // path
    QCOMPARE(shownKeys(), (QStringList{"picking:signal_to_noise", "picking:unit",
                                       "picking:missing_points", "picking:ms_levels"}));
  }

  void listsAreEditedInAListEditor()
  {
    const QModelIndex levels = valueIndex(QStringLiteral("picking:ms_levels"));
    // The list opens in a dialog and not in its cell, so the clicks are made here and the dialog
    // is looked up by name.
    const QPoint at = tree()->visualRect(levels).center();
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, at);
    auto* dialog = editor_->findChild<QDialog*>(QStringLiteral("listDialog"));
    QVERIFY(dialog);
    auto* list = dialog->findChild<ListEditor*>();
    QCOMPARE(list->getList(), (QStringList{"1", "2"}));
    auto* entry = list->findChild<QLineEdit*>(QStringLiteral("entry"));
    QTest::keyClicks(entry, QStringLiteral("11")); // above the maximum 10
    QTest::keyClick(entry, Qt::Key_Return);
    QVERIFY(dialog->isVisible()); // Return belongs to the entry field, not to "OK"
    QCOMPARE(list->findChild<QLabel*>(QStringLiteral("message"))->text(),
             QStringLiteral("Not added: \"11\" is above the maximum 10."));
    // Taking one digit off the refused "11" leaves "1", which is added although the list has a 1
    // already: duplicates are allowed.
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClick(entry, Qt::Key_Return); // "1"
    QTest::keyClicks(entry, QStringLiteral("3"));
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(list->getList(), (QStringList{"1", "2", "1", "3"}));
    // The additions live in the dialog so far. OK hands them to the tree, and store() hands them
    // to the Param.
    QVERIFY(param_.getIntList("picking:ms_levels") == (DataValue::IntList{1, 2}));
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    QCOMPARE(valueIndex(QStringLiteral("picking:ms_levels")).data().toString(),
             QStringLiteral("[1, 2, 1, 3]"));
    // Two added elements are still one changed value, as the list counts as a whole.
    QCOMPARE(changedCount(), QStringLiteral("1 changed value"));
    editor_->store();
    QVERIFY(param_.getIntList("picking:ms_levels") == (DataValue::IntList{1, 2, 1, 3}));
  }

  void loadReplacesEverything()
  {
    // This edit is not stored, so loading another Param must discard it.
    typeValue(QStringLiteral("threads"), QStringLiteral("8"));
    Param other;
    other.setValue("x", 2.0);
    editor_->load(other);
    QCOMPARE(shownKeys(), QStringList{"x"});
    QCOMPARE(changedCount(), QStringLiteral("No changes"));
    // The history belongs to the old entries; an undo now would aim at a key that is no longer
    // there.
    QVERIFY(!child<QToolButton>("undo")->isEnabled());
    // store() writes to the Param loaded last, which is `other`, so param_ keeps the 1 it had
    // before the edit.
    editor_->store();
    QCOMPARE(param_.getInt("threads"), 1);
  }
};

// Provides main() with a QApplication, which widgets need, and runs the private slots, with init()
// and cleanup() around each test.
QTEST_MAIN(TestParamEditor)
#include "tst_param_editor.moc"
