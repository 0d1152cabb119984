#include "app/memolines.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The next CR or LF at or after `from`, or `end`.
const char* nextByte(const char* from, const char* end, char byte)
{
    if (from == end) return end;
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

// How many of the bytes are CR or LF: never fewer than the line breaks they make. Eight
// bytes at a time.
std::size_t countBreakBytes(const char* data, std::size_t size)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
    // 0x80 in each byte of `word` that equals `byte`, 0 in every other.
    const auto bytesEqual = [](std::uint64_t word, unsigned char byte) {
        const std::uint64_t x = word ^ (kOnes * byte);
        return ~(((x & kLow7) + kLow7) | x | kLow7);
    };
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        const std::uint64_t found = bytesEqual(word, '\n') | bytesEqual(word, '\r');
        // One per byte found, summed into the top byte.
        count += static_cast<std::size_t>(((found >> 7) * kOnes) >> 56);
    }
    for (; at < size; ++at) count += data[at] == '\n' || data[at] == '\r' ? 1 : 0;
    return count;
}

}  // namespace

FileText::FileText(std::size_t expected) : m_block(expected)
{
}

void FileText::extend(std::size_t count)
{
    if (count > spare()) throw std::logic_error("FileText::extend past the block");
    m_size += count;
}

void FileText::reserveMore(std::size_t count)
{
    if (count <= spare()) return;
    if (count > SIZE_MAX - m_size) throw std::length_error("text too large");
    const std::size_t needed = m_size + count;
    PageBlock larger(std::max(needed, m_block.size() > SIZE_MAX / 2 ? needed : m_block.size() * 2));
    if (m_size > 0) std::memcpy(larger.data(), m_block.data(), m_size);
    m_block = std::move(larger);
}

void FileText::append(std::string_view bytes)
{
    reserveMore(bytes.size());
    if (!bytes.empty()) std::memcpy(end(), bytes.data(), bytes.size());
    m_size += bytes.size();
}

FileLines::FileLines(QByteArrayView bytes)
    : FileLines([bytes] {
          FileText text(static_cast<std::size_t>(bytes.size()));
          text.append(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
          return text;
      }())
{
}

FileLines::FileLines(FileText text)
    : m_block(std::move(text.m_block)),
      m_bytes(m_block.data()),
      m_size(static_cast<qsizetype>(text.m_size))
{
    if (m_size >= 3 && std::memcmp(m_bytes, "\xEF\xBB\xBF", 3) == 0) {
        m_bytes += 3;
        m_size -= 3;
    }
    if (m_size > kMaxBytes) throw std::length_error("text too large");
    const char* const data = m_bytes;
    const char* const end = data + m_size;
    // Counted first, so that the index is filled in one block of the size it needs.
    m_index = PageBlock((countBreakBytes(data, static_cast<std::size_t>(m_size)) + 1) *
                        sizeof(std::uint32_t));
    auto* const starts = reinterpret_cast<std::uint32_t*>(m_index.data());
    qsizetype count = 0;
    starts[count++] = 0;
    // Two memchr scans side by side, one for LF and one for CR: a device file has only a
    // few CRs, and each scan runs at memory speed.
    const char* lf = nextByte(data, end, '\n');
    const char* cr = nextByte(data, end, '\r');
    while (lf != end || cr != end) {
        const char* lineEnd = std::min(lf, cr);
        const char* next = lineEnd + 1;
        if (lineEnd == cr && next != end && *next == '\n') ++next;  // CR LF
        starts[count++] = static_cast<std::uint32_t>(next - data);
        if (lf < next) lf = nextByte(next, end, '\n');
        if (cr < next) cr = nextByte(next, end, '\r');
    }
    // A final line break adds no line.
    if (count > 1 && starts[count - 1] == static_cast<std::uint32_t>(m_size)) --count;
    m_lineCount = count;
}

const std::uint32_t* FileLines::starts() const
{
    return reinterpret_cast<const std::uint32_t*>(m_index.data());
}

QByteArrayView FileLines::lineBytes(qsizetype line) const
{
    const std::uint32_t* const lineStarts = starts();
    const qsizetype start = lineStarts[line];
    qsizetype stop = line + 1 == m_lineCount ? m_size : qsizetype{lineStarts[line + 1]};
    // Drop the line break: CR LF, CR or LF; the last line has one only at the end of the
    // file.
    if (stop > start) {
        const char byte = m_bytes[stop - 1];
        if (byte == '\n' || byte == '\r') {
            --stop;
            if (byte == '\n' && stop > start && m_bytes[stop - 1] == '\r') --stop;
        }
    }
    return QByteArrayView(m_bytes + start, stop - start);
}

QString FileLines::line(qsizetype line) const
{
    return QString::fromUtf8(lineBytes(line));
}

TextPosition FileLines::end() const
{
    const qsizetype last = lineCount() - 1;
    return {last, line(last).size()};
}

QByteArray FileLines::utf8(TextPosition from, TextPosition to) const
{
    if (to <= from) return {};
    if (from.line == to.line)
        return line(from.line).mid(from.column, to.column - from.column).toUtf8();
    QByteArray text = line(from.line).mid(from.column).toUtf8();
    // The lines between are copied as they are: UTF-8 already, unless they hold bytes that
    // are not; those are decoded as a text box decodes them, below.
    qsizetype size = text.size();
    for (qsizetype i = from.line + 1; i < to.line; ++i) size += lineBytes(i).size() + 1;
    text.reserve(size + 1 + to.column * 3);
    // All of a large file, for the clipboard: tens of megabytes of fresh memory.
    AdviseHugePages(text.data(), static_cast<std::size_t>(text.capacity()));
    for (qsizetype i = from.line + 1; i < to.line; ++i) {
        text += '\n';
        text += lineBytes(i);
    }
    text += '\n';
    text += line(to.line).left(to.column).toUtf8();
    if (!QUtf8StringView(text).isValidUtf8()) text = QString::fromUtf8(text).toUtf8();
    return text;
}

QString FileLines::text() const
{
    return QString::fromUtf8(utf8({0, 0}, end()));
}

QByteArray PlainTextOf(QByteArray utf8)
{
    // U+00A0 is C2 A0, U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (utf8.contains('\xC2')) utf8.replace("\xC2\xA0", " ");
    if (utf8.contains('\xE2')) {
        utf8.replace("\xE2\x80\xA8", "\n");
        utf8.replace("\xE2\x80\xA9", "\n");
    }
    return utf8;
}
