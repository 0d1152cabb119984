// The window's conversion run without a window: the request goes in, everything the run
// shows comes out as signals from the run's own thread, and a message box holds the run
// until the window says it is closed.
#include "app/conversionworker.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <mutex>

#include "support/fixedclock.h"
#include "support/testdata.h"

namespace {

// What a run emitted, in order, and on which threads. The run's thread writes it; the test
// reads it through events() while the run may still be going.
struct Recorder
{
    QStringList events() const
    {
        const std::lock_guard lock(mutex);
        return list;
    }

    mutable std::mutex mutex;
    QStringList list;
    QString text;  // the lines of the file shown in Memo4
    bool offWindowThread = true;
    bool ended = false;
    bool failed = false;
};

// Runs `worker` in a thread of its own and records its signals as they are emitted.
std::unique_ptr<QThread> start(ConversionWorker& worker, Recorder& record)
{
    QThread* window = QThread::currentThread();
    const auto note = [&record, window](const QString& event) {
        const std::lock_guard lock(record.mutex);
        if (QThread::currentThread() == window) record.offWindowThread = false;
        record.list << event;
    };
    constexpr auto direct = Qt::DirectConnection;
    QObject::connect(
        &worker, &ConversionWorker::outputPathMade, &worker,
        [note](const QString&) { note(QStringLiteral("path")); }, direct);
    QObject::connect(
        &worker, &ConversionWorker::messageShown, &worker,
        [note](const QString& text, const std::shared_ptr<const FileLines>&) { note(text); },
        direct);
    QObject::connect(
        &worker, &ConversionWorker::released, &worker, [note] { note(QStringLiteral("released")); },
        direct);
    QObject::connect(
        &worker, &ConversionWorker::fileShown, &worker,
        [note, &record](const std::shared_ptr<const FileLines>& lines) {
            record.text = lines->text();
            note(QStringLiteral("file"));
        },
        direct);
    QObject::connect(
        &worker, &ConversionWorker::ended, &worker,
        [note, &record](const ConversionEnd& end) {
            record.failed = static_cast<bool>(end.error);
            record.ended = true;
            note(QStringLiteral("ended"));
        },
        direct);
    std::unique_ptr<QThread> thread(QThread::create([&worker] { worker.run(); }));
    thread->start();
    return thread;
}

void writeFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace

class ConversionWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void aRunReportsThroughSignalsFromItsThread();
    void aMessageHoldsTheRunUntilItIsClosed();
    void aCancelledRunStopsAtItsMessage();
    void aFileOfUnknownSizeIsShownWhole();
};

void ConversionWorkerTest::aRunReportsThroughSignalsFromItsThread()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("export.json"));
    writeFile(input, testdata::Read("boiler-export.json"));

    // Edit4 empty: the run makes the output path itself.
    ConversionWorker worker(ConversionRequest{input, QStringLiteral("10.0.0.7"),
                                              QStringLiteral("Boiler"), QString(),
                                              testdata::FixedClock});
    Recorder record;
    const std::unique_ptr<QThread> thread = start(worker, record);
    QVERIFY(thread->wait(30000));

    QCOMPARE(record.events(), (QStringList{QStringLiteral("path"), QStringLiteral("released"),
                                           QStringLiteral("file"), QStringLiteral("ended")}));
    QVERIFY(record.offWindowThread);
    QVERIFY(!record.failed);
    const QString output = dir.filePath(
        QStringLiteral("devicescada%1.JSON")
            .arg(QString::fromLatin1(testdata::kFixedStamp.data(), testdata::kFixedStamp.size())));
    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Memo4's text is the file's, each CR LF an LF and no line after the last break.
    QString expected =
        QString::fromUtf8(written.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    expected.chop(1);
    QCOMPARE(record.text, expected);
}

void ConversionWorkerTest::aMessageHoldsTheRunUntilItIsClosed()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("empty.json"));
    writeFile(input, "{}");
    const QString output = dir.filePath(QStringLiteral("out.JSON"));

    ConversionWorker worker(
        ConversionRequest{input, QString(), QString(), output, testdata::FixedClock});
    Recorder record;
    const std::unique_ptr<QThread> thread = start(worker, record);
    // An empty export: the first message, and nothing after it while it is open.
    QTRY_COMPARE(record.events().size(), 1);
    QCOMPARE(record.events().front(), QStringLiteral("El Fichero no contiene datos adecuados"));
    QVERIFY(!thread->wait(200));
    QCOMPARE(record.events().size(), 1);

    worker.messageClosed();
    QTRY_COMPARE(record.events().size(), 2);
    QVERIFY(record.events().back().startsWith(QStringLiteral("No se ha generado el fichero")));
    worker.messageClosed();
    QVERIFY(thread->wait(30000));
    QCOMPARE(record.events().back(), QStringLiteral("ended"));
    QVERIFY(!QFile::exists(output));
}

void ConversionWorkerTest::aCancelledRunStopsAtItsMessage()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("empty.json"));
    writeFile(input, "{}");

    ConversionWorker worker(ConversionRequest{input, QString(), QString(),
                                              dir.filePath(QStringLiteral("out.JSON")),
                                              testdata::FixedClock});
    Recorder record;
    const std::unique_ptr<QThread> thread = start(worker, record);
    QTRY_COMPARE(record.events().size(), 1);
    worker.cancel();
    QVERIFY(thread->wait(30000));
    // Nothing more: no second message and no end.
    QCOMPARE(record.events().size(), 1);
    QVERIFY(!record.ended);
}

void ConversionWorkerTest::aFileOfUnknownSizeIsShownWhole()
{
    // A file whose size reads as 0 while it holds text (as files under /proc do, or one
    // that grows while it is read) is read on past the size it gave.
    const QString shown = QStringLiteral("/proc/version");
    QFile source(shown);
    if (!source.open(QIODevice::ReadOnly)) QSKIP("no /proc/version here");
    QCOMPARE(QFileInfo(shown).size(), 0);
    const QString expected = QString::fromUtf8(source.readAll()).trimmed();
    QVERIFY(!expected.isEmpty());

    // No data: nothing is written, and what lies at the output path is shown.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("empty.json"));
    writeFile(input, "{}");
    ConversionWorker worker(
        ConversionRequest{input, QString(), QString(), shown, testdata::FixedClock});
    Recorder record;
    const std::unique_ptr<QThread> thread = start(worker, record);
    QTRY_COMPARE(record.events().size(), 1);
    worker.messageClosed();
    QTRY_COMPARE(record.events().size(), 2);
    worker.messageClosed();
    QVERIFY(thread->wait(30000));
    QVERIFY(record.events().contains(QStringLiteral("file")));
    QCOMPARE(record.text, expected);
}

QTEST_GUILESS_MAIN(ConversionWorkerTest)
#include "conversionworker_test.moc"
