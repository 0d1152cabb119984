/*
 * Carries a conversion run's questions and results from its own thread to the form's widgets, as
 * calls queued to the form's thread. Questions, the output path and messages block the run until
 * answered; the pieces of a reloaded file are queued without waiting. Both sides share the
 * channel, whose mutex, wake-up and cancelled flag let a dropped run stop waiting. Lines given to
 * ShowLines stay pending until a message shows them or a reload replaces them or fails.
 */
#include "app/formview.h"

#include "ui_unit1.h"

#include "app/memofill.h"
#include "app/memolines.h"
#include "app/unit1.h"
#include "json/filepath.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <type_traits>

namespace {

// Reads at most this much of the output file before its lines go to Memo4.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

FormView::FormView(TForm1& form, std::shared_ptr<RunChannel> channel)
    : m_form(form), m_channel(std::move(channel))
{
}

// Runs `call` on the form's thread and brings back its result or exception. Never use it on that
// thread itself: the queued call could not run while the wait below blocks the event loop.
template <class Call>
auto FormView::onWindowThread(Call call) -> decltype(call())
{
    using Result = decltype(call());
    // Shared by both threads, because a cancelled run leaves the wait while the queued call may
    // still run and write here.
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
            // Set under the mutex, or the run could test `done`, miss the wake-up and sleep on.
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

template <class Call>
void FormView::post(Call call)
{
    QMetaObject::invokeMethod(
        &m_form,
        [channel = m_channel, call = std::move(call)]() mutable {
            // Tested on delivery, so calls already queued when the run is cancelled are dropped
            // too.
            if (!channel->cancelled) call();
        },
        Qt::QueuedConnection);
}

std::string FormView::ImportPath()
{
    return onWindowThread([ui = m_form.ui.get()] { return ui->Edit1->text().toStdString(); });
}

std::string FormView::IpAddress()
{
    return onWindowThread([ui = m_form.ui.get()] { return ui->Edit2->text().toStdString(); });
}

std::string FormView::DeviceName()
{
    return onWindowThread([ui = m_form.ui.get()] { return ui->Edit3->text().toStdString(); });
}

std::string FormView::OutputPath()
{
    return onWindowThread([ui = m_form.ui.get()] { return ui->Edit4->text().toStdString(); });
}

void FormView::SetOutputPath(const std::string& text)
{
    onWindowThread([ui = m_form.ui.get(), shown = QString::fromStdString(text)] {
        ui->Edit4->setText(shown);
    });
}

void FormView::ShowLines(const OutputPieces& text)
{
    // Only the address is kept, so the text must outlive the reload or message that follows.
    m_pendingText = &text;
}

void FormView::ShowFile(const std::string& path)
{
    post([&form = m_form] { form.releaseRun(); });
    try {
        loadMemo4(path);
    } catch (...) {
        // The lines kept back are shown in its place; their text goes with the run.
        m_linesForError = TakePendingLines();
        throw;
    }
    // Cleared only after loading, which reads it to tell whether lines could stand in for the
    // file.
    m_pendingText = nullptr;
}

void FormView::ShowMessage(const std::string& text)
{
    // Built here on the run's thread, so the queued call owns its text and shows it before the
    // box.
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

std::optional<QString> FormView::LinesForError()
{
    return std::move(m_linesForError);
}

std::optional<QString> FormView::TakePendingLines()
{
    if (!m_pendingText) return std::nullopt;
    std::string bytes;
    m_pendingText->ForEach([&bytes](std::string_view piece) { bytes += piece; });
    m_pendingText = nullptr;
    return NextMemoPiece(bytes, true, false).text;
}

void FormView::loadMemo4(const std::string& path)
{
    const auto fail = [&path](int code) {
        // A stream need not set errno, so a zero code is reported as EIO.
        json::ThrowFileError(json::kOpenFailed, code != 0 ? code : EIO, path);
    };
    const std::optional<std::filesystem::path> target = json::Utf8Path(path);
    if (!target) fail(EILSEQ);
    errno = 0;
    std::ifstream file(*target, std::ios::binary);
    if (!file.is_open()) fail(errno);

    // Every CR LF, lone CR or lone LF ends a line; each piece holds whole lines.
    std::string bytes;
    std::vector<char> chunk(kReadChunk);
    bool started = false;
    bool atStart = true;
    bool afterPiece = false;
    // Starts the fill with the first text sent, even an empty one: a file that fails before then
    // queues nothing for Memo4, and an empty file still starts it.
    const auto send = [&](QString text) {
        if (!started) {
            // After a save, the lines kept back stand in for the file if reading it
            // fails; otherwise Memo4's earlier text does.
            post([fill = m_form.m_memoFill.get(), keep = m_pendingText == nullptr] {
                fill->start(keep);
            });
            started = true;
        }
        if (text.isEmpty()) return;
        post([fill = m_form.m_memoFill.get(), piece = std::move(text)] { fill->append(piece); });
    };
    for (;;) {
        if (m_channel->isCancelled()) throw RunCancelled();
        // istream::read turns a failed read (a folder, an I/O error) into badbit.
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        bytes.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
        if (!file && file.bad()) fail(errno);
        // Waits for three bytes or the end, so a two-byte file is kept as it is.
        if (atStart && (bytes.size() >= 3 || !file)) {
            if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
            atStart = false;
        }
        // A read that falls short sets the fail bit: 100000 bytes come as 65536 and then 34464,
        // which ends the loop and leaves the rest to the last send.
        if (!file) break;
        if (atStart) continue;
        MemoPiece piece = NextMemoPiece(bytes, false, afterPiece);
        if (piece.used == 0) continue;
        send(std::move(piece.text));
        afterPiece = true;
        bytes.erase(0, piece.used);
    }
    send(NextMemoPiece(bytes, true, afterPiece).text);
    post([fill = m_form.m_memoFill.get()] { fill->close(); });
}
