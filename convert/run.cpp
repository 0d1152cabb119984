#include "convert/run.h"

#include "convert/outputfile.h"
#include "convert/walk.h"
#include "json/filepath.h"
#include "json/jsontree.h"
#include "json/separators.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

void putDigits(std::string& out, int value, int digits)
{
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < digits) {
        out.append(static_cast<std::size_t>(digits) - text.size(), '0');
    }
    out += text;
}

// Hands a node's text on to a writer of the output file.
class TextSink final : public JsonTextSink
{
public:
    explicit TextSink(const std::function<void(std::string_view)>& write) : m_write(write) {}
    void Write(std::string_view piece) override { m_write(piece); }

private:
    const std::function<void(std::string_view)>& m_write;
};

}  // namespace

LocalDateTime CurrentLocalDateTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string OutputPathFor(std::string_view importPath, const LocalDateTime& now)
{
    // The folder part is copied as it stands, drive colon and trailing separator included.
    const std::size_t last = importPath.find_last_of("/\\:");
    std::string path(last == std::string_view::npos ? std::string_view()
                                                    : importPath.substr(0, last + 1));
    path += "devicescada";
    putDigits(path, now.year, 4);
    putDigits(path, now.month, 2);
    putDigits(path, now.day, 2);
    putDigits(path, now.hour, 2);
    putDigits(path, now.minute, 2);
    path += ".JSON";
    return path;
}

bool FileExists(const std::string& path)
{
    if (path.empty()) return false;
    // A path that is not valid UTF-8 names no file we could open.
    const std::optional<std::filesystem::path> target = json::Utf8Path(path);
    if (!target) return false;
    std::error_code ec;
    const auto status = std::filesystem::status(*target, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

void ConversionView::TrappedError(const std::exception&)
{
}

void ConversionView::SaveOutput(const std::string& path, const OutputPieces& pieces)
{
    SaveOutputFile(path, pieces);
}

RunOutcome Button4Run(ConversionView& view, const std::function<LocalDateTime()>& clock)
{
    RunOutcome outcome;
    // Gate: only an existing regular file starts a run; nothing else happens otherwise.
    if (!FileExists(view.ImportPath())) return outcome;
    outcome.started = true;
    if (view.OutputPath().empty()) view.SetOutputPath(OutputPathFor(view.ImportPath(), clock()));

    // The regional separators as they stand when the run starts.
    const NumberSeparators separators = GetNumberSeparators();
    bool haydatos1 = false;
    bool haydatos2 = false;
    bool trapped = false;
    auto segundonodo = std::make_unique<TJsonNode>();
    {
        // The export tree is needed only by the walk; it goes as soon as the walk ends so
        // that a large export and its device text are never in memory together.
        TJsonNode exportTree;
        try {
            // Only what the walk reads is kept: a large export's tree is then a fraction
            // of its full size.
            exportTree.LoadFromFile(view.ImportPath(), KeepForWalk);
            if (exportTree.GetCount() < 1) {
                view.ShowMessage(kNoSuitableDataText);
            } else {
                WalkExport(std::move(exportTree), *segundonodo,
                           {view.IpAddress(), view.DeviceName(), separators}, haydatos1, haydatos2);
            }
        } catch (const std::exception& error) {
            trapped = true;
            view.ShowMessage(kRunErrorText);
            view.TrappedError(error);
        } catch (...) {
            trapped = true;
            view.ShowMessage(kRunErrorText);
            view.TrappedError(std::runtime_error("Unknown error"));
        }
    }

    // A walk that stopped on an error leaves a half-built record: writing it would make
    // a corrupt device file, so nothing is written then. The text lives until the run
    // ends: ShowLines may read it then.
    OutputPieces composicion;
    if (haydatos1 && !trapped) {
        // The file holds the lines "[", the device text (none when the walk found no
        // variable to write) and "]". The device text is written as it is formatted, piece
        // by piece, so that a large record's text is never in memory at once; the record
        // stays until the run ends, for ShowLines to read it again.
        composicion.Add("[\r\n");
        if (haydatos2) {
            composicion.Add(
                [device = segundonodo.get()](const std::function<void(std::string_view)>& write) {
                    TextSink sink(write);
                    device->WriteFormat(sink);
                });
            composicion.Add("\r\n");
        }
        composicion.Add("]\r\n");
        const std::string outputPath = view.OutputPath();
        view.SaveOutput(outputPath, composicion);
        outcome.written = true;
        outcome.outputPath = outputPath;
        view.ShowLines(composicion);
    } else {
        view.ShowMessage(kNoFileWrittenText);
    }

    // Show what lies at the output path. When nothing was written and nothing is there,
    // there is nothing to show and no error to report.
    const std::string shownPath = view.OutputPath();
    if (outcome.written || FileExists(shownPath)) view.ShowFile(shownPath);
    return outcome;
}
