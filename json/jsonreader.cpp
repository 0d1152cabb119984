#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <share.h>
#endif

#include "json/arena.h"
#include "json/detail.h"
#include "json/filepath.h"
#include "json/jsontree.h"
#include "json/nodebuilder.h"
#include "json/parsestate.h"
#include "json/structural.h"
#include "json/words.h"

// The few calls made for every token are kept inline where the compiler allows it.
#if defined(__GNUC__)
#define JSON_READER_INLINE [[gnu::always_inline]] inline
#define JSON_READER_OUTLINE [[gnu::noinline]]
#else
#define JSON_READER_INLINE inline
#define JSON_READER_OUTLINE
#endif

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

// Where a reader gets its text piece by piece: `read` fills up to `size` bytes at `into`
// and returns how many it gave, 0 only at the end. Failures are exceptions.
class TextSource
{
public:
    virtual ~TextSource() = default;
    virtual std::size_t read(char* into, std::size_t size) = 0;
};

// One Parse: a single pass over the text with tokens as views into it. Children of an
// object or array are gathered on a shared stack and stored once, at their exact count,
// when the container closes (or fails).
//
// Tokens are found through an index of where they start, made a stretch of text ahead of
// them (IndexBlocks): the reader goes from one token to the next without looking at the
// blanks between them or at the bytes of a plain string. The index also holds every
// backslash, LF, CR and zero byte inside a string; a string with one of those is read
// byte by byte, as its escapes must be checked. A word or number is read from its first
// byte; the rest of its run of bytes, if any, is the next token, which is then an error.
//
// A text held in memory is read where it lies. A text from a source is read through a
// window of its own that moves along the text, so that the whole text is never held at
// once: a token that runs past the window's end is read again from its first byte once
// more text is in (values and names are copied out of the window before it moves).
class Reader
{
public:
    Reader(TJsonNode& parsed, std::string_view text, JsonMemberFilter keep)
        : m_parsed(parsed),
          m_arena(Arena::of(parsed)),
          m_end(text.data() + text.size()),
          m_begin(text.data()),
          m_p(text.data()),
          m_keep(keep)
    {
        startParse();
    }

    Reader(TJsonNode& parsed, TextSource& source, JsonMemberFilter keep)
        : m_parsed(parsed),
          m_arena(Arena::of(parsed)),
          m_end(nullptr),
          m_begin(nullptr),
          m_p(nullptr),
          m_keep(keep),
          m_source(&source),
          m_final(false)
    {
        startParse();
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    ~Reader()
    {
        // The count is 0 again after every Parse, whatever ended it.
        m_arena.parse = m_outerParse;
    }

    // Reads the next token into `token`; false for the end and for an error. Punctuation
    // and plain strings whose index entries are at hand are read here, the rest by
    // nextTokenCarefully (and every token after bytes glued to a word or number, for
    // which no entries are at hand).
    JSON_READER_INLINE bool NextToken(TJsonToken& token)
    {
        if (m_cursor != m_last) {
            const char* p = m_indexBase + *m_cursor;
            const TJsonTokenKind kind = kPunctuation[static_cast<unsigned char>(*p)];
            if (kind > tkError) {
                ++m_cursor;
                m_head = p;
                m_p = p + 1;
                token.Head = p;
                token.Tail = p + 1;
                token.Kind = kind;
                return true;
            }
            if (*p == '"' && m_last - m_cursor >= 2) {
                const char* close = m_indexBase + m_cursor[1];
                if (*close == '"') {
                    m_cursor += 2;
                    m_head = p;
                    m_p = close + 1;
                    token.Head = p;
                    token.Tail = close + 1;
                    token.Kind = tkString;
                    token.Plain = true;
                    return true;
                }
            }
        }
        return nextTokenCarefully(token);
    }

    JSON_READER_OUTLINE bool nextTokenCarefully(TJsonToken& token)
    {
        for (;;) {
            const char* p = m_glued;
            if (p != nullptr) {
                // Bytes right after a word or number that are not part of it.
                m_head = p;
                token.Head = p;
                token.Tail = p;
                return error(token);
            }
            p = nextStart();
            if (p == nullptr) {
                refill();
                continue;
            }
            m_head = p;
            token.Head = p;
            token.Tail = p;
            token.Kind = tkEnd;
            if (p == m_end || *p == '\0') return false;
            m_p = p;
            bool found = scan(token);
            if (!m_short) return found;
            // The token runs on past the text read so far: read more and scan it again.
            m_short = false;
            m_p = p;
            refill();
        }
    }

    void parseRoot()
    {
        TJsonToken token;
        NextToken(token);
        if (token.Kind != tkObjectOpen && token.Kind != tkArrayOpen) fail(SRootNodeKind);
        try {
            NodeBuilder::makeContainer(m_parsed, token.Kind == tkObjectOpen);
            parseContainer(&m_parsed, token.Kind == tkObjectOpen);
            if (NextToken(token) || token.Kind != tkEnd) fail();
        } catch (...) {
            m_state.nesting = 0;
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
                NodeBuilder::makeContainer(m_parsed, token.Kind == tkObjectOpen);
                parseContainer(&m_parsed, token.Kind == tkObjectOpen);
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
    static constexpr std::size_t kWindow = std::size_t{256} << 10;
    // The index is made 16 KiB of text at a time.
    static constexpr std::size_t kIndexBlocks = 256;

    // The kind of a one-byte token by its byte; tkEnd for other bytes.
    static constexpr auto kPunctuation = [] {
        std::array<TJsonTokenKind, 256> kinds{};
        kinds['{'] = tkObjectOpen;
        kinds['}'] = tkObjectClose;
        kinds['['] = tkArrayOpen;
        kinds[']'] = tkArrayClose;
        kinds[':'] = tkColon;
        kinds[','] = tkComma;
        return kinds;
    }();

    // The first byte of the next token; m_end at the end of the text; nullptr at the end
    // of the window when more text may follow.
    const char* nextStart()
    {
        while (m_cursor == m_last) {
            if (m_scanned == m_end) return m_final ? m_end : nullptr;
            indexMore();
        }
        return m_indexBase + *m_cursor++;
    }

    // Indexes the next stretch of the window. The last bytes, less than a block, are
    // indexed from a copy padded with blanks, so that nothing past the text is read.
    void indexMore()
    {
        const auto left = static_cast<std::size_t>(m_end - m_scanned);
        const std::size_t blocks = std::min(left / kBlockSize, kIndexBlocks);
        const std::size_t entries = std::max<std::size_t>(blocks, 1) * kBlockSize;
        if (entries > m_indexCapacity) {
            m_index.reset(new std::uint32_t[entries]);
            m_indexCapacity = entries;
        }
        m_indexBase = m_scanned;
        std::size_t count;
        if (blocks > 0) {
            count = IndexBlocks(m_scanned, blocks, m_scan, m_index.get());
            m_scanned += blocks * kBlockSize;
        } else {
            char last[kBlockSize];
            std::memset(last, ' ', sizeof last);
            std::memcpy(last, m_scanned, left);
            count = IndexBlocks(last, 1, m_scan, m_index.get());
            m_scanned = m_end;
        }
        m_cursor = m_index.get();
        m_last = m_cursor + count;
    }

    // Starts the index again at m_p, which lies outside any string, after a token.
    void restartIndex()
    {
        m_scanned = m_p;
        m_cursor = nullptr;
        m_last = nullptr;
        m_scan = ScanState{};
    }

    void startParse()
    {
        m_outerParse = m_arena.parse;
        m_state.parsing = &m_parsed;
        m_arena.parse = &m_state;
    }

    // Moves the window on: keeps the bytes from m_p (the start of an unfinished token, or
    // the end), reads more behind them and sets m_final when the source has no more. The
    // window grows when what it keeps fills more than half of it, so that every read
    // brings at least as many new bytes as are scanned again.
    void refill()
    {
        countLines(m_begin, m_p);
        m_offset += static_cast<std::uint64_t>(m_p - m_begin);
        const auto kept = static_cast<std::size_t>(m_end - m_p);
        if (!m_window || kept > m_capacity / 2) {
            std::size_t capacity = std::max(kWindow, m_capacity * 2);
            std::unique_ptr<char[]> bigger(new char[capacity]);
            if (kept > 0) std::memcpy(bigger.get(), m_p, kept);
            m_window = std::move(bigger);
            m_capacity = capacity;
        } else if (kept > 0) {
            std::memmove(m_window.get(), m_p, kept);
        }
        const std::size_t got = m_source->read(m_window.get() + kept, m_capacity - kept);
        if (got == 0) m_final = true;
        m_begin = m_window.get();
        m_p = m_begin;
        m_head = m_begin;
        m_end = m_begin + kept + got;
        restartIndex();
    }

    // Counts the line breaks of text that leaves the window, for the position of an error.
    void countLines(const char* from, const char* to)
    {
        const std::size_t breaks = CountLineBreaks(from, to);
        if (breaks == 0) return;
        m_lines += breaks;
        const char* last = to;
        while (last[-1] != '\n') --last;
        m_lineStart = m_offset + static_cast<std::uint64_t>(last - m_begin);
    }

    // True at the end of the text read so far. When more may follow, the token being
    // scanned is marked short, to be scanned again once more text is in.
    bool atEnd(const char* p)
    {
        if (p != m_end) return false;
        if (!m_final) m_short = true;
        return true;
    }

    bool scan(TJsonToken& token)
    {
        switch (*m_p) {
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
        if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')) return number(token);
        return error(token);
    }

    // After a word or number that ends at `p`: bytes there that neither are blanks nor
    // start a token of their own are the next token, an error.
    void checkFollower(const char* p)
    {
        if (p == m_end) return;
        const auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == '"' || c == ',' || c == ':' || (c | 0x20) == '{' ||
            (c | 0x20) == '}') {
            return;
        }
        m_glued = p;
        // The next token is read carefully, where m_glued is looked at.
        m_last = m_cursor;
    }

    bool single(TJsonToken& token, TJsonTokenKind kind)
    {
        ++m_p;
        token.Tail = m_p;
        token.Kind = kind;
        return true;
    }

    bool literal(TJsonToken& token, std::string_view word, TJsonTokenKind kind)
    {
        if (static_cast<std::size_t>(m_end - m_p) < word.size()) {
            if (!m_final) m_short = true;
            return error(token);
        }
        if (std::string_view(m_p, word.size()) != word) return error(token);
        m_p += word.size();
        token.Tail = m_p;
        token.Kind = kind;
        checkFollower(m_p);
        return true;
    }

    bool error(TJsonToken& token)
    {
        token.Kind = tkError;
        return false;
    }

    bool string(TJsonToken& token)
    {
        // The next entry of the index is the closing quote, or a byte that needs a look.
        const char* next = nextStart();
        if (next == nullptr) {
            m_short = true;
            return error(token);
        }
        if (next != m_end && *next == '"') {
            m_p = next + 1;
            token.Tail = m_p;
            token.Kind = tkString;
            token.Plain = true;
            return true;
        }
        if (!checkedString(token)) return false;
        // Past the entries inside the string, up to its closing quote.
        while (next != m_p - 1 && next != m_end && next != nullptr) next = nextStart();
        return true;
    }

    // Reads a string byte by byte from its opening quote at m_p.
    bool checkedString(TJsonToken& token)
    {
        const char* p = m_p + 1;
        bool plain = true;
        for (;;) {
            p = FindSpecialByte<false, '"', '\\', '\0', '\n', '\r'>(p, m_end);
            if (atEnd(p)) return error(token);
            if (*p == '"') break;
            if (*p != '\\') return error(token);  // zero byte, LF or CR: a string ends on its line
            plain = false;
            ++p;  // the backslash
            if (atEnd(p) || static_cast<unsigned char>(*p) < 0x20) return error(token);
            if (*p == 'u') {
                for (int i = 1; i <= 4; ++i) {
                    if (atEnd(p + i) || !isHex(p[i])) return error(token);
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

    static bool isHex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }

    // Skips digits; false when there is none. A number that reaches the end of the text
    // read so far is short (atEnd): what follows may still belong to it.
    bool digits(const char*& p)
    {
        const char* start = p;
        while (p != m_end && *p >= '0' && *p <= '9') ++p;
        atEnd(p);
        return p != start;
    }

    bool number(TJsonToken& token)
    {
        const char* p = m_p;
        if (*p == '-') ++p;
        if (!digits(p) || m_short) return error(token);
        if (p != m_end && *p == '.') {
            ++p;
            if (!digits(p) || m_short) return error(token);
        }
        if (p != m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (atEnd(p)) return error(token);
            if (*p == '+' || *p == '-') ++p;
            if (!digits(p) || m_short) return error(token);
        }
        m_p = p;
        token.Tail = p;
        token.Kind = tkNumber;
        checkFollower(p);
        return true;
    }

    // Raises a reader message with the line and column of the last token read. The
    // position is worked out here only (and where text leaves the window), so the
    // reading itself counts no lines.
    [[noreturn]] void fail(const char* message = SParsingError)
    {
        m_state.nesting = 0;
        countLines(m_begin, m_head);
        const std::uint64_t head = m_offset + static_cast<std::uint64_t>(m_head - m_begin);
        throw JsonParseError(message, static_cast<std::int64_t>(m_lines) + 1,
                             static_cast<std::int64_t>(head - m_lineStart) + 1);
    }

    static bool isValue(TJsonTokenKind kind)
    {
        return kind >= tkNull || kind == tkObjectOpen || kind == tkArrayOpen;
    }

    void setScalar(TJsonNode& node, const TJsonToken& token)
    {
        TJsonNodeKind kind;
        switch (token.Kind) {
            case tkNull:
                kind = nkNull;
                break;
            case tkFalse:
            case tkTrue:
                kind = nkBool;
                break;
            case tkString:
                kind = nkString;
                break;
            default:
                kind = nkNumber;
                break;
        }
        NodeBuilder::makeScalar(m_arena, node, kind, token.Value());
    }

    // The member of that name among the children gathered since `base`, or nullptr.
    TJsonNode* gatheredMember(std::size_t base, std::string_view name,
                              std::unique_ptr<NameIndex>& index)
    {
        const auto count = static_cast<std::uint32_t>(m_stack.size() - base);
        auto nameAt = [this, base](std::uint32_t position) {
            return Arena::nameOf(*m_stack[base + position]);
        };
        if (count <= kIndexThreshold) {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (nameAt(i) == name) return m_stack[base + i];
            }
            return nullptr;
        }
        if (!index) index = NameIndex::build(count, nameAt);
        std::uint32_t position = index->find(name, nameAt);
        return position == NameIndex::kNone ? nullptr : m_stack[base + position];
    }

    // The new member `name` of the object whose children are gathered since `base`.
    TJsonNode* gatherMember(TJsonNode& object, std::size_t base, std::string_view name,
                            NameIndex* index)
    {
        TJsonNode* child = NodeBuilder::newMember(m_arena, object, name);
        m_stack.push_back(child);
        if (index != nullptr) {
            index->insert(name, static_cast<std::uint32_t>(m_stack.size() - 1 - base),
                          [this, base](std::uint32_t position) {
                              return Arena::nameOf(*m_stack[base + position]);
                          });
        }
        return child;
    }

    // Gives `node` the children gathered since `base`. Their list is made only now, after
    // each of them and everything below it: ForgetElements relies on that order (see
    // NodeBuilder).
    void store(TJsonNode& node, std::size_t base)
    {
        std::size_t count = m_stack.size() - base;
        if (count > 0) NodeBuilder::adoptChildren(m_arena, node, m_stack.data() + base, count);
        m_stack.resize(base);
    }

    // The names of the members of the last objects read at one depth, in the order read,
    // to name the members of the next one there: the objects of a list mostly have the
    // same members in the same order, or one of two such orders (an optional member). The
    // names of an object read up to a member are those of the entries 0 to that member's
    // place of the current list, when it reaches that far, and so are the filter's
    // answers for them. An entry holds the filter's answer for its member, which holds for
    // the members of that name of every object of the same parent.
    struct NameModel
    {
        // Of the object that wrote the entry, its member of that name, whose stored name
        // is the entry's; nullptr for a member that the filter left out, whose name is
        // then kept with the list, `size` bytes that end at `namesEnd`.
        const TJsonNode* member;
        // The filter's answer holds for the objects of this parent while m_epoch has
        // this value.
        const TJsonNode* parent;
        std::uint64_t epoch;
        std::size_t namesEnd;  // how many bytes of its list's names are the entries' so far
        std::size_t size;
        bool unique;  // no member before it in that object has its name
    };

    // The two lists of one depth: the current one and the one it was before the last
    // object that differed from both.
    struct DepthModels
    {
        std::vector<NameModel> lists[2];
        std::string names[2];  // the names of the entries for members left out
        unsigned current = 0;
        // The entries before this place are alike in both lists: the same names, and the
        // same members left out.
        std::size_t common = 0;

        std::string_view nameOf(unsigned list, std::size_t place) const
        {
            const NameModel& entry = lists[list][place];
            if (entry.member != nullptr) return Arena::nameOf(*entry.member);
            return {names[list].data() + entry.namesEnd - entry.size, entry.size};
        }
    };

    DepthModels& modelsAt(std::int32_t depth)
    {
        const auto at = static_cast<std::size_t>(depth);
        while (m_models.size() <= at) m_models.emplace_back();
        return m_models[at];
    }

    // The entry at `place` of the current list when its name is `text`; else that of the
    // other list when its entries before `place` are those of the current one, and it
    // becomes the current one; else nullptr.
    NameModel* modelFor(DepthModels& models, std::size_t place, std::string_view text)
    {
        std::vector<NameModel>& list = models.lists[models.current];
        if (place < list.size() && SameText(models.nameOf(models.current, place), text)) {
            return &list[place];
        }
        return otherModelFor(models, place, text);
    }

    JSON_READER_OUTLINE NameModel* otherModelFor(DepthModels& models, std::size_t place,
                                                 std::string_view text)
    {
        const unsigned now = models.current;
        const unsigned other = 1 - now;
        std::vector<NameModel>& list = models.lists[other];
        if (place >= list.size() || place > models.common ||
            !SameText(models.nameOf(other, place), text)) {
            return nullptr;
        }
        models.current = other;
        return &list[place];
    }

    // Adds the entry for the member at `place` to the current list, after the entries
    // before it. When the list held other entries from there on, it is kept as the other
    // list first.
    void addModel(DepthModels& models, std::size_t place, const TJsonNode* member,
                  const TJsonNode* parent, std::string_view leftOutName, bool unique)
    {
        const unsigned now = models.current;
        std::vector<NameModel>& list = models.lists[now];
        std::string& names = models.names[now];
        if (place > list.size()) return;
        if (place < list.size()) {
            models.lists[1 - now] = list;
            models.names[1 - now] = names;
            models.common = place;
            list.resize(place);
            names.resize(place > 0 ? list[place - 1].namesEnd : 0);
        }
        if (member == nullptr) names.append(leftOutName);
        list.push_back({member, parent, m_epoch, names.size(), leftOutName.size(), unique});
    }

    // Stores the member `name` of `node` as a new member, or in place of an earlier one of
    // that name; `unique` tells which.
    TJsonNode* storeMember(TJsonNode& node, std::size_t base, std::string_view name,
                           std::unique_ptr<NameIndex>& index, bool* unique = nullptr)
    {
        TJsonNode* child = gatheredMember(base, name, index);
        if (unique != nullptr) *unique = child == nullptr;
        if (child != nullptr) {
            // A repeated name: the later value replaces the earlier one in place. Nodes
            // below it may go, and with them parents that the models hold answers for.
            child->Clear();
            ++m_epoch;
            return child;
        }
        return gatherMember(node, base, name, index.get());
    }

    // For a member whose model (if any) does not tell the filter's answer: asks the
    // filter, stores the member when it keeps it and brings the models up to date.
    // Returns the member, or nullptr for one left out.
    JSON_READER_OUTLINE TJsonNode* askFilter(TJsonNode& node, const TJsonNode* parent,
                                             std::size_t base, std::string_view name,
                                             DepthModels& models, NameModel* model,
                                             std::size_t place, std::unique_ptr<NameIndex>& index)
    {
        const bool keep = m_keep == nullptr || m_keep(node, name);
        if (model != nullptr && keep == (model->member != nullptr)) {
            // The same answer as the model's: it holds for this parent too.
            model->parent = parent;
            model->epoch = m_epoch;
            if (!keep) return nullptr;
            if (model->unique && m_stack.size() - base < kIndexThreshold) {
                TJsonNode* child = NodeBuilder::newMemberNamedAs(m_arena, node, *model->member);
                m_stack.push_back(child);
                return child;
            }
            return storeMember(node, base, name, index);
        }
        // A name of the models' own bytes moves while they change.
        if (model != nullptr && model->member == nullptr) {
            m_name.assign(name);
            name = m_name;
        }
        if (!keep) {
            addModel(models, place, nullptr, parent, name, false);
            return nullptr;
        }
        bool unique = false;
        TJsonNode* child = storeMember(node, base, name, index, &unique);
        addModel(models, place, child, parent, {}, unique);
        return child;
    }

    // Reads the body of an object or array whose opening bracket has just been read into
    // `node`; with no node (a member that the filter left out), reads it with the same
    // checks and the same nesting limit and stores nothing.
    void parseContainer(TJsonNode* node, bool object)
    {
        if (++m_state.nesting > MaxStack) fail();
        const std::size_t base = m_stack.size();
        std::unique_ptr<NameIndex> index;
        const TJsonTokenKind close = object ? tkObjectClose : tkArrayClose;
        DepthModels* models = object && node != nullptr ? &modelsAt(m_state.nesting) : nullptr;
        const TJsonNode* parent = node != nullptr ? node->Parent() : nullptr;
        std::size_t place = 0;  // of the member being read, among all read in this object
        try {
            TJsonToken token;
            for (;;) {
                NextToken(token);
                if (token.Kind == close) break;
                TJsonNode* child = nullptr;
                if (object) {
                    if (token.Kind != tkString) fail();
                    // The name is copied out, or found among the models: the window may
                    // move while the value is read.
                    NameModel* model = nullptr;
                    std::string_view name;
                    if (node == nullptr) {
                        // A left-out member's name is never looked at.
                    } else if (token.Plain) {
                        const std::string_view text(token.Head + 1, token.Value().size() - 2);
                        model = modelFor(*models, place, text);
                        if (model != nullptr) {
                            name = models->nameOf(models->current, place);
                        } else {
                            m_name.assign(text);
                            name = m_name;
                        }
                    } else {
                        m_name = JsonStringDecode(token.Value());
                        name = m_name;
                    }
                    NextToken(token);
                    if (token.Kind != tkColon) fail();
                    NextToken(token);
                    // Checked before the member is touched: a bad value keeps an earlier
                    // member of that name as it was.
                    if (!isValue(token.Kind)) fail();
                    if (node == nullptr) {
                        // Nothing of it is stored.
                    } else if (model != nullptr &&
                               (m_keep == nullptr ||
                                (model->parent == parent && model->epoch == m_epoch))) {
                        // The filter's answer is that of the model.
                        if (model->member == nullptr) {
                            // Left out.
                        } else if (model->unique && m_stack.size() - base < kIndexThreshold) {
                            // The names before it are those before the model, none of them its.
                            child = NodeBuilder::newMemberNamedAs(m_arena, *node, *model->member);
                            m_stack.push_back(child);
                        } else {
                            child = storeMember(*node, base, name, index);
                        }
                    } else {
                        child = askFilter(*node, parent, base, name, *models, model, place, index);
                    }
                    ++place;
                } else {
                    if (!isValue(token.Kind)) fail();
                    if (node != nullptr) {
                        // Each element is stored whole, nodes and texts in the order read,
                        // before the next one is begun (see NodeBuilder).
                        child = NodeBuilder::newElement(
                            m_arena, *node, static_cast<std::uint32_t>(m_stack.size() - base));
                        m_stack.push_back(child);
                    }
                }
                if (token.Kind == tkObjectOpen || token.Kind == tkArrayOpen) {
                    const bool childObject = token.Kind == tkObjectOpen;
                    if (child != nullptr) NodeBuilder::makeContainer(*child, childObject);
                    parseContainer(child, childObject);
                } else if (child != nullptr) {
                    setScalar(*child, token);
                }
                NextToken(token);
                if (token.Kind == close) break;
                if (token.Kind != tkComma) fail();
            }
        } catch (...) {
            if (node != nullptr) store(*node, base);
            throw;
        }
        if (node != nullptr) {
            store(*node, base);
            // The index of the gathered children serves the node's own lookups later:
            // positions in the list are positions counted from `base`.
            if (index) m_arena.addIndex(node, std::move(index));
        }
        --m_state.nesting;
    }

    TJsonNode& m_parsed;
    Arena& m_arena;
    ParseState m_state;
    // m_end and m_p are not neighbours: a compiler that loads neighbours as one wide
    // word would then wait on the store of m_p made by the token before.
    const char* m_end;
    const char* m_begin;
    // Where the last token read ends, or the first byte of the one being read.
    const char* m_p;
    // Set after a word or number followed directly by bytes that are no part of it.
    const char* m_glued = nullptr;
    // The index of token starts: offsets from m_indexBase, of which those from m_cursor
    // to m_last are still to be read; the text is indexed up to m_scanned.
    std::unique_ptr<std::uint32_t[]> m_index;
    std::size_t m_indexCapacity = 0;
    const char* m_indexBase = nullptr;
    const std::uint32_t* m_cursor = nullptr;
    const std::uint32_t* m_last = nullptr;
    const char* m_scanned = m_p;
    ScanState m_scan;
    // First byte of the last token read, for the position of an error.
    const char* m_head = m_begin;
    JsonMemberFilter m_keep;
    // Reading from a source: the window, and where it stands in the whole text.
    TextSource* m_source = nullptr;
    std::unique_ptr<char[]> m_window;
    std::size_t m_capacity = 0;
    // No more text than the window holds: the end of the window is the end of the text.
    bool m_final = true;
    // The token being scanned runs past the end of the window.
    bool m_short = false;
    std::uint64_t m_offset = 0;     // of the window's first byte in the text
    std::uint64_t m_lines = 0;      // line breaks before the window
    std::uint64_t m_lineStart = 0;  // offset of the byte after the last of them
    std::string m_name;
    std::deque<DepthModels> m_models;
    // Moves on whenever nodes read so far may go.
    std::uint64_t m_epoch = 0;
    std::vector<TJsonNode*> m_stack;
    // The state of a Parse that was running on this tree when this one began.
    ParseState* m_outerParse = nullptr;
};

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// The bytes of an open file. The file stays open, not shared for writing, while it is read.
class FileSource final : public TextSource
{
public:
    FileSource(std::FILE* file, const std::string& path) : m_file(file), m_path(path) {}
    std::size_t read(char* into, std::size_t size) override
    {
        std::size_t got = std::fread(into, 1, size, m_file);
        if (got == 0 && std::ferror(m_file)) {
            ThrowFileError(kReadFailed, errno != 0 ? errno : EIO, m_path);
        }
        return got;
    }

private:
    std::FILE* m_file;
    const std::string& m_path;
};

// The rest of a stream from its position.
class StreamSource final : public TextSource
{
public:
    explicit StreamSource(std::streambuf* buffer) : m_buffer(buffer) {}
    std::size_t read(char* into, std::size_t size) override
    {
        if (m_buffer == nullptr) return 0;
        std::streamsize got = m_buffer->sgetn(into, static_cast<std::streamsize>(size));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // Reads on to the end, as a load reads the whole stream.
    void drain()
    {
        char chunk[4096];
        while (read(chunk, sizeof chunk) > 0) {
        }
    }

private:
    std::streambuf* m_buffer;
};

// Opens a file for reading. Paths are UTF-8 on every platform.
std::unique_ptr<std::FILE, FileCloser> OpenForReading(const std::string& path)
{
    const std::optional<std::filesystem::path> target = Utf8Path(path);
    if (!target) ThrowFileError(kOpenFailed, EILSEQ, path);
#ifdef _WIN32
    // No sharing: nobody may write the export while it is read.
    std::unique_ptr<std::FILE, FileCloser> file(_wfsopen(target->c_str(), L"rb", _SH_DENYRW));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(target->c_str(), "rb"));
#endif
    CheckOpened(file != nullptr, errno, *target, path);
    return file;
}

}  // namespace json::detail

void TJsonNode::Parse(std::string_view text, JsonMemberFilter keep)
{
    Clear();
    // The tokenizer treats a zero byte as the end of the text, so nothing after the first
    // one is looked at.
    json::detail::Reader reader(*this, text, keep);
    if (isRoot()) {
        reader.parseRoot();
    } else {
        reader.parseMember();
    }
}

void TJsonNode::LoadFromStream(std::istream& stream, JsonMemberFilter keep)
{
    json::detail::StreamSource source(stream.rdbuf());
    Clear();
    try {
        json::detail::Reader reader(*this, source, keep);
        if (isRoot()) {
            reader.parseRoot();
        } else {
            reader.parseMember();
        }
    } catch (...) {
        source.drain();
        throw;
    }
    source.drain();
}

void TJsonNode::LoadFromFile(const std::string& path, JsonMemberFilter keep)
{
    auto file = json::detail::OpenForReading(path);
    json::detail::FileSource source(file.get(), path);
    Clear();
    try {
        json::detail::Reader reader(*this, source, keep);
        if (isRoot()) {
            reader.parseRoot();
        } else {
            reader.parseMember();
        }
    } catch (const std::bad_alloc&) {
        // A text too large for the memory left: a plain message rather than bad_alloc.
        json::ThrowFileError(json::kReadFailed, ENOMEM, path);
    }
}
