// Start-up: the command line, the application object, the main window, the event loop;
// exit code 0.
#include "app/application.h"
#include "app/commandline.h"
#include "app/unit1.h"

#include <cstdio>

// The single main window, for as long as the event loop runs.
TForm1* Form1 = nullptr;

int main(int argc, char* argv[])
{
    if (AsksForHelpOrVersion(argc, argv)) {
        QCoreApplication app(argc, argv);
        ProcessCommandLine(app);  // prints the text and ends the process
        return 0;
    }
    // Scaling on: the layout follows the screen's density in exact ratios.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    Application app(argc, argv);
    const std::optional<QString> exportPath = ProcessCommandLine(app);

    QApplication::setWindowIcon(ApplicationIcon());
    ApplySystemNumberSeparators();

    TForm1 form;
    Form1 = &form;
    if (exportPath && !form.OpenExport(*exportPath)) {
        // The window starts as without it.
        std::fprintf(stderr, "Not an existing file: \"%s\"\n", qUtf8Printable(*exportPath));
    }
    form.show();
    Application::exec();
    Form1 = nullptr;
    return 0;
}
