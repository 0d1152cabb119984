// Memo4: a plain text box that shows a file through the file's line index, so that a file of
// millions of lines is there to scroll, select and copy at once, and that becomes an
// ordinary text document when the user edits it.
#pragma once

#include "app/memofill.h"
#include "app/memolines.h"

#include <QPlainTextEdit>

#include <functional>
#include <memory>
#include <vector>

class FileView;

// A QPlainTextEdit with a second way to show its text. After showFile() the box shows the
// lines of a file, drawn from the file's bytes a screenful at a time, in the box's font, tab
// stops and wrapping; its memory grows with the screen and the line index, not with a
// document. The user may move the cursor, select with the mouse or the keyboard, select
// all and copy: the clipboard gets the text, made only when a program asks for it. The
// first edit (a typed key, paste, cut, delete, a drop) makes the text an ordinary document,
// stepwise on a large file, and is then applied with the keys typed meanwhile; from then on
// the box is a plain QPlainTextEdit until the next showFile().
class MemoView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit MemoView(QWidget* parent = nullptr);
    ~MemoView() override;

    // Shows `lines` in place of what the box held, at once whatever their number. A document
    // the box held, however large, is freed off the window's thread; an edit being prepared
    // is dropped.
    void showFile(std::shared_ptr<const FileLines> lines);
    // The box shows a file's lines; it has not been made a document yet.
    bool showingFile() const;
    // The lines shown, or none.
    std::shared_ptr<const FileLines> shownFile() const;
    // The user has edited the file's lines and the document is being made: the box says so
    // through preparingEditChanged, and keys typed meanwhile wait for it.
    bool preparingEdit() const { return m_preparing; }

    // As QPlainTextEdit's, for a file shown as for a document.
    QString toPlainText() const;
    void setPlainText(const QString& text);
    void clear();
    void selectAll();
    void copy();
    // The number of lines: a file's lines, or the document's blocks.
    qsizetype lineCount() const;

signals:
    // A large file's text is being made a document for an edit (true), or is ready (false).
    void preparingEditChanged(bool preparing);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class FileView;
    friend class MemoViewAccessible;

    // Makes the file's text a document, then applies `action` to it (with the cursor and
    // selection where they were in the file's view). A small file turns at once; a large
    // one is filled stepwise and `action` waits with any later edits.
    void edit(std::function<void()> action);
    void editReady();
    // Drops the file view and an edit being prepared; the document stays as it is.
    void leaveFile();
    // The document is ready or no longer wanted; says so when the user was told to wait.
    void endPreparing();

    FileView* m_view = nullptr;
    MemoFill m_fill;
    std::vector<std::function<void()>> m_edits;
    bool m_preparing = false;
    bool m_told = false;  // preparingEditChanged(true) was emitted
};
