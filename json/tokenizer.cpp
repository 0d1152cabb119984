// The tokenizer's slow paths: tokens whose index entries are not at hand, the index and
// the window moving on, and the position of an error.
#include "json/tokenizer.h"

#include "json/detail.h"
#include "json/structural.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace json::detail {

// Returns false both at the end of the text and at an error; token.Kind tells them apart. When the
// text read so far runs out, the loop refills the window and starts over, because the bytes have
// moved and earlier pointers are stale.
bool Tokenizer::nextTokenCarefully(TJsonToken& token)
{
    for (;;) {
        // m_glued is not cleared here, so asking again gives the same error.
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
        // A zero byte outside strings ends the text just as m_end does. The pointer is compared
        // first so that the byte at m_end is not read.
        if (p == m_end || *p == '\0') return false;
        m_p = p;
        bool found = scan(token);
        if (!m_short) return found;
        // The token runs on past the text read so far: read more and scan it again.
        m_short = false;
        // refill keeps the bytes from m_p on, so m_p must be back at the token's start.
        m_p = p;
        refill();
    }
}

// Returns the next indexed position, m_end when the whole text is used up, or null when more must
// be read first.
inline const char* Tokenizer::nextStart()
{
    // A loop, because a stretch of blanks can be indexed without giving a single entry.
    while (m_cursor == m_last) {
        if (m_scanned == m_end) return m_final ? m_end : nullptr;
        indexMore();
    }
    return m_indexBase + *m_cursor++;
}

inline void Tokenizer::indexMore()
{
    const auto left = static_cast<std::size_t>(m_end - m_scanned);
    const std::size_t blocks = std::min(left / kBlockSize, kIndexBlocks);
    // IndexBlocks may write one entry for each byte, as in a run of brackets, so the array needs
    // kBlockSize entries per block.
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
        // Less than a block is left: it is copied and padded with spaces, so nothing past m_end is
        // read. Spaces give no entries, and the offsets in the copy are also those from m_scanned.
        char last[kBlockSize];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, m_scanned, left);
        count = IndexBlocks(last, 1, m_scan, m_index.get());
        m_scanned = m_end;
    }
    m_cursor = m_index.get();
    m_last = m_cursor + count;
}

// The zero scan state fits because m_p stands at a token's start or just past a token, not inside
// a string.
inline void Tokenizer::restartIndex()
{
    m_scanned = m_p;
    m_cursor = nullptr;
    m_last = nullptr;
    m_scan = ScanState{};
}

inline void Tokenizer::refill()
{
    // Must come before m_offset moves on and the bytes are dropped: countLines takes m_offset as
    // the offset of m_begin.
    countLines(m_begin, m_p);
    m_offset += static_cast<std::uint64_t>(m_p - m_begin);
    const auto kept = static_cast<std::size_t>(m_end - m_p);
    // Doubling when more than half is kept leaves room to read and lets a token longer than the
    // window fit in the end.
    if (!m_window || kept > m_capacity / 2) {
        std::size_t capacity = std::max(kWindow, m_capacity * 2);
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (kept > 0) std::memcpy(bigger.get(), m_p, kept);
        // Only after the copy, since this frees the old window, which m_p may point into.
        m_window = std::move(bigger);
        m_capacity = capacity;
    } else if (kept > 0) {
        std::memmove(m_window.get(), m_p, kept);
    }
    const std::size_t got = m_source->read(m_window.get() + kept, m_capacity - kept);
    // The kept bytes are scanned once more with m_final set: a number "12" that touches the end is
    // short the first time and accepted the second.
    if (got == 0) m_final = true;
    m_begin = m_window.get();
    m_p = m_begin;
    m_head = m_begin;
    m_end = m_begin + kept + got;
    restartIndex();
}

inline void Tokenizer::countLines(const char* from, const char* to)
{
    const std::size_t breaks = CountLineBreaks(from, to);
    // Without a break the line began in text already counted, so m_lineStart stays.
    if (breaks == 0) return;
    m_lines += breaks;
    const char* last = to;
    while (last[-1] != '\n') --last;
    // With m_offset 100 and the last LF at index 4 of the window, the line starts at offset 105.
    m_lineStart = m_offset + static_cast<std::uint64_t>(last - m_begin);
}

// Sets m_short only while more text may come; after the last read the same token is a plain error.
inline bool Tokenizer::atEnd(const char* p)
{
    if (p != m_end) return false;
    if (!m_final) m_short = true;
    return true;
}

inline bool Tokenizer::scan(TJsonToken& token)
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

// In "12x" the index has one entry for the whole run, so "x" would be skipped unnoticed if m_glued
// did not record it.
inline void Tokenizer::checkFollower(const char* p)
{
    if (p == m_end) return;
    const auto c = static_cast<unsigned char>(*p);
    // Setting bit 0x20 turns "[" into "{" and "]" into "}", so two comparisons cover four
    // brackets.
    if (c <= 0x20 || c == '"' || c == ',' || c == ':' || (c | 0x20) == '{' || (c | 0x20) == '}') {
        return;
    }
    m_glued = p;
    // The next token is read carefully, where m_glued is looked at.
    m_last = m_cursor;
}

inline bool Tokenizer::single(TJsonToken& token, TJsonTokenKind kind)
{
    ++m_p;
    token.Tail = m_p;
    token.Kind = kind;
    return true;
}

inline bool Tokenizer::literal(TJsonToken& token, std::string_view word, TJsonTokenKind kind)
{
    // With too few bytes left the word is not compared yet, so even "nx" is read on before it
    // fails.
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

inline bool Tokenizer::error(TJsonToken& token)
{
    token.Kind = tkError;
    return false;
}

inline bool Tokenizer::string(TJsonToken& token)
{
    // The next entry of the index is the closing quote, or a byte that needs a look.
    const char* next = nextStart();
    if (next == nullptr) {
        m_short = true;
        return error(token);
    }
    // Backslashes inside a string have entries of their own, so meeting the closing quote first
    // proves there is none.
    if (next != m_end && *next == '"') {
        m_p = next + 1;
        token.Tail = m_p;
        token.Kind = tkString;
        token.Plain = true;
        return true;
    }
    // Scans again from the opening quote without the index, so the cursor has to catch up
    // afterwards.
    if (!checkedString(token)) return false;
    // Past the entries inside the string, up to its closing quote.
    while (next != m_p - 1 && next != m_end && next != nullptr) next = nextStart();
    return true;
}

inline bool Tokenizer::checkedString(TJsonToken& token)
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
        // Apart from "u", any byte from 0x20 up passes after a backslash; which escapes exist is
        // not decided here.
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

inline bool Tokenizer::isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline bool Tokenizer::digits(const char*& p)
{
    const char* start = p;
    while (p != m_end && *p >= '0' && *p <= '9') ++p;
    // Called for its effect on m_short: digits that touch m_end may go on in the next read.
    atEnd(p);
    return p != start;
}

inline bool Tokenizer::number(TJsonToken& token)
{
    const char* p = m_p;
    if (*p == '-') ++p;
    // m_short counts even when digits were found, or "12" would be taken from a "12345" split
    // between two reads.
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

void Tokenizer::fail(const char* message)
{
    // Comes first because it moves m_lines and m_lineStart up to m_head. Line and column count
    // from 1, the column in bytes: offset 107 on a line starting at 105 is column 3.
    countLines(m_begin, m_head);
    const std::uint64_t head = m_offset + static_cast<std::uint64_t>(m_head - m_begin);
    throw JsonParseError(message, static_cast<std::int64_t>(m_lines) + 1,
                         static_cast<std::int64_t>(head - m_lineStart) + 1);
}

}  // namespace json::detail
