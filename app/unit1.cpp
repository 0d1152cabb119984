#include "app/unit1.h"

#include "ui_unit1.h"

#include "app/application.h"
#include "app/memofill.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScreen>
#include <QStyle>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

namespace {

// The designed place of the window's top-left corner on the screen, in screen pixels.
constexpr int kDesignLeft = 521;
constexpr int kDesignTop = 97;

inline constexpr const char* kNoFileSelectedText = "No se ha seleccionado fichero";

// A new thread starts with the vector registers' state of the thread that made it. After a
// real mouse click the upper halves of the AVX registers are marked in use, and until they
// are cleared every SSE instruction of the conversion pays for the switch between the two
// forms. Clearing them costs one instruction, on processors that have them.
void clearUpperVectorHalves()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (__builtin_cpu_supports("avx")) __asm__ volatile("vzeroupper");
#endif
}

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void showMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    KeepCaptionWhole(box);
    box.exec();
}

std::optional<QString> execOpenDialog(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen.front());
}

// The full path of an existing file, in the platform's form; nothing for anything else.
std::optional<QString> existingFile(const QString& path)
{
    if (path.isEmpty()) return std::nullopt;
    const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (!FileExists(absolute.toStdString())) return std::nullopt;
    return absolute;
}

// The export that a drag carries: exactly one link to a local, existing file.
std::optional<QString> draggedExport(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    return existingFile(urls.front().toLocalFile());
}

// Runs a click handler; what escapes it goes to the generic error report here, at the
// slot's edge, because Qt's own frames are not built to pass exceptions on.
template <class Handler>
void guarded(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorReport(QString());
    }
}

}  // namespace

// Between a window and the thread of one conversion run: a run that waits for the window
// is woken when the window goes away or drops the run, and what the run has queued for
// the window is not done any more. Only the window's thread sets `cancelled`.
struct RunChannel
{
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;

    bool isCancelled()
    {
        const std::lock_guard lock(mutex);
        return cancelled;
    }
};

namespace {

// Ends a run whose window has gone away. Not a std::exception, so that no trap of the run
// takes it for an error of its own.
struct RunCancelled
{
};

// Reads at most this much of the output file before its lines go to Memo4.
constexpr std::size_t kReadChunk = 64 * 1024;

// The text of Memo4 for bytes of a file: each CR LF or lone CR becomes LF.
QString memoText(std::string_view bytes)
{
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

}  // namespace

// The conversion run's view of the window, used by the run's own thread: each call is
// done on the window's thread while the run waits for it, in the order the run makes
// them. Only loading Memo4 from a file does its reading here and hands the text over
// piece by piece, without waiting.
class FormView final : public ConversionView
{
public:
    FormView(TForm1& form, std::shared_ptr<RunChannel> channel)
        : m_form(form), m_channel(std::move(channel))
    {
    }

    std::string Edit1Text() override
    {
        return onWindowThread([ui = m_form.ui.get()] { return ui->Edit1->text().toStdString(); });
    }
    std::string Edit2Text() override
    {
        return onWindowThread([ui = m_form.ui.get()] { return ui->Edit2->text().toStdString(); });
    }
    std::string Edit3Text() override
    {
        return onWindowThread([ui = m_form.ui.get()] { return ui->Edit3->text().toStdString(); });
    }
    std::string Edit4Text() override
    {
        return onWindowThread([ui = m_form.ui.get()] { return ui->Edit4->text().toStdString(); });
    }
    void SetEdit4Text(const std::string& text) override
    {
        onWindowThread([ui = m_form.ui.get(), shown = QString::fromStdString(text)] {
            ui->Edit4->setText(shown);
        });
    }

    // Kept back until it can be seen: after a save the run reloads Memo4 from the file
    // at once, and filling the box twice would double the time on a large file. The
    // lines stay valid until the run ends; only an error in the reload needs their text.
    void SetMemo4Lines(const std::vector<std::string_view>& lines) override
    {
        m_pendingLines = lines;
    }

    // Reads the file here and sends its text to Memo4 as it goes: the first screen shows
    // as soon as the first piece is read, and the window puts the rest in step by step.
    // The run needs nothing more from the window's texts, so Convert and File to Import
    // are given back first; a new conversion or import then drops this run.
    void LoadMemo4FromFile(const std::string& path) override
    {
        post([&form = m_form] { form.releaseRun(); });
        try {
            loadMemo4(path);
        } catch (...) {
            // The lines kept back are shown in its place; their text goes with the run.
            m_linesForError = TakePendingLines();
            throw;
        }
        m_pendingLines.reset();
    }

    void ShowMessage(const std::string& text) override
    {
        std::optional<QString> lines = TakePendingLines();
        onWindowThread(
            [&form = m_form, lines = std::move(lines), shown = QString::fromStdString(text)] {
                if (lines) {
                    form.m_memoFill->start();
                    form.m_memoFill->append(*lines);
                    form.m_memoFill->close();
                }
                form.showRunMessage(shown);
            });
    }

    // The lines that Memo4 must show after the run failed in its reload.
    std::optional<QString> LinesForError() { return std::move(m_linesForError); }

private:
    // Lines kept back by SetMemo4Lines and not yet shown, as Memo4's text.
    std::optional<QString> TakePendingLines()
    {
        if (!m_pendingLines) return std::nullopt;
        QString text;
        for (std::size_t i = 0; i < m_pendingLines->size(); ++i) {
            if (i > 0) text += u'\n';
            const std::string_view line = (*m_pendingLines)[i];
            text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        }
        m_pendingLines.reset();
        return text;
    }

    void loadMemo4(const std::string& path)
    {
        const auto fail = [&path](int code) {
            throw std::system_error(code != 0 ? code : EIO, std::generic_category(),
                                    "Unable to open file \"" + path + "\"");
        };
        errno = 0;
        std::ifstream file(pathOf(path), std::ios::binary);
        if (!file.is_open()) fail(errno);

        // Every CR LF, lone CR or lone LF ends a line; a final line break adds no line. A
        // piece holds whole lines, so a CR LF pair and a UTF-8 sequence stay in one piece;
        // the line break after a piece's last line is held back until more text follows.
        std::string bytes;
        std::vector<char> chunk(kReadChunk);
        bool started = false;
        bool atStart = true;
        bool breakHeld = false;
        const auto send = [&](QString text) {
            if (!started) {
                // After a save, the lines kept back stand in for the file if reading it
                // fails; otherwise Memo4's earlier text does.
                post([fill = m_form.m_memoFill.get(), keep = !m_pendingLines] {
                    fill->start(keep);
                });
                started = true;
            }
            if (text.isEmpty()) return;
            post(
                [fill = m_form.m_memoFill.get(), piece = std::move(text)] { fill->append(piece); });
        };
        for (;;) {
            if (m_channel->isCancelled()) throw RunCancelled();
            // istream::read turns a failed read (a folder, an I/O error) into badbit.
            file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            bytes.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
            if (!file && file.bad()) fail(errno);
            if (atStart && (bytes.size() >= 3 || !file)) {
                if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
                atStart = false;
            }
            if (!file) break;
            const std::size_t lastBreak = bytes.rfind('\n');
            if (atStart || lastBreak == std::string::npos) continue;
            QString text = memoText(std::string_view(bytes).substr(0, lastBreak + 1));
            text.chop(1);
            if (breakHeld) text.prepend(u'\n');
            send(std::move(text));
            breakHeld = true;
            bytes.erase(0, lastBreak + 1);
        }
        QString rest = memoText(bytes);
        if (rest.endsWith(u'\n')) rest.chop(1);
        if (breakHeld && !bytes.empty()) rest.prepend(u'\n');
        send(std::move(rest));
        post([fill = m_form.m_memoFill.get()] { fill->close(); });
    }

    // Runs `call` on the window's thread and waits for its result or its exception.
    template <class Call>
    auto onWindowThread(Call call) -> decltype(call())
    {
        using Result = decltype(call());
        struct Outcome
        {
            std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
            std::exception_ptr error;
            bool done = false;
        };
        auto outcome = std::make_shared<Outcome>();
        post([outcome, channel = m_channel, call = std::move(call)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    call();
                    outcome->value = true;
                } else {
                    outcome->value = call();
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            {
                const std::lock_guard lock(channel->mutex);
                outcome->done = true;
            }
            channel->wake.notify_all();
        });
        std::unique_lock lock(m_channel->mutex);
        m_channel->wake.wait(lock, [&] { return outcome->done || m_channel->cancelled; });
        if (!outcome->done) throw RunCancelled();
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
    }

    // Queues `call` for the window's thread; calls are made in the order they are posted,
    // and not at all once the window has dropped the run.
    template <class Call>
    void post(Call call)
    {
        QMetaObject::invokeMethod(
            &m_form,
            [channel = m_channel, call = std::move(call)]() mutable {
                if (!channel->cancelled) call();
            },
            Qt::QueuedConnection);
    }

    TForm1& m_form;
    std::shared_ptr<RunChannel> m_channel;
    std::optional<std::vector<std::string_view>> m_pendingLines;
    std::optional<QString> m_linesForError;
};

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    // A label's size follows its text in the default font.
    for (QLabel* label : {ui->Label1, ui->Label2, ui->Label3}) label->adjustSize();
    // Tab stops every eight average characters, as in a plain system text box; the device
    // text is indented with TABs.
    ui->Memo4->setTabStopDistance(8 * ui->Memo4->fontMetrics().averageCharWidth());
    // Fusion draws a text box's frame as a line that, at 1.25 or 1.5 device pixels per
    // pixel, the box's own contents paint over on the edges that fall between two device
    // pixels. A plain box frame in Fusion's frame colour looks the same and stays whole.
    if (style()->name() == QLatin1String("fusion")) {
        ui->Memo4->setFrameShape(QFrame::Box);
        ui->Memo4->setFrameShadow(QFrame::Plain);
        QPalette palette = ui->Memo4->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Window).darker(130));
        ui->Memo4->setPalette(palette);
    }
    ShowMessage = [this](const QString& text) { showMessageBox(this, text); };
    RunOpenDialog = execOpenDialog;
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    // Return in the file name box accepts the dialog while the box's completion list may
    // still be open; the list is a window of its own and would stay over this one.
    connect(OpenDialog1, &QDialog::finished, this, [this] {
        for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
            completer->popup()->hide();
        }
    });

    // The window's corner keeps its place in screen pixels whatever the density; Qt
    // positions in device-independent pixels, so divide by the screen's ratio.
    const qreal ratio = screen() != nullptr ? screen()->devicePixelRatio() : 1.0;
    move(qRound(kDesignLeft / ratio), qRound(kDesignTop / ratio));

    setWindowIcon(ApplicationIcon());
    // A file dropped on a text box is the window's too.
    setAcceptDrops(true);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    m_memoFill = std::make_unique<MemoFill>(*ui->Memo4);
    m_memoFill->finished = [this] { endConversion(); };

    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

TForm1::~TForm1()
{
    cancelWorker();
    if (m_running) QGuiApplication::restoreOverrideCursor();
}

void TForm1::cancelWorker()
{
    // A run still working ends at its next call to the window, or at the next piece of the
    // file it reads for Memo4; it writes no file after that, and a save under way
    // completes or leaves nothing behind.
    if (!m_worker) return;
    {
        const std::lock_guard lock(m_channel->mutex);
        m_channel->cancelled = true;
    }
    m_channel->wake.notify_all();
    m_worker->wait();
    m_worker.reset();
}

void TForm1::Button4Click()
{
    if (m_runWorks) return;
    stopConversion();
    m_running = true;
    m_runWorks = true;
    // No second run while this one works, and no change to the texts it reads.
    m_focusBefore = QApplication::focusWidget();
    for (QPushButton* button : {ui->Button4, ui->Button5}) button->setEnabled(false);
    for (QLineEdit* edit : {ui->Edit1, ui->Edit2, ui->Edit3}) edit->setReadOnly(true);
    m_focusMoved = QApplication::focusWidget();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);

    m_channel = std::make_shared<RunChannel>();
    m_worker.reset(QThread::create([this, channel = m_channel, clock = Clock] {
        clearUpperVectorHalves();
        FormView view(*this, channel);
        std::exception_ptr error;
        try {
            Button4Run(view, clock);
        } catch (const RunCancelled&) {
            return;
        } catch (...) {
            error = std::current_exception();
        }
        std::optional<QString> pendingLines;
        if (error) pendingLines = view.LinesForError();
        QMetaObject::invokeMethod(
            this,
            [this, channel, error, lines = std::move(pendingLines)]() mutable {
                if (!channel->cancelled) runEnded(error, std::move(lines));
            },
            Qt::QueuedConnection);
    }));
    m_worker->start();
}

void TForm1::runEnded(std::exception_ptr error, std::optional<QString> pendingLines)
{
    m_worker->wait();
    m_worker.reset();
    if (error) {
        // What the run put into Memo4 before the error stays in view; a reload that failed
        // half-way leaves Memo4 as it was before.
        if (pendingLines) {
            m_memoFill->start();
            m_memoFill->append(*pendingLines);
            m_memoFill->close();
        } else if (m_memoFill->active() && !m_memoFill->closed()) {
            m_memoFill->restorePrevious();
        }
        // The user may read and scroll Memo4 while it fills; the report waits for the
        // user, with the usual pointer.
        if (m_memoFill->active()) QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        guarded([&error] { std::rethrow_exception(error); });
        QGuiApplication::restoreOverrideCursor();
    }
    releaseRun();
    if (!m_memoFill->active()) endConversion();
}

void TForm1::releaseRun()
{
    if (!m_runWorks) return;
    m_runWorks = false;
    for (QLineEdit* edit : {ui->Edit1, ui->Edit2, ui->Edit3}) edit->setReadOnly(false);
    for (QPushButton* button : {ui->Button4, ui->Button5}) button->setEnabled(true);
    // Disabling the focused button moved the focus; give it back unless the user moved it.
    if (m_focusBefore && QApplication::focusWidget() == m_focusMoved) m_focusBefore->setFocus();
    // The window is free again; the busy pointer says that Memo4 still fills.
    QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
    emit runReleased();
}

void TForm1::endConversion()
{
    // Memo4 may be complete before the run has ended: a small file, or an earlier file
    // shown in full before the run's last message.
    if (!m_running || m_runWorks || m_worker) return;
    m_running = false;
    QGuiApplication::restoreOverrideCursor();
    emit conversionFinished();
}

void TForm1::stopConversion()
{
    if (m_runWorks) return;
    cancelWorker();
    m_memoFill->stop();
    if (m_running) {
        m_running = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

void TForm1::showRunMessage(const QString& text)
{
    // The box waits for the user: the usual pointer over it, the wait cursor after it.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    ShowMessage(text);
    QGuiApplication::restoreOverrideCursor();
}

void TForm1::Button5Click()
{
    guarded([this] {
        // Set again at every click, whatever was chosen before.
        OpenDialog1->setDirectory(InitialFolder);
        OpenDialog1->setNameFilter(QStringLiteral("JSON Files (*.json)"));
        OpenDialog1->setWindowTitle(QStringLiteral("Open existing file"));
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        // The dialog takes a name that does not exist; the existence test below decides.
        OpenDialog1->setFileMode(QFileDialog::AnyFile);
        OpenDialog1->setViewMode(QFileDialog::Detail);

        const std::optional<QString> chosen = RunOpenDialog(*OpenDialog1);
        if (!chosen) {
            ShowMessage(QString::fromUtf8(kNoFileSelectedText));
            return;
        }
        PickExport(*chosen);
    });
}

void TForm1::PickExport(const QString& path)
{
    // A new export: the rest of the last conversion's preview is not wanted any more.
    stopConversion();
    if (FileExists(path.toStdString())) ui->Edit1->setText(path);
    ui->Edit4->setText(
        QString::fromStdString(OutputPathFor(ui->Edit1->text().toStdString(), Clock())));
}

bool TForm1::OpenExport(const QString& path)
{
    const std::optional<QString> file = existingFile(path);
    if (!file) return false;
    PickExport(*file);
    return true;
}

void TForm1::handleDrop(QDropEvent* event, bool dropped)
{
    // While a run works, File to Import is disabled: so is picking by a drop.
    const std::optional<QString> file =
        m_runWorks ? std::nullopt : draggedExport(event->mimeData());
    if (!file) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (dropped) guarded([this, &file] { PickExport(*file); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    handleDrop(event, false);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    handleDrop(event, false);
}

void TForm1::dropEvent(QDropEvent* event)
{
    handleDrop(event, true);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // Text still goes to the text boxes; files and links are the window's.
        if (drop->mimeData() != nullptr && drop->mimeData()->hasUrls()) {
            handleDrop(drop, type == QEvent::Drop);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
