// In-process tests of ListEditor, driven through its widgets as a user would.
#include <calyx/ListEditor.h>

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using Calyx::ListEditor;

// Lets the enum travel in a QVariant, the form in which Qt Test keeps the cells of a data table.
// typedElements_data() fills a column of this type and typedElements() reads it back with QFETCH.
Q_DECLARE_METATYPE(ListEditor::Type)

class TestListEditor : public QObject
{
  Q_OBJECT

  ListEditor* editor_ = nullptr;

  // Finds a widget by its object name and type among the editor's descendants. findChild gives
  // null if either differs, so the names used below are a contract with ListEditor: rename one
  // there and it must change here too.
  template <class T>
  T* child(const char* name) const
  {
    return editor_->findChild<T*>(QLatin1String(name));
  }
  QString message() const { return child<QLabel>("message")->text(); }
  // Clicks the middle of a row instead of setting the current item, so the buttons react as they
  // do for a user. visualItemRect is in viewport coordinates, hence the click goes to the viewport
  // and not to the list itself. The row must exist.
  void selectRow(int row)
  {
    auto* list = child<QListWidget>("list");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  }

private Q_SLOTS:
  // Qt Test runs this before every test function and every data row, so no list, restriction or
  // message carries over from one case to the next.
  void init()
  {
    editor_ = new ListEditor(nullptr, QString());
    editor_->show();
    // Item rectangles and mouse clicks need a window that is laid out and on screen. If the wait
    // fails, the test function itself is skipped.
    QVERIFY(QTest::qWaitForWindowExposed(editor_));
  }
  // Deleting the editor also deletes its child widgets, such as a paste dialog still known to it.
  void cleanup()
  {
    delete editor_;
    editor_ = nullptr;
  }

  // An empty title gives the plain window title and a label that follows the element type; a given
  // title replaces the label and is appended to the window title.
  void titles()
  {
    QCOMPARE(editor_->windowTitle(), QStringLiteral("Calyx List Editor"));
    QCOMPARE(child<QLabel>("title")->text(), QStringLiteral("List of texts"));
    // Even an empty list switches the type, and the label must change with it.
    editor_->setList({}, ListEditor::Type::Int);
    QCOMPARE(child<QLabel>("title")->text(), QStringLiteral("List of integers"));
    ListEditor named(nullptr, QStringLiteral("Charges"));
    QCOMPARE(named.windowTitle(), QStringLiteral("Calyx List Editor - Charges"));
    QCOMPARE(named.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Charges"));
  }

  // The entry field refuses impossible characters as they are typed; Add
  // refuses what breaks the type or the restrictions and says why.
  void typedElements_data()
  {
    // An empty `list` marks a row as refused. typedElements() derives the rest from that: whether
    // the input is acceptable, how many signals come, and what stays in the field.
    QTest::addColumn<ListEditor::Type>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("expected_message");
    using T = ListEditor::Type;
    // Integers run against the range 1 to 100 set in typedElements(), so 42 passes while 101 and
    // -3 below miss it on either side.
    QTest::newRow("int in range") << T::Int << "42" << QStringList{"42"} << "Added \"42\".";
    // The message quotes the whole "4x2": the letter reaches the field and is refused there.
    // Dropping it silently would leave 42, a number in range that the user never typed.
    QTest::newRow("int with a letter")
        << T::Int << "4x2" << QStringList{} << "Not added: \"4x2\" is not an integer.";
    // "5.0" and "1e1" have the whole values 5 and 10, both within 1 to 100, and are still refused:
    // the spelling decides, not the value.
    QTest::newRow("int with a decimal point")
        << T::Int << "5.0" << QStringList{} << "Not added: \"5.0\" is not an integer.";
    QTest::newRow("int in exponent form")
        << T::Int << "1e1" << QStringList{} << "Not added: \"1e1\" is not an integer.";
    QTest::newRow("int with two signs")
        << T::Int << "+-5" << QStringList{} << "Not added: \"+-5\" is not an integer.";
    QTest::newRow("int with a doubled minus")
        << T::Int << "--5" << QStringList{} << "Not added: \"--5\" is not an integer.";
    QTest::newRow("int with a trailing minus")
        << T::Int << "5-" << QStringList{} << "Not added: \"5-\" is not an integer.";
    QTest::newRow("int above max")
        << T::Int << "101" << QStringList{} << "Not added: \"101\" is above the maximum 100.";
    // "-3" reads as an integer first and fails on the range, so its message differs from that of
    // "-" or "5-", which are no integers at all.
    QTest::newRow("int below min")
        << T::Int << "-3" << QStringList{} << "Not added: \"-3\" is below the minimum 1.";
    QTest::newRow("int of a sign only")
        << T::Int << "-" << QStringList{} << "Not added: \"-\" is not an integer.";
    // 0.0025 lies within 0 to 1. The list keeps the text as typed and does not turn it into
    // another notation.
    QTest::newRow("float in range")
        << T::Float << "2.5e-3" << QStringList{"2.5e-3"} << "Added \"2.5e-3\".";
    QTest::newRow("float above max")
        << T::Float << "1.5" << QStringList{} << "Not added: \"1.5\" is above the maximum 1.";
    QTest::newRow("float malformed")
        << T::Float << "1..5" << QStringList{} << "Not added: \"1..5\" is not a finite number.";
    // Read with a decimal comma this would be 0.5 and in range, so the row shows that the comma is
    // no decimal separator here.
    QTest::newRow("float with a decimal comma")
        << T::Float << "0,5" << QStringList{} << "Not added: \"0,5\" is not a finite number.";
    QTest::newRow("float with two signs")
        << T::Float << "+-0.5" << QStringList{} << "Not added: \"+-0.5\" is not a finite number.";
    QTest::newRow("valid string") << T::String << "Th" << QStringList{"Th"} << "Added \"Th\".";
    // The message names the valid strings in the order in which setValidStrings received them.
    QTest::newRow("invalid string")
        << T::String << "Da" << QStringList{} << "Not added: \"Da\" is not one of: ppm, Th.";
    // Both `typed` and `list` are empty here. It is the one refused row with nothing left in the
    // field to mark, which is why the tooltip check below also looks at `typed`.
    QTest::newRow("empty file name")
        << T::InputFile << "" << QStringList{} << "Not added: \"\" is no file name.";
    // The blank is part of the name and does not split it in two.
    QTest::newRow("file name") << T::OutputFile << "out dir/a.mzML" << QStringList{"out dir/a.mzML"}
                               << "Added \"out dir/a.mzML\".";
  }
  void typedElements()
  {
    QFETCH(ListEditor::Type, type);
    QFETCH(QString, typed);
    QFETCH(QStringList, list);
    QFETCH(QString, expected_message);
    // The type is chosen first, then the restriction that belongs to it. The two file types get
    // none.
    editor_->setList({}, type);
    if (type == ListEditor::Type::Int) editor_->setIntRange(1, 100);
    if (type == ListEditor::Type::Float) editor_->setFloatRange(0, 1);
    if (type == ListEditor::Type::String)
      editor_->setValidStrings({QStringLiteral("ppm"), QStringLiteral("Th")});
    // Created after the setup, so that signals from setList or the range setters cannot enter the
    // count.
    QSignalSpy changed(editor_, &ListEditor::listChanged);
    auto* entry = child<QLineEdit>("entry");
    QTest::keyClicks(entry, typed);
    // Checked before the click, because a successful Add empties the field and the answer would
    // then be about another text.
    QCOMPARE(entry->hasAcceptableInput(), !list.isEmpty());
    QTest::mouseClick(child<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(editor_->getList(), list);
    QCOMPARE(message(), expected_message);
    QCOMPARE(changed.count(), list.isEmpty() ? 0 : 1);
    // a refused text stays in the field, marked, for the user to correct
    QCOMPARE(entry->text(), list.isEmpty() ? typed : QString());
    // "4x2" stays and is marked, "42" is gone from the field after Add, and the empty file name
    // has no text to mark.
    QCOMPARE(entry->toolTip().startsWith(QStringLiteral("Refused: ")),
             list.isEmpty() && !typed.isEmpty());
  }

  // A refused text keeps the in-place editor open with the list unchanged; an acceptable one is
  // written on Return and closes it.
  void editInPlaceRefusesAndAccepts()
  {
    editor_->setList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
                     ListEditor::Type::Int);
    editor_->setIntRange(0, 10);
    QSignalSpy changed(editor_, &ListEditor::listChanged);
    auto* list = child<QListWidget>("list");
    const QPoint at = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    // Item views create their editors as children of the viewport, so the open line edit is found
    // there without a name.
    auto* field = list->viewport()->findChild<QLineEdit*>();
    QVERIFY(field);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("11"));
    // The refusal appears while typing, before Return: "1" is within 0 to 10, the second 1 makes
    // it 11.
    QCOMPARE(field->toolTip(), QStringLiteral("Refused: above the maximum 10"));
    QCOMPARE(message(), QStringLiteral("Not changed: \"11\" is above the maximum 10."));
    QTest::keyClick(field, Qt::Key_Return); // refused: the editor stays open
    // Comparing with `field` shows that the same editor is still open on row 1, not a new one
    // holding the old value.
    QCOMPARE(list->indexWidget(list->model()->index(1, 0)), field);
    QCOMPARE(editor_->getList(), (QStringList{"1", "2", "3"}));
    // Two steps back from "11" to an empty field; then 7 is typed.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("7"));
    QCOMPARE(message(), QString()); // no stale refusal once the text is acceptable
    QTest::keyClick(field, Qt::Key_Return);
    // Return commits through the event loop and not within the key event, so the result is polled.
    // The same holds for the closing of the editor.
    QTRY_COMPARE(editor_->getList(), (QStringList{"1", "7", "3"}));
    QTRY_VERIFY(!list->indexWidget(list->model()->index(1, 0)));
    // One signal for the accepted 7; the refused Return before it sent none.
    QCOMPARE(changed.count(), 1);
  }

  // setList takes the elements as they are and checks them only to mark them: "x" stays in the
  // list with a tooltip, "5" has none.
  void loadedElementsThatBreakRulesAreKeptAndMarked()
  {
    editor_->setList({QStringLiteral("5"), QStringLiteral("x")}, ListEditor::Type::Int);
    auto* list = child<QListWidget>("list");
    QCOMPARE(editor_->getList(), (QStringList{"5", "x"}));
    QCOMPARE(list->item(0)->toolTip(), QString());
    QCOMPARE(list->item(1)->toolTip(), QStringLiteral("Refused: not an integer"));
  }

  void insertRemoveMove()
  {
    editor_->setList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                     ListEditor::Type::String);
    auto* up = child<QPushButton>("up");
    auto* down = child<QPushButton>("down");
    selectRow(0);
    // The first row has nothing above it, so only Down is offered; the last row below is the
    // mirror case.
    QVERIFY(!up->isEnabled());
    QVERIFY(down->isEnabled());
    // "a" changes places with "b" and stays selected in row 1, which the insertion below relies
    // on.
    QTest::mouseClick(down, Qt::LeftButton);
    QCOMPARE(editor_->getList(), (QStringList{"b", "a", "c"}));
    QTest::keyClicks(child<QLineEdit>("entry"), QStringLiteral("new"));
    QTest::mouseClick(child<QPushButton>("insert"), Qt::LeftButton); // before the selected "a"
    QCOMPARE(editor_->getList(), (QStringList{"b", "new", "a", "c"}));
    selectRow(3);
    QVERIFY(!down->isEnabled());
    // The selection follows "c" from row 3 to row 2, so Remove takes "c" without a new click.
    QTest::mouseClick(up, Qt::LeftButton);
    QCOMPARE(editor_->getList(), (QStringList{"b", "new", "c", "a"}));
    QTest::mouseClick(child<QPushButton>("remove"), Qt::LeftButton); // "c"
    QCOMPARE(editor_->getList(), (QStringList{"b", "new", "a"}));
    auto* list = child<QListWidget>("list");
    selectRow(0);
    // Deleting "b" leaves "new" in row 0 as the current item. Ctrl+Down then acts on it and gives
    // a, new.
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier); // moves "new" down
    QCOMPARE(editor_->getList(), (QStringList{"a", "new"}));
  }

  // Return in an empty field of free texts adds nothing.
  void returnOnAnEmptyFieldAddsNothing()
  {
    // No setList here: the editor starts out with free texts.
    QSignalSpy changed(editor_, &ListEditor::listChanged);
    auto* entry = child<QLineEdit>("entry");
    QTest::keyClick(entry, Qt::Key_Return);
    QTest::keyClicks(entry, QStringLiteral("a"));
    QTest::keyClick(entry, Qt::Key_Return);
    // The first Return after "a" adds it and empties the field. This second one meets an empty
    // field, so the list and the signal count stay at one.
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(editor_->getList(), QStringList{"a"});
    QCOMPARE(message(), QStringLiteral("Not added: the field is empty."));
    QCOMPARE(changed.count(), 1);
  }

  // A free text of blanks only names nothing: neither added nor written
  // over an element in place (which would leave it empty).
  void blankElementsAreRefused()
  {
    editor_->setList({QStringLiteral("a"), QStringLiteral("b")}, ListEditor::Type::String);
    QSignalSpy changed(editor_, &ListEditor::listChanged);
    auto* entry = child<QLineEdit>("entry");
    QTest::keyClicks(entry, QStringLiteral("   "));
    QTest::mouseClick(child<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(editor_->getList(), (QStringList{"a", "b"}));
    QCOMPARE(message(), QStringLiteral("Not added: \"   \" is only blank space."));

    auto* list = child<QListWidget>("list");
    const QPoint at = list->visualItemRect(list->item(1)).center();
    for (const QString& typed : {QString(), QStringLiteral("   ")}) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
      auto* field = list->viewport()->findChild<QLineEdit*>();
      QVERIFY(field);
      field->selectAll();
      // keyClicks sends nothing for an empty string, so the old text has to be removed by a key of
      // its own for the first pass of the loop.
      QTest::keyClick(field, Qt::Key_Delete);
      QTest::keyClicks(field, typed);
      QTest::keyClick(field, Qt::Key_Return); // commits once back in the event loop
      QTRY_COMPARE(message(),
                   QStringLiteral("Not changed: \"%1\" is %2.")
                       .arg(typed, typed.isEmpty() ? QStringLiteral("empty")
                                                   : QStringLiteral("only blank space")));
      // Unlike the out-of-range integer above, a blank text lets the editor close; the old element
      // "b" stays.
      QTRY_VERIFY(!list->indexWidget(list->model()->index(1, 0)));
      QCOMPARE(editor_->getList(), (QStringList{"a", "b"}));
    }
    QCOMPARE(changed.count(), 0);
  }

  // Every change of the list says what it did in the status line.
  void statusSaysWhatHappened()
  {
    editor_->setList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                     ListEditor::Type::String);
    selectRow(1);
    QTest::keyClicks(child<QLineEdit>("entry"), QStringLiteral("new"));
    QTest::mouseClick(child<QPushButton>("insert"), Qt::LeftButton);
    QCOMPARE(editor_->getList(), (QStringList{"a", "new", "b", "c"}));
    // Messages count elements from 1 while rows count from 0: "new" lands in row 1 and is called
    // element 2.
    QCOMPARE(message(), QStringLiteral("Inserted \"new\" as element 2."));
    // The inserted element is selected, so Down moves "new" without another click on it.
    QTest::mouseClick(child<QPushButton>("down"), Qt::LeftButton);
    QCOMPARE(editor_->getList(), (QStringList{"a", "b", "new", "c"}));
    QCOMPARE(message(), QStringLiteral("Moved \"new\" down to element 3."));
    selectRow(2);
    QTest::keyClick(child<QListWidget>("list"), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(message(), QStringLiteral("Moved \"new\" up to element 2."));
    QTest::keyClicks(child<QLineEdit>("entry"), QStringLiteral("z"));
    QTest::mouseClick(child<QPushButton>("add"), Qt::LeftButton);
    QCOMPARE(message(), QStringLiteral("Added \"z\"."));
  }

  void pasteOfAcceptableLinesAddsThemAfterTheSelection()
  {
    editor_->setList({QStringLiteral("1"), QStringLiteral("5")}, ListEditor::Type::Int);
    selectRow(0);
    // True means that the paste is done and no question is open. Both line endings split, blanks
    // around " 3 " are cut off and the empty line is skipped, which leaves 2, 3 and 4 behind the
    // selected "1".
    QVERIFY(editor_->pasteText(QStringLiteral("2\r\n 3 \n\n4\n")));
    QCOMPARE(editor_->getList(), (QStringList{"1", "2", "3", "4", "5"}));
    QCOMPARE(message(), QStringLiteral("Pasted 3 element(s)."));
    // Ctrl+V in the list takes the clipboard the same way
    QApplication::clipboard()->setText(QStringLiteral("8\n9"));
    // Selects "1" again, so that the place of the next paste is known and 8, 9 go directly behind
    // it.
    selectRow(0);
    QTest::keyClick(child<QListWidget>("list"), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editor_->getList(), (QStringList{"1", "8", "9", "2", "3", "4", "5"}));
  }

  void pasteWithRefusedLinesAsksFirst_data()
  {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("confirmed") << true << QStringList{"1", "2", "4"};
    QTest::newRow("cancelled") << false << QStringList{"1"};
  }
  // With a refused line in the text nothing is added at first. A dialog lists the refused lines,
  // and OK adds the remaining ones.
  void pasteWithRefusedLinesAsksFirst()
  {
    QFETCH(bool, confirm);
    QFETCH(QStringList, list);
    editor_->setList({QStringLiteral("1")}, ListEditor::Type::Int);
    editor_->setIntRange(0, 9);
    QSignalSpy changed(editor_, &ListEditor::listChanged);
    // The call returns false while the dialog is still open, so the test can go on and press its
    // buttons.
    QVERIFY(!editor_->pasteText(QStringLiteral("2\nx\n4\n12\n")));
    QCOMPARE(editor_->getList(), QStringList{"1"}); // nothing changes before the answer
    auto* dialog = editor_->findChild<QDialog*>(QStringLiteral("pasteDialog"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("refusedLines"))->toPlainText(),
        QStringLiteral("line 2: \"x\" is not an integer\nline 4: \"12\" is above the maximum 9"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(),
             QStringLiteral("Add 2 acceptable line(s)"));
    QTest::mouseClick(buttons->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    QCOMPARE(editor_->getList(), list);
    // Two elements are added in one step, so there is one signal and not one per line.
    QCOMPARE(changed.count(), confirm ? 1 : 0);
  }
};

// Builds the QApplication and runs the private slots. The moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestListEditor)
#include "tst_list_editor.moc"
