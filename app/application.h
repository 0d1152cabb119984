// The application object and the process-wide services of the window: the generic error
// report for an error that leaves an event handler, and the regional number separators.
#pragma once

#include "json/jsontree.h"
#include "json/separators.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QString>

class QMessageBox;
class QWidget;

#include <exception>
#include <functional>
#include <string_view>

// What the user chose in the generic error report.
enum class ReportChoice { Ok, Abort };

// The text of the generic error report: the message, "." unless it is empty or already
// ends with one, an empty line, then the two fixed lines; line breaks are CR LF. A
// `detail` that is not empty follows the fixed lines after another empty line.
QString ErrorReportText(const QString& message, const QString& detail = QString());

// What the report adds beneath its fixed lines for `error`: the file and the cause, as the
// command line gives them ("Unable to write file \"PATH\": " and the system's reason), for
// a write error whose message names neither ("Stream write error"). Empty for every other
// error: its message names the file and the cause already, or it has no file.
QString ErrorReportDetail(const std::exception& error);

// Shows the modal box of the generic error report and returns the user's choice. The
// default is a message box with an error icon and "OK" (default) / "Abort"; tests put a
// recorder in its place.
extern std::function<ReportChoice(const QString& caption, const QString& text)> ErrorReportBox;

// The generic error report for an error that left an event handler. Returns when the
// user chose "OK"; "Abort", or another error while the box is shown, ends the process
// at once with exit code 0.
void ShowErrorReport(const QString& message, const QString& detail = QString());

// The generic error report for the exception being handled: with its message and its
// ErrorReportDetail, or with none for one that is not a std::exception. Only within a
// catch block.
void ReportCurrentException();

// The application title: the executable's name without folder and extension, as no title
// is set. It is the caption of every message box.
QString ApplicationTitle();

// The width that a window's title bar needs to show its whole caption: the caption in a
// bold face of the window's font, with room for the title bar's icon and buttons.
int CaptionRoom(const QWidget& box);

// Makes a message box at least as wide as CaptionRoom, so that a short text does not make
// the window manager cut the caption short. Call it once the caption is set.
void KeepCaptionWhole(QMessageBox& box);

// The program's icon in every size of the icon set (16 to 256 pixels), for the application
// and its window.
QIcon ApplicationIcon();

// The separators of a Qt locale, by the rule that the command line follows too.
NumberSeparators NumberSeparatorsFrom(const QLocale& locale);

// Sets the process-wide number separators from the system's regional settings.
void ApplySystemNumberSeparators();

// Hands the memory that the program freed back to the system. The allocator keeps freed
// memory for reuse, and after a large conversion that is a hundred megabytes or more that
// the window, idle, would hold on to until its next conversion. Complete only while every
// thread allocates from the one heap, as the application object sets up.
void ReleaseFreedMemory();

// The application object: an exception that escapes an event handler ends in the generic
// error report instead of ending the program, and a change of the system's regional
// settings refreshes the number separators. Every thread started from its construction on
// allocates from the program's main heap (glibc): a thread otherwise gets a heap of its own,
// and after some conversions ReleaseFreedMemory left tens of megabytes of such a heap's free
// memory with the process.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool event(QEvent* event) override;
};
