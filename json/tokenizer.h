// The part of the reader that moves through the bytes of a text with its structural
// index: the byte window, the index cursor, the tokens and the error position. The tree
// is built from its tokens by the reader (jsonreader.cpp).
#pragma once

#include "json/jsontree.h"
#include "json/structural.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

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

// The reader's way through the bytes of one text: the byte window, the index of where
// tokens start, the tokens and the position of an error. It knows nothing of the tree.
//
// Tokens are found through an index of where they start, made a stretch of text ahead of
// them (IndexBlocks): it goes from one token to the next without looking at the
// blanks between them or at the bytes of a plain string. The index also holds every
// backslash, LF, CR and zero byte inside a string; a string with one of those is read
// byte by byte, as its escapes must be checked. A word or number is read from its first
// byte; the rest of its run of bytes, if any, is the next token, which is then an error.
//
// A text held in memory is read where it lies. A text from a source is read through a
// window of its own that moves along the text, so that the whole text is never held at
// once: a token that runs past the window's end is read again from its first byte once
// more text is in (values and names are copied out of the window before it moves).
class Tokenizer
{
public:
    // Reads `text`, where it lies.
    explicit Tokenizer(std::string_view text)
        : m_end(text.data() + text.size()), m_begin(text.data()), m_p(text.data())
    {
    }
    // Reads the text of `source` through a window.
    explicit Tokenizer(TextSource& source)
        : m_end(nullptr), m_begin(nullptr), m_p(nullptr), m_source(&source), m_final(false)
    {
    }
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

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

    // Raises a reader message with the line and column of the last token read. The
    // position is worked out here only (and where text leaves the window), so the
    // reading itself counts no lines.
    [[noreturn]] void fail(const char* message = SParsingError);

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

    JSON_READER_OUTLINE bool nextTokenCarefully(TJsonToken& token);

    // The first byte of the next token; m_end at the end of the text; nullptr at the end
    // of the window when more text may follow.
    const char* nextStart();

    // Indexes the next stretch of the window. The last bytes, less than a block, are
    // indexed from a copy padded with blanks, so that nothing past the text is read.
    void indexMore();

    // Starts the index again at m_p, which lies outside any string, after a token.
    void restartIndex();

    // Moves the window on: keeps the bytes from m_p (the start of an unfinished token, or
    // the end), reads more behind them and sets m_final when the source has no more. The
    // window grows when what it keeps fills more than half of it, so that every read
    // brings at least as many new bytes as are scanned again.
    void refill();

    // Counts the line breaks of text that leaves the window, for the position of an error.
    void countLines(const char* from, const char* to);

    // True at the end of the text read so far. When more may follow, the token being
    // scanned is marked short, to be scanned again once more text is in.
    bool atEnd(const char* p);
    bool scan(TJsonToken& token);

    // After a word or number that ends at `p`: bytes there that neither are blanks nor
    // start a token of their own are the next token, an error.
    void checkFollower(const char* p);
    bool single(TJsonToken& token, TJsonTokenKind kind);
    bool literal(TJsonToken& token, std::string_view word, TJsonTokenKind kind);
    bool error(TJsonToken& token);
    bool string(TJsonToken& token);

    // Reads a string byte by byte from its opening quote at m_p.
    bool checkedString(TJsonToken& token);
    static bool isHex(char c);

    // Skips digits; false when there is none. A number that reaches the end of the text
    // read so far is short (atEnd): what follows may still belong to it.
    bool digits(const char*& p);
    bool number(TJsonToken& token);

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
};

}  // namespace json::detail
