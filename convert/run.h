// The conversion run behind the Convert button, written so that it runs without a
// window: the window and the command line each drive it through a ConversionView.
#pragma once

#include "convert/outputfile.h"

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A local date and time, to the second.
struct LocalDateTime
{
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0;
    int second = 0;
};

// Reads the local clock.
LocalDateTime CurrentLocalDateTime();

// The output path for an import path: its folder part (up to and including the last
// "/", "\" or ":"), "devicescada", the stamp YYYYMMDDHHNN and ".JSON".
std::string OutputPathFor(std::string_view importPath, const LocalDateTime& now);

// True only for a path naming an existing regular file; a link is judged by its target.
bool FileExists(const std::string& path);

// What the run needs from whoever drives it: the window, the command line or a test. It
// reads the four texts of a conversion and shows the output path, the output's lines, the
// file written and its messages; the window maps them onto Edit1 to Edit4 and Memo4.
class ConversionView
{
public:
    virtual ~ConversionView() = default;

    virtual std::string ImportPath() = 0;
    virtual std::string IpAddress() = 0;
    virtual std::string DeviceName() = 0;
    virtual std::string OutputPath() = 0;
    // The output path that the run made when none was given.
    virtual void SetOutputPath(const std::string& path) = 0;
    // Shows the output's text, as lines, in place of what was shown: `text` is the content
    // of the output file just written, and lines end as in ShowFile. Its pieces stay valid,
    // and give the same text each time they are read, until the run ends, so that a view
    // may read them later or not at all: a large device text is made anew from its record
    // on each reading and is never held in memory whole.
    virtual void ShowLines(const OutputPieces& text) = 0;
    // Shows the file at `path` as lines: drops a leading byte-order mark; CR LF, CR and LF
    // end lines. Throws std::system_error ("Unable to open file ...") when the file cannot
    // be read.
    virtual void ShowFile(const std::string& path) = 0;
    // Shows a text in a modal message box and returns when it is closed.
    virtual void ShowMessage(const std::string& text) = 0;

    // Called right after "Error!" is shown, with the error that the run trapped. The
    // window shows nothing more; the command line prints the error's own message.
    virtual void TrappedError(const std::exception& error);
    // Writes the output file, the concatenation of `pieces`, to `path`. By default the
    // file is replaced atomically (see SaveOutputFile).
    virtual void SaveOutput(const std::string& path, const OutputPieces& pieces);
};

// What one run did.
struct RunOutcome
{
    bool started = false;  // the import path named an existing file
    bool written = false;  // the output file was written
    std::string outputPath;
};

// Messages of the run.
inline constexpr const char* kNoSuitableDataText = "El Fichero no contiene datos adecuados";
inline constexpr const char* kRunErrorText = "Error!";
inline constexpr const char* kNoFileWrittenText =
    "No se ha generado el fichero por no encontrar datos de importaci\xC3\xB3n v\xC3\xA1lidos";

// One press of Convert. Errors of loading and walking are trapped and shown as "Error!";
// errors of saving and reloading leave the run as exceptions (std::system_error with
// "Unable to create file ..." / "Unable to open file ...", FileWriteError with "Stream
// write error" and the others of SaveOutputFile). `clock` is read only when an output path
// must be made.
RunOutcome Button4Run(ConversionView& view, const std::function<LocalDateTime()>& clock);
