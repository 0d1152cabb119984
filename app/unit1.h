// The main window: the import file, the device's address and name, the output file, the
// two buttons that start the work and the box that shows the written file.
#pragma once

#include "convert/run.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ConversionWorker;
struct ConversionEnd;
class FileLines;
class QDropEvent;
class QFileDialog;
class QLabel;
class QThread;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows a text in a modal message box: the application title as caption, no icon, one
    // "OK" button. Tests put a recorder in its place.
    std::function<void(const QString& text)> ShowMessage;
    // Runs the open-file dialog modally; the chosen full path, or nothing on cancel.
    // Tests put a stub in its place.
    std::function<std::optional<QString>(QFileDialog& dialog)> RunOpenDialog;
    // The local clock of the output-name rule.
    std::function<LocalDateTime()> Clock = CurrentLocalDateTime;
    // The folder where the open-file dialog starts, set anew at every click. When it does
    // not exist, the dialog opens where it last was.
    QString InitialFolder = QStringLiteral("/mnt/disc1t/downloads/");

    // The open-file dialog of the import-file selection; it lives as long as the window.
    QFileDialog* OpenDialog1 = nullptr;

    // Picks `path` as File to Import does with a confirmed choice: a path that names an
    // existing file goes into Edit1, and Edit4 gets the output path made from Edit1.
    void PickExport(const QString& path);
    // An export handed to the window from outside (its command line, a drop): a path that
    // names an existing file is made absolute and picked; anything else changes nothing.
    // Returns whether it was picked.
    bool OpenExport(const QString& path);

    // A conversion is under way: its run works, or reads its file back for Memo4. Convert
    // and File to Import are disabled only while the run works.
    bool conversionRunning() const { return m_running; }
    // The run of a conversion works: Convert and File to Import are disabled, and Edit1 to
    // Edit3 read-only, until it has saved its file or ended without one.
    bool runWorking() const { return m_runWorks; }

signals:
    // Convert and File to Import are enabled again: the run has saved its file (or ended
    // without one) and its boxes are closed; it may still be reading the file for Memo4.
    void runReleased();
    // The conversion started by Convert has ended: its boxes and its error report, if any,
    // are closed and Memo4 shows its result. A conversion that a new conversion or a new
    // import stopped while it read its file back does not end this way.
    void conversionFinished();

public slots:
    // Convert: starts one conversion run over the window's texts. The run works in a
    // thread of its own; everything it does with the window happens here, on the window's
    // thread, and each of its message boxes holds it until the box is closed. Does
    // nothing while a conversion is under way.
    void Button4Click();
    // File to Import: picks the export file and proposes the output path.
    void Button5Click();

protected:
    // Dropping one existing file anywhere on the window picks it; other drops of files or
    // links (several, a folder, a missing file, not a local file) are refused, also by the
    // text boxes, which would otherwise insert the link's text.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Accepts or refuses a drag over the window; on a drop, picks the file.
    void handleDrop(QDropEvent* event, bool dropped);
    // Takes the signals of the run just started, on this thread, through a receiver of its
    // own: dropping the run deletes the receiver and with it whatever the run had queued.
    void connectRun(ConversionWorker& worker);
    void runEnded(const ConversionEnd& end);
    void releaseRun();
    void endConversion();
    // Stops what is left of the last conversion once its run has been released: the
    // reading of its file for Memo4, which then keeps what it showed.
    void stopConversion();
    void cancelWorker();
    void showRunMessage(const QString& text, const std::shared_ptr<const FileLines>& linesFirst);

    std::unique_ptr<Ui::TForm1> ui;
    // Under Memo4: says that Memo4 is being made ready for an edit of a large file.
    QLabel* m_memoStatus = nullptr;
    std::unique_ptr<ConversionWorker> m_worker;
    std::unique_ptr<QThread> m_thread;
    QPointer<QObject> m_runReceiver;
    bool m_running = false;   // a conversion: its run or its reading back
    bool m_runWorks = false;  // the run itself, until it has saved its file
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_focusMoved;
};
