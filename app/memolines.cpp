#include "app/memolines.h"

QString MemoText(std::string_view bytes)
{
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

MemoPiece NextMemoPiece(std::string_view bytes, bool endOfFile, bool afterPiece)
{
    MemoPiece piece;
    if (endOfFile) {
        piece.text = MemoText(bytes);
        if (piece.text.endsWith(u'\n')) piece.text.chop(1);
        if (afterPiece && !bytes.empty()) piece.text.prepend(u'\n');
        piece.used = bytes.size();
        return piece;
    }
    const std::size_t lastBreak = bytes.rfind('\n');
    if (lastBreak == std::string_view::npos) return piece;
    piece.text = MemoText(bytes.substr(0, lastBreak + 1));
    piece.text.chop(1);
    if (afterPiece) piece.text.prepend(u'\n');
    piece.used = lastBreak + 1;
    return piece;
}
