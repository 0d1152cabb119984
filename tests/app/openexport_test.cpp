// An export handed to the window from outside: the command-line argument and a file
// dropped on the window both pick it as File to Import does; everything else is ignored.
// Also the window's icon set.
#include "app/application.h"
#include "app/memoview.h"
#include "app/unit1.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "support/fixedclock.h"

namespace {

// Finds a text box by object name anywhere below the form. An unknown name ends the whole run
// through qFatal, so callers can use the result without a null check.
QLineEdit* edit(TForm1& form, const char* name)
{
    auto* box = form.findChild<QLineEdit*>(QString::fromLatin1(name));
    if (box == nullptr) qFatal("no control %s", name);
    return box;
}

// The text of Edit1 and Edit4.
QStringList importAndOutput(TForm1& form)
{
    return {edit(form, "Edit1")->text(), edit(form, "Edit4")->text()};
}

// Makes a drag's data with one file URL per path, in the same order; an empty list gives an empty
// URL list. The caller owns the data and must keep it alive through dragAndDrop, because the drag
// events only point to it.
std::unique_ptr<QMimeData> linksTo(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Drags `data` over `target` and drops it there, as the platform delivers a drop: the drop
// comes only when the drag was accepted. Returns whether it was.
bool dragAndDrop(QWidget* target, const QMimeData* data)
{
    const QPoint place(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(place, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(place), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace

// Picks files by OpenExport and by simulated drops, then compares Edit1 and Edit4. init and
// cleanup run around every data row, so no row sees the folder or window of another.
class OpenExportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exportArgumentIsPickedAsFileToImportPicksIt();
    void argumentThatIsNoFileChangesNothing_data();
    void argumentThatIsNoFileChangesNothing();
    void droppedFileIsPickedWhereverItLands_data();
    void droppedFileIsPickedWhereverItLands();
    void otherDropsAreRefused_data();
    void otherDropsAreRefused();
    void windowIconHasEverySize();

private:
    QString native(const QString& name) const
    {
        return QDir::toNativeSeparators(m_dir->filePath(name));
    }
    // The name is fixed text, so a form must have testdata::FixedClock as its Clock before it
    // picks a file. The folder is that of the picked file.
    QString expectedOutput() const
    {
        return QDir::toNativeSeparators(
            m_dir->filePath(QStringLiteral("devicescada202405171430.JSON")));
    }

    // Declared before m_form, so that the form is destroyed first even without cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    QString m_savedCurrent;
};

void OpenExportTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QFile file(m_dir->filePath(QStringLiteral("plant export.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"slave":{"id":"3"},"variables":[]})");
    file.close();
    // A folder named like an export: its name alone must not be enough to be picked.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.json")));
    m_form = std::make_unique<TForm1>();
    m_form->Clock = testdata::FixedClock;
    // Any message the form shows fails the test. QFAIL returns only from this lambda, so the
    // form's own code runs on after it.
    m_form->ShowMessage = [](const QString& text) { QFAIL(qPrintable(text)); };
    m_savedCurrent = QDir::currentPath();
}

void OpenExportTest::cleanup()
{
    // Leave the temporary folder before it is removed: some platforms refuse to delete the current
    // folder, and the next test would start in a place that is gone.
    QDir::setCurrent(m_savedCurrent);
    m_form.reset();
    m_dir.reset();
}

void OpenExportTest::exportArgumentIsPickedAsFileToImportPicksIt()
{
    // A full path, and a relative one taken from the current folder.
    QVERIFY(m_form->OpenExport(m_dir->filePath(QStringLiteral("plant export.json"))));
    QCOMPARE(importAndOutput(*m_form),
             QStringList({native(QStringLiteral("plant export.json")), expectedOutput()}));

    // A new window, since the first already holds the expected texts and would hide a relative
    // path that picked nothing.
    TForm1 second;
    second.Clock = testdata::FixedClock;
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // init makes no "sub" folder; the path must still come out cleaned, equal to the full path of
    // "plant export.json".
    QVERIFY(second.OpenExport(QStringLiteral("./sub/../plant export.json")));
    QCOMPARE(importAndOutput(second),
             QStringList({native(QStringLiteral("plant export.json")), expectedOutput()}));
}

void OpenExportTest::argumentThatIsNoFileChangesNothing_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("missing file") << QStringLiteral("missing.json");
    QTest::newRow("folder") << QStringLiteral("folder.json");
    QTest::newRow("empty text") << QString();
}

void OpenExportTest::argumentThatIsNoFileChangesNothing()
{
    QFETCH(QString, argument);
    // Makes the relative "folder.json" meet the real folder; from elsewhere that row would only
    // repeat the missing file.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(!m_form->OpenExport(argument));
    // As at any start: nothing in Edit1 and Edit4, not even an output path.
    QCOMPARE(importAndOutput(*m_form), QStringList({QString(), QString()}));
}

void OpenExportTest::droppedFileIsPickedWhereverItLands_data()
{
    QTest::addColumn<QString>("target");
    // Empty text stands for the form itself.
    QTest::newRow("window") << QString();
    // A text box would otherwise insert the link as text.
    QTest::newRow("Edit1") << QStringLiteral("Edit1");
    QTest::newRow("Edit2") << QStringLiteral("Edit2");
    QTest::newRow("Memo4") << QStringLiteral("Memo4");
}

void OpenExportTest::droppedFileIsPickedWhereverItLands()
{
    QFETCH(QString, target);
    // An earlier choice is replaced, as by File to Import.
    QVERIFY(m_form->OpenExport(m_dir->filePath(QStringLiteral("plant export.json"))));
    // A second folder, so that Edit4 must change along with Edit1; in the first folder the
    // expected output path would be the same before and after the drop.
    QTemporaryDir other;
    QFile file(other.filePath(QStringLiteral("second.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Left with no bytes: picking a file must not depend on its content.
    file.close();

    QWidget* widget = m_form.get();
    if (target == QLatin1String("Memo4")) {
        // A scroll area's drops arrive at its viewport, not at the outer widget.
        widget = m_form->findChild<MemoView*>(QStringLiteral("Memo4"))->viewport();
    } else if (!target.isEmpty()) {
        widget = edit(*m_form, qPrintable(target));
    }
    const QString edit2Before = edit(*m_form, "Edit2")->text();
    const auto data = linksTo({other.filePath(QStringLiteral("second.json"))});
    QVERIFY(dragAndDrop(widget, data.get()));
    QCOMPARE(importAndOutput(*m_form),
             QStringList({QDir::toNativeSeparators(other.filePath(QStringLiteral("second.json"))),
                          QDir::toNativeSeparators(
                              other.filePath(QStringLiteral("devicescada202405171430.JSON")))}));
    QCOMPARE(edit(*m_form, "Edit2")->text(), edit2Before);
    // Neither the link nor the file's text may end up in the memo.
    QVERIFY(m_form->findChild<MemoView*>(QStringLiteral("Memo4"))->toPlainText().isEmpty());
}

void OpenExportTest::otherDropsAreRefused_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    // The same existing file twice: each link alone would be accepted, so only their number can
    // cause the refusal.
    QTest::newRow("two files") << QStringList({"plant export.json", "plant export.json"})
                               << QString() << QString();
    QTest::newRow("folder") << QStringList({"folder.json"}) << QString() << QString();
    QTest::newRow("missing file") << QStringList({"missing.json"}) << QString() << QString();
    QTest::newRow("not a local file")
        << QStringList() << QStringLiteral("https://example.org/export.json") << QString();
    QTest::newRow("text") << QStringList() << QString() << QStringLiteral("plant export.json");
}

void OpenExportTest::otherDropsAreRefused()
{
    QFETCH(QStringList, files);
    QFETCH(QString, url);
    QFETCH(QString, text);
    QStringList paths;
    for (const QString& name : files) paths << m_dir->filePath(name);
    auto data = linksTo(paths);
    // Replaces the empty URL list, as the rows with a URL name no files.
    if (!url.isEmpty()) data->setUrls({QUrl(url)});
    if (!text.isEmpty()) data->setText(text);

    // Refused by the window and by the import box, which leave their texts alone.
    QVERIFY(!dragAndDrop(m_form.get(), data.get()));
    // Plain text is tried on the window only, because a line edit takes dropped text by itself.
    if (text.isEmpty()) QVERIFY(!dragAndDrop(edit(*m_form, "Edit1"), data.get()));
    QCOMPARE(importAndOutput(*m_form), QStringList({QString(), QString()}));
}

void OpenExportTest::windowIconHasEverySize()
{
    const QList<QSize> sizes = m_form->windowIcon().availableSizes();
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    }
    // Compares the lists in order, so both icons must report the same sizes in the same sequence.
    QCOMPARE(ApplicationIcon().availableSizes(), sizes);
}

// Written out instead of QTEST_MAIN so that the program's own Application class is running before
// init builds a form. The exit code is qExec's result, zero when no test fails.
int main(int argc, char* argv[])
{
    Application app(argc, argv);
    OpenExportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "openexport_test.moc"
