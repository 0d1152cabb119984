// The window's command line: --help, --version and one optional EXPORT, which the window
// opens as if it had been picked with File to Import.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

// Whether the arguments ask for help or the version. Those are answered with a plain
// QCoreApplication, so that they work without a display too.
bool AsksForHelpOrVersion(int argc, const char* const* argv);

// Reads the application's arguments, as QCommandLineParser does: --help and --version
// print their text and end the process with exit code 0; an unknown option or more than
// one EXPORT prints the error and ends it with exit code 1. Returns the EXPORT, if given.
std::optional<QString> ProcessCommandLine(const QCoreApplication& app);
