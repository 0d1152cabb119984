// Drives the real window through Convert on the exports named on the command line and
// reports, as medians, the time from the click to the output file saved, to the first
// screen of Memo4 painted with the file and to the conversion's end, when Memo4 shows the
// whole file; the longest time the event loop did not run (the longest gap of a 10 ms
// timer, click to the end) with the window thread's CPU time within it, which tells a
// stall from time the machine gave to other programs; and tervox-convert's time on the
// same export, run in turn with the window. Started by bench/window.
//
//   window_bench --convert PATH [--runs N] EXPORT...
#include "app/application.h"
#include "app/memoview.h"
#include "app/unit1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct RunTimes
{
    double saved = 0;        // click to the output file on disk
    double firstScreen = 0;  // click to the first paint of Memo4 showing the new file
    double complete = 0;     // click to Memo4 showing the whole file
    double longestGap = 0;   // the longest gap between two ticks of a 10 ms timer
    double gapCpu = 0;       // the window thread's CPU time within that gap
};

// CPU time of the calling thread, in seconds.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Marks the first paint in Memo4, or in the view of a file that it holds, once it shows a
// file other than the one it showed before.
class FirstScreenWatch : public QObject
{
public:
    explicit FirstScreenWatch(MemoView& memo) : m_memo(memo), m_before(memo.shownFile())
    {
        qApp->installEventFilter(this);
    }
    ~FirstScreenWatch() override { qApp->removeEventFilter(this); }

    std::optional<Clock::time_point> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || painted) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || (widget != &m_memo && !m_memo.isAncestorOf(widget))) return false;
        const std::shared_ptr<const FileLines> shown = m_memo.shownFile();
        if (shown != nullptr && shown != m_before) painted = Clock::now();
        return false;
    }

private:
    MemoView& m_memo;
    std::shared_ptr<const FileLines> m_before;
};

// The text Memo4 must hold: the file's lines joined by LF.
QString expectedText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}

RunTimes convertOnce(TForm1& form, const QString& output, bool check)
{
    QFile::remove(output);
    auto* memo = form.findChild<MemoView*>(QStringLiteral("Memo4"));
    auto* button = form.findChild<QPushButton*>(QStringLiteral("Button4"));
    FirstScreenWatch watch(*memo);

    // The file's appearance, seen from a thread of its own: the atomic save renames it into
    // place when it is complete.
    std::atomic<bool> stop = false;
    std::atomic<Clock::rep> savedAt = 0;
    const std::filesystem::path outputPath = output.toStdString();

    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(10);
    Clock::time_point lastTick;
    double lastCpu = 0;
    double longestGap = 0;
    double gapCpu = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double cpu = threadCpuSeconds();
        if (secondsSince(lastTick, now) > longestGap) {
            longestGap = secondsSince(lastTick, now);
            gapCpu = cpu - lastCpu;
        }
        lastTick = now;
        lastCpu = cpu;
    });

    QEventLoop loop;
    Clock::time_point completeAt;
    bool asynchronous = form.metaObject()->indexOfSignal("conversionFinished()") >= 0;
    if (asynchronous) {
        QObject::connect(&form, SIGNAL(conversionFinished()), &loop, SLOT(quit()));
    }
    std::thread poll([&] {
        while (!stop) {
            std::error_code error;
            if (savedAt == 0 && std::filesystem::exists(outputPath, error)) {
                savedAt = Clock::now().time_since_epoch().count();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    const auto click = Clock::now();
    lastTick = click;
    lastCpu = threadCpuSeconds();
    ticks.start();
    // A window whose click does the whole conversion before it returns (the window before
    // the conversion moved to a thread) is measured the same way.
    QTest::mouseClick(button, Qt::LeftButton);
    if (asynchronous) {
        loop.exec();
        completeAt = Clock::now();
    } else {
        completeAt = Clock::now();
        longestGap = std::max(longestGap, secondsSince(lastTick, completeAt));
    }
    // Let the last paint happen.
    while (!watch.painted && secondsSince(completeAt, Clock::now()) < 5) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ticks.stop();
    const auto now = Clock::now();
    longestGap = std::max(longestGap, secondsSince(lastTick, std::min(now, completeAt)));
    stop = true;
    poll.join();

    RunTimes times;
    times.saved =
        savedAt == 0 ? -1 : secondsSince(click, Clock::time_point(Clock::duration(savedAt)));
    times.firstScreen = watch.painted ? secondsSince(click, *watch.painted) : -1;
    times.complete = secondsSince(click, completeAt);
    times.longestGap = longestGap;
    times.gapCpu = gapCpu;
    if (check && memo->toPlainText() != expectedText(output)) {
        std::fprintf(stderr, "Memo4 does not hold the file's lines\n");
        std::exit(1);
    }
    return times;
}

double convertCommandLine(const QString& program, const QString& exportPath, const QString& output)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto start = Clock::now();
    process.start(program, {QStringLiteral("--output"), output, exportPath});
    process.waitForFinished(-1);
    const auto end = Clock::now();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        std::exit(1);
    }
    return secondsSince(start, end);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

}  // namespace

int main(int argc, char* argv[])
{
    Application app(argc, argv);
    QString convertProgram;
    int runs = 5;
    QStringList exports;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--convert") && i + 1 < args.size()) {
            convertProgram = args[++i];
        } else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = args[++i].toInt();
        } else {
            exports << args[i];
        }
    }
    if (convertProgram.isEmpty() || exports.isEmpty() || runs < 1) {
        std::fprintf(stderr, "usage: window_bench --convert PATH [--runs N] EXPORT...\n");
        return 2;
    }
    ErrorReportBox = [](const QString&, const QString& text) {
        std::fprintf(stderr, "error report: %s\n", qPrintable(text));
        std::exit(1);
        return ReportChoice::Ok;
    };

    QTemporaryDir folder;
    std::printf("platform %s, %d runs each, load average at start %s\n",
                qPrintable(QGuiApplication::platformName()), runs, qPrintable(loadAverage()));
    std::printf("%10s %7s %8s | %9s %8s %12s %8s %14s %11s %7s\n", "variables", "MB", "lines",
                "convert s", "saved s", "first scr. s", "1st/conv", "Memo4 compl. s", "stall ms",
                "cpu ms");
    for (const QString& exportPath : exports) {
        TForm1 form;
        form.ShowMessage = [](const QString& text) {
            std::fprintf(stderr, "message box: %s\n", qPrintable(text));
            std::exit(1);
        };
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) return 1;
        const QString output = folder.filePath(QStringLiteral("window.JSON"));
        form.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(exportPath);
        form.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("10.0.0.5"));
        form.findChild<QLineEdit*>(QStringLiteral("Edit4"))->setText(output);

        std::vector<double> convert, saved, first, complete, gap, cpu;
        for (int run = 0; run < runs; ++run) {
            convert.push_back(
                convertCommandLine(convertProgram, exportPath, folder.filePath("cli.JSON")));
            const RunTimes times = convertOnce(form, output, run == 0);
            saved.push_back(times.saved);
            first.push_back(times.firstScreen);
            complete.push_back(times.complete);
            gap.push_back(times.longestGap);
            cpu.push_back(times.gapCpu);
        }
        const auto lines =
            static_cast<int>(form.findChild<MemoView*>(QStringLiteral("Memo4"))->lineCount());
        const double mb = static_cast<double>(QFileInfo(exportPath).size()) / 1e6;
        const QString variables = QFileInfo(exportPath).completeBaseName().section(u'-', -1);
        std::printf("%10s %7.1f %8d | %9.3f %8.3f %12.3f %8.2f %14.3f %11.0f %7.0f\n",
                    qPrintable(variables), mb, lines, median(convert), median(saved), median(first),
                    median(first) / median(convert), median(complete), median(gap) * 1000,
                    median(cpu) * 1000);
        std::fflush(stdout);
    }
    std::printf("load average at end %s\n", qPrintable(loadAverage()));
    return 0;
}
