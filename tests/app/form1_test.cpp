// The main window under the offscreen platform: its texts, states, layout and picture, the
// two click handlers end to end with the message boxes captured, and the generic error
// report.
#include "app/application.h"
#include "app/bannerimage.h"
#include "app/memoview.h"
#include "app/unit1.h"
#include "convert/outputfile_detail.h"
#include "json/filepath.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/fixedclock.h"
#include "support/testdata.h"

#ifdef _WIN32
#include <windows.h>

#include "support/windowshost.h"
// Left over from 16-bit Windows; the names are wanted here.
#undef near
#undef far
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Drives the program's main window through Qt Test: the tests fill its text boxes, click its
// buttons and compare the files written, the texts shown and the boxes raised. Boxes and dialogs
// go through replaceable functions (ShowMessage, RunOpenDialog, the global ErrorReportBox), which
// FormFixture and the tests set to recorders, so that a modal box does not stop the run. A
// conversion ends after its click has returned, so convert() runs the event loop until
// conversionFinished. init() sets the global report hook anew before each test and cleanup() fails
// the test if a report came in there. Tests that end a process start this same executable with
// --child, which main() sends to runChild or runClosingChild.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The expected texts are the program's own constants, so these tests check which message comes and
// in what order, not how it is worded.
const QString kNoSuitableData = QString::fromUtf8(kNoSuitableDataText);
const QString kRunError = QString::fromUtf8(kRunErrorText);
const QString kNoFileWritten = QString::fromUtf8(kNoFileWrittenText);

// The two-variable example export: slave 5, a float holding register and a coil with a
// cast.
const QByteArray kExampleExport = QByteArray::fromStdString(testdata::Read("boiler-export.json"));
// Its output file, with the short ids masked.
const QByteArray kExampleOutput = QByteArray::fromStdString(testdata::Read("boiler-device.JSON"));

// Needed on the produced bytes only: kExampleOutput already has its ids masked, and the ids of a
// fresh run need not match those of the sample.
QByteArray withoutIds(const QByteArray& bytes)
{
    return QByteArray::fromStdString(testdata::MaskIds(bytes.toStdString()));
}

// Finds a control by its object name at any depth below the window. Widget may be a base class, so
// a loop over controls of several kinds can ask for QWidget. The result is not null, so callers
// use it at once.
template <class Widget>
Widget* control(TForm1& form, const char* name)
{
    auto* widget = form.findChild<Widget*>(QString::fromLatin1(name));
    // QVERIFY cannot be used here, as it expands to a plain return and this function returns a
    // pointer. qFatal ends the whole run with the name of the control that is missing.
    if (widget == nullptr) qFatal("no control %s", name);
    return widget;
}

// A shorthand for the text boxes, with the same end of the run on an unknown name as control().
QLineEdit* edit(TForm1& form, const char* name)
{
    return control<QLineEdit>(form, name);
}
MemoView* memo4(TForm1& form)
{
    return control<MemoView>(form, "Memo4");
}

// A failed open is recorded as a failure of the running test, but the macro returns from this
// helper only, so the caller goes on. The file is closed when `file` goes out of scope, so its
// bytes are in place once the helper returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// A file that cannot be opened gives an empty array, the same as an empty file. Callers that
// compare with a text known not to be empty notice both.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An export of `count` variables in the layout of a real one: about 7 lines of the
// device file per variable.
QByteArray largeExport(int count)
{
    // The JSON is put together by hand: a comma goes before each variable but the first, and a
    // count of 0 gives an empty list.
    QByteArray text = R"({"modbusSlave": "7", "variables": [)";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        // The first arg fills %1 with the index and the second fills %2 with the address. The
        // remainder keeps addresses in 0 to 65534, so variable 65535 would start at 0 again; the
        // counts used here, up to 20000, do not get that far.
        text +=
            QStringLiteral(
                R"({"variable": "PLC1#Pump%1_Speed", "dataType": "uint16", "modbusAddress": "%2", "modbusRegType": "holding_register", "unit": "rpm"})")
                .arg(i)
                .arg(i % 65535)
                .toUtf8();
    }
    return text + "]}";
}

// What Memo4 shows for a file's bytes: a leading byte-order mark dropped, each CR LF,
// lone CR or lone LF ending a line, no line after a final line break.
QString linesOf(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    // CR LF pairs must go first. With the lone CRs replaced before them, "a\r\nb" would become
    // "a\n\nb" and show an empty line that the file does not have.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // One break is dropped, not all of them: "a\n\n" becomes "a\n", which is the line "a" and an
    // empty line after it.
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}

// Presses Convert and waits until the conversion has ended: its run done and Memo4
// showing its file.
bool convert(TForm1& form)
{
    // The spy has to exist before the click. Its wait counts only signals that arrive while it
    // waits, so the helper relies on the conversion ending from the event loop and not inside the
    // click. False means that no end came within 60 seconds.
    QSignalSpy finished(&form, &TForm1::conversionFinished);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button4")), Qt::LeftButton);
    return finished.wait(60000);
}

// Waits, while a modal box runs its own loop, for the active modal widget of type Box
// and hands it to `act`, which must close it.
template <class Box, class Act>
void whenModalAppears(Act act)
{
    // Must be called before the box is opened, because opening it blocks the caller. The timer
    // then fires inside the event loop of the box itself. A modal widget of another type is left
    // alone and the polling goes on.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* box = qobject_cast<Box*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs: `act` may run the event loop itself, as the completion
            // list test does, and the timer would then call it a second time for the same box. The
            // timer is deleted later because its own signal is being handled here.
            poll->stop();
            poll->deleteLater();
            act(box);
        }
    });
    poll->start(10);
}

// A window at the tests' fixed clock, with its message boxes and the error report recorded.
struct FormFixture
{
    // The report hook is global and captures this fixture, and the destructor does not put it
    // back. It stays in place until init() replaces it before the next test or data row, so a test
    // should not cause reports after its fixture is gone.
    TForm1 form;
    QStringList shown;
    QStringList reports;

    FormFixture()
    {
        form.ShowMessage = [this](const QString& text) { shown << text; };
        // With the clock fixed, the output name made by the program is known beforehand:
        // devicescada202405171430.JSON.
        form.Clock = testdata::FixedClock;
        ErrorReportBox = [this](const QString&, const QString& text) {
            // Answering Ok lets the program go on after the error, so a test can still look at the
            // window and at the recorded text.
            reports << text;
            return ReportChoice::Ok;
        };
    }
};

// An object whose event handler fails, as a slot of the window might.
class FailingObject : public QObject
{
public:
    // The exception leaves through Qt's event delivery, the same way as one from a real handler,
    // so the application object has to deal with it.
    bool event(QEvent*) override { throw std::runtime_error("Stream write error"); }
};

// The window's layout at 120 pixels per inch: left, top, width, height.
struct DesignRect
{
    // The object name of the control, as control() looks it up.
    const char* name;
    QRect rect;
};
// Positions are relative to each control's parent. Image1 lies in Panel1, one pixel inside its
// edge: 804 x 280 less one pixel on each side is 802 x 278. The other rows are relative to the
// window. For the labels only the position is compared, as their size follows their text.
const DesignRect kDesignTable[] = {
    {"Button4", {686, 488, 94, 31}}, {"Memo4", {30, 528, 750, 206}}, {"Edit1", {180, 298, 600, 28}},
    {"Button5", {30, 297, 141, 31}}, {"Edit2", {180, 349, 600, 28}}, {"Label1", {30, 353, 72, 20}},
    {"Edit3", {180, 399, 600, 28}},  {"Label2", {30, 403, 92, 20}},  {"Edit4", {180, 448, 600, 28}},
    {"Label3", {30, 452, 76, 20}},   {"Panel1", {0, 0, 804, 280}},   {"Image1", {1, 1, 802, 278}},
};

}  // namespace

// Qt Test runs the private slots in the order of their declaration, so a new test must be declared
// here to run at all. A slot ending in _data fills the rows for the test of the same name, and
// init() and cleanup() surround each row, not only each test.
class Form1Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStartShowsTheDesignedTexts();
    void tabVisitsTheControlsInOrderAndSkipsEdit4();
    void buttonsTakeSpaceAndReturn();
    void boxesAreNamedForAssistiveTechnology();
    void layoutFollowsTheScreenDensity();
    void resizingMovesNothing();
    void picturePlacement_data();
    void picturePlacement();
    void image1DrawsCentredNeverEnlarged();

    void convertWritesTheExampleFileAndShowsIt();
    void convertReports_data();
    void convertReports();
#ifndef _WIN32
    // These three rest on POSIX file modes, the device /dev/full and named pipes, so they are left
    // out on Windows.
    void aSavedFileThatCannotBeReadBackIsShownAsWritten();
    void aPipeAsTheOutputTakesTheFileAndGivesTheReload();
    void aFullDiskIsReportedWithTheFileAndTheCause();
#endif

    void runMessagesComeInOrderAndHoldTheRun_data();
    void runMessagesComeInOrderAndHoldTheRun();
    void buttonsAndCursorWhileAConversionWorks_data();
    void buttonsAndCursorWhileAConversionWorks();
    void memo4HoldsTheLinesOfALargeFile();
    void memo4ReloadsAnyFileAsBefore_data();
    void memo4ReloadsAnyFileAsBefore();
    void aNewConversionOrImportWhileTheFileIsReadBack_data();
    void aNewConversionOrImportWhileTheFileIsReadBack();
    void closingTheWindowDuringAConversion_data();
    void closingTheWindowDuringAConversion();

    void selectingAFile_data();
    void selectingAFile();
    void selectionSetsTheDialogUpAtEveryClick();
    void returnInTheDialogClosesItsCompletionList();

    void errorReportText_data();
    void errorReportText();
    void errorReportNamesTheFileAndTheCauseOnce_data();
    void errorReportNamesTheFileAndTheCauseOnce();
    void messageBoxesLookAsDesigned();
    void errorLeavingAHandlerIsReportedAndTheProgramGoesOn();
    void abortOrAnErrorDuringTheReportEndsTheProcess_data();
    void abortOrAnErrorDuringTheReportEndsTheProcess();

    void numberSeparators_data();
    void numberSeparators();
    void localeChangeRefreshesTheSeparators();

#ifdef _WIN32
    void settingChangeAnnouncementRefreshesTheSeparators();
#endif

private:
    // The report function the program starts with, kept so that messageBoxesLookAsDesigned can put
    // the real box back for its own checks.
    decltype(ErrorReportBox) m_realReportBox;
    // Filled only by the hook that init() sets. A test that uses FormFixture or a hook of its own
    // replaces that one, and its reports do not land here.
    QStringList m_unexpectedReports;
};

void Form1Test::initTestCase()
{
    // Runs once, before the first init(). Saved any later, this would hold the recorder that
    // init() puts in place and not the real box.
    m_realReportBox = ErrorReportBox;
}

void Form1Test::init()
{
    // No test may end in the real, blocking report unless it asks for it.
    m_unexpectedReports.clear();
    // Ok lets the program go on, so an unexpected report does not end the run; cleanup() turns it
    // into a failure that shows its text.
    ErrorReportBox = [this](const QString&, const QString& text) {
        m_unexpectedReports << text;
        return ReportChoice::Ok;
    };
}

void Form1Test::cleanup()
{
    // Runs after each test or data row, so a report nobody asked for fails the row in which it
    // came.
    QCOMPARE(m_unexpectedReports, QStringList());
}

void Form1Test::freshStartShowsTheDesignedTexts()
{
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Convert Tervox Export to Tervox SCADA"));
    QCOMPARE(edit(form, "Edit3")->text(), QStringLiteral("TERVOX"));
    for (const char* name : {"Edit1", "Edit2", "Edit4"}) {
        QVERIFY2(edit(form, name)->text().isEmpty(), name);
        QVERIFY2(!edit(form, name)->isReadOnly(), name);
    }
    QVERIFY(memo4(form)->toPlainText().isEmpty());
    // Edit4 is closed to the user by being disabled, not by being read-only. The program and the
    // tests can still fill it with setText, which the conversion tests rely on.
    QVERIFY(!edit(form, "Edit4")->isEnabled());
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Button4", "Button5", "Memo4"}) {
        QVERIFY2(control<QWidget>(form, name)->isEnabled(), name);
    }
    QCOMPARE(control<QPushButton>(form, "Button4")->text(), QStringLiteral("Convert"));
    QCOMPARE(control<QPushButton>(form, "Button5")->text(), QStringLiteral("File to Import"));
    QCOMPARE(control<QLabel>(form, "Label1")->text(), QStringLiteral("IP Address:"));
    QCOMPARE(control<QLabel>(form, "Label2")->text(), QStringLiteral("Device Name:"));
    QCOMPARE(control<QLabel>(form, "Label3")->text(), QStringLiteral("Output File:"));
    // The icon has to bring an image of exactly 32 x 32, not just any size that would be scaled.
    QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));

    // Memo4 wraps at its width, shows scroll bars only when needed and lets Tab leave it.
    MemoView* memo = memo4(form);
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(!memo->isReadOnly());

    // Panel1: white of its own, a raised edge of one pixel.
    auto* panel = control<QLabel>(form, "Panel1");
    // Without automatic filling the panel would not paint its own Window colour, and the white
    // checked next would exist in the palette only.
    QVERIFY(panel->autoFillBackground());
    QCOMPARE(panel->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(panel->frameShape(), QFrame::Panel);
    QCOMPARE(panel->frameShadow(), QFrame::Raised);
    QCOMPARE(panel->frameWidth(), 1);
}

void Form1Test::tabVisitsTheControlsInOrderAndSkipsEdit4()
{
    TForm1 form;
    form.show();
    // The application's focus widget is set only while one of its windows is active, so the checks
    // below need the window active first.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    auto* button4 = control<QWidget>(form, "Button4");
    button4->setFocus();
    QCOMPARE(QApplication::focusWidget(), button4);
    // Starting at Button4, six presses of Tab lead through the five other enabled controls and
    // back to Button4. That closes the circle and leaves the focus where the checks after the loop
    // expect it.
    const char* const order[] = {"Memo4", "Edit1", "Button5", "Edit2", "Edit3", "Button4"};
    for (const char* name : order) {
        // The key goes to whichever widget has the focus now, as it does for a user, so one wrong
        // step shows at once in the comparison below.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
    }

    // Neither a click nor a program's request gives Edit4 the focus or a typed key.
    QLineEdit* edit4 = edit(form, "Edit4");
    QTest::mouseClick(edit4, Qt::LeftButton);
    edit4->setFocus();
    QCOMPARE(QApplication::focusWidget(), button4);
    QTest::keyClicks(edit4, QStringLiteral("typed"));
    QVERIFY(edit4->text().isEmpty());
}

void Form1Test::buttonsTakeSpaceAndReturn()
{
    FormFixture f;
    // An empty optional stands for a cancelled dialog, so no real dialog opens for Button5.
    f.form.RunOpenDialog = [](QFileDialog&) { return std::optional<QString>(); };
    f.form.show();
    QApplication::setActiveWindow(&f.form);
    QVERIFY(QTest::qWaitForWindowActive(&f.form));

    // Space, Return and Enter each press the focused button once, as on the desktops our
    // users come from. Convert with Edit1 empty converts nothing; File to Import with its
    // dialog cancelled says so, once per key.
    for (const char* name : {"Button4", "Button5"}) {
        auto* button = control<QPushButton>(f.form, name);
        QSignalSpy clicked(button, &QPushButton::clicked);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        // A press of Convert may disable the buttons while its run works, and a disabled button
        // ignores keys. The next key must wait until the button is enabled again, or it would be
        // lost from the count.
        QTRY_VERIFY2(button->isEnabled(), name);
        QCOMPARE(clicked.count(), 1);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(button, key);
            QTRY_VERIFY2(button->isEnabled(), name);
        }
        // One click for each of Space, Return and Enter; a key handled both by the button and by
        // the window would give more.
        QCOMPARE(clicked.count(), 3);
        // Disabling a focused button moves the focus away, so this also checks that the focus is
        // given back after a conversion.
        QCOMPARE(QApplication::focusWidget(), button);
    }
    // The three keys on Button5 give one message each, and the three on Button4 add none.
    QCOMPARE(f.shown, QStringList(3, QString::fromUtf8("No se ha seleccionado fichero")));
}

void Form1Test::boxesAreNamedForAssistiveTechnology()
{
    // What assistive technology asks of each control: its name, and for a box with a
    // caption the label that names it.
    struct Named
    {
        const char* control;
        const char* name;
        // Null when the control must have no label that names it. The test then expects an empty
        // list of relations, so a stray label fails too.
        const char* label;
    };
    const Named named[] = {
        {"Edit1", "File to Import", nullptr},
        {"Edit2", "IP Address:", "Label1"},
        {"Edit3", "Device Name:", "Label2"},
        {"Edit4", "Output File:", "Label3"},
        {"Memo4", "Device configuration file", nullptr},
        {"Button4", "Convert", nullptr},
        {"Button5", "File to Import", nullptr},
        // The banner: what its picture shows, not the caption hidden behind it.
        {"Panel1", "Tervox to Tervox SCADA", nullptr},
    };
    TForm1 form;
    for (const Named& expected : named) {
        auto* widget = control<QWidget>(form, expected.control);
        // The interface belongs to Qt's accessibility cache and is not deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(accessible != nullptr, expected.control);
        QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(expected.name));
        QList<QObject*> labels;
        // The filter asks for label relations only. Each entry is a pair of the related interface
        // and its relation, of which the object behind the interface is what counts.
        for (const auto& [other, relation] : accessible->relations(QAccessible::Label)) {
            labels << other->object();
        }
        const QList<QObject*> expectedLabels =
            expected.label != nullptr ? QList<QObject*>{control<QLabel>(form, expected.label)}
                                      : QList<QObject*>{};
        QCOMPARE(labels, expectedLabels);
    }
}

void Form1Test::layoutFollowsTheScreenDensity()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Ratio 1 stands for 96 pixels per inch and 1.25 for 120, the density of the design table. All
    // the comparisons below are made in physical pixels.
    const qreal ratio = form.devicePixelRatioF();
    // A run meant for another density must not pass silently at the default one.
    const QByteArray expectedRatio = qgetenv("TERVOX_EXPECTED_PIXEL_RATIO");
    if (!expectedRatio.isEmpty()) QCOMPARE(ratio, expectedRatio.toDouble());
    // What the 120-pixels-per-inch layout becomes at this screen's density.
    const qreal scale = ratio / 1.25;
    // One pixel of tolerance, because Qt places widgets at whole logical pixels. At ratio 1.25 a
    // top of 528 would be 422.4 logical pixels; at 422 the control stands at 527.5 physical ones,
    // half a pixel off.
    const auto near = [](qreal actual, qreal expected) {
        return std::abs(actual - expected) <= 1.0;
    };
    // A failed check returns from the lambda only, so the remaining controls are still compared
    // and one run reports each control that is out of place.
    const auto check = [&](const QString& what, QRectF actual, QRectF expected) {
        const bool ok = near(actual.x(), expected.x()) && near(actual.y(), expected.y()) &&
                        near(actual.width(), expected.width()) &&
                        near(actual.height(), expected.height());
        QVERIFY2(ok, qPrintable(QStringLiteral("%1 at ratio %2: %3,%4 %5x%6, expected %7,%8 %9x%10")
                                    .arg(what)
                                    .arg(ratio)
                                    .arg(actual.x())
                                    .arg(actual.y())
                                    .arg(actual.width())
                                    .arg(actual.height())
                                    .arg(expected.x())
                                    .arg(expected.y())
                                    .arg(expected.width())
                                    .arg(expected.height())));
    };
    // From Qt's logical pixels to those of the screen. The result stays fractional, so that no
    // rounding of the test's own adds to the one being tolerated.
    const auto physical = [ratio](QRect logical) {
        return QRectF(logical.x() * ratio, logical.y() * ratio, logical.width() * ratio,
                      logical.height() * ratio);
    };
    // From the design at 120 pixels per inch to this screen: at ratio 1 the scale is 0.8, and
    // Memo4's width of 750 becomes 600.
    const auto design = [scale](QRect rect) {
        return QRectF(rect.x() * scale, rect.y() * scale, rect.width() * scale,
                      rect.height() * scale);
    };

    check(QStringLiteral("client area"), physical(QRect(QPoint(), form.size())),
          design(QRect(0, 0, 804, 766)));
    // The corner keeps its place in screen pixels: 521, 97 at every density.
    const QPointF corner = QPointF(form.pos()) * ratio;
    // Stays true outside Windows. On Windows it becomes false only if the ratio is not 1, the
    // program runs under Wine and the native platform plugin is in use, all at once.
    bool cornerKnown = true;
#ifdef _WIN32
    // Wine implements neither per-monitor DPI awareness nor the scaling of window frames,
    // so Qt's idea of the frame is a few pixels off at any density but 96. The offscreen
    // run at 120 pixels per inch checks the corner there.
    cornerKnown = qFuzzyCompare(ratio, 1.0) || !testsupport::RunningUnderWine() ||
                  QGuiApplication::platformName() != QLatin1String("windows");
#endif
    if (cornerKnown) {
        QVERIFY2(near(corner.x(), 521) && near(corner.y(), 97),
                 qPrintable(QStringLiteral("corner %1,%2").arg(corner.x()).arg(corner.y())));
    }

    for (const DesignRect& row : kDesignTable) {
        auto* widget = control<QWidget>(form, row.name);
        const QString name = QString::fromLatin1(row.name);
        if (name.startsWith(QStringLiteral("Label"))) {
            // A label's size follows its text: it keeps its place, shows its whole text and
            // ends before the text box beside it.
            check(name, physical(QRect(widget->pos(), QSize())),
                  design(QRect(row.rect.topLeft(), QSize())));
            // The label must be exactly as large as its text asks for, so nothing of it is cut
            // off.
            QCOMPARE(widget->size(), widget->sizeHint());
            // Edit1 stands for the four text boxes, which share the same left edge of 180 in the
            // design table.
            QVERIFY2(widget->geometry().right() < edit(form, "Edit1")->x(), row.name);
        } else {
            check(name, physical(widget->geometry()), design(row.rect));
        }
    }

    // The banner in device pixels; at 120 pixels per inch 567 x 278 at 117, 0.
    auto* image = control<BannerImage>(form, "Image1");
    // PictureRect is already in device pixels and relative to Image1, so it is compared with a
    // placement in the physical size of Image1, not in its logical one.
    const QRect area = image->PictureRect();
    QCOMPARE(area, PicturePlacement(QSize(2152, 1054),
                                    QSize(static_cast<int>(std::lround(image->width() * ratio)),
                                          static_cast<int>(std::lround(image->height() * ratio)))));
    // A fixed result beside the computed one: the comparison above uses the program's own
    // placement function and would not notice if that function changed.
    if (qFuzzyCompare(ratio, 1.25)) QCOMPARE(area, QRect(117, 0, 567, 278));
}

void Form1Test::resizingMovesNothing()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QList<QRect> before;
    for (const DesignRect& row : kDesignTable)
        before << control<QWidget>(form, row.name)->geometry();
    const QRect picture = control<BannerImage>(form, "Image1")->PictureRect();

    // One size larger than the contents, one smaller and one about the designed size at ratio 1
    // (804 / 1.25 is 643.2 and 766 / 1.25 is 612.8). Controls held by a stretching layout would
    // move in at least one of them.
    for (const QSize size : {QSize(1000, 900), QSize(200, 150), QSize(643, 613)}) {
        form.resize(size);
        // Lets the events posted by the resize take effect; otherwise the geometry could be read
        // before a layout had its chance to move anything.
        QCoreApplication::processEvents();
        QList<QRect> after;
        for (const DesignRect& row : kDesignTable)
            after << control<QWidget>(form, row.name)->geometry();
        QCOMPARE(after, before);
        QCOMPARE(control<BannerImage>(form, "Image1")->PictureRect(), picture);
    }
}

void Form1Test::picturePlacement_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QRect>("placed");
    // The height decides: 2152 * 278 / 1054 is 567.6, cut to 567. The space left over, 802 - 567 =
    // 235, is halved to 117.5 and cut to 117.
    QTest::newRow("banner at 120 dpi")
        << QSize(2152, 1054) << QSize(802, 278) << QRect(117, 0, 567, 278);
    // The same picture in the smaller area: 2152 * 222 / 1054 is 453.3, cut to 453, and (641 -
    // 453) / 2 gives a left edge of 94.
    QTest::newRow("banner at 96 dpi")
        << QSize(2152, 1054) << QSize(641, 222) << QRect(94, 0, 453, 222);
    // The picture fits, so it keeps its size and is only centred: (802 - 100) / 2 = 351 and (278 -
    // 50) / 2 = 114.
    QTest::newRow("small picture is not enlarged")
        << QSize(100, 50) << QSize(802, 278) << QRect(351, 114, 100, 50);
    QTest::newRow("exact fit") << QSize(802, 278) << QSize(802, 278) << QRect(0, 0, 802, 278);
    // Here the width decides. Half the size makes the height 49.5, cut to 49, and the top is (300
    // - 49) / 2 = 125.5, cut to 125.
    QTest::newRow("wide picture, width rules")
        << QSize(1000, 99) << QSize(500, 300) << QRect(0, 125, 500, 49);
    // The width would fit as it is, but the height must shrink to 278, and the width with it:
    // 27.8, cut to 27. The left edge is (802 - 27) / 2 = 387.5, cut to 387.
    QTest::newRow("only too high") << QSize(100, 1000) << QSize(802, 278) << QRect(387, 0, 27, 278);
    // 40000 * 278 / 30000 is 370.7, cut to 370, with 216 free on each side.
    QTest::newRow("huge picture") << QSize(40000, 30000) << QSize(802, 278)
                                  << QRect(216, 0, 370, 278);
}

void Form1Test::picturePlacement()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, area);
    QFETCH(QRect, placed);
    // The placement is a function of two sizes only, so this test needs no window and gives the
    // same result at any screen density.
    QCOMPARE(PicturePlacement(picture, area), placed);
}

void Form1Test::image1DrawsCentredNeverEnlarged()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* image = control<BannerImage>(form, "Image1");

    // A red picture on the panel's white: find where it was drawn, in device pixels.
    for (const QSize pictureSize : {QSize(200, 100), QSize(4000, 1000)}) {
        // The first picture is small enough to be drawn at its own size. The second is wider than
        // Image1 and must be scaled down.
        QPixmap red(pictureSize);
        red.fill(Qt::red);
        image->setPicture(red);
        // The grabbed image is in device pixels, the unit of PictureRect, so both can be compared
        // without a conversion.
        const QImage shot = control<QWidget>(form, "Panel1")->grab().toImage();
        // Image1 lies one device-independent pixel inside the panel's edge.
        const QPoint origin(static_cast<int>(std::lround(shot.devicePixelRatio())),
                            static_cast<int>(std::lround(shot.devicePixelRatio())));
        QRect drawn;
        int redPixels = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // The limits leave some room for colours that change slightly when the picture is
                // scaled, while the white of the panel stays clearly outside them.
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                    // The union of the single pixels grows into the smallest rectangle around all
                    // the red ones.
                    drawn |= QRect(x, y, 1, 1);
                    ++redPixels;
                }
            }
        }
        // PictureRect counts from the corner of Image1, the grabbed image from that of Panel1; the
        // shift brings both to the same origin.
        const QRect expected = image->PictureRect().translated(origin);
        QCOMPARE(drawn, expected);
        // The bounding rectangle alone would also match a picture with holes or only a frame. The
        // count shows that each pixel inside it is red.
        QCOMPARE(redPixels, expected.width() * expected.height());
        QVERIFY(expected.width() <= pictureSize.width());
        // The panel's white around it.
        QCOMPARE(shot.pixelColor(origin + QPoint(1, 1)), QColor(Qt::white));
    }
}

void Form1Test::convertWritesTheExampleFileAndShowsIt()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    writeFile(input, kExampleExport);
    FormFixture f;
    f.form.show();
    // Edit4 is left empty, so the run has to make the output path itself: in the folder of the
    // import file, with the stamp of the fixed clock.
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit2")->setText(QStringLiteral("10.0.0.5"));
    edit(f.form, "Edit3")->setText(QStringLiteral("Boiler"));

    // Read before the conversion, since showing a file must not change the box's own setting;
    // compared again at the end.
    const qreal tabStops = memo4(f.form)->tabStopDistance();

    QVERIFY(convert(f.form));

    const QString output = dir.filePath(QStringLiteral("devicescada202405171430.JSON"));
    QCOMPARE(edit(f.form, "Edit4")->text(), output);
    const QByteArray bytes = readFile(output);
    QCOMPARE(withoutIds(bytes), kExampleOutput);
    // Memo4 shows the file just written, one line per line of the file.
    QString expectedMemo =
        QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The last line break ends the last line and does not start another, so it has no counterpart
    // in the box.
    expectedMemo.chop(1);
    // The box is showing the lines of the file directly and has not yet made an editable document
    // of them. An edit would change that, as memo4HoldsTheLinesOfALargeFile shows.
    QVERIFY(memo4(f.form)->showingFile());
    QCOMPARE(memo4(f.form)->toPlainText(), expectedMemo);
    QCOMPARE(memo4(f.form)->lineCount(), 36);
    // The box still wraps and keeps its tab stops.
    QCOMPARE(memo4(f.form)->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo4(f.form)->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(memo4(f.form)->tabStopDistance(), tabStops);
    QCOMPARE(f.shown, QStringList());
    QCOMPARE(f.reports, QStringList());
}

void Form1Test::convertReports_data()
{
    QTest::addColumn<QByteArray>("exportText");  // null: no import file
    QTest::addColumn<QString>("edit4");          // in the test folder; empty: left empty
    QTest::addColumn<QByteArray>("earlierOutput");
    QTest::addColumn<bool>("outputHeld");  // the earlier output is held open, shared with no one
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("reportStart");  // %1: the test folder
    QTest::addColumn<QString>("memo");

    // Valid JSON with one variable, but no field that the conversion uses. It gives only the
    // message that no file was written, where an empty object gives two.
    const QByteArray noKnownField = R"({"modbusSlave": "5", "variables": [{"other": "1"}]})";
    const QString earlier = QStringLiteral("earlier text");
    // The default QByteArray is null, not just empty, which tells the test to make no import file.
    // The run then ends without a message, a report or a change to Memo4.
    QTest::newRow("import file missing") << QByteArray() << QString() << QByteArray() << false
                                         << QStringList() << QString() << earlier;
    QTest::newRow("empty object") << QByteArray("{}") << QString() << QByteArray() << false
                                  << QStringList{kNoSuitableData, kNoFileWritten} << QString()
                                  << earlier;
    QTest::newRow("empty array") << QByteArray("[ ]") << QString() << QByteArray() << false
                                 << QStringList{kNoSuitableData, kNoFileWritten} << QString()
                                 << earlier;
    // Text that does not parse is told as a message of the run and not through the error report,
    // and the second message follows it as for an empty export.
    QTest::newRow("not JSON") << QByteArray("hello") << QString() << QByteArray() << false
                              << QStringList{kRunError, kNoFileWritten} << QString() << earlier;
    QTest::newRow("no known field") << noKnownField << QString() << QByteArray() << false
                                    << QStringList{kNoFileWritten} << QString() << earlier;
    // Nothing is written, yet the run still loads whatever lies at the output path. The mark at
    // the start is dropped, and the lone CR, the CR LF and the LF each end a line, which leaves a,
    // b and c.
    QTest::newRow("earlier file at the output path is shown as it is")
        << noKnownField << QStringLiteral("old.JSON")
        << QByteArray(
               "\xEF\xBB\xBF"
               "a\rb\r\nc\n")
        << false << QStringList{kNoFileWritten} << QString() << QStringLiteral("a\nb\nc");
    // The failure to create the file goes to the error report alone: no message comes before it,
    // and Memo4 keeps its earlier text because there is no reload.
    QTest::newRow("output folder missing")
        << kExampleExport << QStringLiteral("missing/out.JSON") << QByteArray() << false
        << QStringList() << QStringLiteral("Unable to create file \"%1/missing/out.JSON\": ")
        << earlier;
    // An existing file that cannot be read: the reload's error reaches the report.
#ifdef _WIN32
    // Another program holds it open and shares it with no one.
    QTest::newRow("reload fails") << noKnownField << QStringLiteral("held.JSON")
                                  << QByteArray("held") << true << QStringList{kNoFileWritten}
                                  << QStringLiteral("Unable to open file \"%1/held.JSON\": ")
                                  << earlier;
#else
    // A regular file whose first read fails.
    QTest::newRow("reload fails") << noKnownField << QStringLiteral("/proc/self/mem")
                                  << QByteArray() << false << QStringList{kNoFileWritten}
                                  << QStringLiteral("Unable to open file \"/proc/self/mem\": ")
                                  << earlier;
#endif
    // The path ends in a dot, which names the test folder itself, so the file cannot be created
    // there.
    QTest::newRow("output path is a folder")
        << kExampleExport << QStringLiteral(".") << QByteArray() << false << QStringList()
        << QStringLiteral("Unable to create file \"%1/.\": ") << earlier;
}

void Form1Test::convertReports()
{
    QFETCH(QByteArray, exportText);
    QFETCH(QString, edit4);
    QFETCH(QByteArray, earlierOutput);
    QFETCH(bool, outputHeld);
    QFETCH(QStringList, messages);
    QFETCH(QString, reportStart);
    QFETCH(QString, memo);

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    // Null and empty differ here: null means that there is no import file at all.
    if (!exportText.isNull()) writeFile(input, exportText);
    // QDir::filePath leaves an absolute path as it is, so the row with /proc/self/mem reaches that
    // file and not one in the test folder.
    const QString output = edit4.isEmpty() ? QString() : QDir(dir.path()).filePath(edit4);
    if (!earlierOutput.isNull()) writeFile(output, earlierOutput);
#ifdef _WIN32
    HANDLE held = INVALID_HANDLE_VALUE;
    // May be called twice, by the test and by the guard below: once the handle is reset, the
    // second call does nothing.
    const auto release = [&held] {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    };
    // A failed check returns early, so the handle must be closed by the guard. It is declared
    // after the folder and therefore runs before the folder is removed, which Windows would refuse
    // for a file still open.
    const auto releaseAtEnd = qScopeGuard(release);
    if (outputHeld) {
        // The share mode of 0 keeps others from opening the file while this handle is open, so the
        // reload fails even within the same process.
        held = CreateFileW(reinterpret_cast<const wchar_t*>(output.utf16()), GENERIC_READ, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
    }
#else
    QVERIFY(!outputHeld);
#endif
    FormFixture f;
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit4")->setText(output);
    memo4(f.form)->setPlainText(QStringLiteral("earlier text"));

    QVERIFY(convert(f.form));

    QCOMPARE(f.shown, messages);
    if (reportStart.isEmpty()) {
        QCOMPARE(f.reports, QStringList());
    } else {
        QCOMPARE(f.reports.size(), 1);
        // The place marker is filled only where there is one, since QString::arg prints a warning
        // for a text without it.
        const QString start =
            reportStart.contains(QStringLiteral("%1")) ? reportStart.arg(dir.path()) : reportStart;
        QVERIFY2(f.reports.front().startsWith(start), qPrintable(f.reports.front()));
        // The report ends with its fixed lines, so none of these errors has a detail beneath it.
        QVERIFY(f.reports.front().endsWith(QStringLiteral("Press Abort to kill the program.")));
    }
    QCOMPARE(memo4(f.form)->toPlainText(), memo);
#ifdef _WIN32
    // The file must be let go before it is read below, as the handle shares it with no one.
    release();
#endif
    // A run that writes nothing must leave an earlier file byte for byte as it was, including its
    // mark and its mixed line breaks.
    if (!earlierOutput.isNull()) QCOMPARE(readFile(output), earlierOutput);
    // Edit4: as it was, or the output-name rule's path once the import file existed.
    const QString expectedEdit4 =
        !output.isEmpty() || exportText.isNull()
            ? output
            : dir.filePath(QStringLiteral("devicescada202405171430.JSON"));
    QCOMPARE(edit(f.form, "Edit4")->text(), expectedEdit4);
    // No row with an empty Edit4 writes a file, so the path made for it is only a name in the box.
    // Without an import file there is not even a name.
    if (output.isEmpty()) QVERIFY(!QFile::exists(expectedEdit4) || exportText.isNull());
}

#ifndef _WIN32

void Form1Test::aSavedFileThatCannotBeReadBackIsShownAsWritten()
{
    // A file that its owner may write but not read: the conversion replaces it, keeping its
    // mode, and then cannot load it into Memo4. Root reads any file, so a run as root acts
    // as the ordinary user "nobody" for the conversion.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    writeFile(input, kExampleExport);
    const QString output = dir.filePath(QStringLiteral("out.JSON"));
    writeFile(output, "earlier");
    const QByteArray folderName = QFile::encodeName(dir.path());
    const QByteArray outputName = QFile::encodeName(output);
    // File modes do not stop root from reading, so without the change of user the reload would
    // succeed and the case would not come up.
    const bool asRoot = ::geteuid() == 0;
    const passwd* nobody = ::getpwnam("nobody");
    if (asRoot) {
        if (nobody == nullptr) QSKIP("as root, needs the ordinary user nobody");
        // The folder is handed over as well as the file. The temporary folder is open to its owner
        // only, and the ordinary user has to replace a file in it.
        QCOMPARE(::chown(folderName.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        QCOMPARE(::chown(outputName.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Writing for the owner and nothing else. Set after the helper has filled the file and after
    // the change of owner, so it is the state the conversion meets.
    QCOMPARE(::chmod(outputName.constData(), 0200), 0);
    FormFixture f;
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit2")->setText(QStringLiteral("10.0.0.5"));
    edit(f.form, "Edit3")->setText(QStringLiteral("Boiler"));
    edit(f.form, "Edit4")->setText(output);
    memo4(f.form)->setPlainText(QStringLiteral("earlier text"));
    {
        // Only the effective user changes, so the process can become root again afterwards. glibc
        // applies the call to all threads, which matters because the conversion works in a thread
        // of its own.
        if (asRoot) QCOMPARE(::seteuid(nobody->pw_uid), 0);
        // Runs at the end of the block even when the check in it fails and returns. Going on as
        // the wrong user would spoil the tests that follow, so a failure here ends the process.
        const auto asBefore = qScopeGuard([asRoot] {
            if (asRoot && ::seteuid(0) != 0) qFatal("cannot act as root again");
        });
        QVERIFY(convert(f.form));
    }

    // The test needs to read the file itself now, also when it runs as an ordinary user.
    QCOMPARE(::chmod(outputName.constData(), 0600), 0);
    const QByteArray bytes = readFile(output);
    QCOMPARE(withoutIds(bytes), kExampleOutput);
    // Memo4 shows the lines that were written, and the reload's error is reported.
    QCOMPARE(memo4(f.form)->toPlainText(), linesOf(bytes));
    QCOMPARE(f.shown, QStringList());
    const QString reason = QString::fromStdString(std::generic_category().message(EACCES));
    // Exactly one report with the path and the system's reason, though the save itself succeeded.
    QCOMPARE(f.reports, QStringList{ErrorReportText(QStringLiteral("Unable to open file \"") +
                                                    output + QStringLiteral("\": ") + reason)});
}

void Form1Test::aFullDiskIsReportedWithTheFileAndTheCause()
{
    // /dev/full takes no byte, for root too: a device is written directly, and its first
    // write fails as on a full disk.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    writeFile(input, kExampleExport);
    const QString output = QStringLiteral("/dev/full");
    // Some systems and containers have no such device or do not allow writing to it.
    if (!QFileInfo(output).isWritable()) QSKIP("needs a writable /dev/full");
    FormFixture f;
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit4")->setText(output);
    memo4(f.form)->setPlainText(QStringLiteral("earlier text"));

    QVERIFY(convert(f.form));

    // The designed report, and beneath it the file and the cause as the command line
    // gives them.
    const QString reason = QString::fromStdString(std::generic_category().message(ENOSPC));
    QCOMPARE(f.shown, QStringList());
    // The first argument becomes the designed first line, and the second is added beneath the
    // fixed lines, so the user sees both the familiar text and the file with its cause.
    QCOMPARE(f.reports, QStringList{ErrorReportText(
                            QStringLiteral("Stream write error"),
                            QStringLiteral("Unable to write file \"/dev/full\": ") + reason)});
    // The error ends the run before any reload, so the box keeps what it showed.
    QCOMPARE(memo4(f.form)->toPlainText(), QStringLiteral("earlier text"));
    QCOMPARE(edit(f.form, "Edit4")->text(), output);
}

void Form1Test::aPipeAsTheOutputTakesTheFileAndGivesTheReload()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    writeFile(input, kExampleExport);
    const QString output = dir.filePath(QStringLiteral("out.JSON"));
    const QByteArray outputName = QFile::encodeName(output);
    QCOMPARE(::mkfifo(outputName.constData(), 0600), 0);

    // Whoever reads the pipe takes the file's bytes until the conversion closes it, then
    // writes a text of its own for the conversion's reload to read.
    const auto received = std::make_shared<QByteArray>();
    // The thread takes its own copies: shared ownership of the buffer and the file name by value.
    // It may be detached below and go on after this function has returned.
    std::thread other([received, outputName] {
        // Opening a pipe for reading blocks until someone opens it for writing, so this waits for
        // the conversion to start saving.
        const int in = ::open(outputName.constData(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        // The loop ends when read gives 0, which happens once the conversion has closed its end,
        // or on an error.
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) received->append(buffer, n);
        ::close(in);
        // This in turn blocks until the conversion opens the pipe again for its reload, which
        // keeps the two directions apart.
        const int out = ::open(outputName.constData(), O_WRONLY | O_CLOEXEC);
        const char text[] = "from the pipe\r\n";
        // One less than the array, so the zero that ends the literal is not sent.
        const ssize_t written = ::write(out, text, sizeof text - 1);
        static_cast<void>(written);
        ::close(out);
    });
    FormFixture f;
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit2")->setText(QStringLiteral("10.0.0.5"));
    edit(f.form, "Edit3")->setText(QStringLiteral("Boiler"));
    edit(f.form, "Edit4")->setText(output);
    if (!convert(f.form)) {
        // The other end may wait for ever: the process ends it.
        other.detach();
        // A std::thread that is still joinable when destroyed ends the program, which is why the
        // thread is detached before this return.
        QFAIL("the conversion did not end");
    }
    // After the join the thread has finished with the buffer, so it can be read below without a
    // lock.
    other.join();

    QCOMPARE(withoutIds(*received), kExampleOutput);
    QCOMPARE(memo4(f.form)->toPlainText(), QStringLiteral("from the pipe"));
    QCOMPARE(f.shown, QStringList());
    QCOMPARE(f.reports, QStringList());
}

#endif

void Form1Test::runMessagesComeInOrderAndHoldTheRun_data()
{
    QTest::addColumn<QByteArray>("exportText");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("empty object") << QByteArray("{}")
                                  << QStringList{kNoSuitableData, kNoFileWritten};
    QTest::newRow("not JSON") << QByteArray("hello") << QStringList{kRunError, kNoFileWritten};
}

void Form1Test::runMessagesComeInOrderAndHoldTheRun()
{
    QFETCH(QByteArray, exportText);
    QFETCH(QStringList, messages);

    // An earlier file at the output path: the run reloads it after its last box.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    const QString output = dir.filePath(QStringLiteral("old.JSON"));
    writeFile(input, exportText);
    writeFile(output, "earlier\r\nfile\r\n");
    FormFixture f;
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit4")->setText(output);
    memo4(f.form)->setPlainText(QStringLiteral("earlier text"));

    // Collected and compared at the end. A failing check inside the callback would return from the
    // callback only and leave inBox set.
    QStringList problems;
    bool inBox = false;
    f.form.ShowMessage = [&](const QString& text) {
        // The run works in its own thread, but widgets may be used only in the window's thread, so
        // its messages must be brought over before they are shown.
        if (QThread::currentThread() != f.form.thread()) problems << "box off the window's thread";
        // Waiting below runs the event loop, so a second message could arrive while the first is
        // still open. The flag shows such a nesting.
        if (inBox) problems << "a box while another is open: " + text;
        inBox = true;
        f.shown << text;
        if (control<QPushButton>(f.form, "Button4")->isEnabled() ||
            control<QPushButton>(f.form, "Button5")->isEnabled()) {
            problems << "buttons enabled under " + text;
        }
        // The run waits while the box is open: nothing more is shown, Memo4 not reloaded.
        QTest::qWait(150);
        if (memo4(f.form)->toPlainText() != QStringLiteral("earlier text")) {
            problems << "Memo4 reloaded while " + text + " was open";
        }
        inBox = false;
    };

    QVERIFY(convert(f.form));
    QCOMPARE(problems, QStringList());
    QCOMPARE(f.shown, messages);
    // The earlier file is loaded only after the last box was closed, each CR LF as one line break.
    QCOMPARE(memo4(f.form)->toPlainText(), QStringLiteral("earlier\nfile"));
    QCOMPARE(f.reports, QStringList());
}

void Form1Test::buttonsAndCursorWhileAConversionWorks_data()
{
    QTest::addColumn<QByteArray>("exportText");
    QTest::addColumn<QString>("edit4");  // in the test folder
    QTest::addColumn<int>("reports");
    // The first row ends without an error. The second fails when its file is created, so the
    // states are checked on both ways out of a run.
    QTest::newRow("file written") << largeExport(200) << QStringLiteral("out.JSON") << 0;
    QTest::newRow("error in the run") << kExampleExport << QStringLiteral("missing/out.JSON") << 1;
}

void Form1Test::buttonsAndCursorWhileAConversionWorks()
{
    QFETCH(QByteArray, exportText);
    QFETCH(QString, edit4);
    QFETCH(int, reports);

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    writeFile(input, exportText);
    FormFixture f;
    f.form.show();
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit4")->setText(dir.filePath(edit4));
    auto* button4 = control<QPushButton>(f.form, "Button4");
    auto* button5 = control<QPushButton>(f.form, "Button5");
    QSignalSpy finished(&f.form, &TForm1::conversionFinished);
    QStringList underReport;
    // Replaces the hook of the fixture but still adds to its list. It looks at the window at the
    // moment the report is up, when the run has failed but its end must not have been announced
    // yet.
    ErrorReportBox = [&](const QString&, const QString& text) {
        f.reports << text;
        if (QGuiApplication::overrideCursor() != nullptr &&
            QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor) {
            underReport << "wait cursor over the report";
        }
        if (!finished.isEmpty()) underReport << "finished before the report was closed";
        if (button4->isEnabled()) underReport << "Convert enabled under the report";
        return ReportChoice::Ok;
    };

    QTest::mouseClick(button4, Qt::LeftButton);
    // The click has only started the run. Its end is handled by the event loop, which is not run
    // between here and the wait, so these states can be checked without a race.
    QVERIFY(f.form.conversionRunning());
    QVERIFY(!button4->isEnabled());
    QVERIFY(!button5->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // A second press while the run works starts nothing.
    f.form.Button4Click();

    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.size(), 1);
    QVERIFY(!f.form.conversionRunning());
    QVERIFY(button4->isEnabled());
    QVERIFY(button5->isEnabled());
    // Qt keeps the override cursors on a stack. Null means that each one set during the run was
    // taken off again, on the way through an error too.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(f.reports.size(), reports);
    QCOMPARE(underReport, QStringList());
    for (const char* name : {"Edit1", "Edit2", "Edit3"})
        QVERIFY2(!edit(f.form, name)->isReadOnly(), name);
    QVERIFY(!memo4(f.form)->isReadOnly());
    // No second conversion was started.
    QTest::qWait(50);
    // The short wait gives a second run time to end, so this also catches one that the extra press
    // had started.
    QCOMPARE(finished.size(), 1);
}

void Form1Test::memo4HoldsTheLinesOfALargeFile()
{
    // Some 20,000 lines, more than Memo4 makes a document of at once when it is edited.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    // 3000 variables at about 7 lines each make roughly 21,000 lines.
    writeFile(input, largeExport(3000));
    FormFixture f;
    f.form.show();
    edit(f.form, "Edit1")->setText(input);
    MemoView* memo = memo4(f.form);
    memo->setPlainText(QStringLiteral("earlier text"));
    const qreal tabStops = memo->tabStopDistance();

    QVERIFY(convert(f.form));

    const QByteArray bytes = readFile(dir.filePath(QStringLiteral("devicescada202405171430.JSON")));
    QVERIFY(bytes.size() > 256 * 1024);
    QVERIFY(memo->showingFile());
    QCOMPARE(memo->toPlainText(), linesOf(bytes));
    // Each line ends with one LF, and the last break opens no further line, so the number of
    // breaks is the number of lines.
    QCOMPARE(memo->lineCount(), bytes.count('\n'));
    QVERIFY(!memo->isReadOnly());

    // Typing at the end makes the text a document, stepwise, and says so under the box;
    // what is typed meanwhile follows in order.
    auto* status = control<QLabel>(f.form, "Memo4Status");
    QVERIFY(!status->isVisible());
    // Counts the changes of the state: one signal when the preparing starts and one when it ends,
    // checked below.
    QSignalSpy preparing(memo, &MemoView::preparingEditChanged);
    memo->setFocus();
    // The cursor goes to the very end first, so the typed text must appear after the last line.
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, QStringLiteral("typed"));
    // Checked right after the keys and without running the event loop again, while the large text
    // is still being turned into a document step by step.
    QVERIFY(memo->preparingEdit());
    QVERIFY(status->isVisible());
    QVERIFY(!status->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!memo->showingFile(), 60000);
    QVERIFY(!status->isVisible());
    QCOMPARE(preparing.size(), 2);
    QCOMPARE(memo->toPlainText(), linesOf(bytes) + QStringLiteral("typed"));
    // The typed word continues the last line, so the number of lines stays the same.
    QCOMPARE(memo->lineCount(), bytes.count('\n'));
    // The document as the box's own: its wrapping and tab stops, editable, and the typing
    // the only thing to undo.
    QCOMPARE(memo->document()->defaultTextOption().wrapMode(),
             QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(memo->document()->defaultTextOption().tabStopDistance(), tabStops);
    QCOMPARE(memo->document()->defaultFont(), memo->font());
    QVERIFY(!memo->isReadOnly());
    memo->undo();
    // One undo takes back all the typing and nothing else. Loading the text into the document must
    // therefore not be a step that can be undone, which the next check confirms.
    QCOMPARE(memo->toPlainText(), linesOf(bytes));
    QVERIFY(!memo->document()->isUndoAvailable());

    // A second run shows its file again, in place of the document.
    QVERIFY(convert(f.form));
    QVERIFY(memo->showingFile());
    QCOMPARE(memo->toPlainText(), linesOf(readFile(edit(f.form, "Edit4")->text())));
    // An empty QTextDocument has one block. The old document was thus emptied, and the 20,000
    // lines are not held twice.
    QCOMPARE(memo->document()->blockCount(), 1);
    QCOMPARE(f.shown, QStringList());
    QCOMPARE(f.reports, QStringList());
}

void Form1Test::memo4ReloadsAnyFileAsBefore_data()
{
    // An earlier file of some 200 KB, so that its pieces meet inside lines, CR LF pairs
    // and UTF-8 sequences; it ends in various ways.
    QTest::addColumn<QByteArray>("file");
    QByteArray body = "\xEF\xBB\xBF";
    const char* const breaks[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\r"};
    // Five kinds of line break take turns; the last, LF then CR, counts as two breaks and not as
    // one pair.
    for (int i = 0; body.size() < 200 * 1024; ++i) {
        body += QByteArray("line ") + QByteArray::number(i) +
                " \xC3\xB1 \xE6\x97\xA5 \xF0\x9F\x98\x80 ";
        // The padding grows from 0 to 36 bytes and starts again. With 37 lengths and 5 breaks the
        // pattern repeats only after 185 lines, so the borders between the pieces read fall at
        // many different places.
        body += QByteArray(i % 37, 'x');
        body += breaks[i % 5];
    }
    QTest::newRow("ends with CR LF") << body + "last\r\n";
    QTest::newRow("ends with CR") << body + "last\r";
    QTest::newRow("ends with two breaks") << body + "last\n\n";
    QTest::newRow("ends without a break") << body + "last";
    QTest::newRow("ends with a lone CR after a break") << body + "\r";
    // The file exists but holds no byte, unlike in convertReports, where a null array means no
    // file at all.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("only a byte-order mark") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("only a line break") << QByteArray("\r\n");
    QTest::newRow("one line") << QByteArray("a");
}

void Form1Test::memo4ReloadsAnyFileAsBefore()
{
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    // Valid JSON without a field the conversion uses: nothing is written, and the file under test
    // is loaded unchanged.
    writeFile(input, R"({"modbusSlave": "5", "variables": [{"other": "1"}]})");
    const QString output = dir.filePath(QStringLiteral("old.JSON"));
    writeFile(output, file);
    FormFixture f;
    edit(f.form, "Edit1")->setText(input);
    edit(f.form, "Edit4")->setText(output);
    memo4(f.form)->setPlainText(QStringLiteral("earlier text"));

    QVERIFY(convert(f.form));

    QCOMPARE(f.shown, QStringList{kNoFileWritten});
    QCOMPARE(memo4(f.form)->toPlainText(), linesOf(file));
    // A plain Qt document sets the number of lines to expect. For an empty text that is 1 and not
    // 0, so Memo4 must count an empty file as one line too.
    QTextDocument expected;
    expected.setPlainText(linesOf(file));
    QCOMPARE(memo4(f.form)->lineCount(), expected.blockCount());
}

void Form1Test::aNewConversionOrImportWhileTheFileIsReadBack_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("Convert") << QStringLiteral("convert");
    QTest::newRow("File to Import") << QStringLiteral("import");
    QTest::newRow("a drop") << QStringLiteral("drop");
}

// The window is given back as soon as the file is saved; what comes next while the run
// reads its file back for Memo4 stops that run, and nothing of it reaches the box.
void Form1Test::aNewConversionOrImportWhileTheFileIsReadBack()
{
    QFETCH(QString, then);
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large.json"));
    writeFile(large, largeExport(3000));
    const QString small = dir.filePath(QStringLiteral("small.json"));
    writeFile(small, kExampleExport);
    FormFixture f;
    f.form.show();
    edit(f.form, "Edit1")->setText(large);
    auto* button4 = control<QPushButton>(f.form, "Button4");
    auto* button5 = control<QPushButton>(f.form, "Button5");
    MemoView* memo = memo4(f.form);
    memo->setPlainText(QStringLiteral("earlier text"));
    QSignalSpy finished(&f.form, &TForm1::conversionFinished);
    // The first run gets its name from the fixed clock. The second is given a path of its own, so
    // the two outputs cannot be mistaken for each other.
    const QString largeOutput = dir.filePath(QStringLiteral("devicescada202405171430.JSON"));
    const QString smallOutput = dir.filePath(QStringLiteral("small.JSON"));

    // Acts as the window is given back: the run's file is saved and not yet shown, since
    // Memo4's file comes after this in the window's queue.
    QStringList problems;
    // In the Convert row the second run is released as well. Without the flag the handler would
    // start a third one from there.
    bool acted = false;
    // Sender and receiver live in the same thread, so the handler runs inside the emission, before
    // the window can take the file from its event queue.
    connect(&f.form, &TForm1::runReleased, this, [&] {
        if (acted) return;
        acted = true;
        if (!QFile::exists(largeOutput)) problems << "file not saved at release";
        if (!button4->isEnabled() || !button5->isEnabled()) problems << "buttons disabled";
        // Released is not ended: the buttons work again, but the conversion counts as running
        // until Memo4 has its file.
        if (!f.form.conversionRunning()) problems << "conversion over at release";
        if (QGuiApplication::overrideCursor() == nullptr ||
            QGuiApplication::overrideCursor()->shape() != Qt::BusyCursor) {
            problems << "no busy cursor while the file is read back";
        }
        if (then == QLatin1String("convert")) {
            edit(f.form, "Edit1")->setText(small);
            edit(f.form, "Edit4")->setText(smallOutput);
            QTest::mouseClick(button4, Qt::LeftButton);
        } else if (then == QLatin1String("import")) {
            f.form.RunOpenDialog = [&small](QFileDialog&) { return std::optional<QString>(small); };
            QTest::mouseClick(button5, Qt::LeftButton);
        } else {
            // As the platform delivers a drop: only after the drag was accepted.
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(small)});
            const QPoint place = memo->geometry().center();
            QDragEnterEvent enter(place, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(memo, &enter);
            // Both steps are sent by hand, so the test itself has to notice a drag that was
            // refused, after which a platform would not deliver the drop.
            if (!enter.isAccepted()) problems << "drag refused";
            QDropEvent drop(place, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(memo, &drop);
            if (!drop.isAccepted()) problems << "drop refused";
        }
    });
    QTest::mouseClick(button4, Qt::LeftButton);

    if (then == QLatin1String("convert")) {
        // Only the second run announces an end; the one it stopped does not, which the count of 1
        // further down confirms.
        QVERIFY(finished.wait(60000));
        QCOMPARE(memo->toPlainText(), linesOf(readFile(smallOutput)));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(acted, 60000);
        // A dropped file's path is shown with the system's separators, as a typed one is.
        QCOMPARE(edit(f.form, "Edit1")->text(),
                 then == QLatin1String("drop") ? QDir::toNativeSeparators(small) : small);
        // A new import file, chosen or dropped, ends the run at once and takes its cursor away.
        QVERIFY(!f.form.conversionRunning());
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }
    QCOMPARE(problems, QStringList());
    // Nothing of the stopped run comes in later.
    const QString shown = memo->toPlainText();
    // Gives signals still queued by the stopped run time to arrive. If one were accepted, the box
    // would change between the two comparisons.
    QTest::qWait(300);
    QCOMPARE(memo->toPlainText(), shown);
    if (then != QLatin1String("convert")) QCOMPARE(shown, QStringLiteral("earlier text"));
    QCOMPARE(finished.size(), then == QLatin1String("convert") ? 1 : 0);
    // Stopping the run during the reading back does not touch the saved file, which still has its
    // complete end.
    QVERIFY(readFile(largeOutput).endsWith("}\r\n]\r\n"));
    QCOMPARE(f.shown, QStringList());
    QCOMPARE(f.reports, QStringList());
}

void Form1Test::closingTheWindowDuringAConversion_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("at once") << QStringLiteral("at-once");
    QTest::newRow("while the export loads") << QStringLiteral("loading");
    QTest::newRow("while the file is read back") << QStringLiteral("reading");
}

void Form1Test::closingTheWindowDuringAConversion()
{
    QFETCH(QString, when);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    // A much larger export than in the other tests, so that the run is still at work when the
    // child closes its window.
    writeFile(input, largeExport(20000));
    const QString output = dir.filePath(QStringLiteral("out.JSON"));

    QProcess process;
    // A process of its own, because closing the only window ends the program. The five arguments,
    // counting the program's name, lead main() to runClosingChild.
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), QStringLiteral("close-") + when, input, output});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The word is printed just before the window is closed, so a child that ended for another
    // reason does not pass.
    QVERIFY2(out.contains("closed"), out.constData());
    // Printed by the child when the release came with Memo4 already filled or with Convert still
    // disabled; either means that the intended moment was missed.
    QVERIFY2(!out.contains("too late") && !out.contains("disabled"), out.constData());
    // Nothing half-written is left: no output file or a complete one, no temporary file.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (left.contains(QStringLiteral("out.JSON"))) {
        QVERIFY(readFile(output).endsWith("}\r\n]\r\n"));
        // entryList sorts by name, so export.json comes first. Hidden files are listed as well, so
        // a leftover temporary file would show here.
        QCOMPARE(left, (QStringList{QStringLiteral("export.json"), QStringLiteral("out.JSON")}));
    } else {
        QCOMPARE(left, QStringList{QStringLiteral("export.json")});
    }
    // In this row the window closes at the release, and by then the file has been saved.
    if (when == QLatin1String("reading")) QVERIFY(left.contains(QStringLiteral("out.JSON")));
}

void Form1Test::selectingAFile_data()
{
    // %1: the test folder, which holds export.json.
    QTest::addColumn<QString>("edit1Before");
    QTest::addColumn<QString>("edit4Before");
    // An empty optional is a cancelled dialog; a text is the path chosen, whether it exists or
    // not.
    QTest::addColumn<std::optional<QString>>("chosen");
    QTest::addColumn<QString>("edit1After");
    QTest::addColumn<QString>("edit4After");
    QTest::addColumn<QStringList>("messages");

    const QString stamp = QStringLiteral("devicescada202405171430.JSON");
    QTest::newRow("existing file")
        << QString() << QString() << std::optional<QString>(QStringLiteral("%1/export.json"))
        << QStringLiteral("%1/export.json") << QStringLiteral("%1/") + stamp << QStringList();
    QTest::newRow("existing file replaces earlier texts")
        << QStringLiteral("/old/a.json") << QStringLiteral("/old/x.JSON")
        << std::optional<QString>(QStringLiteral("%1/export.json"))
        << QStringLiteral("%1/export.json") << QStringLiteral("%1/") + stamp << QStringList();
    // The missing file is not taken over, and the output path is made from the empty Edit1, which
    // leaves the bare file name without a folder.
    QTest::newRow("missing file, Edit1 empty")
        << QString() << QString() << std::optional<QString>(QStringLiteral("%1/none.json"))
        << QString() << stamp << QStringList();
    // The typed path stays, and the output goes to its folder. The backslash counts as a separator
    // on each system the test runs on.
    QTest::newRow("missing file, Edit1 typed")
        << QStringLiteral("C:\\old\\a.json") << QString()
        << std::optional<QString>(QStringLiteral("%1/none.json"))
        << QStringLiteral("C:\\old\\a.json") << QStringLiteral("C:\\old\\") + stamp
        << QStringList();
    // A folder that exists is treated like a missing file: Edit1 keeps its text, and Edit4 is made
    // from it.
    QTest::newRow("a folder is not a file")
        << QStringLiteral("/old/a.json") << QString()
        << std::optional<QString>(QStringLiteral("%1")) << QStringLiteral("/old/a.json")
        << QStringLiteral("/old/") + stamp << QStringList();
    // Cancelling changes neither box, unlike choosing a missing file, which still remakes Edit4.
    QTest::newRow("cancel") << QStringLiteral("/old/a.json") << QStringLiteral("/old/x.JSON")
                            << std::optional<QString>() << QStringLiteral("/old/a.json")
                            << QStringLiteral("/old/x.JSON")
                            << QStringList{QStringLiteral("No se ha seleccionado fichero")};
}

void Form1Test::selectingAFile()
{
    QFETCH(QString, edit1Before);
    QFETCH(QString, edit4Before);
    QFETCH(std::optional<QString>, chosen);
    QFETCH(QString, edit1After);
    QFETCH(QString, edit4After);
    QFETCH(QStringList, messages);

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("export.json")), kExampleExport);
    const auto inDir = [&dir](const QString& text) {
        return text.contains(QStringLiteral("%1")) ? text.arg(dir.path()) : text;
    };
    FormFixture f;
    // Stands in for the dialog and returns the choice of the row at once, so the results can be
    // compared as soon as the click returns.
    f.form.RunOpenDialog = [&](QFileDialog&) -> std::optional<QString> {
        if (!chosen) return std::nullopt;
        return inDir(*chosen);
    };
    edit(f.form, "Edit1")->setText(edit1Before);
    edit(f.form, "Edit4")->setText(edit4Before);

    QTest::mouseClick(control<QPushButton>(f.form, "Button5"), Qt::LeftButton);

    QCOMPARE(edit(f.form, "Edit1")->text(), inDir(edit1After));
    QCOMPARE(edit(f.form, "Edit4")->text(), inDir(edit4After));
    QCOMPARE(f.shown, messages);
}

void Form1Test::selectionSetsTheDialogUpAtEveryClick()
{
    QTemporaryDir start;
    FormFixture f;
    QCOMPARE(f.form.InitialFolder, QStringLiteral("/mnt/disc1t/downloads/"));
    f.form.InitialFolder = start.path();
    QStringList folders;
    QList<QStringList> filters;
    QStringList titles;
    QList<QFileDialog::FileMode> modes;
    // Records how the dialog was set up, then changes it as a user's browsing would. The second
    // click has to show the first settings again, whether the dialog is kept or made anew.
    f.form.RunOpenDialog = [&](QFileDialog& dialog) -> std::optional<QString> {
        folders << dialog.directory().path();
        filters << dialog.nameFilters();
        titles << dialog.windowTitle();
        modes << dialog.fileMode();
        // What the user's browsing leaves behind for the next click.
        dialog.setNameFilter(QStringLiteral("Text (*.txt)"));
        dialog.setDirectory(QDir::rootPath());
        return std::nullopt;
    };
    auto* button5 = control<QPushButton>(f.form, "Button5");
    QTest::mouseClick(button5, Qt::LeftButton);
    QTest::mouseClick(button5, Qt::LeftButton);

    // The second entry is the one that matters: the first click had left the dialog at the root
    // folder.
    QCOMPARE(folders, (QStringList{start.path(), start.path()}));
    const QStringList json{QStringLiteral("JSON Files (*.json)")};
    QCOMPARE(filters, (QList<QStringList>{json, json}));
    const QString title = QStringLiteral("Open existing file");
    QCOMPARE(titles, (QStringList{title, title}));
    // A typed name that does not exist is taken; the handler tests it itself.
    QCOMPARE(modes, (QList<QFileDialog::FileMode>{QFileDialog::AnyFile, QFileDialog::AnyFile}));
}

// Return in the file name box while its completion list is open accepts the dialog; the
// list must go with it, or it floats over the window and takes the next click.
void Form1Test::returnInTheDialogClosesItsCompletionList()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("plant-north.json")), kExampleExport);
    writeFile(dir.filePath(QStringLiteral("plant-south.json")), kExampleExport);
    FormFixture f;
    f.form.show();
    f.form.InitialFolder = dir.path();
    // A completion list is a top-level window of type Popup, so it is found among the
    // application's windows and not among the dialog's children.
    const auto visiblePopups = [] {
        QWidgetList popups;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowType() == Qt::Popup) popups << widget;
        }
        return popups;
    };
    bool listShown = false;
    // Set up before the click, since the click returns only when the dialog is closed. The steps
    // run inside the dialog's own event loop.
    whenModalAppears<QFileDialog>([&](QFileDialog* dialog) {
        // An object name inside Qt's own file dialog. It exists only because the hook below turns
        // the native dialog off; when it is not found the dialog is rejected, so the test fails
        // and does not hang.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            dialog->reject();
            return;
        }
        // The list completes from the folder's listing, which is read in the background.
        auto* files = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
        // Both files must be in the listing before the typing starts, as the list has nothing to
        // offer until then.
        const bool listed =
            files != nullptr &&
            QTest::qWaitFor([files] { return files->model()->rowCount(files->rootIndex()) >= 2; },
                            20000);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("plant-"));
        listShown = listed && QTest::qWaitFor([&] { return !visiblePopups().isEmpty(); }, 20000);
        QTest::keyClicks(name, QStringLiteral("north.json"));
        QTest::keyClick(name, Qt::Key_Return);
        // The first Return may be used up by the open list. A second one goes to the dialog only
        // if it is still open.
        if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Return);
    });
    f.form.RunOpenDialog = [](QFileDialog& dialog) -> std::optional<QString> {
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.selectedFiles().value(0);
    };

    QTest::mouseClick(control<QPushButton>(f.form, "Button5"), Qt::LeftButton);

    // Without this check the test would also pass if no list had ever opened, and would show
    // nothing.
    QVERIFY(listShown);
    QCOMPARE(edit(f.form, "Edit1")->text(), dir.filePath(QStringLiteral("plant-north.json")));
    QCOMPARE(visiblePopups(), QWidgetList());
}

void Form1Test::errorReportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("text");
    const QString tail = QStringLiteral(
        "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to kill the "
        "program.");
    QTest::newRow("period added") << QStringLiteral("Stream write error") << QString()
                                  << QStringLiteral("Stream write error.") + tail;
    QTest::newRow("period kept") << QStringLiteral("Disk full.") << QString()
                                 << QStringLiteral("Disk full.") + tail;
    // An empty message gets no period, so the text starts with the fixed lines and their leading
    // breaks.
    QTest::newRow("empty message") << QString() << QString() << tail;
    // The detail after the fixed lines, as it stands: no period of its own.
    QTest::newRow("detail beneath")
        << QStringLiteral("Stream write error") << QStringLiteral("Unable to write file \"a\": why")
        << QStringLiteral("Stream write error.") + tail +
               QStringLiteral("\r\n\r\nUnable to write file \"a\": why");
}

void Form1Test::errorReportText()
{
    QFETCH(QString, message);
    QFETCH(QString, detail);
    QFETCH(QString, text);
    QCOMPARE(ErrorReportText(message, detail), text);
}

namespace {

// The errors of saving and reloading that can reach the report, by kind.
enum class SaveError { Write, NotDurable, Place, Create, Reload, NoFile };

// The cases end without a break because each leaves by an exception: some helpers return the error
// to throw, while throwPlaceError and ThrowFileError throw it themselves.
[[noreturn]] void throwSaveError(SaveError kind, const std::string& path)
{
    switch (kind) {
        case SaveError::Write:
            throw writeFileError(ENOSPC, path);
        case SaveError::NotDurable:
            throw notDurableError(EIO, path);
        case SaveError::Place:
            outputfile::throwPlaceError(EXDEV, path);
        case SaveError::Create:
            throw createFileError(EACCES, path);
        case SaveError::Reload:
            json::ThrowFileError(json::kOpenFailed, EACCES, path);
        case SaveError::NoFile:
            break;
    }
    // Reached only for NoFile: an error that knows neither a path nor a system code.
    throw std::bad_alloc();
}

}  // namespace

// Lets the type be a column of test data. The macro must stand at global scope, which is why the
// unnamed namespace is closed before it.
Q_DECLARE_METATYPE(SaveError)

void Form1Test::errorReportNamesTheFileAndTheCauseOnce_data()
{
    QTest::addColumn<SaveError>("kind");
    QTest::addColumn<QString>("message");  // %1: the path, %2: the reason
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("errorCode");

    QTest::newRow("write: the command line's text beneath")
        << SaveError::Write << QStringLiteral("Stream write error")
        << QStringLiteral("Unable to write file \"%1\": %2") << ENOSPC;
    // The message already names the file and the reason, so the detail must stay empty or the user
    // would read both twice.
    QTest::newRow("folder not flushed: its message only")
        << SaveError::NotDurable
        << QStringLiteral("Unable to write file \"%1\": %2; ") + QString::fromUtf8(kNotDurableText)
        << QString() << EIO;
    QTest::newRow("not put in place: the create error only")
        << SaveError::Place << QStringLiteral("Unable to create file \"%1\": %2") << QString()
        << EXDEV;
    QTest::newRow("not created") << SaveError::Create
                                 << QStringLiteral("Unable to create file \"%1\": %2") << QString()
                                 << EACCES;
    QTest::newRow("not read back")
        << SaveError::Reload << QStringLiteral("Unable to open file \"%1\": %2") << QString()
        << EACCES;
    QTest::newRow("no file, no detail")
        << SaveError::NoFile << QString::fromUtf8(std::bad_alloc().what()) << QString() << 0;
}

void Form1Test::errorReportNamesTheFileAndTheCauseOnce()
{
    QFETCH(SaveError, kind);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    QFETCH(int, errorCode);

    // The folder name contains a space, so a path cut at a blank would not be found in the report.
    const QString path = QStringLiteral("/data/plant north/devicescada202405171430.JSON");
    const QString reason = QString::fromStdString(std::generic_category().message(errorCode));
    QStringList reports;
    ErrorReportBox = [&reports](const QString&, const QString& text) {
        reports << text;
        return ReportChoice::Ok;
    };
    try {
        throwSaveError(kind, path.toStdString());
    } catch (...) {
        // Takes the exception being handled at this moment, so it has to be called from inside a
        // catch block.
        ReportCurrentException();
    }

    const auto filled = [&](const QString& text) {
        // Both values are filled in by one call. In a chain of two, a percent sign followed by a
        // digit in the path could be taken for the second marker.
        return text.contains(QStringLiteral("%1")) ? text.arg(path, reason) : text;
    };
    QCOMPARE(reports, QStringList{ErrorReportText(filled(message), filled(detail))});
    if (kind != SaveError::NoFile) {
        // Counted over the whole report, so a path that stood both in the message and in the
        // detail would give 2.
        QCOMPARE(reports.front().count(path), 1);
        QCOMPARE(reports.front().count(reason), 1);
    }
}

namespace {

// Copied values, since the box is gone by the time the test compares them.
struct SeenBox
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::TextFormat format = Qt::AutoText;
};

SeenBox describe(QMessageBox* box)
{
    SeenBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) seen.buttons << box->standardButton(button);
    if (box->defaultButton() != nullptr) {
        seen.defaultButton = box->standardButton(box->defaultButton());
    }
    seen.format = box->textFormat();
    return seen;
}

}  // namespace

void Form1Test::messageBoxesLookAsDesigned()
{
    // The title comes from the name of this test program and is the caption expected of each box
    // below.
    QCOMPARE(ApplicationTitle(), QStringLiteral("form1_test"));

    // The window's ShowMessage: the title as caption, no icon, one OK; Escape closes it.
    TForm1 form;
    form.show();
    SeenBox message;
    // Registered first, because ShowMessage returns only when its box has been closed.
    whenModalAppears<QMessageBox>([&](QMessageBox* box) {
        message = describe(box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // The tags must appear as they are written. With an automatic text format Qt would take the
    // text for rich text and show a bold word.
    form.ShowMessage(QStringLiteral("<b>No</b> se ha seleccionado fichero"));
    QCOMPARE(message.caption, QStringLiteral("form1_test"));
    QCOMPARE(message.text, QStringLiteral("<b>No</b> se ha seleccionado fichero"));
    QCOMPARE(message.format, Qt::PlainText);
    QCOMPARE(message.icon, QMessageBox::NoIcon);
    QCOMPARE(message.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QCOMPARE(message.defaultButton, QMessageBox::Ok);

    // The shortest text of the run still gives a box whose title bar has room for the
    // whole caption.
    int width = 0;
    int room = 0;
    whenModalAppears<QMessageBox>([&](QMessageBox* box) {
        width = box->width();
        room = CaptionRoom(*box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    form.ShowMessage(kRunError);
    // The room asked for has to exceed the bare width of the caption, as a title bar holds more
    // than its text, and the box must be at least that wide.
    QVERIFY2(width >= room &&
                 room > QFontMetrics(form.font()).horizontalAdvance(QStringLiteral("form1_test")),
             qPrintable(QStringLiteral("box %1 wide, caption needs %2").arg(width).arg(room)));

    // The generic error report: error icon, OK (the default) and Abort; OK goes on, and so
    // does Escape.
    ErrorReportBox = m_realReportBox;
    // Two rounds with a box each: one closed by OK, one by Escape. Both must return here, where
    // Abort would end the process.
    for (const bool escape : {false, true}) {
        SeenBox report;
        whenModalAppears<QMessageBox>([&report, escape](QMessageBox* box) {
            report = describe(box);
            if (escape) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                box->button(QMessageBox::Ok)->click();
            }
        });
        ShowErrorReport(QStringLiteral("Stream write error"));
        QCOMPARE(report.caption, QStringLiteral("form1_test"));
        QCOMPARE(report.text, ErrorReportText(QStringLiteral("Stream write error")));
        QCOMPARE(report.icon, QMessageBox::Critical);
        QCOMPARE(report.buttons,
                 (QList<QMessageBox::StandardButton>{QMessageBox::Ok, QMessageBox::Abort}));
        QCOMPARE(report.defaultButton, QMessageBox::Ok);
    }
    QVERIFY(form.isVisible());
}

void Form1Test::errorLeavingAHandlerIsReportedAndTheProgramGoesOn()
{
    QStringList reports;
    ErrorReportBox = [&reports](const QString&, const QString& text) {
        reports << text;
        return ReportChoice::Ok;
    };
    FailingObject failing;
    QEvent event(QEvent::User);
    // The exception does not reach this caller. It is caught on the way, and the event counts as
    // not handled, hence false.
    QVERIFY(!QCoreApplication::sendEvent(&failing, &event));
    QCOMPARE(reports, QStringList{ErrorReportText(QStringLiteral("Stream write error"))});

    // The event loop still runs after the user chose OK.
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    QTRY_VERIFY(ran);
}

void Form1Test::abortOrAnErrorDuringTheReportEndsTheProcess_data()
{
    QTest::addColumn<QString>("child");
    QTest::newRow("Abort") << QStringLiteral("abort");
    QTest::newRow("error while the report is shown") << QStringLiteral("error-in-report");
}

void Form1Test::abortOrAnErrorDuringTheReportEndsTheProcess()
{
    QFETCH(QString, child);
    QProcess process;
    // Three arguments, counting the program's name, lead main() to runChild.
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), child});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The child returns 3 if the report ever returns to it, so 0 shows that the process was ended
    // from within the report.
    QCOMPARE(process.exitCode(), 0);
    // Shows that the box was really on screen, so a child that ended early without it does not
    // pass.
    QVERIFY2(out.contains("report shown"), out.constData());
    QVERIFY2(!out.contains("went on"), out.constData());
}

void Form1Test::numberSeparators_data()
{
    // The locales are built by hand, so the rows do not depend on the settings of the machine.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<char>("decimal");
    QTest::addColumn<char>("thousands");
    QTest::newRow("C") << QLocale::c() << '.' << ',';
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << '.' << ',';
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << ',' << '.';
    // A thousands separator that is not one byte counts as none, as on the command line.
    QTest::newRow("French, a narrow no-break space")
        << QLocale(QLocale::French, QLocale::France) << ',' << '\0';
    // The same language as the row above with another country: the separators follow the whole
    // locale, not only the language.
    QTest::newRow("Swiss German, a right single quotation mark")
        << QLocale(QLocale::German, QLocale::Switzerland) << '.' << '\0';
}

void Form1Test::numberSeparators()
{
    QFETCH(QLocale, locale);
    QFETCH(char, decimal);
    QFETCH(char, thousands);
    const NumberSeparators separators = NumberSeparatorsFrom(locale);
    QCOMPARE(separators.decimal, decimal);
    QCOMPARE(separators.thousands, thousands);
}

void Form1Test::localeChangeRefreshesTheSeparators()
{
    // Taken from the system before the change, as the window must come back to the same values
    // whatever the machine uses.
    const NumberSeparators system = NumberSeparatorsFrom(QLocale::system());
    TForm1 form;
    // The system announces the change to the application, which passes it on to the window.
    SetNumberSeparators({'x', 'y'});
    // The two letters set before are not separators of any system, so a window that ignored the
    // change would be noticed.
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(qApp, &change);
    QCOMPARE(GetNumberSeparators().decimal, system.decimal);
    QCOMPARE(GetNumberSeparators().thousands, system.thousands);
}

#ifdef _WIN32

void Form1Test::settingChangeAnnouncementRefreshesTheSeparators()
{
    // The message needs a real window handle, which the offscreen platform does not provide.
    if (QGuiApplication::platformName() != QLatin1String("windows")) {
        QSKIP("The announcement goes to native windows: needs the windows platform");
    }
    if (!testsupport::MayChangeUserSettings()) QSKIP(testsupport::kMayNotChangeSettingsText);
    testsupport::UserSeparators saved;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto hwnd = reinterpret_cast<HWND>(form.winId());
    for (const auto& row : testsupport::kUserSeparatorRows) {
        QVERIFY(testsupport::UserSeparators::set(row));
        // Marks that no row expects, so that a value left over from the row before cannot pass for
        // a refreshed one.
        SetNumberSeparators({'?', '?'});
        // What Windows sends every top-level window when the user changed the regional
        // settings; Qt makes no LocaleChange event of it.
        SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
        // SendMessageW returns only after the window has handled the message, so the result can be
        // read without waiting.
        QCOMPARE(GetNumberSeparators().decimal, row.expectedDecimal);
        QCOMPARE(GetNumberSeparators().thousands, row.expectedThousands);
    }
}

#endif

namespace {

// A child process for the tests that end the process: it shows the real error report and
// says "went on" if the report returns.
// A window that is closed while it converts INPUT into OUTPUT: at once, while the run
// works, or once the file is written and read back for Memo4. The process must end with 0.
int runClosingChild(const QString& when, const QString& input, const QString& output)
{
    TForm1 form;
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(input);
    form.findChild<QLineEdit*>(QStringLiteral("Edit4"))->setText(output);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button4")), Qt::LeftButton);
    // The word is flushed before the window closes, so the parent gets it however the process
    // ends.
    const auto close = [&form] {
        std::puts("closed");
        std::fflush(stdout);
        form.close();
    };
    if (when == QLatin1String("close-at-once")) {
        // A delay of 0 runs the lambda as soon as exec() handles its first events, just after the
        // run was started.
        QTimer::singleShot(0, &form, close);
    } else if (when == QLatin1String("close-loading")) {
        // Time for the run to get to work on the large export, but far less than is allowed for it
        // to end.
        QTimer::singleShot(20, &form, close);
    } else {
        // Once the window is given back, while the file is read back for Memo4.
        QObject::connect(&form, &TForm1::runReleased, &form, [&form, close] {
            if (!form.conversionRunning()) std::puts("too late: Memo4 already shows the file");
            if (!form.findChild<QPushButton*>(QStringLiteral("Button4"))->isEnabled()) {
                std::puts("Convert still disabled");
            }
            close();
        });
    }
    // The event loop ends with 0 when the last window is closed, and that is the exit code the
    // parent expects.
    return QApplication::exec();
}

int runChild(const QString& child)
{
    if (child == QLatin1String("abort")) {
        // The polling starts before ShowErrorReport is called, since that call blocks until its
        // box is closed.
        whenModalAppears<QMessageBox>([](QMessageBox* box) {
            std::puts("report shown");
            std::fflush(stdout);
            box->button(QMessageBox::Abort)->click();
        });
    } else {
        // An error in another handler while the report is on screen.
        whenModalAppears<QMessageBox>([](QMessageBox*) {
            std::puts("report shown");
            std::fflush(stdout);
            // The box is left open on purpose. The timer fires in its event loop, so the second
            // error arises while the first report is still being shown.
            QTimer::singleShot(0, [] { throw std::runtime_error("second error"); });
        });
    }
    // init() does not run in a child, so the report hook is still the real box.
    ShowErrorReport(QStringLiteral("Stream write error"));
    std::puts("went on");
    // A code other than 0, so the parent fails on it as well as on the printed words.
    return 3;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Must be set before the application object is made. Fractional ratios such as 1.25 then stay
    // as they are and are not rounded, which the layout tests count on.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The program's own application class and not a plain QApplication, because the tests of
    // escaping errors and of locale changes go through it. This is why the file has a main() and
    // no QTEST_MAIN.
    Application app(argc, argv);
    // Three arguments are a child that shows a report; five, tested next, are one that closes its
    // window. Other command lines go on to Qt Test, so its usual options still work.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        return runChild(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        return runClosingChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                               QString::fromLocal8Bit(argv[4]));
    }
    Form1Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_test.moc"
