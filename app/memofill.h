// Puts a long text into a plain text box a little at a time, so that the window keeps
// answering while a file of a million lines goes in.
#pragma once

#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QTimer>

#include <deque>
#include <functional>

class QPlainTextEdit;
class QTextDocument;

// Fills a QPlainTextEdit in steps: the text goes into a fresh document, through a cursor
// at its end; the first step adds one slice so that the first screen shows at once, each
// later step adds slices for a few milliseconds and hands the event loop back. The result
// is the same as one setPlainText of the whole text: the same blocks, the box's font, tab
// stops and wrapping. The box is read-only while it fills.
class MemoFill
{
public:
    explicit MemoFill(QPlainTextEdit& memo);
    ~MemoFill();
    MemoFill(const MemoFill&) = delete;
    MemoFill& operator=(const MemoFill&) = delete;

    // Starts a new, empty text. A fill under way is dropped. With `keepPrevious`, the
    // document that the box showed before is kept until the fill ends, for
    // restorePrevious(); otherwise it goes at once.
    void start(bool keepPrevious = false);
    // Adds text at the end. A line break may fall anywhere between two pieces.
    void append(const QString& piece);
    // No more pieces come: the fill ends once the pieces are in.
    void close();
    // Drops a fill under way and puts back what the box showed before it started, when
    // that was kept; otherwise the text put in so far stays.
    void restorePrevious();
    // Drops a fill under way and empties the box: a part of a file is not shown as if it
    // were the file. The box is editable again. Nothing happens when no fill is under way.
    void stop();
    // Empties the box: a fill under way is dropped, and the document the box showed, however
    // large, is freed off the window's thread.
    void clear();

    // A fill started and not yet ended.
    bool active() const { return m_document != nullptr; }
    bool closed() const { return m_closed; }

    // Called when a closed fill has put in its last piece.
    std::function<void()> finished;

private:
    QTextDocument* newDocument() const;
    void step();
    void end();

    QPlainTextEdit& m_memo;
    QTextDocument* m_document = nullptr;  // being filled; the box shows it
    QPointer<QTextDocument> m_previous;   // shown before the fill
    QTextCursor m_cursor;
    std::deque<QString> m_pieces;
    qsizetype m_offset = 0;  // in the first piece
    bool m_closed = false;
    bool m_firstStep = true;
    bool m_wasReadOnly = false;
    QTimer m_timer;
};
