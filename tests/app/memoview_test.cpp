// Memo4's view of a file beside a QPlainTextEdit holding the same text: the same lines on
// screen, the same text copied for the same keys and mouse, and an edit that turns the
// view into an ordinary document with the edit applied.
#include "app/memoview.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// What a QPlainTextEdit holds for a file's bytes: lines joined by LF.
QString linesOf(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}

std::shared_ptr<const FileLines> linesFrom(const QByteArray& bytes)
{
    return std::make_shared<const FileLines>(bytes);
}

// A few lines in the layout of a device file, with tabs, a long line that wraps, UTF-8 and
// every kind of line break.
const QByteArray kSample =
    "[\r\n{\n\t\"id\": \"d_0a1b2c3d-4e5f4a6b\",\n\t\"property\": {\n\t\t\"address\": "
    "\"10.0.0.5\",\r\t\t\"name\": \"Bomba \xC3\xB1 \xE6\x97\xA5 \xF0\x9F\x98\x80\",\n\t\t\"note\": "
    "\"a line long enough to wrap at the width of the box, and then some more words after "
    "it\"\n\n\t}\n}\r\n]\r\n";

// The two boxes side by side, the same size and font; the view shows `bytes` as a file,
// the other box their text.
struct Pair
{
    MemoView view;
    QPlainTextEdit plain;

    explicit Pair(const QByteArray& bytes)
    {
        for (QPlainTextEdit* box : {static_cast<QPlainTextEdit*>(&view), &plain}) {
            box->resize(300, 160);
            box->setTabChangesFocus(true);
            box->setTabStopDistance(8 * box->fontMetrics().averageCharWidth());
        }
        plain.setPlainText(linesOf(bytes));
        view.showFile(linesFrom(bytes));
        view.show();
        plain.show();
    }
};

// Types a sequence of keys into `box`.
void press(QWidget* box, const QList<QKeyCombination>& keys)
{
    for (const QKeyCombination key : keys) QTest::keyClick(box, key.key(), key.keyboardModifiers());
}

QString clipboardText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr ? data->text() : QString();
}

}  // namespace

class MemoViewTest : public QObject
{
    Q_OBJECT

private slots:
    void showsTheLinesOfAFile_data();
    void showsTheLinesOfAFile();
    void tabLeavesTheView();
    void drawsAsAPlainTextEditDoes();
    void keysSelectAndCopyAsInAPlainTextEdit_data();
    void keysSelectAndCopyAsInAPlainTextEdit();
    void theMouseSelectsAsInAPlainTextEdit();
    void anEditMakesADocument_data();
    void anEditMakesADocument();
    void aLargeFileIsThereAtOnce();
    void theContextMenuCopiesAndPastes();
    void assistiveTechnologyReadsTheText();
};

void MemoViewTest::showsTheLinesOfAFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("byte-order mark, CR LF") << QByteArray(
        "\xEF\xBB\xBF"
        "a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb\r\rc");
    QTest::newRow("LF, no final break") << QByteArray("a\n\nb");
    QTest::newRow("two final breaks") << QByteArray("a\r\n\r\n");
    QTest::newRow("sample") << kSample;
}

void MemoViewTest::showsTheLinesOfAFile()
{
    QFETCH(QByteArray, bytes);
    MemoView view;
    view.setPlainText(QStringLiteral("earlier text"));
    view.showFile(linesFrom(bytes));
    QVERIFY(view.showingFile());
    QCOMPARE(view.toPlainText(), linesOf(bytes));
    QPlainTextEdit plain;
    plain.setPlainText(linesOf(bytes));
    QCOMPARE(view.lineCount(), plain.blockCount());
    // The document behind the view holds nothing.
    QCOMPARE(view.document()->characterCount(), 1);
}

void MemoViewTest::tabLeavesTheView()
{
    // The view inside the box takes no focus: Tab goes from the box to the next control.
    QWidget window;
    auto* view = new MemoView(&window);
    view->setTabChangesFocus(true);
    auto* next = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    view->showFile(linesFrom(kSample));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), next);
    QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), view);
    QVERIFY(view->showingFile());
}

void MemoViewTest::drawsAsAPlainTextEditDoes()
{
    // Tabs, wrapping and the margin: the same pixels as the box would show.
    Pair boxes(kSample);
    QVERIFY(QTest::qWaitForWindowExposed(&boxes.view));
    // The text and the frame; the scroll bar's thumb stands for lines in the view and for
    // rows of wrapped text in the box, so it may differ in length.
    const QRect text(QPoint(0, 0), boxes.plain.viewport()->geometry().bottomRight());
    QVERIFY(boxes.plain.verticalScrollBar()->isVisible());
    QCOMPARE(boxes.view.grab(text).toImage(), boxes.plain.grab(text).toImage());
    // And scrolled down by the scroll bar, the same again.
    for (QPlainTextEdit* box : {static_cast<QPlainTextEdit*>(&boxes.view), &boxes.plain}) {
        QWheelEvent wheel(QPointF(50, 50), box->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box == &boxes.plain ? box->viewport() : boxes.view.childAt(50, 50),
                                &wheel);
    }
    QCOMPARE(boxes.view.grab(text).toImage(), boxes.plain.grab(text).toImage());
}

void MemoViewTest::keysSelectAndCopyAsInAPlainTextEdit_data()
{
    QTest::addColumn<QList<QKeyCombination>>("keys");
    const auto shift = [](Qt::Key key) { return QKeyCombination(Qt::ShiftModifier, key); };
    const auto ctrl = [](Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); };
    QTest::newRow("select all") << QList<QKeyCombination>{ctrl(Qt::Key_A), ctrl(Qt::Key_C)};
    QTest::newRow("down and across lines") << QList<QKeyCombination>{
        Qt::Key_Down,        Qt::Key_Right,      Qt::Key_Right,  shift(Qt::Key_Down),
        shift(Qt::Key_Down), shift(Qt::Key_End), ctrl(Qt::Key_C)};
    QTest::newRow("up from the end")
        << QList<QKeyCombination>{ctrl(Qt::Key_End), shift(Qt::Key_Up), shift(Qt::Key_Up),
                                  shift(Qt::Key_Home), ctrl(Qt::Key_Insert)};
    QTest::newRow("in a line with UTF-8") << QList<QKeyCombination>{
        Qt::Key_Down,        Qt::Key_Down,   Qt::Key_Down,        Qt::Key_Down,
        Qt::Key_Down,        Qt::Key_End,    shift(Qt::Key_Left), shift(Qt::Key_Left),
        shift(Qt::Key_Left), ctrl(Qt::Key_C)};
    const auto both = [](Qt::Key key) {
        return QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, key);
    };
    QTest::newRow("by words") << QList<QKeyCombination>{
        Qt::Key_Down,        Qt::Key_Down,        ctrl(Qt::Key_Right), both(Qt::Key_Right),
        both(Qt::Key_Right), both(Qt::Key_Right), ctrl(Qt::Key_C)};
    QTest::newRow("by words back across a line") << QList<QKeyCombination>{
        Qt::Key_Down,       Qt::Key_Down,       Qt::Key_Down,   both(Qt::Key_Left),
        both(Qt::Key_Left), both(Qt::Key_Left), ctrl(Qt::Key_C)};
    QTest::newRow("a selection collapses") << QList<QKeyCombination>{
        shift(Qt::Key_Down), Qt::Key_Right, shift(Qt::Key_Right), ctrl(Qt::Key_C)};
}

void MemoViewTest::keysSelectAndCopyAsInAPlainTextEdit()
{
    QFETCH(QList<QKeyCombination>, keys);
    Pair boxes(kSample);
    press(&boxes.plain, keys);
    const QString expected = clipboardText();
    QVERIFY(!expected.isEmpty());
    QGuiApplication::clipboard()->clear();
    press(&boxes.view, keys);
    QVERIFY(boxes.view.showingFile());
    QCOMPARE(clipboardText(), expected);
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(),
             QStringList{QStringLiteral("text/plain")});
}

void MemoViewTest::theMouseSelectsAsInAPlainTextEdit()
{
    Pair boxes(kSample);
    QVERIFY(QTest::qWaitForWindowExposed(&boxes.view));
    // A drag from the second line to a place in a wrapped line, then Shift and a click
    // further down.
    for (QPlainTextEdit* box : {&boxes.plain, static_cast<QPlainTextEdit*>(&boxes.view)}) {
        // The view's file is drawn in a viewport of its own, over the box's.
        QWidget* target = box == &boxes.plain ? box->viewport() : boxes.view.childAt(40, 40);
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, QPoint(30, 27));
        QTest::mouseMove(target, QPoint(120, 100));
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(120, 100));
        QTest::mouseClick(target, Qt::LeftButton, Qt::ShiftModifier, QPoint(60, 130));
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        if (box == &boxes.plain) {
            QVERIFY(!clipboardText().isEmpty());
            const QString expected = clipboardText();
            QGuiApplication::clipboard()->clear();
            boxes.plain.setProperty("copied", expected);
        }
    }
    QCOMPARE(clipboardText(), boxes.plain.property("copied").toString());
}

void MemoViewTest::anEditMakesADocument_data()
{
    // The text is repeated until the file is small (turned at once) or large (stepwise).
    QTest::addColumn<int>("repeats");
    QTest::addColumn<bool>("stepwise");
    QTest::newRow("small file") << 1 << false;
    QTest::newRow("large file") << 2000 << true;
}

void MemoViewTest::anEditMakesADocument()
{
    QFETCH(int, repeats);
    QFETCH(bool, stepwise);
    const QByteArray bytes = kSample.repeated(repeats);
    MemoView view;
    view.resize(300, 160);
    view.show();
    view.showFile(linesFrom(bytes));
    QSignalSpy preparing(&view, &MemoView::preparingEditChanged);

    // A selection of the second line, typed over, then more keys while the document is
    // made; the keys come in as typed.
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClicks(&view, QStringLiteral("ab"));
    QCOMPARE(view.preparingEdit(), stepwise);
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClicks(&view, QStringLiteral("cd"));
    QTRY_VERIFY_WITH_TIMEOUT(!view.showingFile(), 60000);
    QCOMPARE(preparing.size(), stepwise ? 2 : 0);

    QStringList lines = linesOf(bytes).split(u'\n');
    lines[1] = QStringLiteral("acd");
    QCOMPARE(view.toPlainText(), lines.join(u'\n'));
    QVERIFY(!view.isReadOnly());
    // The edit is the document's own: undone, the file's text is back.
    while (view.document()->isUndoAvailable()) view.undo();
    QCOMPARE(view.toPlainText(), linesOf(bytes));

    // Pasting turns the view into a document too.
    view.showFile(linesFrom(bytes));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!view.showingFile(), 60000);
    QCOMPARE(view.toPlainText(), QStringLiteral("pasted") + linesOf(bytes));
}

void MemoViewTest::aLargeFileIsThereAtOnce()
{
    // A million lines: shown, moved through and copied whole without a document.
    QByteArray bytes;
    bytes.reserve(30 * 1000 * 1000);
    for (int i = 0; i < 1000 * 1000; ++i) {
        bytes += "\t\t\"name\": \"Pump";
        bytes += QByteArray::number(i);
        bytes += "_Speed\",\r\n";
    }
    MemoView view;
    view.resize(600, 160);
    view.show();
    view.showFile(linesFrom(bytes));
    QCOMPARE(view.lineCount(), 1000 * 1000);
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboardText(), QStringLiteral("\t\t\"name\": \"Pump999999_Speed\","));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const QByteArray copied =
        QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain"));
    QCOMPARE(copied.size(), bytes.size() - 1000 * 1000 - 1);
    QVERIFY(copied.endsWith("Pump999999_Speed\","));
    QCOMPARE(view.document()->characterCount(), 1);
}

void MemoViewTest::theContextMenuCopiesAndPastes()
{
    MemoView view;
    view.resize(300, 160);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.showFile(linesFrom(QByteArray("first\r\nsecond\r\n")));
    QWidget* surface = view.childAt(40, 40);
    // Opens the menu over the view and chooses the entry that begins with `entry`.
    const auto choose = [surface](const QString& entry) {
        bool chosen = false;
        QTimer::singleShot(0, surface, [&chosen, entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            for (QAction* action : menu->actions()) {
                if (action->text().startsWith(entry) && action->isEnabled()) {
                    chosen = true;
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                                      menu->actionGeometry(action).center());
                    return;
                }
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10),
                                surface->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(surface, &event);
        return chosen;
    };
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    QVERIFY(choose(QStringLiteral("&Copy")));
    QCOMPARE(clipboardText(), QStringLiteral("first"));
    QVERIFY(choose(QStringLiteral("Select All")));
    QVERIFY(view.showingFile());
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QVERIFY(choose(QStringLiteral("&Paste")));
    QTRY_VERIFY(!view.showingFile());
    QCOMPARE(view.toPlainText(), QStringLiteral("pasted"));
}

void MemoViewTest::assistiveTechnologyReadsTheText()
{
    // What a screen reader asks of the view, showing a file and once it is a document, is
    // answered as Qt answers it for a plain text box with the same text, cursor and
    // selection.
    Pair boxes(kSample);
    const QList<QKeyCombination> keys{Qt::Key_Down,
                                      Qt::Key_Down,
                                      Qt::Key_Down,
                                      Qt::Key_Down,
                                      Qt::Key_Down,
                                      Qt::Key_End,
                                      QKeyCombination(Qt::ShiftModifier, Qt::Key_Left),
                                      QKeyCombination(Qt::ShiftModifier, Qt::Key_Down)};
    press(&boxes.plain, keys);
    press(&boxes.view, keys);
    QAccessibleTextInterface* plain =
        QAccessible::queryAccessibleInterface(&boxes.plain)->textInterface();
    QVERIFY(plain != nullptr);
    const auto compare = [plain](QAccessibleTextInterface* view) {
        QCOMPARE(view->characterCount(), plain->characterCount());
        QCOMPARE(view->text(0, plain->characterCount()), plain->text(0, plain->characterCount()));
        QCOMPARE(view->text(20, 95), plain->text(20, 95));
        QCOMPARE(view->cursorPosition(), plain->cursorPosition());
        QCOMPARE(view->selectionCount(), plain->selectionCount());
        int viewStart = 0, viewEnd = 0, plainStart = 0, plainEnd = 0;
        view->selection(0, &viewStart, &viewEnd);
        plain->selection(0, &plainStart, &plainEnd);
        QCOMPARE(viewStart, plainStart);
        QCOMPARE(viewEnd, plainEnd);
        for (const int offset : {0, 1, 40, 120, plain->characterCount() - 1}) {
            for (const auto boundary : {QAccessible::LineBoundary, QAccessible::CharBoundary}) {
                int start = 0, end = 0, expectedStart = 0, expectedEnd = 0;
                const QString text = view->textAtOffset(offset, boundary, &start, &end);
                QCOMPARE(text, plain->textAtOffset(offset, boundary, &expectedStart, &expectedEnd));
                QCOMPARE(start, expectedStart);
                QCOMPARE(end, expectedEnd);
            }
        }
        // A selection made by the reader.
        view->setSelection(0, 5, 30);
        plain->setSelection(0, 5, 30);
        QCOMPARE(view->cursorPosition(), plain->cursorPosition());
    };
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(&boxes.view);
    QCOMPARE(view->role(), QAccessible::EditableText);
    QVERIFY(view->state().multiLine);
    compare(view->textInterface());
    if (QTest::currentTestFailed()) return;
    QVERIFY(boxes.view.showingFile());
    // Typed over, on both: the view is now a document.
    QTest::keyClick(&boxes.view, Qt::Key_X);
    QTest::keyClick(&boxes.plain, Qt::Key_X);
    QVERIFY(!boxes.view.showingFile());
    compare(view->textInterface());
}

QTEST_MAIN(MemoViewTest)
#include "memoview_test.moc"
