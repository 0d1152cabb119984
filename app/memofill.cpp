#include "app/memofill.h"

#include <QElapsedTimer>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QThreadPool>

namespace {

// Characters added by one call of insertText: about 500 lines of a device file, a
// millisecond or two.
constexpr qsizetype kSlice = 16 * 1024;
// How long one step may add slices before the event loop gets its turn.
constexpr qint64 kStepMilliseconds = 25;

// Deletes a document that no box shows any more in a thread of the pool: freeing the
// blocks of a million-line document takes the better part of a second.
void disposeOffThread(QTextDocument* document)
{
    if (document == nullptr) return;
    document->setParent(nullptr);
    document->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([document] { delete document; });
}

}  // namespace

MemoFill::MemoFill(QPlainTextEdit& memo) : m_memo(memo)
{
    m_timer.setInterval(0);
    m_timer.callOnTimeout([this] { step(); });
}

MemoFill::~MemoFill() = default;

QTextDocument* MemoFill::newDocument() const
{
    QTextDocument* shown = m_memo.document();
    auto* document = new QTextDocument(&m_memo);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(shown->defaultFont());
    // The box's wrapping and tab stops live in the default text option.
    document->setDefaultTextOption(shown->defaultTextOption());
    document->setDocumentMargin(shown->documentMargin());
    return document;
}

void MemoFill::start(bool keepPrevious)
{
    QTextDocument* shown = m_memo.document();
    QTextDocument* document = newDocument();
    document->setUndoRedoEnabled(false);

    QTextDocument* dropped = nullptr;
    if (active()) {
        dropped = m_document;
    } else {
        // The box deletes a document that it made itself when it gets another; keep it.
        shown->setParent(&m_memo);
        m_previous = shown;
        m_wasReadOnly = m_memo.isReadOnly();
        m_memo.setReadOnly(true);
    }
    m_document = document;
    m_memo.setDocument(document);
    disposeOffThread(dropped);
    if (!keepPrevious) {
        disposeOffThread(m_previous);
        m_previous.clear();
    }
    m_cursor = QTextCursor(document);
    m_pieces.clear();
    m_offset = 0;
    m_closed = false;
    m_firstStep = true;
    m_timer.stop();
}

void MemoFill::append(const QString& piece)
{
    if (!active() || piece.isEmpty()) return;
    m_pieces.push_back(piece);
    if (!m_timer.isActive()) m_timer.start();
}

void MemoFill::close()
{
    if (!active()) return;
    m_closed = true;
    if (!m_timer.isActive()) m_timer.start();
}

void MemoFill::restorePrevious()
{
    if (!active()) return;
    m_timer.stop();
    m_pieces.clear();
    QTextDocument* dropped = m_document;
    m_document = nullptr;
    m_cursor = QTextCursor();
    if (m_previous) {
        m_memo.setDocument(m_previous);
        disposeOffThread(dropped);
    } else {
        // Nothing kept to go back to: what is in stays.
        dropped->setUndoRedoEnabled(true);
    }
    m_previous.clear();
    m_memo.setReadOnly(m_wasReadOnly);
}

void MemoFill::stop()
{
    if (!active()) return;
    m_timer.stop();
    m_pieces.clear();
    m_offset = 0;
    QTextDocument* dropped = m_document;
    m_document = nullptr;
    m_cursor = QTextCursor();
    m_memo.setDocument(newDocument());
    disposeOffThread(dropped);
    disposeOffThread(m_previous);
    m_previous.clear();
    m_memo.setReadOnly(m_wasReadOnly);
}

void MemoFill::clear()
{
    if (active()) {
        stop();
        return;
    }
    QTextDocument* shown = m_memo.document();
    // The box deletes a document that it made itself when it gets another; keep it.
    shown->setParent(&m_memo);
    m_memo.setDocument(newDocument());
    disposeOffThread(shown);
}

void MemoFill::step()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_pieces.empty()) {
        const QString& piece = m_pieces.front();
        // Slices end after a line break, so that neither a CR LF pair nor a surrogate
        // pair is ever cut in two.
        qsizetype end = m_offset + kSlice;
        if (end >= piece.size()) {
            end = piece.size();
        } else {
            const qsizetype lineEnd = piece.indexOf(u'\n', end);
            end = lineEnd < 0 ? piece.size() : lineEnd + 1;
        }
        m_cursor.insertText(
            m_offset == 0 && end == piece.size() ? piece : piece.sliced(m_offset, end - m_offset));
        m_offset = end;
        if (m_offset == piece.size()) {
            m_pieces.pop_front();
            m_offset = 0;
        }
        if (m_firstStep || clock.elapsed() >= kStepMilliseconds) break;
    }
    m_firstStep = false;
    if (m_pieces.empty()) {
        m_timer.stop();
        if (m_closed) end();
    }
}

void MemoFill::end()
{
    // The text is in: editing and undo work again, from this text on.
    m_document->setUndoRedoEnabled(true);
    m_document = nullptr;
    m_cursor = QTextCursor();
    m_memo.setReadOnly(m_wasReadOnly);
    disposeOffThread(m_previous);
    m_previous.clear();
    if (finished) finished();
}
