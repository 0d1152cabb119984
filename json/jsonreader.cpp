#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <share.h>
#else
#include <sys/stat.h>
#endif

#include "json/arena.h"
#include "json/jsontree.h"

namespace json::detail {

enum TJsonTokenKind : std::uint8_t {
    tkEnd,
    tkError,
    tkObjectOpen,
    tkObjectClose,
    tkArrayOpen,
    tkArrayClose,
    tkColon,
    tkComma,
    tkNull,
    tkFalse,
    tkTrue,
    tkString,
    tkNumber
};

struct TJsonToken
{
    const char* Head = nullptr;
    const char* Tail = nullptr;
    TJsonTokenKind Kind = tkEnd;
    // A string literal without any backslash: its name is the bytes between the quotes.
    bool Plain = false;

    std::string_view Value() const { return {Head, static_cast<std::size_t>(Tail - Head)}; }
};

// One Parse: a single pass over the text with tokens as views into it. Children of an
// object or array are gathered on a shared stack and stored once, at their exact count,
// when the container closes (or fails).
class Reader
{
public:
    Reader(TJsonNode& parsed, std::string_view text)
        : m_parsed(parsed),
          m_arena(parsed.arena()),
          m_end(text.data() + text.size()),
          m_begin(text.data()),
          m_p(text.data())
    {
    }

    // Reads the next token into `token`; false for the end and for an error.
    bool NextToken(TJsonToken& token)
    {
        while (m_p != m_end && static_cast<unsigned char>(*m_p) - 1u < 0x20u) ++m_p;
        m_head = m_p;
        token.Head = m_p;
        token.Tail = m_p;
        token.Kind = tkEnd;
        if (m_p == m_end || *m_p == '\0') return false;
        const char* p = m_p;
        switch (*p) {
            case '{':
                return single(token, tkObjectOpen);
            case '}':
                return single(token, tkObjectClose);
            case '[':
                return single(token, tkArrayOpen);
            case ']':
                return single(token, tkArrayClose);
            case ':':
                return single(token, tkColon);
            case ',':
                return single(token, tkComma);
            case 'n':
                return literal(token, "null", tkNull);
            case 'f':
                return literal(token, "false", tkFalse);
            case 't':
                return literal(token, "true", tkTrue);
            case '"':
                return string(token);
            default:
                break;
        }
        if (*p == '-' || (*p >= '0' && *p <= '9')) return number(token);
        return error(token);
    }

    void parseRoot()
    {
        TJsonToken token;
        NextToken(token);
        if (token.Kind != tkObjectOpen && token.Kind != tkArrayOpen) fail(SRootNodeKind);
        try {
            m_parsed.FKind = token.Kind == tkObjectOpen ? nkObject : nkArray;
            m_parsed.FValue = nullptr;
            parseContainer(m_parsed);
            if (NextToken(token) || token.Kind != tkEnd) fail();
        } catch (...) {
            m_parsed.FStack = 0;
            m_parsed.Clear();
            throw;
        }
    }

    void parseMember()
    {
        TJsonToken token;
        NextToken(token);
        switch (token.Kind) {
            case tkObjectOpen:
            case tkArrayOpen:
                m_parsed.FKind = token.Kind == tkObjectOpen ? nkObject : nkArray;
                m_parsed.FValue = nullptr;
                parseContainer(m_parsed);
                break;
            case tkNull:
            case tkFalse:
            case tkTrue:
            case tkString:
            case tkNumber:
                setScalar(m_parsed, token);
                break;
            default:
                fail();
        }
        if (NextToken(token) || token.Kind != tkEnd) {
            m_parsed.Clear();
            fail();
        }
    }

private:
    bool single(TJsonToken& token, TJsonTokenKind kind)
    {
        ++m_p;
        token.Tail = m_p;
        token.Kind = kind;
        return true;
    }

    bool literal(TJsonToken& token, std::string_view word, TJsonTokenKind kind)
    {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
            std::string_view(m_p, word.size()) != word) {
            return error(token);
        }
        m_p += word.size();
        token.Tail = m_p;
        token.Kind = kind;
        return true;
    }

    bool error(TJsonToken& token)
    {
        token.Kind = tkError;
        return false;
    }

    bool string(TJsonToken& token)
    {
        const char* p = m_p + 1;
        bool plain = true;
        for (;;) {
            // The common bytes first: whole words of plain content, then byte by byte
            // through the word that holds something else.
            while (m_end - p >= 8 && plainWord(p)) p += 8;
            const char* limit = m_end - p >= 8 ? p + 8 : m_end;
            while (p != limit && !endsPlainRun(*p)) ++p;
            if (p == limit) {
                if (p == m_end) return error(token);
                continue;
            }
            if (*p == '"') break;
            if (*p != '\\') return error(token);  // zero byte, LF or CR: a string ends on its line
            plain = false;
            ++p;  // the backslash
            if (p == m_end || static_cast<unsigned char>(*p) < 0x20) return error(token);
            if (*p == 'u') {
                for (int i = 1; i <= 4; ++i) {
                    if (m_end - p <= i || !isHex(p[i])) return error(token);
                }
                p += 5;
            } else {
                ++p;
            }
        }
        m_p = p + 1;
        token.Tail = m_p;
        token.Kind = tkString;
        token.Plain = plain;
        return true;
    }

    // Names of one object mostly differ in length or at an end; look there before
    // comparing the whole.
    static bool sameName(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size()) return false;
        if (a.empty()) return true;
        return a.front() == b.front() && a.back() == b.back() &&
               std::memcmp(a.data(), b.data(), a.size()) == 0;
    }

    static bool endsPlainRun(char c)
    {
        return c == '"' || c == '\\' || c == '\0' || c == '\n' || c == '\r';
    }

    // True when none of the eight bytes at p is a quote, a backslash or below 20.
    static bool plainWord(const char* p)
    {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        std::uint64_t quote = word ^ (ones * '"');
        std::uint64_t backslash = word ^ (ones * '\\');
        std::uint64_t found = ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
                              ((backslash - ones) & ~backslash);
        return (found & highs) == 0;
    }

    static bool isHex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }

    bool digits(const char*& p) const
    {
        const char* start = p;
        while (p != m_end && *p >= '0' && *p <= '9') ++p;
        return p != start;
    }

    bool number(TJsonToken& token)
    {
        const char* p = m_p;
        if (*p == '-') ++p;
        if (!digits(p)) return error(token);
        if (p != m_end && *p == '.') {
            ++p;
            if (!digits(p)) return error(token);
        }
        if (p != m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != m_end && (*p == '+' || *p == '-')) ++p;
            if (!digits(p)) return error(token);
        }
        m_p = p;
        token.Tail = p;
        token.Kind = tkNumber;
        return true;
    }

    // Raises a reader message with the line and column of the last token read. The
    // position is worked out here only, so the reading itself counts no lines.
    [[noreturn]] void fail(const char* message = SParsingError)
    {
        m_parsed.FStack = 0;
        std::int64_t line = 1;
        const char* lineStart = m_begin;
        for (const char* p = m_begin; p < m_head;) {
            const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(m_head - p));
            if (lf == nullptr) break;
            ++line;
            lineStart = static_cast<const char*>(lf) + 1;
            p = lineStart;
        }
        throw EJsonParseError(message, line, m_head - lineStart + 1);
    }

    static bool isValue(TJsonTokenKind kind)
    {
        return kind >= tkNull || kind == tkObjectOpen || kind == tkArrayOpen;
    }

    void setScalar(TJsonNode& node, const TJsonToken& token)
    {
        switch (token.Kind) {
            case tkNull:
                node.FKind = nkNull;
                break;
            case tkFalse:
            case tkTrue:
                node.FKind = nkBool;
                break;
            case tkString:
                node.FKind = nkString;
                break;
            default:
                node.FKind = nkNumber;
                break;
        }
        node.FValue = m_arena.newText(token.Value());
    }

    // Member names repeat from object to object; short ones are stored once per tree.
    const char* storeName(std::string_view name)
    {
        if (name.size() > 64) return m_arena.newText(name);
        auto found = m_names.find(name);
        if (found != m_names.end()) return found->second;
        const char* stored = m_arena.newText(name);
        if (m_names.size() < 65536) m_names.emplace(Arena::textOf(stored), stored);
        return stored;
    }

    // The name of a child gathered at a position counted from `base`.
    struct GatheredName
    {
        const std::vector<TJsonNode*>& stack;
        std::size_t base;
        std::string_view operator()(std::uint32_t position) const
        {
            return stack[base + position]->nameView();
        }
    };

    // The member of that name among the children gathered since `base`, or nullptr.
    TJsonNode* gatheredMember(std::size_t base, std::string_view name,
                              std::unique_ptr<NameIndex>& index)
    {
        std::size_t count = m_stack.size() - base;
        if (count <= kIndexThreshold) {
            for (std::size_t i = base; i < m_stack.size(); ++i) {
                if (sameName(m_stack[i]->nameView(), name)) return m_stack[i];
            }
            return nullptr;
        }
        GatheredName nameAt{m_stack, base};
        if (!index) {
            index = std::make_unique<NameIndex>(count * 2);
            for (std::uint32_t i = 0; i < count; ++i) {
                index->insert(m_stack[base + i]->nameView(), i, nameAt);
            }
        }
        std::uint32_t position = index->find(name, nameAt);
        return position == NameIndex::kNone ? nullptr : m_stack[base + position];
    }

    void store(TJsonNode& node, std::size_t base)
    {
        std::size_t count = m_stack.size() - base;
        if (count > 0) {
            TJsonNode** list = m_arena.newList(count);
            std::copy(m_stack.begin() + static_cast<std::ptrdiff_t>(base), m_stack.end(), list);
            node.FList = list;
            node.FCount = static_cast<std::uint32_t>(count);
            node.FExactList = true;
        }
        m_stack.resize(base);
    }

    // Reads the body of `node`, whose opening bracket has just been read.
    void parseContainer(TJsonNode& node)
    {
        if (++m_parsed.FStack > MaxStack) fail();
        std::size_t base = m_stack.size();
        std::unique_ptr<NameIndex> index;
        bool object = node.FKind == nkObject;
        TJsonTokenKind close = object ? tkObjectClose : tkArrayClose;
        try {
            TJsonToken token;
            for (;;) {
                NextToken(token);
                if (token.Kind == close) break;
                TJsonNode* child = nullptr;
                if (object) {
                    if (token.Kind != tkString) fail();
                    std::string decoded;
                    std::string_view name;
                    if (token.Plain) {
                        name = std::string_view(token.Head + 1, token.Value().size() - 2);
                    } else {
                        decoded = JsonStringDecode(token.Value());
                        name = decoded;
                    }
                    NextToken(token);
                    if (token.Kind != tkColon) fail();
                    NextToken(token);
                    // Checked before the member is touched: a bad value keeps an earlier
                    // member of that name as it was.
                    if (!isValue(token.Kind)) fail();
                    child = gatheredMember(base, name, index);
                    if (child != nullptr) {
                        // A repeated name: the later value replaces the earlier one in place.
                        child->Clear();
                    } else {
                        child = m_arena.newNode(&node, nkObject);
                        child->FName = storeName(name);
                        m_stack.push_back(child);
                        if (index) {
                            index->insert(child->nameView(),
                                          static_cast<std::uint32_t>(m_stack.size() - 1 - base),
                                          GatheredName{m_stack, base});
                        }
                    }
                } else {
                    if (!isValue(token.Kind)) fail();
                    child = m_arena.newNode(&node, nkObject);
                    child->FName = reinterpret_cast<const char*>(
                        static_cast<std::uintptr_t>(m_stack.size() - base));
                    m_stack.push_back(child);
                }
                switch (token.Kind) {
                    case tkObjectOpen:
                    case tkArrayOpen:
                        child->FKind = token.Kind == tkObjectOpen ? nkObject : nkArray;
                        child->FValue = nullptr;
                        parseContainer(*child);
                        break;
                    case tkNull:
                    case tkFalse:
                    case tkTrue:
                    case tkString:
                    case tkNumber:
                        setScalar(*child, token);
                        break;
                    default:
                        fail();
                }
                NextToken(token);
                if (token.Kind == close) break;
                if (token.Kind != tkComma) fail();
            }
        } catch (...) {
            store(node, base);
            throw;
        }
        store(node, base);
        // The index of the gathered children serves the node's own lookups later:
        // positions in the list are positions counted from `base`.
        if (index) m_arena.addIndex(&node, std::move(index));
        --m_parsed.FStack;
    }

    TJsonNode& m_parsed;
    Arena& m_arena;
    // m_end and m_p are not neighbours: a compiler that loads neighbours as one wide
    // word would then wait on the store of m_p made by the token before.
    const char* m_end;
    const char* m_begin;
    const char* m_p;
    // First byte of the last token read, for the position of an error.
    const char* m_head = m_begin;
    std::vector<TJsonNode*> m_stack;
    std::unordered_map<std::string_view, const char*> m_names;
};

namespace {

constexpr const char* kOpenFailed = "Unable to open file";
constexpr const char* kReadFailed = "Unable to read file";

// The platform's file error: `what`, the path in double quotes, ": " and the reason.
[[noreturn]] void throwFileError(const char* what, int error, const std::string& path)
{
    throw std::system_error(error, std::generic_category(),
                            std::string(what) + " \"" + path + "\"");
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// Reads a whole file into memory. Paths are UTF-8 on every platform.
std::string ReadWholeFile(const std::string& path)
{
    std::filesystem::path fsPath;
    try {
        fsPath = std::filesystem::path(std::u8string(path.begin(), path.end()));
    } catch (const std::exception&) {
        throwFileError(kOpenFailed, EILSEQ, path);
    }
#ifdef _WIN32
    // No sharing: nobody may write the export while it is read.
    std::unique_ptr<std::FILE, FileCloser> file(_wfsopen(fsPath.c_str(), L"rb", _SH_DENYRW));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fsPath.c_str(), "rb"));
#endif
    if (!file) throwFileError(kOpenFailed, errno, path);
    // Some systems open a folder for reading; it is refused like any file that cannot
    // be opened.
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath, ec)) throwFileError(kOpenFailed, EISDIR, path);

    std::string bytes;
    try {
        std::uintmax_t size = std::filesystem::is_regular_file(fsPath, ec)
                                  ? std::filesystem::file_size(fsPath, ec)
                                  : 0;
        if (!ec && size > 0) {
            if (size > bytes.max_size()) throwFileError(kReadFailed, EFBIG, path);
            bytes.resize(static_cast<std::size_t>(size));
            std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
            bytes.resize(got);
        }
        // A file that grew, or one whose size is unknown (a pipe), is read to its end.
        char chunk[65536];
        for (;;) {
            std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
            if (got == 0) break;
            bytes.append(chunk, got);
        }
        if (std::ferror(file.get())) throwFileError(kReadFailed, errno != 0 ? errno : EIO, path);
    } catch (const std::bad_alloc&) {
        throwFileError(kReadFailed, ENOMEM, path);
    } catch (const std::length_error&) {
        throwFileError(kReadFailed, ENOMEM, path);
    }
    return bytes;
}

}  // namespace json::detail

void TJsonNode::Parse(std::string_view text)
{
    Clear();
    // The tokenizer treats a zero byte as the end of the text, so nothing after the first
    // one is looked at.
    json::detail::Reader reader(*this, text);
    try {
        if (isRoot()) {
            reader.parseRoot();
        } else {
            reader.parseMember();
        }
    } catch (...) {
        // Whatever failed, running out of memory included, the count is back at 0.
        FStack = 0;
        throw;
    }
}

void TJsonNode::LoadFromStream(std::istream& stream)
{
    std::string bytes;
    if (std::streambuf* buffer = stream.rdbuf()) {
        // Room for the rest of a stream that can tell its size; any stream is read to its end.
        std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
        if (here != std::streampos(-1)) {
            std::streampos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
            buffer->pubseekpos(here, std::ios::in);
            if (end != std::streampos(-1) && end > here) {
                bytes.reserve(static_cast<std::size_t>(end - here));
            }
        }
        char chunk[65536];
        for (;;) {
            std::streamsize got = buffer->sgetn(chunk, sizeof chunk);
            if (got <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
    }
    Parse(bytes);
}

void TJsonNode::LoadFromFile(const std::string& path)
{
    std::string bytes = json::detail::ReadWholeFile(path);
    try {
        Parse(bytes);
    } catch (const std::bad_alloc&) {
        // A text too large for the memory left: a plain message rather than bad_alloc.
        std::string().swap(bytes);  // room for the message
        json::detail::throwFileError(json::detail::kReadFailed, ENOMEM, path);
    }
}
