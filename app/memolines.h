// The lines of a file as Memo4 shows them: its bytes and an index of where each line
// starts, so that a file of millions of lines is shown, selected and copied without being
// made into a text document.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

// A place in the text: a line and a column, the column counted in UTF-16 code units of the
// line's text, as a QString counts.
struct TextPosition
{
    qsizetype line = 0;
    qsizetype column = 0;

    friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// The bytes of a file split into lines: a leading byte-order mark is dropped; every CR LF,
// lone CR or lone LF ends a line; a final line break adds no line, so that an empty file
// is one empty line. Immutable once made; the index is made by the constructor, in one
// pass over the bytes.
class FileLines
{
public:
    // Bytes of 4 GiB or more are not taken: see kMaxBytes.
    explicit FileLines(QByteArray bytes);

    // The largest text taken; line starts are held in 32 bits.
    static constexpr qsizetype kMaxBytes = qsizetype{UINT32_MAX};

    qsizetype lineCount() const { return static_cast<qsizetype>(m_starts.size()); }
    // The bytes of a line, without its line break.
    QByteArrayView lineBytes(qsizetype line) const;
    // The text of a line, decoded from UTF-8.
    QString line(qsizetype line) const;
    // The end of the text: the last line and its length.
    TextPosition end() const;
    // The text from `from` to `to` (from <= to) in UTF-8, lines joined by LF: what a plain
    // text box holds between the two places.
    QByteArray utf8(TextPosition from, TextPosition to) const;
    // The whole text, lines joined by LF.
    QString text() const;
    // Bytes held, the byte-order mark not counted.
    qsizetype size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
    std::vector<std::uint32_t> m_starts;
};

// The text a plain text box gives for its text when it is copied or read out: what it
// holds as non-breaking spaces become spaces and line or paragraph separators LFs.
QByteArray PlainTextOf(QByteArray utf8);
