// The command-line converter: each export is converted by the window's own run, with
// the arguments in place of the four text boxes and standard error in place of the
// message boxes.
#pragma once

#include "convert/run.h"
#include "json/jsontree.h"

#include <functional>
#include <iosfwd>
#include <span>
#include <string_view>

namespace cli {

inline constexpr int kExitOk = 0;      // every export produced its file
inline constexpr int kExitFailed = 1;  // at least one export did not
inline constexpr int kExitUsage = 2;   // the arguments could not be understood

inline constexpr std::string_view kUsage =
    "Usage: tervox-convert [--ip ADDRESS] [--name NAME] [--output PATH] EXPORT...\n"
    "\n"
    "Converts each Tervox export file EXPORT into a device-configuration file for the\n"
    "Tervox SCADA server, exactly as the window's Convert button does.\n"
    "\n"
    "  --ip ADDRESS    IP address of the device (default: empty)\n"
    "  --name NAME     device name (default: TERVOX)\n"
    "  --output PATH   the output file, for a single EXPORT; \"-\" writes the file's bytes\n"
    "                  to standard output (default: devicescadaYYYYMMDDHHNN.JSON in the\n"
    "                  folder of EXPORT)\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "  --              every later argument is an EXPORT\n"
    "\n"
    "Options may also be written --ip=ADDRESS, --name=NAME and --output=PATH.\n"
    "The path of every file written is printed on standard output; messages go to\n"
    "standard error. Exit status: 0 when every EXPORT produced its file, 1 when at\n"
    "least one did not, 2 for a usage error.\n";

// The text of --version: the program's name and version, its copyright and licence.
extern const std::string_view kVersionText;

// Makes the user's separators the ones that number texts are read with: on Windows those
// of the user's regional settings (GetLocaleInfoEx), elsewhere those of the process locale
// set from the environment (LC_ALL, LC_NUMERIC, LANG).
void UseLocaleNumberSeparators();

}  // namespace cli

// Runs the command line on `args` (without the program name): converts every export,
// prints the paths written on `out` and every message on `err`, one line each. Returns
// the exit status. `clock` gives the local time for the output-name rule.
int RunCli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
           const std::function<LocalDateTime()>& clock = CurrentLocalDateTime);
