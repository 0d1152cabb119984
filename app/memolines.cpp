#include "app/memolines.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The next CR or LF at or after `from`, or `end`.
const char* nextByte(const char* from, const char* end, char byte)
{
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

}  // namespace

FileLines::FileLines(QByteArray bytes) : m_bytes(std::move(bytes))
{
    if (m_bytes.startsWith("\xEF\xBB\xBF")) m_bytes.remove(0, 3);
    if (m_bytes.size() > kMaxBytes) throw std::length_error("text too large");
    // Two memchr scans side by side, one for LF and one for CR: a device file has only a
    // few CRs, and each scan runs at memory speed.
    const char* const data = m_bytes.constData();
    const char* const end = data + m_bytes.size();
    m_starts.reserve(static_cast<std::size_t>(m_bytes.size() / 32) + 1);
    m_starts.push_back(0);
    const char* lf = nextByte(data, end, '\n');
    const char* cr = nextByte(data, end, '\r');
    while (lf != end || cr != end) {
        const char* lineEnd = std::min(lf, cr);
        const char* next = lineEnd + 1;
        if (lineEnd == cr && next != end && *next == '\n') ++next;  // CR LF
        m_starts.push_back(static_cast<std::uint32_t>(next - data));
        if (lf < next) lf = nextByte(next, end, '\n');
        if (cr < next) cr = nextByte(next, end, '\r');
    }
    // A final line break adds no line.
    if (m_starts.size() > 1 && m_starts.back() == static_cast<std::uint32_t>(m_bytes.size())) {
        m_starts.pop_back();
    }
    // The index lives as long as the text is shown: no room to spare.
    m_starts.shrink_to_fit();
}

QByteArrayView FileLines::lineBytes(qsizetype line) const
{
    const auto index = static_cast<std::size_t>(line);
    const qsizetype start = m_starts[index];
    const bool last = index + 1 == m_starts.size();
    qsizetype stop = last ? m_bytes.size() : qsizetype{m_starts[index + 1]};
    // Drop the line break: CR LF, CR or LF; the last line has one only at the end of the
    // file.
    if (stop > start) {
        const char byte = m_bytes[stop - 1];
        if (byte == '\n' || byte == '\r') {
            --stop;
            if (byte == '\n' && stop > start && m_bytes[stop - 1] == '\r') --stop;
        }
    }
    return QByteArrayView(m_bytes.constData() + start, stop - start);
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
