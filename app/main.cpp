// Start-up: the application object, the main window, the event loop; exit code 0.
#include "app/application.h"
#include "app/unit1.h"

#include <QIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>

// The single main window, for as long as the event loop runs.
TForm1* Form1 = nullptr;

int main(int argc, char* argv[])
{
    const auto started = std::chrono::steady_clock::now();
    // Scaling on: the layout follows the screen's density in exact ratios.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    TApplication app(argc, argv);

    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/tervox-converter.png").arg(size));
    }
    QApplication::setWindowIcon(icon);
    ApplySystemNumberSeparators();

    TForm1 form;
    Form1 = &form;
    form.show();
    if (qEnvironmentVariableIsSet("TERVOX_QUIT_WHEN_SHOWN")) {
        // For the start-up benchmark: once the first events after showing the window
        // are handled, say how long it took and end.
        QTimer::singleShot(0, &app, [started] {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            std::fprintf(
                stderr, "window shown after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
            QCoreApplication::quit();
        });
    }
    TApplication::exec();
    Form1 = nullptr;
    return 0;
}
