/*
 * Shows a file's lines in a plain text box without making a document of them, and makes the
 * document when an edit is asked for. MemoView keeps the keyboard focus and passes keys to
 * FileView, a child laid over it that paints, selects and copies straight from a shared FileLines.
 * An edit goes into a queue while the document is made, at once or through MemoFill; editReady()
 * then carries cursor, selection and scroll position over, drops the view and runs the queue in
 * order. A file counts as shown while the view's lines pointer is not null. MemoViewAccessible
 * answers from the view or the document, whichever applies.
 */
#include "app/memoview.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <climits>
#include <unordered_map>
#include <utility>

namespace {

// Up to this size a file's text becomes a document at once, in one setPlainText that the
// user does not notice; a larger one is filled stepwise.
constexpr qsizetype kEditAtOnceBytes = 256 * 1024;
// Layouts of lines kept for painting and moving: a few screens' worth.
constexpr std::size_t kLayoutsKept = 1024;

// The clipboard's text of a selection of a file's lines: made when a program asks for it,
// so that copying all of a large file takes no time and no memory until it is pasted. The
// text is what a QPlainTextEdit gives for the same selection: lines joined by LF.
class FileLinesMimeData final : public QMimeData
{
public:
    FileLinesMimeData(std::shared_ptr<const FileLines> lines, TextPosition from, TextPosition to)
        : m_lines(std::move(lines)), m_from(from), m_to(to)
    {
    }

    QStringList formats() const override { return {QStringLiteral("text/plain")}; }

    // Takes the charset variant as well, though formats() lists just the plain name, so that a
    // program asking for either gets the text.
    bool hasFormat(const QString& mimeType) const override { return isText(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (!isText(mimeType)) return QMimeData::retrieveData(mimeType, type);
        // Built anew at each request and not kept, so a second paste decodes the selection again.
        QByteArray text = PlainTextOf(m_lines->utf8(m_from, m_to));
        // A caller that asks for a QString gets decoded text, others the UTF-8 bytes.
        if (type.id() == QMetaType::QString) return QString::fromUtf8(text);
        return text;
    }

private:
    static bool isText(const QString& mimeType)
    {
        return mimeType == QLatin1String("text/plain") ||
               mimeType == QLatin1String("text/plain;charset=utf-8");
    }

    // Shared, so that the clipboard can still give the text after the box has gone on to another
    // file or to a document.
    std::shared_ptr<const FileLines> m_lines;
    TextPosition m_from;
    TextPosition m_to;
};

// The cursor movements of the keyboard, with and without selecting.
enum class Move {
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    Down,
    Up,
    PageDown,
    PageUp,
    // A row is one screen row of wrapped text; a line is a whole line of the file and may take
    // several rows. Without wrapping the two coincide.
    RowStart,
    RowEnd,
    LineStart,
    LineEnd,
    Start,
    End,
};

// One movement and its two standard keys: `move` gives up the selection, `select` keeps the anchor
// and extends from it.
struct MoveKey
{
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    Move how;
};

// Searched from the top by handleKey(), which takes the first entry that matches. The standard
// keys stand for the bindings of the platform, so the same table serves all of them.
constexpr std::array kMoveKeys{
    MoveKey{QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Move::NextChar},
    MoveKey{QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Move::PreviousChar},
    MoveKey{QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Move::NextWord},
    MoveKey{QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Move::PreviousWord},
    MoveKey{QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Move::Down},
    MoveKey{QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Move::Up},
    MoveKey{QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Move::PageDown},
    MoveKey{QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Move::PageUp},
    MoveKey{QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Move::RowStart},
    MoveKey{QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Move::RowEnd},
    MoveKey{QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, Move::LineStart},
    MoveKey{QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, Move::LineEnd},
    MoveKey{QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Move::Start},
    MoveKey{QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Move::End},
};

// Whether a key changes the text of a text box: typing, deleting, pasting, cutting, a new
// line. Tab never reaches here: it leaves the box.
bool editsText(const QKeyEvent* event)
{
    for (const QKeySequence::StandardKey key :
         {QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Delete, QKeySequence::Backspace,
          QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
          QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine,
          QKeySequence::InsertParagraphSeparator, QKeySequence::InsertLineSeparator}) {
        if (event->matches(key)) return true;
    }
    // matches() compares the modifiers too; these keys count as edits with whatever modifiers are
    // held.
    switch (event->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            break;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl with a letter is a shortcut and not typing. Ctrl together with Alt is let through,
    // because AltGr arrives as that pair on Windows and types characters.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) return false;
    const QString text = event->text();
    // A bare Shift has no text and Escape gives a control character that is not printable, so
    // neither starts an edit.
    return !text.isEmpty() && (text.front().isPrint() || text.front() == u'\t');
}

// A menu entry with its shortcut, in Qt's own words for a text box's menu.
QString menuText(const char* text, QKeySequence::StandardKey key)
{
    // The context is the one Qt uses itself, so its own translations apply; without a translation
    // the English text comes back.
    QString entry = QCoreApplication::translate("QWidgetTextControl", text);
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    // QMenu shows what follows a tab in the shortcut column. A command without a key on this
    // platform gets no tab.
    if (!shortcut.isEmpty()) entry += u'\t' + shortcut;
    return entry;
}

}  // namespace

// The file view inside Memo4: lies over the box's own viewport and scroll bars while a file
// is shown, and draws the lines from the file's bytes. It takes no focus: the box keeps it
// and hands its keys over.
class FileView final : public QAbstractScrollArea
{
public:
    // A child of the box, which thereby owns it and gives it its place over the viewport.
    explicit FileView(MemoView& memo) : QAbstractScrollArea(&memo), m_memo(memo)
    {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        viewport()->setFocusPolicy(Qt::NoFocus);
        viewport()->setCursor(Qt::IBeamCursor);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(memo.verticalScrollBarPolicy());
        // The bar counts lines of the file, not pixels, so a single step is one line.
        verticalScrollBar()->setSingleStep(1);
    }

    // Takes the lines to show, or null to stop showing a file. Positions, layouts and offsets all
    // refer to lines by number, so what is left of the previous text has to go before the new one
    // is used.
    void setLines(std::shared_ptr<const FileLines> lines)
    {
        m_lines = std::move(lines);
        m_layouts.clear();
        m_anchor = m_cursor = {};
        m_top = 0;
        m_desiredX = -1;
        m_selecting = false;
        m_autoScroll.stop();
        m_offsets.clear();
        // clear() alone would keep the memory, which is one entry for each line of the old file.
        m_offsets.shrink_to_fit();
        if (!m_lines) return;
        // Before updateScrollBar(), which takes m_top from the bar's value: the new file starts at
        // its first line.
        verticalScrollBar()->setValue(0);
        updateScrollBar();
        viewport()->update();
    }

    const std::shared_ptr<const FileLines>& lines() const { return m_lines; }
    // The end of the selection that stays put; it lies after the cursor when the selection was
    // made backwards.
    TextPosition anchor() const { return m_anchor; }

    // Offsets into the whole text, in UTF-16 code units with one for each line break, as
    // assistive technology counts them. The table of where each line starts is made at the
    // first question, in one pass over the file.
    qsizetype offsetOf(TextPosition at)
    {
        return offsets()[static_cast<std::size_t>(at.line)] + at.column;
    }
    TextPosition positionOf(qsizetype offset)
    {
        const std::vector<qsizetype>& starts = offsets();
        // An offset outside the text is moved to the nearer end. The last entry counts a break
        // after the last line that the text does not have, hence the 1 less: 6 - 1 = 5 for "ab",
        // "cd".
        offset = std::clamp<qsizetype>(offset, 0, starts.back() - 1);
        const auto after = std::upper_bound(starts.begin(), starts.end() - 1, offset);
        const auto line = static_cast<qsizetype>(after - starts.begin()) - 1;
        return {line, offset - starts[static_cast<std::size_t>(line)]};
    }
    // The text's length.
    qsizetype length() { return offsets().back() - 1; }

    // Either place may come first; the view scrolls to show `cursor`.
    void select(TextPosition anchor, TextPosition cursor)
    {
        m_anchor = anchor;
        m_cursor = cursor;
        cursorMoved(true);
    }

    // Where a character is drawn, in the viewport; empty when it is not on screen.
    QRect characterRect(TextPosition at)
    {
        // Adds up the heights from the top line on and stops at the viewport's lower edge, so a
        // place far away costs no more than one screen of layouts.
        qreal y = topMargin();
        for (qsizetype line = m_top; line < m_lines->lineCount(); ++line) {
            if (y >= viewport()->height()) break;
            QTextLayout& layout = layoutOf(line);
            if (line == at.line) {
                const QTextLine row = layout.lineForTextPosition(static_cast<int>(at.column));
                if (!row.isValid()) return {};
                const qreal x = row.cursorToX(static_cast<int>(at.column));
                // After the last character there is nothing to measure, so the place gets the
                // width of an average character.
                const qreal next = at.column < layout.text().size()
                                       ? row.cursorToX(static_cast<int>(at.column) + 1)
                                       : x + QFontMetricsF(m_memo.font()).averageCharWidth();
                // At least 1 wide, since callers take an empty rectangle to mean off screen. In
                // right-to-left text `next` lies left of `x` and would make the width negative.
                return QRectF(x, y + row.y(), std::max<qreal>(next - x, 1), row.height())
                    .toAlignedRect();
            }
            y += heightOf(layout);
        }
        return {};
    }

    // The row of wrapped text that holds `at`: its first column, and its end as the End
    // key finds it.
    std::pair<qsizetype, qsizetype> rowOf(TextPosition at)
    {
        const QTextLayout& layout = layoutOf(at.line);
        const QTextLine row = layout.lineForTextPosition(static_cast<int>(at.column));
        if (!row.isValid()) return {0, layout.text().size()};
        return {row.textStart(), rowEnd(layout, row)};
    }

    void showLine(qsizetype line)
    {
        // A line whose first row starts on screen is left where it is. The comparison comes first,
        // so that a line above the top needs no search.
        if (line < m_top || characterRect({line, 0}).isEmpty()) setTop(topShowing(line));
    }
    TextPosition cursorPosition() const { return m_cursor; }
    qsizetype topLine() const { return m_top; }

    // The selection, its start first.
    std::pair<TextPosition, TextPosition> selection() const
    {
        // std::minmax returns references to the two members, and the declared return type copies
        // them. That lets move() change m_cursor and still read the old selection.
        return std::minmax(m_anchor, m_cursor);
    }

    void selectAll()
    {
        // As in a text box, the view stays where it is.
        m_anchor = {};
        m_cursor = m_lines->end();
        // Without scrolling, although the cursor is now at the end of the text.
        cursorMoved(true, false);
        // Systems such as X11 keep a second clipboard that holds the current selection for a
        // middle click; elsewhere this is skipped.
        if (QGuiApplication::clipboard()->supportsSelection()) copy(QClipboard::Selection);
    }

    void copy(QClipboard::Mode mode = QClipboard::Clipboard) const
    {
        const auto [from, to] = selection();
        // With nothing selected the clipboard keeps what it has.
        if (from == to) return;
        // The clipboard takes over the object, which holds two positions and a share in the lines,
        // so the cost does not depend on the size of the selection.
        QGuiApplication::clipboard()->setMimeData(new FileLinesMimeData(m_lines, from, to), mode);
    }

    // Moves the cursor for a key of moving, selecting or copying; false for any other key.
    bool handleKey(QKeyEvent* event)
    {
        // True means the key is used up. After false MemoView::keyPressEvent() goes on to ask
        // whether the key is an edit.
        if (event->matches(QKeySequence::SelectAll)) {
            selectAll();
            return true;
        }
        if (event->matches(QKeySequence::Copy)) {
            copy();
            return true;
        }
        for (const MoveKey& key : kMoveKeys) {
            const bool select = event->matches(key.select);
            if (select || event->matches(key.move)) {
                move(key.how, select);
                return true;
            }
        }
        return false;
    }

    // The place in the text under a point of the viewport; above or below the lines, the
    // nearest line.
    TextPosition positionAt(QPointF point)
    {
        const qsizetype count = m_lines->lineCount();
        qreal y = topMargin();
        for (qsizetype line = m_top; line < count; ++line) {
            QTextLayout& layout = layoutOf(line);
            const qreal height = heightOf(layout);
            // A point above the top line passes this test at once with a negative inLine, which
            // picks the first row. The last line takes whatever lies below it.
            if (point.y() < y + height || line + 1 == count) {
                const qreal inLine = point.y() - y;
                for (int row = 0; row < layout.lineCount(); ++row) {
                    const QTextLine text = layout.lineAt(row);
                    if (inLine < text.y() + text.height() || row + 1 == layout.lineCount()) {
                        return {line, text.xToCursor(point.x())};
                    }
                }
                return {line, 0};
            }
            y += height;
        }
        return {m_top, 0};
    }

    void focusChanged()
    {
        // Starts with the caret visible, so that a box that gains focus shows it at once and not
        // up to half a blink later.
        m_caretOn = true;
        restartBlink();
        viewport()->update();
    }

    void fontOrOptionsChanged()
    {
        // A layout has the font, the wrapping and the direction built in, so none can be kept. Row
        // heights change with them, and the scroll range has to be measured again.
        m_layouts.clear();
        if (!m_lines) return;
        updateScrollBar();
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!m_lines) return;
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::Text));
        const auto [from, to] = selection();
        // The box has the focus, not this view, so the box is asked. A read-only box shows no
        // caret.
        const bool caret = m_memo.hasFocus() && m_caretOn && !m_memo.isReadOnly();
        const qreal bottom = viewport()->height();
        const qreal spaceWidth = QFontMetricsF(m_memo.font()).horizontalAdvance(u' ');
        qreal y = topMargin();
        for (qsizetype line = m_top; line < m_lines->lineCount() && y < bottom; ++line) {
            QTextLayout& layout = layoutOf(line);
            const qreal height = heightOf(layout);
            // Lines above the area to repaint are laid out all the same, because the next line's
            // place depends on their height, but they are not drawn.
            if (y + height >= event->rect().top()) {
                QList<QTextLayout::FormatRange> selected;
                if (from != to && line >= from.line && line <= to.line) {
                    QTextLayout::FormatRange range;
                    range.start = static_cast<int>(line == from.line ? from.column : 0);
                    range.length = static_cast<int>(
                        (line == to.line ? to.column : layout.text().size()) - range.start);
                    range.format.setBackground(palette().brush(QPalette::Highlight));
                    range.format.setForeground(palette().brush(QPalette::HighlightedText));
                    selected << range;
                    // An empty line inside a selection has no text to mark and is seen as selected
                    // just by this strip.
                    if (line < to.line && layout.lineCount() > 0) {
                        // The line break is selected too: a space's width after the text.
                        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
                        painter.fillRect(QRectF(last.x() + last.naturalTextWidth(), y + last.y(),
                                                spaceWidth, last.height()),
                                         palette().brush(QPalette::Highlight));
                    }
                }
                layout.draw(&painter, QPointF(0, y), selected);
                if (caret && line == m_cursor.line) {
                    // After the text, so that the caret lies on top of it.
                    layout.drawCursor(&painter, QPointF(0, y), static_cast<int>(m_cursor.column),
                                      m_memo.cursorWidth());
                }
            }
            y += height;
        }
    }

    void resizeEvent(QResizeEvent* event) override
    {
        // Rows break by width, so a change of height keeps the layouts; it still changes how many
        // lines fit, and with it the scroll range.
        if (event->size().width() != event->oldSize().width()) m_layouts.clear();
        if (m_lines) updateScrollBar();
    }

    void scrollContentsBy(int, int) override
    {
        // The bar's value is the one source of the top line: setTop(), the wheel and dragging the
        // bar all arrive here. The distances are not needed, as the whole viewport is painted
        // again.
        m_top = verticalScrollBar()->value();
        viewport()->update();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (!m_lines) return;
        m_memo.setFocus(Qt::MouseFocusReason);
        // An edit is waiting for its document. The cursor has to stay where the edit was asked
        // for, because editReady() copies it from here.
        if (m_memo.preparingEdit()) return;
        const TextPosition at = positionAt(event->position());
        if (event->button() == Qt::MiddleButton &&
            QGuiApplication::clipboard()->supportsSelection() && !m_memo.isReadOnly()) {
            // Pastes the selection of the system, as a text box does.
            const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
            if (text.isEmpty()) return;
            // editReady() puts the document's cursor at this place, so insertPlainText() inserts
            // there and replaces no earlier selection.
            m_anchor = m_cursor = at;
            // The text is held by value: for a large file the action runs long after this function
            // has returned.
            m_memo.edit([memo = &m_memo, text] { memo->insertPlainText(text); });
            return;
        }
        if (event->button() != Qt::LeftButton) return;
        m_cursor = at;
        m_selecting = true;
        // With Shift the old anchor stays and the selection grows to the click; without it the
        // anchor moves along and nothing is selected.
        cursorMoved(event->modifiers() & Qt::ShiftModifier);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (!m_lines || event->button() != Qt::LeftButton || m_memo.preparingEdit()) return;
        // The word under the pointer.
        const TextPosition at = positionAt(event->position());
        const QString text = m_lines->line(at.line);
        // In "foo bar", column 5 lies within a word: the boundary before it is 4 and the one after
        // it 7, so "bar" is selected. Column 3 is itself a boundary and selects the space from 3
        // to 4.
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
        words.setPosition(static_cast<int>(at.column));
        const qsizetype start =
            words.isAtBoundary() ? at.column : std::max<qsizetype>(words.toPreviousBoundary(), 0);
        // Set again, because toPreviousBoundary() may have moved the finder.
        words.setPosition(static_cast<int>(at.column));
        const qsizetype next = words.toNextBoundary();
        // At the end of the line there is no next boundary and the finder gives -1.
        const qsizetype end = next < 0 ? text.size() : next;
        m_anchor = {at.line, start};
        m_cursor = {at.line, end};
        // Dragging on with the button held moves the cursor from here, with the start of the word
        // as anchor.
        m_selecting = true;
        cursorMoved(true);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_selecting || !(event->buttons() & Qt::LeftButton)) return;
        // Remembered for the timer, which goes on selecting while the mouse is held still outside
        // the viewport.
        m_pointer = event->position();
        selectTo(m_pointer);
        // Beyond the top or the bottom the view scrolls on while the button is held.
        if (m_pointer.y() < 0 || m_pointer.y() > viewport()->height()) {
            // Started once: restarting at each mouse move would put the next tick off while the
            // pointer moves. At 50 ms a tick the view scrolls 20 lines a second.
            if (!m_autoScroll.isActive()) m_autoScroll.start(50, this);
        } else {
            m_autoScroll.stop();
        }
    }

    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (!m_selecting) return;
        m_selecting = false;
        m_autoScroll.stop();
        // After a plain click nothing is selected and copy() returns early, so the system's
        // selection stays as it was.
        if (QGuiApplication::clipboard()->supportsSelection()) copy(QClipboard::Selection);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (!m_lines) return;
        const auto [from, to] = selection();
        const bool selected = from != to;
        const bool editable = !m_memo.isReadOnly();
        QMenu menu(this);
        // A file's view has no document and so no history. The entries are there to keep the menu
        // like that of a text box.
        menu.addAction(menuText("&Undo", QKeySequence::Undo))->setEnabled(false);
        menu.addAction(menuText("&Redo", QKeySequence::Redo))->setEnabled(false);
        menu.addSeparator();
        QAction* cut = menu.addAction(menuText("Cu&t", QKeySequence::Cut));
        cut->setEnabled(selected && editable);
        QAction* copyAction = menu.addAction(menuText("&Copy", QKeySequence::Copy));
        copyAction->setEnabled(selected);
        QAction* paste = menu.addAction(menuText("&Paste", QKeySequence::Paste));
        const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
        paste->setEnabled(editable && clipboard != nullptr && clipboard->hasText());
        QAction* remove =
            menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Delete"));
        remove->setEnabled(selected && editable);
        menu.addSeparator();
        QAction* all = menu.addAction(menuText("Select All", QKeySequence::SelectAll));
        const QAction* chosen = menu.exec(event->globalPos());
        // exec() runs an event loop of its own: while the menu was open the file may have been
        // dropped or an edit begun, so both are asked again.
        if (chosen == nullptr || m_memo.preparingEdit() || !m_lines) return;
        if (chosen == copyAction) {
            copy();
        } else if (chosen == all) {
            selectAll();
        } else if (chosen == cut) {
            // When these actions run, the box holds a document with the same selection, so the
            // base class's own cutting, pasting and deleting do the work.
            m_memo.edit([memo = &m_memo] { memo->QPlainTextEdit::cut(); });
        } else if (chosen == paste) {
            m_memo.edit([memo = &m_memo] { memo->paste(); });
        } else if (chosen == remove) {
            m_memo.edit([memo = &m_memo] { memo->textCursor().removeSelectedText(); });
        }
    }

    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() == m_blink.timerId()) {
            m_caretOn = !m_caretOn;
            viewport()->update();
        } else if (event->timerId() == m_autoScroll.timerId()) {
            // One line for each tick, however far the pointer is outside.
            const int step = m_pointer.y() < 0 ? -1 : 1;
            verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
            // The pointer is where it was, but the text under it has moved, so the selection has
            // to be extended again.
            selectTo(m_pointer);
        }
    }

private:
    qreal margin() const { return m_memo.document()->documentMargin(); }
    // The first line is drawn below the document's margin, as a text box draws it.
    qreal topMargin() const { return m_top == 0 ? margin() : 0; }

    QTextOption textOption() const
    {
        // Wrapping, tab stops and direction are taken from the box, so that rows break in the view
        // as they do in the document that replaces it at an edit.
        QTextOption option;
        option.setWrapMode(m_memo.lineWrapMode() == QPlainTextEdit::NoWrap ? QTextOption::NoWrap
                                                                           : m_memo.wordWrapMode());
        option.setTabStopDistance(m_memo.tabStopDistance());
        option.setTextDirection(m_memo.layoutDirection());
        return option;
    }

    // The line laid out at the viewport's width, as the box lays out a block.
    QTextLayout& layoutOf(qsizetype line)
    {
        // Lays a line out on first use and keeps the result by line number. A reference from here
        // is good until the next call, which may empty the store; take what is needed from one
        // line before asking for another.
        const auto found = m_layouts.find(line);
        if (found != m_layouts.end()) return *found->second;
        // A full store is emptied as a whole, which needs no record of use; the lines on screen
        // are laid out again at the next paint.
        if (m_layouts.size() >= kLayoutsKept) m_layouts.clear();
        auto layout = std::make_unique<QTextLayout>(m_lines->line(line), m_memo.font());
        layout->setTextOption(textOption());
        layout->setCacheEnabled(true);
        // Less a margin at each side and the caret's width, so that the caret still fits after a
        // full row.
        const qreal width = viewport()->width() - 2 * margin() - m_memo.cursorWidth();
        qreal height = 0;
        layout->beginLayout();
        // An empty line gets one row too, which gives it its height and a place for the caret.
        for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
            row.setLeadingIncluded(true);
            // A viewport narrower than its margins would give a width below zero.
            row.setLineWidth(std::max<qreal>(width, 1));
            // The left margin is part of the row's position, so painting and hit tests use x as it
            // is.
            row.setPosition(QPointF(margin(), height));
            height += row.height();
        }
        layout->endLayout();
        return *m_layouts.emplace(line, std::move(layout)).first->second;
    }

    static qreal heightOf(const QTextLayout& layout)
    {
        if (layout.lineCount() == 0) return 0;
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        return last.y() + last.height();
    }

    // The highest top line from which `line` is still wholly on screen: the lines before
    // it that fit above it, with the room a text box leaves below its last line.
    qsizetype topShowing(qsizetype line)
    {
        const qreal room = viewport()->height() - margin() - 1;
        qreal height = heightOf(layoutOf(line));
        while (line > 0) {
            const qreal above = heightOf(layoutOf(line - 1));
            // A line taller than the room stops here at once and becomes the top line itself. The
            // walk ends when the room is full, so at most about a screen of lines is laid out,
            // whatever the file's length.
            if (height + above > room) break;
            height += above;
            --line;
        }
        return line;
    }

    // The scroll bar counts lines; at its end the last line is on screen, and its page is
    // the lines that fit there.
    void updateScrollBar()
    {
        const qsizetype last = m_lines->lineCount() - 1;
        const qsizetype maxTop = topShowing(last);
        QScrollBar* bar = verticalScrollBar();
        // For 1000 lines of which 19 fit, the last line is 999 and the highest top 981: the range
        // is 0 to 981 and the page 999 - 981 + 1 = 19.
        bar->setRange(0, static_cast<int>(std::min<qsizetype>(maxTop, INT_MAX)));
        bar->setPageStep(static_cast<int>(std::min<qsizetype>(last - maxTop + 1, INT_MAX)));
        // setRange() may have pulled the value in, so the top line is read back from the bar.
        m_top = bar->value();
    }

    // The bar limits the value to its range, and m_top follows through scrollContentsBy(). A
    // caller that needs to know whether the view moved compares m_top before and after.
    void setTop(qsizetype top) { verticalScrollBar()->setValue(static_cast<int>(top)); }

    void ensureCursorVisible()
    {
        // A cursor above the view brings its line to the top.
        if (m_cursor.line < m_top) {
            setTop(m_cursor.line);
            return;
        }
        // The bottom of the cursor's row, if it lies within a screen of the top.
        const qreal bottom = viewport()->height();
        qreal y = topMargin();
        for (qsizetype line = m_top; line < m_cursor.line; ++line) {
            y += heightOf(layoutOf(line));
            // Past the lower edge the exact distance no longer matters; without this a jump to the
            // end of a large file would lay out every line on the way.
            if (y > bottom) break;
        }
        if (y <= bottom) {
            const QTextLayout& layout = layoutOf(m_cursor.line);
            const QTextLine row = layout.lineForTextPosition(static_cast<int>(m_cursor.column));
            if (row.isValid()) y += row.y() + row.height();
            // The cursor's row is what counts: a long wrapped line may run off the bottom without
            // any scrolling as long as this row is seen.
            if (y <= bottom) return;
        }
        setTop(topShowing(m_cursor.line));
    }

    void restartBlink()
    {
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        // The flash time covers on and off together: 1000 gives a change every 500 ms. With a time
        // below 2 the platform wants no blinking; the timer stops, and the callers have set the
        // caret to visible.
        if (flash >= 2 && m_memo.hasFocus()) {
            m_blink.start(flash / 2, this);
        } else {
            m_blink.stop();
        }
    }

    // The last step of a cursor change: drops the selection unless `keepAnchor`, scrolls, restarts
    // the blink and reports. The anchor is settled first, because painting and the report both
    // read the selection.
    void cursorMoved(bool keepAnchor, bool show = true)
    {
        if (!keepAnchor) m_anchor = m_cursor;
        if (show) ensureCursorVisible();
        m_caretOn = true;
        restartBlink();
        viewport()->update();
        // Asked first, as offsetOf() goes through the whole file the first time; without assistive
        // technology that work is not done.
        if (QAccessible::isActive()) {
            // A screen reader follows the cursor and the selection.
            const auto cursor = static_cast<int>(offsetOf(m_cursor));
            QAccessibleTextCursorEvent moved(&m_memo, cursor);
            QAccessible::updateAccessibility(&moved);
            const auto [from, to] = selection();
            QAccessibleTextSelectionEvent selected(&m_memo, static_cast<int>(offsetOf(from)),
                                                   static_cast<int>(offsetOf(to)));
            selected.setCursorPosition(cursor);
            QAccessible::updateAccessibility(&selected);
        }
    }

    // A wrapped row ends before the space that it wrapped at, as in a text box.
    static qsizetype rowEnd(const QTextLayout& layout, const QTextLine& row)
    {
        // Take "alpha beta" wrapped after its space: the first row holds 6 characters, the last a
        // space, so its end is column 5. The last row of a line keeps its trailing space, and a
        // row broken within a word keeps its full length.
        qsizetype end = row.textStart() + row.textLength();
        if (row.lineNumber() + 1 < layout.lineCount() && end > row.textStart() &&
            layout.text().at(end - 1).isSpace()) {
            --end;
        }
        return end;
    }

    const std::vector<qsizetype>& offsets()
    {
        // Lines do not change once made, so the table holds until setLines() empties it.
        if (!m_offsets.empty()) return m_offsets;
        const qsizetype count = m_lines->lineCount();
        m_offsets.reserve(static_cast<std::size_t>(count) + 1);
        qsizetype offset = 0;
        for (qsizetype line = 0; line < count; ++line) {
            m_offsets.push_back(offset);
            const QByteArrayView bytes = m_lines->lineBytes(line);
            // A line of pure ASCII has as many UTF-16 units as bytes and need not be decoded.
            const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                           [](char byte) { return (byte & 0x80) == 0; });
            // Other lines are decoded to be counted: "é" is two bytes but one unit. The 1 stands
            // for the line break.
            offset += (ascii ? bytes.size() : m_lines->line(line).size()) + 1;
        }
        // One entry more than there are lines, so that the length of the text can be read from it.
        m_offsets.push_back(offset);
        return m_offsets;
    }

    void selectTo(QPointF point)
    {
        m_cursor = positionAt(point);
        cursorMoved(true);
    }

    qsizetype lineLength(qsizetype line) const { return m_lines->line(line).size(); }

    // The x of the cursor for moving up and down: kept while moving so, as a text box does.
    qreal cursorX()
    {
        // A negative value means that no x is held yet. Once taken it stays the same through a run
        // of vertical moves, so the cursor gets back to its old column after passing a short line.
        if (m_desiredX < 0) {
            const QTextLayout& layout = layoutOf(m_cursor.line);
            const QTextLine row = layout.lineForTextPosition(static_cast<int>(m_cursor.column));
            m_desiredX = row.isValid() ? row.cursorToX(static_cast<int>(m_cursor.column)) : 0;
        }
        return m_desiredX;
    }

    // Moves the cursor by `rows` rows of wrapped text, down when positive.
    void moveRows(qsizetype rows)
    {
        // Taken while the cursor is still on its starting row.
        const qreal x = cursorX();
        qsizetype line = m_cursor.line;
        int row = 0;
        {
            const QTextLine current =
                layoutOf(line).lineForTextPosition(static_cast<int>(m_cursor.column));
            row = current.isValid() ? current.lineNumber() : 0;
        }
        const qsizetype last = m_lines->lineCount() - 1;
        for (; rows > 0; --rows) {
            // From the first row of a line with two rows, two steps down lead to its second row
            // and then to the first row of the next line.
            if (row + 1 < layoutOf(line).lineCount()) {
                ++row;
            } else if (line < last) {
                ++line;
                row = 0;
            } else {
                // Past the last row the cursor goes to the end of the text; in the other
                // direction, past the first row, to its start.
                m_cursor = {last, lineLength(last)};
                return;
            }
        }
        for (; rows < 0; ++rows) {
            if (row > 0) {
                --row;
            } else if (line > 0) {
                --line;
                // Moving up enters a wrapped line at its last row.
                row = std::max(0, layoutOf(line).lineCount() - 1);
            } else {
                m_cursor = {0, 0};
                return;
            }
        }
        const QTextLayout& layout = layoutOf(line);
        m_cursor = {line, layout.lineCount() > 0 ? layout.lineAt(row).xToCursor(x) : 0};
    }

    void move(Move how, bool select)
    {
        const bool keepX =
            how == Move::Down || how == Move::Up || how == Move::PageDown || how == Move::PageUp;
        // Any sideways move or jump gives up the held x, so the next vertical move takes it from
        // the new place.
        if (!keepX) m_desiredX = -1;
        const auto [from, to] = selection();
        const qsizetype last = m_lines->lineCount() - 1;
        const qreal lineHeight = QFontMetricsF(m_memo.font()).lineSpacing();
        // One row less than fits, so that a row of the old page stays in sight: a height of 400
        // with rows of 20 gives 19. At least 1, or a very low box would not move at all.
        const qsizetype page =
            std::max<qsizetype>(1, static_cast<qsizetype>(viewport()->height() / lineHeight) - 1);
        switch (how) {
            case Move::NextChar:
            case Move::PreviousChar:
            case Move::NextWord:
            case Move::PreviousWord: {
                const bool forward = how == Move::NextChar || how == Move::NextWord;
                // Just for steps by character; a step by word starts from the cursor even when
                // text is selected.
                if (!select && from != to && (how == Move::NextChar || how == Move::PreviousChar)) {
                    // Without Shift, a selection collapses to its start or end.
                    m_cursor = forward ? to : from;
                    break;
                }
                const QTextLayout::CursorMode mode =
                    how == Move::NextWord || how == Move::PreviousWord
                        ? QTextLayout::SkipWords
                        : QTextLayout::SkipCharacters;
                const QTextLayout& layout = layoutOf(m_cursor.line);
                if (forward) {
                    // The layout knows where a cursor may stand, so a step does not end inside a
                    // surrogate pair. At the end of a line the step crosses the break to column 0
                    // of the next one.
                    if (m_cursor.column < layout.text().size()) {
                        m_cursor.column =
                            layout.nextCursorPosition(static_cast<int>(m_cursor.column), mode);
                    } else if (m_cursor.line < last) {
                        m_cursor = {m_cursor.line + 1, 0};
                    }
                } else if (m_cursor.column > 0) {
                    m_cursor.column =
                        layout.previousCursorPosition(static_cast<int>(m_cursor.column), mode);
                } else if (m_cursor.line > 0) {
                    m_cursor = {m_cursor.line - 1, lineLength(m_cursor.line - 1)};
                }
                break;
            }
            case Move::Down:
                moveRows(1);
                break;
            case Move::Up:
                moveRows(-1);
                break;
            case Move::PageDown:
            case Move::PageUp: {
                // The view scrolls by a page and the cursor keeps its place on screen, as in a
                // text box; where the view cannot scroll, the cursor goes a page of rows.
                const qsizetype rows = how == Move::PageDown ? page : -page;
                const qreal x = cursorX();
                // Measured before scrolling: the height on screen at which the cursor has to be
                // found again.
                const QRect at = characterRect(m_cursor);
                const qsizetype top = m_top;
                setTop(m_top + rows);
                // The top is unchanged when the view was already at its limit, and the rectangle
                // is empty when the cursor was off screen; in both cases the cursor moves by rows
                // instead.
                if (m_top != top && !at.isEmpty()) {
                    m_cursor = positionAt(QPointF(x, at.center().y()));
                } else {
                    moveRows(rows);
                }
                break;
            }
            case Move::RowStart:
            case Move::RowEnd: {
                const QTextLayout& layout = layoutOf(m_cursor.line);
                const QTextLine row = layout.lineForTextPosition(static_cast<int>(m_cursor.column));
                if (!row.isValid()) break;
                if (how == Move::RowStart) {
                    m_cursor.column = row.textStart();
                } else {
                    qsizetype end = row.textStart() + row.textLength();
                    // A wrapped row ends before the space that it wrapped at.
                    if (row.lineNumber() + 1 < layout.lineCount() && end > row.textStart()) --end;
                    m_cursor.column = end;
                }
                break;
            }
            case Move::LineStart:
                m_cursor.column = 0;
                break;
            case Move::LineEnd:
                m_cursor.column = lineLength(m_cursor.line);
                break;
            case Move::Start:
                m_cursor = {0, 0};
                break;
            case Move::End:
                m_cursor = m_lines->end();
                break;
        }
        cursorMoved(select);
        // Keeps the system's selection in step with each selecting key, as the mouse does on
        // release.
        if (select && QGuiApplication::clipboard()->supportsSelection())
            copy(QClipboard::Selection);
    }

    MemoView& m_memo;
    std::shared_ptr<const FileLines> m_lines;
    // By line number, at most kLayoutsKept of them. The layouts are held by pointer, so a growing
    // map does not move them.
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
    TextPosition m_anchor;
    // The end of the selection that moves; equal to m_anchor when nothing is selected.
    TextPosition m_cursor;
    // Follows the scroll bar's value: the first line drawn.
    qsizetype m_top = 0;
    qreal m_desiredX = -1;
    bool m_caretOn = true;
    // True from the press of the left button until its release.
    bool m_selecting = false;
    // In viewport coordinates, and possibly outside the viewport.
    QPointF m_pointer;
    QBasicTimer m_blink;
    QBasicTimer m_autoScroll;
    std::vector<qsizetype> m_offsets;  // where each line starts in the whole text, and its end
};

// What assistive technology reads of Memo4: its text, cursor and selection as offsets
// into the whole text, whether the box shows a file or holds a document. For a file, only
// the lines asked for are decoded.
class MemoViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit MemoViewAccessible(MemoView* memo) : QAccessibleWidget(memo, QAccessible::EditableText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt reaches the text interface through this cast and not by a C++ cast of its own; the
        // base class does not offer it for a plain widget.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.selectableText = true;
        state.editable = !memo()->isReadOnly();
        state.readOnly = memo()->isReadOnly();
        return state;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // There is one selection, with index 0; for another index the answer is 0 to 0.
        if (selectionIndex != 0) return;
        if (FileView* view = file()) {
            const auto [from, to] = view->selection();
            *startOffset = static_cast<int>(view->offsetOf(from));
            *endOffset = static_cast<int>(view->offsetOf(to));
        } else {
            const QTextCursor cursor = memo()->textCursor();
            *startOffset = cursor.selectionStart();
            *endOffset = cursor.selectionEnd();
        }
        // No selection is told as 0 to 0, as Qt tells it for its text boxes.
        if (*startOffset == *endOffset) *startOffset = *endOffset = 0;
    }

    int selectionCount() const override
    {
        int start = 0;
        int end = 0;
        selection(0, &start, &end);
        return start != end ? 1 : 0;
    }

    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0) return;
        const int cursor = cursorPosition();
        // An empty selection at the cursor removes the marking and leaves the cursor where it is.
        setSelection(0, cursor, cursor);
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0) return;
        if (FileView* view = file()) {
            // The start becomes the anchor and the end the cursor. positionOf() limits both to the
            // text, as clamp() does for a document.
            view->select(view->positionOf(startOffset), view->positionOf(endOffset));
        } else {
            QTextCursor cursor = memo()->textCursor();
            cursor.setPosition(clamp(startOffset));
            cursor.setPosition(clamp(endOffset), QTextCursor::KeepAnchor);
            memo()->setTextCursor(cursor);
        }
    }

    int cursorPosition() const override
    {
        if (FileView* view = file())
            return static_cast<int>(view->offsetOf(view->cursorPosition()));
        return memo()->textCursor().position();
    }

    void setCursorPosition(int position) override { setSelection(0, position, position); }

    QString text(int startOffset, int endOffset) const override
    {
        if (FileView* view = file()) {
            return QString::fromUtf8(
                view->lines()->utf8(view->positionOf(startOffset), view->positionOf(endOffset)));
        }
        QTextCursor cursor(memo()->document());
        cursor.setPosition(clamp(startOffset));
        cursor.setPosition(clamp(endOffset), QTextCursor::KeepAnchor);
        // A document marks the end of a paragraph with U+2029 in its selected text; as LF the
        // answer has the same form as for a file.
        return cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n');
    }

    // Lines and paragraphs are the text's lines; words, sentences and characters are
    // found within the line, so that no question reads the whole of a large text.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override
    {
        const int count = characterCount();
        if (boundary == QAccessible::NoBoundary) {
            *startOffset = 0;
            *endOffset = count;
            return text(0, count);
        }
        // The length itself is allowed: it is the place after the last character.
        offset = std::clamp(offset, 0, count);
        const auto [lineStart, line] = lineAt(offset);
        if (boundary == QAccessible::ParagraphBoundary) {
            *startOffset = lineStart;
            *endOffset = lineStart + static_cast<int>(line.size());
            return line;
        }
        if (boundary == QAccessible::LineBoundary) {
            // A row of wrapped text, as the box shows it.
            const auto [start, end] = rowAt(offset, lineStart, line);
            *startOffset = lineStart + start;
            *endOffset = lineStart + end;
            return line.mid(start, end - start);
        }
        const int inLine = offset - lineStart;
        // In "ab", "cd" offset 2 is the line break and gives 2 to 3. Offset 5 is the end, where
        // both offsets are 5 and the text is empty.
        if (boundary == QAccessible::CharBoundary && inLine >= line.size()) {
            // The line break, or nothing at the end of the text.
            *startOffset = offset;
            *endOffset = std::min(offset + 1, count);
            return *endOffset > offset ? QStringLiteral("\n") : QString();
        }
        int start = inLine;
        int end = std::min(inLine + 1, static_cast<int>(line.size()));
        if (boundary == QAccessible::CharBoundary) {
            // A character outside the basic plane takes two units, and both belong to the answer.
            if (end < line.size() && line.at(inLine).isHighSurrogate()) ++end;
        } else {
            QTextBoundaryFinder finder(boundary == QAccessible::WordBoundary
                                           ? QTextBoundaryFinder::Word
                                           : QTextBoundaryFinder::Sentence,
                                       line);
            finder.setPosition(inLine);
            if (!finder.isAtBoundary())
                start = std::max(0, static_cast<int>(finder.toPreviousBoundary()));
            // Set again, since the search backwards may have moved the finder.
            finder.setPosition(inLine);
            const qsizetype next = finder.toNextBoundary();
            // Without a further boundary the unit ends with the line.
            end = next < 0 ? static_cast<int>(line.size()) : static_cast<int>(next);
        }
        *startOffset = lineStart + start;
        *endOffset = lineStart + std::max(start, end);
        return line.mid(start, *endOffset - *startOffset);
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override
    {
        int start = 0;
        int end = 0;
        // Finds the unit that holds the offset, then the one that holds the character just before
        // its start. For words in "foo bar" offset 5 gives 4 to 7, and offset 3 then gives the
        // space, 3 to 4. A unit that starts at 0 has none before it.
        textAtOffset(offset, boundary, &start, &end);
        *startOffset = *endOffset = start;
        if (start == 0) return {};
        return textAtOffset(start - 1, boundary, startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override
    {
        int start = 0;
        int end = 0;
        textAtOffset(offset, boundary, &start, &end);
        *startOffset = *endOffset = end;
        if (end >= characterCount()) return {};
        return textAtOffset(end, boundary, startOffset, endOffset);
    }

    int characterCount() const override
    {
        if (FileView* view = file()) return static_cast<int>(view->length());
        // A document counts the end of its last paragraph as a character, which is not part of the
        // text.
        return memo()->document()->characterCount() - 1;
    }

    QRect characterRect(int offset) const override
    {
        if (FileView* view = file()) {
            const QRect rect = view->characterRect(view->positionOf(offset));
            // Off screen the answer stays empty; the rectangle is mapped to the screen only when
            // there is one.
            if (rect.isEmpty()) return {};
            return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
        }
        QTextCursor cursor(memo()->document());
        cursor.setPosition(clamp(offset));
        const QRect rect = memo()->cursorRect(cursor);
        return QRect(memo()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }

    int offsetAtPoint(const QPoint& point) const override
    {
        if (FileView* view = file()) {
            const QPoint inView = view->viewport()->mapFromGlobal(point);
            // -1 says that the point is not over the text.
            if (!view->viewport()->rect().contains(inView)) return -1;
            return static_cast<int>(view->offsetOf(view->positionAt(inView)));
        }
        const QPoint inView = memo()->viewport()->mapFromGlobal(point);
        if (!memo()->viewport()->rect().contains(inView)) return -1;
        return memo()->cursorForPosition(inView).position();
    }

    void scrollToSubstring(int startIndex, int) override
    {
        if (FileView* view = file()) {
            view->showLine(view->positionOf(startIndex).line);
            return;
        }
        QTextCursor cursor(memo()->document());
        cursor.setPosition(clamp(startIndex));
        // In a document it is the cursor that is brought into view, so it goes to the place for a
        // moment and is then put back with its selection.
        const QTextCursor before = memo()->textCursor();
        memo()->setTextCursor(cursor);
        memo()->ensureCursorVisible();
        memo()->setTextCursor(before);
    }

    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        // One run of plain text, without attributes.
        static_cast<void>(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    // The cast holds because the factory makes this object for a MemoView only.
    MemoView* memo() const { return static_cast<MemoView*>(widget()); }
    // Asked afresh for each question: an edit can replace the view by a document between two of
    // them.
    FileView* file() const { return memo()->showingFile() ? memo()->m_view : nullptr; }
    int clamp(int offset) const { return std::clamp(offset, 0, characterCount()); }

    // The row of wrapped text that holds `offset`, as columns of its line.
    std::pair<int, int> rowAt(int offset, int lineStart, const QString& line) const
    {
        if (FileView* view = file()) {
            const auto [start, end] = view->rowOf(view->positionOf(offset));
            return {static_cast<int>(start), static_cast<int>(end)};
        }
        // The document finds the row by moving a cursor to its two ends; both are turned into
        // columns by taking off the line's start.
        QTextCursor cursor(memo()->document());
        cursor.setPosition(clamp(offset));
        cursor.movePosition(QTextCursor::StartOfLine);
        const int start = cursor.position() - lineStart;
        cursor.movePosition(QTextCursor::EndOfLine);
        return {start, std::max(start, std::min(cursor.position() - lineStart,
                                                static_cast<int>(line.size())))};
    }

    // The start of the line that holds `offset`, and the line's text.
    std::pair<int, QString> lineAt(int offset) const
    {
        if (FileView* view = file()) {
            const TextPosition at = view->positionOf(offset);
            return {static_cast<int>(view->offsetOf({at.line, 0})), view->lines()->line(at.line)};
        }
        const QTextBlock block = memo()->document()->findBlock(clamp(offset));
        return {block.position(), block.text()};
    }
};

// Qt passes the names of the object's class and its base classes in turn; null leaves the object
// to other factories. The interface made here then belongs to Qt.
static QAccessibleInterface* memoViewAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("MemoView") && object != nullptr && object->isWidgetType()) {
        return new MemoViewAccessible(static_cast<MemoView*>(object));
    }
    return nullptr;
}

MemoView::MemoView(QWidget* parent) : QPlainTextEdit(parent), m_fill(*this)
{
    // MemoFill calls this once the last piece is in and it has given back the box's read-only
    // state, so the queued edits find a box that takes them.
    m_fill.finished = [this] { editReady(); };
    // The initializer of a static runs once, so the factory is installed with the first box and
    // not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(memoViewAccessible);
        return true;
    }();
    static_cast<void>(accessible);
}

MemoView::~MemoView() = default;

void MemoView::showFile(std::shared_ptr<const FileLines> lines)
{
    // First, so that an edit still being prepared for the old file is stopped and its queue
    // dropped before the box is emptied.
    leaveFile();
    // What the box held goes, off the window's thread when it is a large document.
    m_fill.clear();
    // Made for the first file and used again for later ones; leaveFile() hides it and takes its
    // lines away.
    if (m_view == nullptr) m_view = new FileView(*this);
    // Placed before the lines go in, because setLines() measures the scroll range by the viewport.
    m_view->setGeometry(contentsRect());
    m_view->setLines(std::move(lines));
    m_view->show();
    // Above the box's own viewport and scroll bars, which are its siblings.
    m_view->raise();
    m_view->focusChanged();
}

bool MemoView::showingFile() const
{
    return m_view != nullptr && m_view->lines() != nullptr;
}

std::shared_ptr<const FileLines> MemoView::shownFile() const
{
    return m_view != nullptr ? m_view->lines() : nullptr;
}

QString MemoView::toPlainText() const
{
    // While a document is being made the view still has the file, so the text comes from there and
    // is whole, not the part filled in so far. Each call decodes the whole file.
    if (!showingFile()) return QPlainTextEdit::toPlainText();
    const FileLines& lines = *m_view->lines();
    return QString::fromUtf8(PlainTextOf(lines.utf8({0, 0}, lines.end())));
}

void MemoView::setPlainText(const QString& text)
{
    // Without this the view would go on covering the new text. The base function is not virtual,
    // so a call through a QPlainTextEdit pointer does not come by here.
    leaveFile();
    QPlainTextEdit::setPlainText(text);
}

void MemoView::clear()
{
    leaveFile();
    QPlainTextEdit::clear();
}

void MemoView::selectAll()
{
    if (showingFile()) {
        m_view->selectAll();
    } else {
        QPlainTextEdit::selectAll();
    }
}

void MemoView::copy()
{
    if (showingFile()) {
        m_view->copy();
    } else {
        QPlainTextEdit::copy();
    }
}

qsizetype MemoView::lineCount() const
{
    return showingFile() ? m_view->lines()->lineCount() : blockCount();
}

// Runs `action` on a document with the file's text, which may be after this returns, so it has to
// own what it uses. With no file shown the action is not run.
void MemoView::edit(std::function<void()> action)
{
    if (!showingFile()) return;
    // Queued before the test below, so that an edit asked for during the preparation joins those
    // waiting and starts no second one.
    m_edits.push_back(std::move(action));
    if (m_preparing) return;
    // A reference to the view's own pointer, which editReady() sets to null; not to be used after
    // that call.
    const std::shared_ptr<const FileLines>& lines = m_view->lines();
    if (lines->size() <= kEditAtOnceBytes) {
        m_preparing = true;
        // The base function by name: the one of this class would call leaveFile(), which drops the
        // edit just queued.
        QPlainTextEdit::setPlainText(lines->text());
        editReady();
        return;
    }
    m_preparing = true;
    // Remembers that the start was announced, so that endPreparing() announces the end just for a
    // preparation that others know of. A small file is ready before this function returns and
    // sends no signal.
    m_told = true;
    emit preparingEditChanged(true);
    // The filling box is read-only and lies hidden under the view, which goes on showing the file
    // until the text is in.
    m_fill.start();
    m_fill.append(lines->text());
    m_fill.close();
}

void MemoView::editReady()
{
    if (!m_preparing || !showingFile()) return;
    // The cursor, the selection and the top line as they were in the file's view.
    QTextDocument* document = this->document();
    const auto place = [document](TextPosition at) {
        const QTextBlock block = document->findBlockByNumber(static_cast<int>(at.line));
        // Without a block of that number the place is the end of the text.
        if (!block.isValid()) return document->characterCount() - 1;
        // A block's length counts its end mark, so length - 1 is the last column a cursor can
        // take.
        return block.position() +
               static_cast<int>(std::min<qsizetype>(at.column, block.length() - 1));
    };
    QTextCursor cursor(document);
    // Anchor first, then the cursor with the anchor kept: a selection made backwards stays so.
    cursor.setPosition(place(m_view->anchor()));
    cursor.setPosition(place(m_view->cursorPosition()), QTextCursor::KeepAnchor);
    // Read like the two positions before setLines(nullptr), which resets them all.
    const QTextBlock top = document->findBlockByNumber(static_cast<int>(m_view->topLine()));
    m_view->hide();
    m_view->setLines(nullptr);
    // The box's own bar counts rows of wrapped text, not lines, so the block's first row is what
    // it needs.
    if (top.isValid()) verticalScrollBar()->setValue(top.firstLineNumber());
    setTextCursor(cursor);
    // Before the queue runs, so that the edits find the box in its normal state and are not queued
    // again.
    endPreparing();
    // The edit, and what was typed while the document was made.
    std::vector<std::function<void()>> edits = std::move(m_edits);
    // The queue is left empty for later edits, and the loop walks a list of its own that an edit
    // calling back into the box cannot change.
    m_edits.clear();
    for (const std::function<void()>& edit : edits) edit();
    ensureCursorVisible();
}

// Ends the showing of a file, whether or not an edit is being prepared; has to come before the box
// gets other contents.
void MemoView::leaveFile()
{
    if (m_preparing) {
        // The half-filled document goes, and with it the edits queued for a text that is no longer
        // wanted.
        m_fill.stop();
        m_edits.clear();
        endPreparing();
    }
    if (m_view != nullptr) {
        m_view->hide();
        m_view->setLines(nullptr);
    }
}

void MemoView::endPreparing()
{
    // Set before the signal, so that a slot that asks already gets the new state.
    m_preparing = false;
    if (!m_told) return;
    m_told = false;
    emit preparingEditChanged(false);
}

bool MemoView::event(QEvent* event)
{
    // The base class first, so that the frame and font read below are the new ones.
    const bool handled = QPlainTextEdit::event(event);
    if (m_view != nullptr) {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::StyleChange:
            case QEvent::ContentsRectChange:
                m_view->setGeometry(contentsRect());
                break;
            case QEvent::FontChange:
            case QEvent::LayoutDirectionChange:
                m_view->fontOrOptionsChanged();
                break;
            default:
                break;
        }
    }
    return handled;
}

void MemoView::keyPressEvent(QKeyEvent* event)
{
    if (m_preparing) {
        // Applied in order once the document is ready.
        std::shared_ptr<QKeyEvent> key(event->clone());
        // A clone, because Qt's event does not outlive this call. A shared_ptr, because
        // std::function needs something it can copy. Cursor keys wait here too, so typing and
        // moving keep their order.
        m_edits.push_back([this, key] { QPlainTextEdit::keyPressEvent(key.get()); });
        event->accept();
        return;
    }
    if (!showingFile()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Moving, selecting and copying work on the file itself; just a key that changes text costs a
    // document.
    if (m_view->handleKey(event)) {
        event->accept();
    } else if (!isReadOnly() && editsText(event)) {
        std::shared_ptr<QKeyEvent> key(event->clone());
        edit([this, key] { QPlainTextEdit::keyPressEvent(key.get()); });
        event->accept();
    } else {
        // Goes on to the parent widget, as do typed characters when the box is read-only.
        event->ignore();
    }
}

void MemoView::inputMethodEvent(QInputMethodEvent* event)
{
    // Text being composed counts like finished text: the composition needs a document to be shown
    // in.
    const bool text = !event->commitString().isEmpty() || !event->preeditString().isEmpty();
    if (!showingFile() || (!text && !m_preparing)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // MemoFill sets the box read-only while it fills, so during a preparation the flag says
    // nothing about the user's right to type.
    if (isReadOnly() && !m_preparing) return;
    std::shared_ptr<QInputMethodEvent> input(event->clone());
    if (m_preparing) {
        m_edits.push_back([this, input] { QPlainTextEdit::inputMethodEvent(input.get()); });
    } else {
        edit([this, input] { QPlainTextEdit::inputMethodEvent(input.get()); });
    }
    event->accept();
}

void MemoView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    // The view draws the caret for the box's focus and gets no focus event of its own.
    if (m_view != nullptr) m_view->focusChanged();
}

void MemoView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (m_view != nullptr) m_view->focusChanged();
}

void MemoView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!showingFile()) {
        QPlainTextEdit::dragEnterEvent(event);
    } else if (!isReadOnly() && !m_preparing && event->mimeData()->hasText()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MemoView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!showingFile()) {
        QPlainTextEdit::dragMoveEvent(event);
    } else if (!isReadOnly() && !m_preparing && event->mimeData()->hasText()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MemoView::dropEvent(QDropEvent* event)
{
    if (!showingFile()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    // During a preparation a drop is refused and not queued.
    if (isReadOnly() || m_preparing || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // The text goes in where it was dropped.
    const QPointF inView = m_view->viewport()->mapFrom(this, event->position().toPoint());
    // Found now, while the view still shows the file: when the edit runs, the view has no lines
    // any more.
    const TextPosition at = m_view->positionAt(inView);
    // Copied, because the event and its data are gone by the time a large file's edit runs.
    const QString text = event->mimeData()->text();
    event->acceptProposedAction();
    edit([this, at, text] {
        const QTextBlock block = document()->findBlockByNumber(static_cast<int>(at.line));
        QTextCursor cursor(block);
        // Line and column are turned into a position of the document, the column held within the
        // block.
        cursor.setPosition(block.position() +
                           static_cast<int>(std::min<qsizetype>(at.column, block.length() - 1)));
        cursor.insertText(text);
        // The cursor stands after the inserted text, and the box takes it over.
        setTextCursor(cursor);
    });
}
