#include "app/conversionworker.h"

#include "app/memolines.h"
#include "json/filepath.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace {

// The file for Memo4 is read in chunks of this size, so that a dropped run stops soon.
constexpr std::size_t kReadChunk = std::size_t{4} << 20;
// A file larger than Memo4 can hold (with a byte-order mark before it) is refused.
constexpr std::uintmax_t kMaxBytes = std::uintmax_t{FileLines::kMaxBytes} + 3;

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

    // Kept back until it can be seen: after a save the run reads the file back at once.
    // The text stays valid until the run ends; only a message or an error in the reload
    // reads it.
    void ShowLines(const OutputPieces& text) override { m_pendingText = &text; }

    // The run needs nothing more from the window's texts: the window is given back first,
    // then the file is read here, split into lines, and handed to Memo4 in one piece.
    void ShowFile(const std::string& path) override
    {
        emit m_worker.released();
        std::shared_ptr<const FileLines> lines;
        try {
            lines = readLines(path);
        } catch (const RunCancelled&) {
            throw;
        } catch (...) {
            // The lines kept back are shown in its place; their text goes with the run.
            m_linesForError = takePendingLines();
            throw;
        }
        m_pendingText = nullptr;
        throwIfCancelled();
        emit m_worker.fileShown(lines);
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

    std::shared_ptr<const FileLines> linesForError() { return std::move(m_linesForError); }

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

    // The text kept back by ShowLines and not yet shown, as Memo4's lines.
    std::shared_ptr<const FileLines> takePendingLines()
    {
        if (m_pendingText == nullptr) return nullptr;
        FileText text;
        m_pendingText->ForEach([&text](std::string_view piece) { text.append(piece); });
        m_pendingText = nullptr;
        return std::make_shared<const FileLines>(std::move(text));
    }

    // The whole file at `path`, split into lines.
    std::shared_ptr<const FileLines> readLines(const std::string& path)
    {
        const auto fail = [&path](int code) {
            json::ThrowFileError(json::kOpenFailed, code != 0 ? code : EIO, path);
        };
        const std::optional<std::filesystem::path> target = json::Utf8Path(path);
        if (!target) fail(EILSEQ);
        errno = 0;
        std::ifstream file(*target, std::ios::binary);
        if (!file.is_open()) fail(errno);

        // Read into a block of the file's size, so that the usual file is read once, in
        // place; a file that grows meanwhile moves to a larger block.
        std::error_code sizeError;
        const std::uintmax_t size = std::filesystem::file_size(*target, sizeError);
        FileText text(!sizeError && size <= kMaxBytes ? static_cast<std::size_t>(size) : 0);
        for (;;) {
            throwIfCancelled();
            // A file that grows past what Memo4 can hold is refused as too large.
            if (text.size() > kMaxBytes) fail(EFBIG);
            if (text.spare() == 0) {
                // Full: the file should end here; if it goes on, the text needs more room.
                if (file.peek() == std::ifstream::traits_type::eof()) {
                    if (file.bad()) fail(errno);
                    break;
                }
                text.reserveMore(kReadChunk);
            }
            // istream::read turns a failed read (a folder, an I/O error) into badbit.
            file.read(text.end(), static_cast<std::streamsize>(std::min(text.spare(), kReadChunk)));
            text.extend(static_cast<std::size_t>(file.gcount()));
            if (!file && file.bad()) fail(errno);
            if (!file) break;
        }
        try {
            return std::make_shared<const FileLines>(std::move(text));
        } catch (const std::length_error&) {
            fail(EFBIG);
            throw;
        }
    }

    ConversionWorker& m_worker;
    std::string m_outputPath;
    const OutputPieces* m_pendingText = nullptr;
    std::shared_ptr<const FileLines> m_linesForError;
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
