#include "cli/cli.h"

#include "convert/outputfile.h"
#include "json/filepath.h"
#include "json/separators.h"

#include <clocale>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace cli {

// TERVOX_VERSION is the project's version, set by the build.
const std::string_view kVersionText =
    "tervox-convert " TERVOX_VERSION
    "\n"
    "Copyright (c) 2026 The Tervox converter developers.\n"
    "\n"
    "Released under the MIT licence <https://opensource.org/licenses/MIT>.\n";

void UseLocaleNumberSeparators()
{
#ifndef _WIN32
    // The C library's separators follow the locale that the environment names. Only the
    // separators are taken; every number text is made and read by our own code, which does
    // not look at the C locale.
    if (std::setlocale(LC_ALL, "") == nullptr) return;
#endif
    SetNumberSeparators(SystemNumberSeparators().value_or(NumberSeparators{}));
}

std::string BatchOutputPath(std::string_view exportPath, const LocalDateTime& now)
{
    const std::size_t folderEnd = exportPath.find_last_of("/\\:");
    std::string_view name =
        folderEnd == std::string_view::npos ? exportPath : exportPath.substr(folderEnd + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    std::string path = OutputPathFor(exportPath, now);
    constexpr std::string_view kExtension = ".JSON";
    if (!name.empty()) {
        path.insert(path.size() - kExtension.size(), "-" + std::string(name));
    }
    return path;
}

}  // namespace cli

namespace {

// Passes text on to another stream buffer and puts a fixed prefix before every line.
class LinePrefixBuffer final : public std::streambuf
{
public:
    LinePrefixBuffer(std::streambuf* target, std::string prefix)
        : m_target(target), m_prefix(std::move(prefix))
    {
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        std::streamsize done = 0;
        while (done < count) {
            if (m_atLineStart && !m_prefix.empty()) {
                const auto size = static_cast<std::streamsize>(m_prefix.size());
                if (m_target->sputn(m_prefix.data(), size) != size) return done;
            }
            const void* lineBreak =
                std::memchr(text + done, '\n', static_cast<std::size_t>(count - done));
            const std::streamsize end =
                lineBreak != nullptr ? static_cast<const char*>(lineBreak) - text + 1 : count;
            const std::streamsize length = end - done;
            const std::streamsize put = m_target->sputn(text + done, length);
            done += put;
            if (put != length) return done;
            m_atLineStart = lineBreak != nullptr;
        }
        return done;
    }

    int sync() override { return m_target->pubsync(); }

private:
    std::streambuf* m_target;
    std::string m_prefix;
    bool m_atLineStart = true;
};

// A stream that writes into `target`, each line preceded by `prefix`.
class PrefixedLines final : public std::ostream
{
public:
    PrefixedLines(std::ostream& target, std::string prefix)
        : std::ostream(nullptr), m_buffer(target.rdbuf(), std::move(prefix))
    {
        rdbuf(&m_buffer);
        // Flushed and ordered with standard output as the target is (standard error is
        // unbuffered and tied to standard output).
        tie(target.tie());
        setf(target.flags() & std::ios_base::unitbuf);
    }

private:
    LinePrefixBuffer m_buffer;
};

class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Options
{
    std::string ip;
    std::string name = "TERVOX";  // the window's start text
    std::string output;
    bool hasOutput = false;
    std::string outputDir;
    bool hasOutputDir = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> exports;
};

// Options may stand anywhere before "--"; an option's value is the next argument,
// whatever it holds, or the text after "=". The last of a repeated option wins.
Options parseArgs(std::span<const std::string_view> args)
{
    Options options;
    bool onlyExports = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (onlyExports || arg.size() < 2 || arg[0] != '-') {
            options.exports.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyExports = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--version") {
            options.version = true;
            return options;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        std::string* target = nullptr;
        if (name == "--ip") {
            target = &options.ip;
        } else if (name == "--name") {
            target = &options.name;
        } else if (name == "--output") {
            target = &options.output;
            options.hasOutput = true;
        } else if (name == "--output-dir") {
            target = &options.outputDir;
            options.hasOutputDir = true;
        } else {
            throw UsageError("Unknown option: " + std::string(arg));
        }
        if (!value) {
            if (i + 1 == args.size()) {
                throw UsageError("Missing value for option " + std::string(name));
            }
            value = args[++i];
        }
        target->assign(*value);
    }
    return options;
}

// The error's own message; for a reader error also where the reader stopped.
std::string describe(const std::exception& error)
{
    std::string text = MessageOf(error);
    if (const auto* parse = dynamic_cast<const JsonParseError*>(&error)) {
        text += " (line " + std::to_string(parse->Line()) + ", column " +
                std::to_string(parse->Column()) + ")";
    }
    return text;
}

// The run's view of one export, over the arguments and the standard streams.
class StreamView final : public ConversionView
{
public:
    StreamView(const Options& options, std::string exportPath, std::string outputPath,
               std::ostream& out, std::ostream& err)
        : m_options(options),
          m_exportPath(std::move(exportPath)),
          m_outputPath(std::move(outputPath)),
          m_out(out),
          m_err(err)
    {
    }

    // The path of a file that SaveOutput wrote, even when the run failed afterwards.
    const std::optional<std::string>& savedPath() const { return m_savedPath; }

    std::string ImportPath() override { return m_exportPath; }
    std::string IpAddress() override { return m_options.ip; }
    std::string DeviceName() override { return m_options.name; }
    std::string OutputPath() override { return m_outputPath; }
    void SetOutputPath(const std::string& text) override { m_outputPath = text; }
    // Nothing is shown: the text is not read again.
    void ShowLines(const OutputPieces&) override {}

    // The file is not read back. It is the command line's output, not something to show:
    // the writer has written it whole, flushed it and renamed it into place, so a reading
    // could only fail for reasons that come after the export produced its file (a mode
    // that lets the user write but not read, a folder that another process removes right
    // after the rename), and would turn a produced file into a failure against the exit
    // status's rule. A file that was there before a run that wrote nothing is not the
    // export's file either.
    void ShowFile(const std::string&) override {}

    void ShowMessage(const std::string& text) override { m_err << text << '\n'; }

    void TrappedError(const std::exception& error) override { m_err << describe(error) << '\n'; }

    void SaveOutput(const std::string& path, const OutputPieces& pieces) override
    {
        if (toStandardOutput()) {
            pieces.ForEach([this](std::string_view piece) {
                m_out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            });
            m_out.flush();
            if (!m_out) throw std::runtime_error(kStreamWriteErrorText);
            return;
        }
        try {
            ConversionView::SaveOutput(path, pieces);
        } catch (const FileWriteError& error) {
            // The file was replaced, though its folder may not have reached the disk.
            if (error.ContentInPlace()) m_savedPath = path;
            throw;
        }
        m_savedPath = path;
    }

private:
    bool toStandardOutput() const { return m_options.hasOutput && m_options.output == "-"; }

    const Options& m_options;
    std::string m_exportPath;
    std::string m_outputPath;
    std::ostream& m_out;
    std::ostream& m_err;
    std::optional<std::string> m_savedPath;
};

// True when the two paths name one file: the same text, or the same file on disk (through a
// link, a hard link or another spelling of its folder).
bool sameFile(const std::string& first, const std::string& second)
{
    if (first == second) return true;
    // A path that is not valid UTF-8 was compared by its text above.
    const std::optional<std::filesystem::path> a = json::Utf8Path(first);
    const std::optional<std::filesystem::path> b = json::Utf8Path(second);
    std::error_code ec;
    return a && b && std::filesystem::equivalent(*a, *b, ec);
}

// The path written earlier in this call that names the same file as `path`, if any.
const std::string* sameFileWritten(const std::vector<std::string>& written, const std::string& path)
{
    for (const std::string& earlier : written) {
        if (sameFile(earlier, path)) return &earlier;
    }
    return nullptr;
}

// The file name of `path` (what follows its last "/", "\" or ":") in `folder`; an empty
// folder is the current one.
std::string inFolder(const std::string& folder, const std::string& path)
{
    const std::size_t nameStart = path.find_last_of("/\\:");
    std::string joined = folder;
    if (!joined.empty() && joined.find_last_of("/\\:") != joined.size() - 1) joined += '/';
    return joined + path.substr(nameStart == std::string::npos ? 0 : nameStart + 1);
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

}  // namespace

int RunCli(std::span<const std::string_view> args, std::ostream& out, std::ostream& messages,
           const std::function<LocalDateTime()>& clock)
{
    Options options;
    try {
        options = parseArgs(args);
        if (options.help) {
            out << cli::kUsage;
            out.flush();
            return cli::kExitOk;
        }
        if (options.version) {
            out << cli::kVersionText;
            out.flush();
            return cli::kExitOk;
        }
        if (options.exports.empty()) throw UsageError("No EXPORT given");
        if (options.hasOutput && options.exports.size() > 1) {
            throw UsageError("--output takes a single EXPORT");
        }
        if (options.hasOutput && options.hasOutputDir) {
            throw UsageError("--output and --output-dir exclude each other");
        }
    } catch (const UsageError& error) {
        messages << error.what() << '\n' << cli::kTryHelp;
        return cli::kExitUsage;
    }

    int status = cli::kExitOk;
    std::vector<std::string> written;
    const bool batch = options.exports.size() > 1;
    for (const std::string& exportPath : options.exports) {
        // Every line about this export goes through `err`; in a batch it names the export,
        // and the messages of the checks below then do not name it again.
        PrefixedLines exportMessages(messages, batch ? exportPath + ": " : std::string());
        std::ostream& err = exportMessages;
        const std::string notExisting =
            batch ? "Not an existing file" : "Not an existing file: " + quoted(exportPath);
        if (!FileExists(exportPath)) {
            err << notExisting << '\n';
            status = cli::kExitFailed;
            continue;
        }
        // The output path is made here, as the run would make it, so that a second export
        // that would replace a file of this call is refused before it is converted.
        std::string outputPath = options.output;
        if (outputPath.empty()) {
            // Exports of one folder would share the rule's name in a batch.
            outputPath = batch ? cli::BatchOutputPath(exportPath, clock())
                               : OutputPathFor(exportPath, clock());
            if (options.hasOutputDir) outputPath = inFolder(options.outputDir, outputPath);
        }
        // The run would replace the export by the device file: the export would be lost.
        if (!(options.hasOutput && outputPath == "-") && sameFile(exportPath, outputPath)) {
            err << "Not converted: " << (batch ? std::string("it") : quoted(exportPath))
                << " would be replaced by its own output\n";
            status = cli::kExitFailed;
            continue;
        }
        if (const std::string* earlier = sameFileWritten(written, outputPath)) {
            // Only a batch writes more than one file.
            err << "Not converted: its output would replace " << quoted(*earlier)
                << ", written by this call\n";
            status = cli::kExitFailed;
            continue;
        }

        StreamView view(options, exportPath, outputPath, out, err);
        RunOutcome outcome;
        bool failed = false;
        try {
            outcome = Button4Run(view, clock);
        } catch (const std::exception& error) {
            // A file error names the file and the cause.
            err << FullMessageOf(error) << '\n';
            failed = true;
        } catch (...) {
            err << "Unknown error\n";
            failed = true;
        }
        // A file that was written is named even when the run failed after writing it.
        if (view.savedPath()) {
            out << *view.savedPath() << '\n';
            out.flush();
            written.push_back(*view.savedPath());
            if (!out) {
                // The file is there, but whoever reads our output was not told.
                err << kStreamWriteErrorText << '\n';
                failed = true;
            }
        }
        if (!failed && !outcome.started) {
            // The file went away between the test above and the run's own.
            err << notExisting << '\n';
        }
        if (failed || !outcome.written) status = cli::kExitFailed;
    }
    return status;
}
