/*
 * Scans the raw arguments without any Qt object, then, once an application exists, lets Qt's
 * parser read them and either end the process or yield one path.
 */
#include "app/commandline.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool AsksForHelpOrVersion(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Qt's parser takes everything after "--" as positional, so `-- --help` names a file and
        // asks for nothing.
        if (std::strcmp(arg, "--") == 0) return false;
        for (const char* option : {"-h", "--help", "-?", "-v", "--version"}) {
            if (std::strcmp(arg, option) == 0) return true;
        }
    }
    return false;
}

std::optional<QString> ProcessCommandLine(const QCoreApplication& app)
{
    // TERVOX_VERSION is the project's version, set by the build.
    QCoreApplication::setApplicationVersion(QStringLiteral(TERVOX_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts a Tervox export into a device configuration for Tervox SCADA.\n"
                       "With EXPORT, the window starts with that file picked, as File to "
                       "Import picks it."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("EXPORT"),
                                 QStringLiteral("The Tervox export file to open (optional)."),
                                 QStringLiteral("[EXPORT]"));
    // Ends the process itself for help, the version or an unknown option, so the code below sees
    // only arguments that parsed.
    parser.process(app);

    const QStringList exports = parser.positionalArguments();
    // "[EXPORT]" only words the usage line; the parser accepts more positional arguments, so the
    // limit is kept here.
    if (exports.size() > 1) {
        std::fprintf(stderr, "%s: only one EXPORT can be opened\n",
                     qUtf8Printable(QCoreApplication::applicationName()));
        std::exit(EXIT_FAILURE);
    }
    if (exports.isEmpty()) return std::nullopt;
    return exports.front();
}
