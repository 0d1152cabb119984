// The bridge between the window and the thread of its conversion run: the run's view of
// the window, whose every call is done on the window's thread, and the channel through
// which the window drops a run.
#pragma once

#include "convert/run.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TForm1;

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

// Ends a run whose window has gone away. Not a std::exception, so that no trap of the run
// takes it for an error of its own.
struct RunCancelled
{
};

// The conversion run's view of the window, used by the run's own thread: the import path,
// IP address, device name and output path are Edit1 to Edit4, the lines and the file it
// shows go to Memo4. Each call is done on the window's thread while the run waits for it,
// in the order the run makes them. Only showing a file does its reading here and hands the
// text over piece by piece, without waiting. A call after the window dropped the run
// throws RunCancelled.
class FormView final : public ConversionView
{
public:
    FormView(TForm1& form, std::shared_ptr<RunChannel> channel);

    std::string ImportPath() override;
    std::string IpAddress() override;
    std::string DeviceName() override;
    std::string OutputPath() override;
    void SetOutputPath(const std::string& text) override;
    // Kept back until it can be seen: after a save the run reloads Memo4 from the file
    // at once, and filling the box twice would double the time on a large file. The
    // text stays valid until the run ends; only an error in the reload reads it.
    void ShowLines(const OutputPieces& text) override;
    // Reads the file here and sends its text to Memo4 as it goes: the first screen shows
    // as soon as the first piece is read, and the window puts the rest in step by step.
    // The run needs nothing more from the window's texts, so Convert and File to Import
    // are given back first; a new conversion or import then drops this run.
    void ShowFile(const std::string& path) override;
    void ShowMessage(const std::string& text) override;

    // The lines that Memo4 must show after the run failed in its reload.
    std::optional<QString> LinesForError();

private:
    // The text kept back by ShowLines and not yet shown, as Memo4's text.
    std::optional<QString> TakePendingLines();
    void loadMemo4(const std::string& path);
    // Runs `call` on the window's thread and waits for its result or its exception.
    template <class Call>
    auto onWindowThread(Call call) -> decltype(call());
    // Queues `call` for the window's thread; calls are made in the order they are posted,
    // and not at all once the window has dropped the run.
    template <class Call>
    void post(Call call);

    TForm1& m_form;
    std::shared_ptr<RunChannel> m_channel;
    const OutputPieces* m_pendingText = nullptr;
    std::optional<QString> m_linesForError;
};
