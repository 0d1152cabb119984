// The main window: the import file, the device's address and name, the output file, the
// two buttons that start the work and the box that shows the written file.
#pragma once

#include "convert/run.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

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

public slots:
    // Convert: one conversion run over the window's texts.
    void Button4Click();
    // File to Import: picks the export file and proposes the output path.
    void Button5Click();

protected:
    void changeEvent(QEvent* event) override;

private:
    friend class TFormView;
    std::unique_ptr<Ui::TForm1> ui;
};
