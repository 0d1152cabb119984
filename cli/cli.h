// The command-line converter: each export is converted by the window's own run, with
// the arguments in place of the four text boxes and standard error in place of the
// message boxes.
#pragma once

#include "convert/run.h"
#include "json/jsontree.h"

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace cli {

inline constexpr int kExitOk = 0;      // every export produced its file
inline constexpr int kExitFailed = 1;  // at least one export did not
inline constexpr int kExitUsage = 2;   // the arguments could not be understood

inline constexpr std::string_view kUsage =
    "Usage: tervox-convert [--ip ADDRESS] [--name NAME] [--output PATH] EXPORT...\n"
    "  or:  tervox-convert [--ip ADDRESS] [--name NAME] [--output-dir DIR] EXPORT...\n"
    "\n"
    "Converts each Tervox export file EXPORT into a device-configuration file for the\n"
    "Tervox SCADA server, exactly as the window's Convert button does.\n"
    "\n"
    "  --ip ADDRESS      IP address of the device (default: empty)\n"
    "  --name NAME       device name (default: TERVOX)\n"
    "  --output PATH     the output file, for a single EXPORT; \"-\" writes the file's\n"
    "                    bytes to standard output (default: the file\n"
    "                    devicescadaYYYYMMDDHHNN.JSON in the folder of EXPORT, stamped\n"
    "                    with the local time to the minute)\n"
    "  --output-dir DIR  the folder for the output files in place of the folder of\n"
    "                    each EXPORT; the files keep their names\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --                every later argument is an EXPORT\n"
    "\n"
    "Options may also be written --ip=ADDRESS, --name=NAME, --output=PATH and\n"
    "--output-dir=DIR.\n"
    "\n"
    "With several EXPORTs, each output file's name also carries its export's name\n"
    "without the extension, so that a batch from one folder gets one file per export:\n"
    "plant1.json gives devicescadaYYYYMMDDHHNN-plant1.JSON. A single EXPORT keeps\n"
    "the plain name. An export whose output would replace a file written earlier in\n"
    "the same call is not converted.\n"
    "\n"
    "The path of every file written is printed on standard output; messages go to\n"
    "standard error, one line each. With several EXPORTs every message line about\n"
    "an export begins with the EXPORT as given and \": \".\n"
    "\n"
    "Exit status: 0 when every EXPORT produced its file, 1 when at least one did not,\n"
    "2 for a usage error.\n";

// What follows the one-line problem of a usage error on standard error.
inline constexpr std::string_view kTryHelp = "Try 'tervox-convert --help' for more information.\n";

// The text of --version: the program's name and version, its copyright and licence.
extern const std::string_view kVersionText;

// The output path of an export converted with others in one call: the output-name rule's
// path with "-" and the export's file name without its last extension before ".JSON"
// (plant1.json: devicescada202405171430-plant1.JSON). The file name is what follows the
// rule's folder part; a name that starts with its only dot keeps it (".json").
std::string BatchOutputPath(std::string_view exportPath, const LocalDateTime& now);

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
