// Memo4's text of a file's bytes, taken piece by piece as the file is read: every CR LF,
// lone CR or lone LF ends a line, and a final line break adds no line.
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

// The text of bytes of a file as Memo4 shows it: UTF-8, each CR LF or lone CR made an LF.
QString MemoText(std::string_view bytes);

// A piece of Memo4's text and how many of the bytes it takes.
struct MemoPiece
{
    QString text;
    std::size_t used = 0;
};

// The next piece of Memo4's text from the bytes of a file read and not yet used, a leading
// byte-order mark already dropped. Before the end of the file a piece holds the whole lines
// among them: the bytes up to the last LF, whose line break is held back until more text
// follows, so that a CR LF pair and a UTF-8 sequence are never cut; while no LF has come
// it takes nothing. At the end of the file it takes every byte, and a final line break
// adds no line. `afterPiece` tells that a piece went before, whose held-back line break
// this one starts with when it has any text.
MemoPiece NextMemoPiece(std::string_view bytes, bool endOfFile, bool afterPiece);
