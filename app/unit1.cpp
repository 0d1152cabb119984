#include "app/unit1.h"

#include "ui_unit1.h"

#include "app/application.h"
#include "app/conversionworker.h"
#include "app/memoview.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QThread>

#include <optional>

namespace {

// The designed place of the window's top-left corner on the screen, in screen pixels.
constexpr int kDesignLeft = 521;
constexpr int kDesignTop = 97;

inline constexpr const char* kNoFileSelectedText = "No se ha seleccionado fichero";

void showMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    KeepCaptionWhole(box);
    box.exec();
}

std::optional<QString> execOpenDialog(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen.front());
}

// The full path of an existing file, in the platform's form; nothing for anything else.
std::optional<QString> existingFile(const QString& path)
{
    if (path.isEmpty()) return std::nullopt;
    const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (!FileExists(absolute.toStdString())) return std::nullopt;
    return absolute;
}

// The export that a drag carries: exactly one link to a local, existing file.
std::optional<QString> draggedExport(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    return existingFile(urls.front().toLocalFile());
}

// Runs a click handler; what escapes it goes to the generic error report here, at the
// slot's edge, because Qt's own frames are not built to pass exceptions on.
template <class Handler>
void guarded(Handler&& handler)
{
    try {
        handler();
    } catch (...) {
        ReportCurrentException();
    }
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    // Memo4 has no caption beside it: a screen reader names it for what it shows.
    ui->Memo4->setAccessibleName(QStringLiteral("Device configuration file"));
    ui->Memo4->setAccessibleDescription(QStringLiteral("Shows the output file"));
    // The banner's caption lies hidden behind its picture; what is heard is what it shows.
    ui->Panel1->setAccessibleName(QStringLiteral("Tervox to Tervox SCADA"));
    // A label's size follows its text in the default font.
    for (QLabel* label : {ui->Label1, ui->Label2, ui->Label3}) label->adjustSize();
    // Tab stops every eight average characters, as in a plain system text box; the device
    // text is indented with TABs.
    ui->Memo4->setTabStopDistance(8 * ui->Memo4->fontMetrics().averageCharWidth());
    // Fusion draws a text box's frame as a line that, at 1.25 or 1.5 device pixels per
    // pixel, the box's own contents paint over on the edges that fall between two device
    // pixels. A plain box frame in Fusion's frame colour looks the same and stays whole.
    if (style()->name() == QLatin1String("fusion")) {
        ui->Memo4->setFrameShape(QFrame::Box);
        ui->Memo4->setFrameShadow(QFrame::Plain);
        QPalette palette = ui->Memo4->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Window).darker(130));
        ui->Memo4->setPalette(palette);
    }
    ShowMessage = [this](const QString& text) { showMessageBox(this, text); };
    RunOpenDialog = execOpenDialog;
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    // Return in the file name box accepts the dialog while the box's completion list may
    // still be open; the list is a window of its own and would stay over this one.
    connect(OpenDialog1, &QDialog::finished, this, [this] {
        for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
            completer->popup()->hide();
        }
    });

    // The window's corner keeps its place in screen pixels whatever the density; Qt
    // positions in device-independent pixels, so divide by the screen's ratio.
    const qreal ratio = screen() != nullptr ? screen()->devicePixelRatio() : 1.0;
    move(qRound(kDesignLeft / ratio), qRound(kDesignTop / ratio));

    setWindowIcon(ApplicationIcon());
    // A file dropped on a text box is the window's too.
    setAcceptDrops(true);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    // While a large file in Memo4 is made ready for an edit, a line under Memo4 says so;
    // a screen reader hears it as the label's text changes.
    m_memoStatus = new QLabel(this);
    m_memoStatus->setObjectName(QStringLiteral("Memo4Status"));
    const QRect memo = ui->Memo4->geometry();
    m_memoStatus->setGeometry(memo.left(), memo.bottom() + 3, memo.width(),
                              m_memoStatus->sizeHint().height());
    m_memoStatus->hide();
    connect(ui->Memo4, &MemoView::preparingEditChanged, m_memoStatus, [this](bool preparing) {
        m_memoStatus->setText(preparing ? QStringLiteral("Preparing the text for editing\u2026")
                                        : QString());
        m_memoStatus->setVisible(preparing);
    });

    // Return and Enter press the focused button, as Space does; a push button outside a
    // dialog takes only Space otherwise.
    for (QPushButton* button : {ui->Button4, ui->Button5}) button->setAutoDefault(true);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

TForm1::~TForm1()
{
    cancelWorker();
    if (m_running) QGuiApplication::restoreOverrideCursor();
}

void TForm1::cancelWorker()
{
    // A run still working ends at its next question to the window, message or chunk of the
    // file it reads for Memo4; it writes no file after that, and a save under way
    // completes or leaves nothing behind.
    if (!m_worker) return;
    m_worker->cancel();
    m_thread->wait();
    m_thread.reset();
    // Whatever the run queued goes with its receiver.
    delete m_runReceiver;
    m_worker.reset();
    ReleaseFreedMemory();
}

void TForm1::Button4Click()
{
    if (m_runWorks) return;
    stopConversion();
    m_running = true;
    m_runWorks = true;
    // No second run while this one works, and no change to the texts it reads.
    m_focusBefore = QApplication::focusWidget();
    for (QPushButton* button : {ui->Button4, ui->Button5}) button->setEnabled(false);
    for (QLineEdit* edit : {ui->Edit1, ui->Edit2, ui->Edit3}) edit->setReadOnly(true);
    m_focusMoved = QApplication::focusWidget();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);

    m_worker = std::make_unique<ConversionWorker>(ConversionRequest{
        ui->Edit1->text(), ui->Edit2->text(), ui->Edit3->text(), ui->Edit4->text(), Clock});
    connectRun(*m_worker);
    m_thread.reset(QThread::create([worker = m_worker.get()] { worker->run(); }));
    m_thread->start();
}

void TForm1::connectRun(ConversionWorker& worker)
{
    m_runReceiver = new QObject(this);
    QObject* receiver = m_runReceiver;
    constexpr auto queued = Qt::QueuedConnection;
    connect(
        &worker, &ConversionWorker::outputPathMade, receiver,
        [this](const QString& path) { ui->Edit4->setText(path); }, queued);
    connect(
        &worker, &ConversionWorker::messageShown, receiver,
        [this, run = QPointer<ConversionWorker>(&worker)](
            const QString& text, const std::shared_ptr<const FileLines>& lines) {
            showRunMessage(text, lines);
            if (run) run->messageClosed();
        },
        queued);
    connect(
        &worker, &ConversionWorker::released, receiver, [this] { releaseRun(); }, queued);
    connect(
        &worker, &ConversionWorker::fileShown, receiver,
        [this](const std::shared_ptr<const FileLines>& lines) { ui->Memo4->showFile(lines); },
        queued);
    connect(
        &worker, &ConversionWorker::ended, receiver,
        [this](const ConversionEnd& end) { runEnded(end); }, queued);
}

void TForm1::runEnded(const ConversionEnd& end)
{
    // The run's last signal: its thread is about to finish.
    m_thread->wait();
    m_thread.reset();
    m_worker.reset();
    m_runReceiver->deleteLater();
    // The run's trees are gone, and so is the text Memo4 showed before: about 7 ms.
    ReleaseFreedMemory();
    if (end.error) {
        // The lines the run wrote stand in for a file that cannot be read back; a reload
        // that failed otherwise leaves Memo4 as it was before.
        if (end.linesForError) ui->Memo4->showFile(end.linesForError);
        // The report waits for the user, with the usual pointer.
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        guarded([&end] { std::rethrow_exception(end.error); });
        QGuiApplication::restoreOverrideCursor();
    }
    releaseRun();
    endConversion();
}

void TForm1::releaseRun()
{
    if (!m_runWorks) return;
    m_runWorks = false;
    for (QLineEdit* edit : {ui->Edit1, ui->Edit2, ui->Edit3}) edit->setReadOnly(false);
    for (QPushButton* button : {ui->Button4, ui->Button5}) button->setEnabled(true);
    // Disabling the focused button moved the focus; give it back unless the user moved it.
    if (m_focusBefore && QApplication::focusWidget() == m_focusMoved) m_focusBefore->setFocus();
    // The window is free again; the busy pointer says that the file is still being read
    // back for Memo4.
    QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
    emit runReleased();
}

void TForm1::endConversion()
{
    if (!m_running || m_runWorks || m_worker) return;
    m_running = false;
    QGuiApplication::restoreOverrideCursor();
    emit conversionFinished();
}

void TForm1::stopConversion()
{
    if (m_runWorks) return;
    cancelWorker();
    if (m_running) {
        m_running = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

void TForm1::showRunMessage(const QString& text, const std::shared_ptr<const FileLines>& linesFirst)
{
    if (linesFirst) ui->Memo4->showFile(linesFirst);
    // The box waits for the user: the usual pointer over it, the wait cursor after it.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    ShowMessage(text);
    QGuiApplication::restoreOverrideCursor();
}

void TForm1::Button5Click()
{
    guarded([this] {
        // Set again at every click, whatever was chosen before.
        OpenDialog1->setDirectory(InitialFolder);
        OpenDialog1->setNameFilter(QStringLiteral("JSON Files (*.json)"));
        OpenDialog1->setWindowTitle(QStringLiteral("Open existing file"));
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        // The dialog takes a name that does not exist; the existence test below decides.
        OpenDialog1->setFileMode(QFileDialog::AnyFile);
        OpenDialog1->setViewMode(QFileDialog::Detail);

        const std::optional<QString> chosen = RunOpenDialog(*OpenDialog1);
        if (!chosen) {
            ShowMessage(QString::fromUtf8(kNoFileSelectedText));
            return;
        }
        PickExport(*chosen);
    });
}

void TForm1::PickExport(const QString& path)
{
    // A new export: the rest of the last conversion's preview is not wanted any more.
    stopConversion();
    if (FileExists(path.toStdString())) ui->Edit1->setText(path);
    ui->Edit4->setText(
        QString::fromStdString(OutputPathFor(ui->Edit1->text().toStdString(), Clock())));
}

bool TForm1::OpenExport(const QString& path)
{
    const std::optional<QString> file = existingFile(path);
    if (!file) return false;
    PickExport(*file);
    return true;
}

void TForm1::handleDrop(QDropEvent* event, bool dropped)
{
    // While a run works, File to Import is disabled: so is picking by a drop.
    const std::optional<QString> file =
        m_runWorks ? std::nullopt : draggedExport(event->mimeData());
    if (!file) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (dropped) guarded([this, &file] { PickExport(*file); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    handleDrop(event, false);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    handleDrop(event, false);
}

void TForm1::dropEvent(QDropEvent* event)
{
    handleDrop(event, true);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // Text still goes to the text boxes; files and links are the window's.
        if (drop->mimeData() != nullptr && drop->mimeData()->hasUrls()) {
            handleDrop(drop, type == QEvent::Drop);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
