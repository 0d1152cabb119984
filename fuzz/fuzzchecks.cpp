/*
 * Feeds arbitrary bytes to the JSON reader, the string coder and the whole conversion, and throws
 * FuzzCheckFailure when a property that must hold for them breaks. Most checks compare two routes:
 * the same input read in another way, or an output parsed again, must give the same outcome and
 * the same text. A refused input is a normal outcome, not a failure, and what a refused text
 * leaves behind is checked too. The conversion check drives Button4Run through a view that
 * captures the output in memory, then holds the result against a separate parse of the input.
 */
#include "fuzz/fuzzchecks.h"

#include "convert/run.h"
#include "json/detail.h"
#include "json/jsontree.h"
#include "json/structural.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <random>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

namespace fuzz {

namespace {

void check(bool holds, const std::string& what)
{
    if (!holds) throw FuzzCheckFailure(what);
}

// The text up to the first zero byte: all that the reader ever looks at.
std::string_view untilZero(std::string_view data)
{
    // Without a zero byte find gives npos, and substr then takes the whole text.
    return data.substr(0, data.find('\0'));
}

// Two readings agree when both accept, or when both refuse with the same message at the same line
// and column.
struct ParseOutcome
{
    bool accepted = false;
    std::string message;  // of a refused text, with where the reader stopped

    bool operator==(const ParseOutcome&) const = default;
};

// Runs `load` and turns the reader's two error types into a refused outcome. An exception of
// another type passes through to the caller, so it is never mistaken for a refusal.
template <typename Load>
ParseOutcome outcomeOf(Load load)
{
    ParseOutcome outcome;
    try {
        load();
        outcome.accepted = true;
    } catch (const JsonParseError& error) {
        outcome.message = std::string(error.what()) + " at " + std::to_string(error.Line()) + ":" +
                          std::to_string(error.Column());
    } catch (const EJsonException& error) {
        outcome.message = error.what();
    }
    return outcome;
}

ParseOutcome parseInto(TJsonNode& node, std::string_view text, JsonMemberFilter keep = nullptr)
{
    return outcomeOf([&] { node.Parse(text, keep); });
}

// A stream that hands out its bytes one to seven at a time, so that a reader working
// piece by piece meets the end of what it has read inside every kind of token.
class TrickleBuffer final : public std::streambuf
{
public:
    explicit TrickleBuffer(std::string_view data) : m_data(data) {}

protected:
    std::streamsize xsgetn(char* into, std::streamsize size) override
    {
        // The steps run 1, 2, ... 7 and start again at 1. A ten-byte text read with large requests
        // arrives as 1, 2, 3 and 4 bytes; after that the count is 0, the sign of the end.
        std::size_t step = 1 + m_step++ % 7;
        std::size_t n = std::min({static_cast<std::size_t>(size), step, m_data.size() - m_at});
        if (n > 0) std::memcpy(into, m_data.data() + m_at, n);
        m_at += n;
        return static_cast<std::streamsize>(n);
    }
    // Looks at the next byte without taking it. to_int_type keeps a byte 0xFF apart from eof.
    int_type underflow() override
    {
        return m_at < m_data.size() ? traits_type::to_int_type(m_data[m_at]) : traits_type::eof();
    }
    // Needed beside underflow: this buffer sets up no get area, and the base class's uflow
    // advances only through that area, so m_at would stand still.
    int_type uflow() override
    {
        return m_at < m_data.size() ? traits_type::to_int_type(m_data[m_at++]) : traits_type::eof();
    }

private:
    std::string_view m_data;
    std::size_t m_at = 0;
    std::size_t m_step = 0;
};

// A filter that depends on the name only: members whose name has an even length stay.
bool keepEvenNames(const TJsonNode&, std::string_view name)
{
    return name.size() % 2 == 0;
}

// Copies `from` into `into` without the members that keepEvenNames leaves out.
void copyKept(TJsonNode& from, TJsonNode& into)
{
    for (std::int32_t i = 0; i < from.GetCount(); ++i) {
        TJsonNode* child = from.Child(i);
        const std::string name = from.Kind() == nkObject ? child->GetName() : std::string();
        // Array elements have no name and so are never left out. A member left out takes its whole
        // subtree with it, as nothing below it is visited.
        if (from.Kind() == nkObject && !keepEvenNames(from, name)) continue;
        const bool container = child->Kind() == nkObject || child->Kind() == nkArray;
        // A container is added empty and filled by the recursion; any other value is carried over
        // by its text.
        TJsonNode* copy = into.Add(child->Kind(), name, container ? "" : child->GetValue());
        if (container) copyKept(*child, *copy);
    }
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A string literal as strict JSON writes it: quotes around, no raw control byte, and
// only the escapes \" \\ \/ \b \f \n \r \t and \uXXXX.
bool isStrictLiteral(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    // The bound stops short of the closing quote, so a quote met inside the loop is an unescaped
    // one.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"') return false;
        if (c != '\\') continue;
        // Steps onto the escaped character, which must not be the closing quote: in the three
        // bytes "\" the index becomes 2, and 2 + 1 reaches the size, so the text is refused.
        if (++i + 1 >= text.size()) return false;
        char e = text[i];
        if (e == 'u') {
            if (i + 5 >= text.size()) return false;
            for (std::size_t k = 1; k <= 4; ++k) {
                if (!isHex(text[i + k])) return false;
            }
            i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Parses the bytes as a document and takes the first outcome and text as the reference for the
// other readings: again from its own output, from a stream, with a filter, on other scan paths and
// cut at the first zero byte.
void ParseRoot(std::string_view data)
{
    TJsonNode root;
    const ParseOutcome outcome = parseInto(root, data);
    // Has to hold after a refusal as well, where the reader stops with containers still open.
    check(json::detail::NestingCount(root) == 0, "nesting count not 0 after Parse");
    const std::string text = root.GetValue();
    if (!outcome.accepted) {
        check(root.GetCount() == 0, "a refused text left children: " + outcome.message);
        check(text == "{ }" || text == "[ ]", "a refused text left " + text);
    } else {
        TJsonNode again;
        const ParseOutcome second = parseInto(again, text);
        check(second.accepted, "the text of an accepted document was refused: " + second.message);
        check(json::detail::NestingCount(again) == 0, "nesting count not 0 after the second Parse");
        // Compared with the first output and not with the input, whose layout may differ: writing
        // and reading again must change nothing more.
        check(again.GetValue() == text, "the text changed when parsed again");
    }

    // Read from a stream piece by piece: the same outcome, the same place of an error.
    TrickleBuffer trickle(data);
    std::istream stream(&trickle);
    TJsonNode streamed;
    const ParseOutcome fromStream = outcomeOf([&] { streamed.LoadFromStream(stream); });
    check(fromStream == outcome,
          "read from a stream: " + fromStream.message + " for " + outcome.message);
    check(json::detail::NestingCount(streamed) == 0, "nesting count not 0 after LoadFromStream");
    check(streamed.GetValue() == text, "read from a stream, the tree differs");

    // With a member filter: the same outcome, and the tree without the members left out.
    TJsonNode filtered;
    const ParseOutcome withFilter = parseInto(filtered, data, keepEvenNames);
    // Members left out are still read, so an error inside one must be reported with the same
    // message and place.
    check(withFilter == outcome,
          "with a filter: " + withFilter.message + " for " + outcome.message);
    check(json::detail::NestingCount(filtered) == 0, "nesting count not 0 after a filtered Parse");
    if (outcome.accepted) {
        TJsonNode pruned;
        // The copy must start with the kind of the original root, or its text would have the wrong
        // brackets.
        if (root.Kind() == nkArray) pruned.GetAsArray();
        copyKept(root, pruned);
        check(filtered.GetValue() == pruned.GetValue(), "the filter kept the wrong members");
    }

    // Every way of finding the tokens that this processor has: the same outcome, the same
    // tree.
    const json::detail::ScanPath usual = json::detail::CurrentScanPath();
    for (json::detail::ScanPath path :
         {json::detail::ScanPath::Scalar, json::detail::ScanPath::Sse2,
          json::detail::ScanPath::Avx2}) {
        // The usual path has already been used by the readings above, and a path that the
        // processor lacks cannot be run.
        if (path == usual || !json::detail::ScanPathAvailable(path)) continue;
        json::detail::UseScanPath(path);
        TJsonNode other;
        const ParseOutcome byPath = parseInto(other, data);
        // Put back before the checks, since a failed check throws and would leave the other path
        // in use.
        json::detail::UseScanPath(usual);
        check(byPath == outcome,
              "another scan path: " + byPath.message + " for " + outcome.message);
        check(other.GetValue() == text, "another scan path gave another tree");
    }

    // The reader stops at the first zero byte.
    const std::string_view prefix = untilZero(data);
    // Equal sizes mean that there is no zero byte, and the parse would only repeat the first one.
    if (prefix.size() != data.size()) {
        TJsonNode shorter;
        const ParseOutcome cut = parseInto(shorter, prefix);
        check(cut.accepted == outcome.accepted && cut.message == outcome.message,
              "bytes after a zero byte changed the outcome");
        check(shorter.GetValue() == text, "bytes after a zero byte changed the tree");
    }
}

// Parses the bytes into a node that has a parent, once as an array element and once as an object
// member. The element's text is the reference, because it carries no name.
void ParseMember(std::string_view data)
{
    // As an array element, whose text has no name before it.
    TJsonNode list;
    list.GetAsArray();
    TJsonNode* element = list.Add(std::string_view{});
    const ParseOutcome outcome = parseInto(*element, data);
    check(json::detail::NestingCount(*element) == 0 && json::detail::NestingCount(list) == 0,
          "nesting count not 0 after Parse");
    const std::string text = element->GetValue();
    check(list.GetValue().size() > text.size(), "the parent's text does not hold the element");

    // As an object member: the same outcome, and a container's text gains the name.
    TJsonNode object;
    TJsonNode* member = object.Add("m");
    const ParseOutcome asMember = parseInto(*member, data);
    check(json::detail::NestingCount(*member) == 0, "nesting count not 0 after Parse of a member");
    check(asMember.accepted == outcome.accepted, "element and member disagree");
    check(member->Kind() == element->Kind(), "element and member got different kinds");
    const bool container = element->Kind() == nkObject || element->Kind() == nkArray;
    // A container's text includes its name, so an element text of { } becomes "m": { } for the
    // member; other kinds give the bare value.
    check(member->GetValue() == (container ? "\"m\": " + text : text),
          "element and member got different texts");
    // The result is not compared: the call checks that the parent's text can still be built after
    // the member's parse, accepted or refused.
    object.GetValue();

    if (outcome.accepted) {
        TJsonNode again;
        again.GetAsArray();
        // Goes into an array element again, so that the second text is without a name like the
        // first and can be compared directly.
        TJsonNode* second = again.Add(std::string_view{});
        const ParseOutcome reparsed = parseInto(*second, text);
        check(reparsed.accepted, "the text of an accepted value was refused: " + reparsed.message);
        check(second->Kind() == element->Kind(), "the kind changed when parsed again");
        check(second->GetValue() == text, "the text changed when parsed again");
    }
}

// Checks the round trip of any bytes through the encoder, the decoder and the reader. Zero bytes
// count too: the strict form allows no raw control byte, so they must be escaped, or the reader
// would stop at them.
void StringLiteral(std::string_view data)
{
    const std::string encoded = JsonStringEncode(data);
    check(isStrictLiteral(encoded), "the encoding is not a JSON string literal: " + encoded);
    check(JsonStringDecode(encoded) == data, "decoding the encoding lost bytes");

    // The reader takes the literal as it is and reads it back to the same bytes.
    TJsonNode root;
    const ParseOutcome outcome = parseInto(root, "[" + encoded + "]");
    check(outcome.accepted, "the reader refused the encoding: " + outcome.message);
    check(root.GetCount() == 1, "the reader did not find one element");
    TJsonNode* element = root.Child(0);
    // GetValue gives the literal as written, with quotes and escapes, while GetAsString gives the
    // decoded bytes; both are checked.
    check(element->Kind() == nkString && element->GetValue() == encoded,
          "the reader changed the literal");
    check(element->GetAsString() == data, "the element's text differs from the bytes");

    // Any bytes as a literal: decoding never fails.
    JsonStringDecode(data);
}

namespace {

// The run's view over fixed texts; the output file is kept in memory.
class CaptureView final : public ConversionView
{
public:
    explicit CaptureView(std::string exportPath) : m_exportPath(std::move(exportPath)) {}

    std::string ImportPath() override { return m_exportPath; }
    std::string IpAddress() override { return "10.0.0.9"; }
    std::string DeviceName() override { return "Fuzz"; }
    // Never empty, so the run has no path to make. No file appears under this name, because
    // SaveOutput keeps the pieces in memory.
    std::string OutputPath() override { return m_exportPath + ".out"; }
    void SetOutputPath(const std::string&) override {}
    void ShowLines(const OutputPieces& text) override
    {
        // ShowLines replaces what was shown. The text is copied at once, since the pieces stay
        // valid only until the run ends.
        memo.clear();
        text.ForEach([this](std::string_view piece) { memo += piece; });
    }
    void ShowFile(const std::string&) override {}
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    void TrappedError(const std::exception& error) override
    {
        trapped = true;
        // The walk raises only these; the reader its own.
        expectedError = dynamic_cast<const EJsonException*>(&error) != nullptr ||
                        dynamic_cast<const ConvertError*>(&error) != nullptr ||
                        dynamic_cast<const std::invalid_argument*>(&error) != nullptr;
        errorText = MessageOf(error);
    }
    void SaveOutput(const std::string&, const OutputPieces& pieces) override
    {
        saved = true;
        pieces.ForEach([this](std::string_view piece) { file += piece; });
    }

    std::string memo;
    std::vector<std::string> shown;
    bool trapped = false;
    bool expectedError = false;
    std::string errorText;
    bool saved = false;
    std::string file;

private:
    std::string m_exportPath;
};

// One export file per process, removed at exit.
class ExportFile
{
public:
    ExportFile()
    {
        std::random_device entropy;
        // The random number keeps fuzzing processes that run side by side from overwriting each
        // other's export.
        m_path = (std::filesystem::temp_directory_path() /
                  ("tervox-fuzz-" + std::to_string(entropy()) + ".json"))
                     .string();
    }
    ~ExportFile()
    {
        // The overload with an error code reports a failed removal there, so that the destructor
        // does not throw.
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    const std::string& write(std::string_view data)
    {
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        check(file != nullptr, "cannot write " + m_path);
        // An empty view may hold a null pointer, which must not reach fwrite.
        std::size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), file);
        // Closed before the check, which may throw and would leave the file open. Buffered bytes
        // can also fail to be written only now, so the result counts.
        bool closed = std::fclose(file) == 0;
        check(written == data.size() && closed, "cannot write " + m_path);
        return m_path;
    }

private:
    std::string m_path;
};

// Spelled out here instead of calling IsKnownField, so that a mistake in that lookup shows up as a
// wrong number of tags.
bool isKnownField(std::string_view name)
{
    return name == "variable" || name == "dataType" || name == "modbusAddress" ||
           name == "modbusRegType" || name == "valueConverters";
}

// The number of variable objects with at least one known field: the tags a complete walk
// makes. Counted on a tree of its own, since the walk changes the tree it reads.
std::int32_t expectedTags(TJsonNode& exportRoot)
{
    TJsonNode* variables = exportRoot.Kind() == nkObject ? exportRoot.Child("variables") : nullptr;
    if (variables == nullptr || variables->Kind() != nkArray) return 0;
    std::int32_t tags = 0;
    for (std::int32_t i = 0; i < variables->GetCount(); ++i) {
        TJsonNode* variable = variables->Child(i);
        if (variable->Kind() != nkObject) continue;
        for (std::int32_t k = 0; k < variable->GetCount(); ++k) {
            if (isKnownField(variable->Child(k)->GetName())) {
                ++tags;
                // An object gets one tag however many known fields it has.
                break;
            }
        }
    }
    return tags;
}

}  // namespace

// Runs a whole conversion on the bytes and checks that the reported outcome, the saved file and
// the tags fit the export. Calls must not overlap, as they share one export file.
void Conversion(std::string_view data)
{
    static ExportFile exportFile;
    CaptureView view(exportFile.write(data));
    const RunOutcome outcome = Button4Run(view, [] { return LocalDateTime{2024, 5, 17, 9, 30}; });
    check(outcome.started, "the run did not start on an existing file");
    check(!view.trapped || view.expectedError, "unexpected error: " + view.errorText);

    TJsonNode exportRoot;
    // Parsed from the bytes themselves and without the walk's filter, so the expected count does
    // not depend on the run.
    const bool loaded = parseInto(exportRoot, data).accepted;
    const std::int32_t tags = loaded ? expectedTags(exportRoot) : 0;
    check(view.trapped || loaded, "a refused export was not reported");

    if (!outcome.written) {
        check(!view.saved, "a file was saved but the run says none was written");
        // A run without output needs a reason: either an error was trapped or there was nothing to
        // convert.
        check(view.trapped || tags == 0, "no file written, no error, yet variables to convert");
        return;
    }
    check(view.saved && !view.trapped, "a file written after an error");
    check(tags > 0, "a file written without a variable to convert");
    check(view.memo == view.file, "the memo does not show the file's text");
    const std::string_view head = "[\r\n";
    const std::string_view tail = "\r\n]\r\n";
    // Longer than both frame parts together, 3 + 5 bytes, so that they cannot overlap and at least
    // one byte of record lies between them.
    check(view.file.size() > head.size() + tail.size() && view.file.starts_with(head) &&
              view.file.ends_with(tail),
          "the file is not a framed record");
    // Cuts off the frame: a file of 100 bytes gives the 92 bytes from offset 3.
    const std::string record =
        view.file.substr(head.size(), view.file.size() - head.size() - tail.size());

    TJsonNode device;
    const ParseOutcome reread = parseInto(device, view.file);
    check(reread.accepted, "the device file does not parse: " + reread.message);
    check(device.Kind() == nkArray && device.GetCount() == 1, "the device file holds no record");
    TJsonNode* recordNode = device.Child(0);
    // The record is an array element, so its text has no name before it and must equal the cut-out
    // bytes.
    check(recordNode->GetValue() == record, "the record's text changed when parsed again");
    TJsonNode* tagList = recordNode->Child("tags");
    check(tagList != nullptr && tagList->Kind() == nkObject, "the record has no tags object");
    // Equal counts also show that no two variables shared a key, since a repeated key would find
    // the earlier tag and leave one fewer.
    check(tagList->GetCount() == tags, "the record holds " + std::to_string(tagList->GetCount()) +
                                           " tags for " + std::to_string(tags) + " variables");
    for (std::int32_t i = 0; i < tagList->GetCount(); ++i) {
        TJsonNode* tag = tagList->Child(i);
        TJsonNode* id = tag->Child("id");
        check(id != nullptr && id->Kind() == nkString && id->GetAsString() == tag->GetName(),
              "a tag's id is not its key");
    }
}

}  // namespace fuzz
