// The lines of a file as Memo4 shows them: its bytes and an index of where each line
// starts, so that a file of millions of lines is shown, selected and copied without being
// made into a text document.
#pragma once

#include "app/pageblock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

// A place in the text: a line and a column, the column counted in UTF-16 code units of the
// line's text, as a QString counts.
struct TextPosition
{
    qsizetype line = 0;
    qsizetype column = 0;

    friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// The bytes of a file as they are read, for FileLines: one block that grows at its end.
class FileText
{
public:
    // `expected` is the size the text will likely have (the file's size): a text of that
    // size is read into one block and never copied.
    explicit FileText(std::size_t expected = 0);

    std::size_t size() const { return m_size; }
    // Bytes that fit after the end without growing the block.
    std::size_t spare() const { return m_block.size() - m_size; }
    // Where the next bytes go: spare() bytes may be written there.
    char* end() { return m_block.data() + m_size; }
    // The first `count` bytes written at end() become part of the text; count <= spare().
    void extend(std::size_t count);
    // Makes spare() at least `count`, moving the text to a larger block.
    void reserveMore(std::size_t count);
    void append(std::string_view bytes);

private:
    friend class FileLines;

    PageBlock m_block;
    std::size_t m_size = 0;
};

// The bytes of a file split into lines: a leading byte-order mark is dropped; every CR LF,
// lone CR or lone LF ends a line; a final line break adds no line, so that an empty file
// is one empty line. Immutable once made; the index is made by the constructor, in two
// passes over the bytes, into a block of its own.
class FileLines
{
public:
    // Texts of 4 GiB or more are not taken (std::length_error): see kMaxBytes.
    explicit FileLines(FileText text);
    // Copies `bytes`.
    explicit FileLines(QByteArrayView bytes);

    // The largest text taken; line starts are held in 32 bits.
    static constexpr qsizetype kMaxBytes = qsizetype{UINT32_MAX};

    qsizetype lineCount() const { return m_lineCount; }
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
    qsizetype size() const { return m_size; }

private:
    const std::uint32_t* starts() const;

    PageBlock m_block;
    // The text: m_block's bytes after the byte-order mark, if any.
    const char* m_bytes = nullptr;
    qsizetype m_size = 0;
    // Where each line starts, from m_bytes: m_lineCount entries, the first 0.
    PageBlock m_index;
    qsizetype m_lineCount = 0;
};

// The text a plain text box gives for its text when it is copied or read out: what it
// holds as non-breaking spaces become spaces and line or paragraph separators LFs.
QByteArray PlainTextOf(QByteArray utf8);
