// The main window: the import file, the device's address and name, the output file, the
// two buttons that start the work and the box that shows the written file.
#pragma once

#include "convert/run.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDropEvent;
class QFileDialog;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows a text in a modal message box: the application title as caption, no icon, one
    // "OK" button. Tests put a recorder in its place.
    std::function<void(const QString& text)> ShowMessage;
    // Runs the open-file dialog modally; the chosen full path, or nothing on cancel.
    // Tests put a stub in its place.
    std::function<std::optional<QString>(QFileDialog& dialog)> RunOpenDialog;
    // The local clock of the output-name rule.
    std::function<TLocalDateTime()> Clock = CurrentLocalDateTime;
    // The folder where the open-file dialog starts, set anew at every click. When it does
    // not exist, the dialog opens where it last was.
    QString InitialFolder = QStringLiteral("/mnt/disc1t/downloads/");

    // The open-file dialog of the import-file selection; it lives as long as the window.
    QFileDialog* OpenDialog1 = nullptr;

    // Picks `path` as File to Import does with a confirmed choice: a path that names an
    // existing file goes into Edit1, and Edit4 gets the output path made from Edit1.
    void PickExport(const QString& path);
    // An export handed to the window from outside (its command line, a drop): a path that
    // names an existing file is made absolute and picked; anything else changes nothing.
    // Returns whether it was picked.
    bool OpenExport(const QString& path);

public slots:
    // Convert: one conversion run over the window's texts.
    void Button4Click();
    // File to Import: picks the export file and proposes the output path.
    void Button5Click();

protected:
    void changeEvent(QEvent* event) override;
    // Dropping one existing file anywhere on the window picks it; other drops of files or
    // links (several, a folder, a missing file, not a local file) are refused, also by the
    // text boxes, which would otherwise insert the link's text.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TFormView;
    // Accepts or refuses a drag over the window; on a drop, picks the file.
    void handleDrop(QDropEvent* event, bool dropped);
    std::unique_ptr<Ui::TForm1> ui;
};
