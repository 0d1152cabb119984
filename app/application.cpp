#include "app/application.h"

#include "convert/outputfile.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <cwchar>
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN

// Windows announces a change of the regional settings to every top-level window with
// WM_SETTINGCHANGE "intl"; Qt 6 makes no LocaleChange event of it.
class RegionalSettingsFilter final : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG") return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_SETTINGCHANGE && msg->lParam != 0 &&
            std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"intl") == 0) {
            ApplySystemNumberSeparators();
        }
        return false;
    }
};

#endif

ReportChoice showErrorReportBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.addButton(QMessageBox::Abort);
    box.setDefaultButton(ok);
    // Escape and the close button mean "OK": go on.
    box.setEscapeButton(ok);
    KeepCaptionWhole(box);
    box.exec();
    return box.clickedButton() == ok ? ReportChoice::Ok : ReportChoice::Abort;
}

}  // namespace

std::function<ReportChoice(const QString&, const QString&)> ErrorReportBox = showErrorReportBox;

QString ErrorReportText(const QString& message, const QString& detail)
{
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(u'.')) text += u'.';
    text += QStringLiteral(
        "\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
        "Press Abort to kill the program.");
    if (!detail.isEmpty()) text += QStringLiteral("\r\n\r\n") + detail;
    return text;
}

QString ErrorReportDetail(const std::exception& error)
{
    // A file that could not be put in place shows its create error, and a folder that could
    // not be flushed its full message: both name the file and the cause already.
    const auto* write = dynamic_cast<const FileWriteError*>(&error);
    if (write == nullptr || std::string_view(write->what()) != kStreamWriteErrorText) return {};
    return QString::fromStdString(write->Message());
}

void ShowErrorReport(const QString& message, const QString& detail)
{
    static bool showing = false;
    // An error while the report is on screen: nothing sound is left to go on with.
    if (showing) std::_Exit(0);
    showing = true;
    const ReportChoice choice =
        ErrorReportBox(ApplicationTitle(), ErrorReportText(message, detail));
    showing = false;
    if (choice == ReportChoice::Abort) std::_Exit(0);
}

int CaptionRoom(const QWidget& box)
{
    // Title bars usually draw their caption in a bold face of the window's font; beside it
    // lie the window's icon and its buttons, each about a line and a half wide.
    QFont font = box.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
}

void KeepCaptionWhole(QMessageBox& box)
{
    // A message box is as wide as its text; the spacer makes it no narrower than its
    // title bar needs, in a row of its own below everything else.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    grid->addItem(new QSpacerItem(CaptionRoom(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void ReportCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromUtf8(error.what()), ErrorReportDetail(error));
    } catch (...) {
        ShowErrorReport(QString());
    }
}

QString ApplicationTitle()
{
    // Qt's application name defaults to the executable's base name.
    return QCoreApplication::applicationName();
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/tervox-converter.png").arg(size));
    }
    return icon;
}

NumberSeparators NumberSeparatorsFrom(const QLocale& locale)
{
    return NumberSeparatorsFrom(locale.decimalPoint().toStdString(),
                                locale.groupSeparator().toStdString());
}

void ApplySystemNumberSeparators()
{
#ifdef Q_OS_WIN
    // Qt reads the regional settings for the locale that was the user's when the program
    // started, and so misses a change to another locale; the system's own reading does not.
    if (const std::optional<NumberSeparators> separators = SystemNumberSeparators()) {
        SetNumberSeparators(*separators);
        return;
    }
#endif
    // Elsewhere, and when Windows gives nothing, Qt's reading of the environment with Qt's
    // own locale data, which the C library may lack for the user's locale.
    SetNumberSeparators(NumberSeparatorsFrom(QLocale::system()));
}

namespace {

// One heap for every thread from now on; returns `argc`, for the application object to set
// this up before its base starts the first thread.
int& withOneHeap(int& argc)
{
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 1);
#endif
    return argc;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(withOneHeap(argc), argv)
{
#ifdef Q_OS_WIN
    static RegionalSettingsFilter regionalSettingsFilter;
    installNativeEventFilter(&regionalSettingsFilter);
#endif
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // The last net: handlers catch what they know of themselves (Qt's own frames are not
    // built for exceptions), but nothing may end the program unreported.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
    }
    return false;
}

bool Application::event(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange) ApplySystemNumberSeparators();
    return QApplication::event(event);
}

void ReleaseFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}
