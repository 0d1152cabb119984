#include "app/conversionworker.h"

#include "app/memolines.h"
#include "json/filepath.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace {

// Reads at most this much of the output file before its lines go to Memo4.
constexpr std::size_t kReadChunk = 64 * 1024;

// Ends a run that the window dropped. Not a std::exception, so that no trap of the run
// takes it for an error of its own.
struct RunCancelled
{
};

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

}  // namespace

// The run's view of the window: the four texts come from the request; what the run shows
// leaves as the worker's signals.
class ConversionWorker::RequestView final : public ConversionView
{
public:
    explicit RequestView(ConversionWorker& worker)
        : m_worker(worker), m_outputPath(worker.m_request.outputPath.toStdString())
    {
    }

    // A dropped run ends at its next question, before it writes anything more.
    std::string ImportPath() override { return text(m_worker.m_request.importPath); }
    std::string IpAddress() override { return text(m_worker.m_request.ipAddress); }
    std::string DeviceName() override { return text(m_worker.m_request.deviceName); }
    std::string OutputPath() override
    {
        throwIfCancelled();
        return m_outputPath;
    }

    void SetOutputPath(const std::string& path) override
    {
        throwIfCancelled();
        m_outputPath = path;
        emit m_worker.outputPathMade(QString::fromStdString(path));
    }

    // Kept back until it can be seen: after a save the run reloads Memo4 from the file at
    // once, and filling the box twice would double the time on a large file. The text stays
    // valid until the run ends; only a message or an error in the reload reads it.
    void ShowLines(const OutputPieces& text) override { m_pendingText = &text; }

    // The run needs nothing more from the window's texts: the window is given back first,
    // then the file is read here and its text sent to Memo4 as it goes.
    void ShowFile(const std::string& path) override
    {
        emit m_worker.released();
        try {
            loadMemo4(path);
        } catch (...) {
            // The lines kept back are shown in its place; their text goes with the run.
            m_linesForError = takePendingLines();
            throw;
        }
        m_pendingText = nullptr;
    }

    void ShowMessage(const std::string& text) override
    {
        throwIfCancelled();
        {
            const std::lock_guard lock(m_worker.m_mutex);
            m_worker.m_messageOpen = true;
        }
        emit m_worker.messageShown(QString::fromStdString(text), takePendingLines());
        m_worker.waitForMessageClosed();
    }

    std::optional<QString> linesForError() { return std::move(m_linesForError); }

private:
    std::string text(const QString& box) const
    {
        throwIfCancelled();
        return box.toStdString();
    }

    void throwIfCancelled() const
    {
        if (m_worker.cancelled()) throw RunCancelled();
    }

    // The text kept back by ShowLines and not yet shown, as Memo4's text.
    std::optional<QString> takePendingLines()
    {
        if (m_pendingText == nullptr) return std::nullopt;
        std::string bytes;
        m_pendingText->ForEach([&bytes](std::string_view piece) { bytes += piece; });
        m_pendingText = nullptr;
        return NextMemoPiece(bytes, true, false).text;
    }

    void loadMemo4(const std::string& path)
    {
        const auto fail = [&path](int code) {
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
        const auto send = [&](QString text) {
            if (!started) {
                // After a save, the lines kept back stand in for the file if reading it
                // fails; otherwise Memo4's earlier text does.
                emit m_worker.memoStarted(m_pendingText == nullptr);
                started = true;
            }
            if (!text.isEmpty()) emit m_worker.memoPiece(text);
        };
        for (;;) {
            throwIfCancelled();
            // istream::read turns a failed read (a folder, an I/O error) into badbit.
            file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            bytes.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
            if (!file && file.bad()) fail(errno);
            if (atStart && (bytes.size() >= 3 || !file)) {
                if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
                atStart = false;
            }
            if (!file) break;
            if (atStart) continue;
            MemoPiece piece = NextMemoPiece(bytes, false, afterPiece);
            if (piece.used == 0) continue;
            send(std::move(piece.text));
            afterPiece = true;
            bytes.erase(0, piece.used);
        }
        send(NextMemoPiece(bytes, true, afterPiece).text);
        emit m_worker.memoClosed();
    }

    ConversionWorker& m_worker;
    std::string m_outputPath;
    const OutputPieces* m_pendingText = nullptr;
    std::optional<QString> m_linesForError;
};

ConversionWorker::ConversionWorker(ConversionRequest request) : m_request(std::move(request))
{
}

ConversionWorker::~ConversionWorker() = default;

void ConversionWorker::run()
{
    clearUpperVectorHalves();
    RequestView view(*this);
    ConversionEnd end;
    try {
        Button4Run(view, m_request.clock);
    } catch (const RunCancelled&) {
        return;
    } catch (...) {
        end.error = std::current_exception();
        end.linesForError = view.linesForError();
    }
    if (!cancelled()) emit ended(end);
}

void ConversionWorker::messageClosed()
{
    {
        const std::lock_guard lock(m_mutex);
        m_messageOpen = false;
    }
    m_wake.notify_all();
}

void ConversionWorker::cancel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
}

bool ConversionWorker::cancelled() const
{
    const std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void ConversionWorker::waitForMessageClosed()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_messageOpen || m_cancelled; });
    if (m_cancelled) throw RunCancelled();
}
