// One conversion run of the window, done in a thread of its own: the texts of the window's
// boxes go in as a value, read once when Convert is clicked; what the run shows and how it
// ended come back as signals. The worker never touches a widget.
#pragma once

#include "app/memolines.h"
#include "convert/run.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// What a conversion run works on: the texts of Edit1 to Edit4 as they stood when Convert
// was clicked, and the clock of the output-name rule (read only when Edit4 is empty).
struct ConversionRequest
{
    QString importPath;
    QString ipAddress;
    QString deviceName;
    QString outputPath;
    std::function<LocalDateTime()> clock = CurrentLocalDateTime;
};

// How a run ended. An error is one that escaped the run (saving or reloading the file);
// `linesForError` are the lines the run wrote, which Memo4 shows when the reload failed.
struct ConversionEnd
{
    std::exception_ptr error;
    std::shared_ptr<const FileLines> linesForError;
};

// The run of one press of Convert. `run()` is called once, on a thread other than the
// window's; every signal is emitted there, so that a receiver on the window's thread gets
// each of them queued, in the order the run made them. A receiver of `messageShown` must
// call `messageClosed()` once the user has closed the box: the run waits for that, as a
// modal box holds the window. `cancel()` drops the run: it stops at its next wait or
// chunk of the file it reads back and emits nothing more that matters; a save under way
// completes or leaves nothing behind.
class ConversionWorker final : public QObject
{
    Q_OBJECT

public:
    explicit ConversionWorker(ConversionRequest request);
    ~ConversionWorker() override;

    // Does the run. Not on the window's thread.
    void run();

    // Thread-safe: callable from any thread, usually the window's.
    void messageClosed();
    void cancel();
    bool cancelled() const;

signals:
    // The output path made by the output-name rule, for Edit4.
    void outputPathMade(const QString& path);
    // A text for a modal message box. `linesFirst`, when set, is the written file's text,
    // for Memo4 before the box shows.
    void messageShown(const QString& text, const std::shared_ptr<const FileLines>& linesFirst);
    // The run needs nothing more from the window: its file is saved, or there is none.
    void released();
    // The file at the output path, read whole and split into lines, for Memo4. Not emitted
    // when the file cannot be read: Memo4 keeps what it showed.
    void fileShown(const std::shared_ptr<const FileLines>& lines);
    // The last signal of a run that was not cancelled.
    void ended(const ConversionEnd& end);

private:
    class RequestView;

    // Waits until the window has closed the last box; throws when the run was cancelled.
    void waitForMessageClosed();

    const ConversionRequest m_request;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    bool m_messageOpen = false;
};

Q_DECLARE_METATYPE(ConversionEnd)
Q_DECLARE_METATYPE(std::shared_ptr<const FileLines>)
