#include "app/unit1.h"

#include "ui_unit1.h"

#include "app/application.h"

#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScreen>
#include <QTextDocument>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// The designed place of the window's top-left corner on the screen, in screen pixels.
constexpr int kDesignLeft = 521;
constexpr int kDesignTop = 97;

inline constexpr const char* SNoFileSelected = "No se ha seleccionado fichero";

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Replaces the text of a plain text box. The text is laid out in a document of its own
// and then handed to the box: on a file of a million lines this is several times faster
// than filling the box's own document.
void replaceMemoText(QPlainTextEdit& memo, const QString& text)
{
    QTextDocument* old = memo.document();
    auto* document = new QTextDocument(&memo);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(old->defaultFont());
    document->setDefaultTextOption(old->defaultTextOption());
    document->setDocumentMargin(old->documentMargin());
    document->setUndoRedoEnabled(false);
    document->setPlainText(text);
    document->setUndoRedoEnabled(true);
    memo.setDocument(document);  // deletes the old document, which the box owned
}

void showMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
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
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorReport(QString());
    }
}

}  // namespace

// The conversion run's view of the window: its four texts, the output box and the
// window's message box.
class TFormView final : public TConversionView
{
public:
    explicit TFormView(TForm1& form) : m_form(form) {}

    std::string Edit1Text() override { return m_form.ui->Edit1->text().toStdString(); }
    std::string Edit2Text() override { return m_form.ui->Edit2->text().toStdString(); }
    std::string Edit3Text() override { return m_form.ui->Edit3->text().toStdString(); }
    std::string Edit4Text() override { return m_form.ui->Edit4->text().toStdString(); }
    void SetEdit4Text(const std::string& text) override
    {
        m_form.ui->Edit4->setText(QString::fromStdString(text));
    }

    // Kept back until it can be seen: after a save the run reloads Memo4 from the file
    // at once, and filling the box twice would double the time on a large file.
    void SetMemo4Lines(const std::vector<std::string_view>& lines) override
    {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text += '\n';
            text += lines[i];
        }
        m_pendingLines = std::move(text);
    }

    void LoadMemo4FromFile(const std::string& path) override
    {
        const auto fail = [&path](int code) {
            throw std::system_error(code != 0 ? code : EIO, std::generic_category(),
                                    "Unable to open file \"" + path + "\"");
        };
        errno = 0;
        std::ifstream file(pathOf(path), std::ios::binary);
        if (!file.is_open()) fail(errno);
        std::string bytes;
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(pathOf(path), sizeError);
        if (!sizeError) bytes.reserve(static_cast<std::size_t>(size));
        // istream::read turns a failed read (a folder, an I/O error) into badbit.
        std::vector<char> chunk(1 << 16);
        while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
               file.gcount() > 0) {
            bytes.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
            if (!file) break;
        }
        if (file.bad()) fail(errno);
        std::string_view text = bytes;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        // Every CR LF, lone CR or lone LF ends a line; a final line break adds no line.
        QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        shown.replace(u'\r', u'\n');
        if (shown.endsWith(u'\n')) shown.chop(1);
        m_pendingLines.reset();
        replaceMemoText(*m_form.ui->Memo4, shown);
    }

    void ShowMessage(const std::string& text) override
    {
        ShowPendingLines();
        m_form.ShowMessage(QString::fromStdString(text));
    }

    // Puts lines kept back by SetMemo4Lines into Memo4.
    void ShowPendingLines()
    {
        if (!m_pendingLines) return;
        const std::string text = std::move(*m_pendingLines);
        m_pendingLines.reset();
        replaceMemoText(*m_form.ui->Memo4, QString::fromStdString(text));
    }

private:
    TForm1& m_form;
    std::optional<std::string> m_pendingLines;
};

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    // A label's size follows its text in the default font.
    for (QLabel* label : {ui->Label1, ui->Label2, ui->Label3}) label->adjustSize();
    // Tab stops every eight average characters, as in a plain system text box; the device
    // text is indented with TABs.
    ui->Memo4->setTabStopDistance(8 * ui->Memo4->fontMetrics().averageCharWidth());
    ShowMessage = [this](const QString& text) { showMessageBox(this, text); };
    RunOpenDialog = execOpenDialog;
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));

    // The window's corner keeps its place in screen pixels whatever the density; Qt
    // positions in device-independent pixels, so divide by the screen's ratio.
    const qreal ratio = screen() != nullptr ? screen()->devicePixelRatio() : 1.0;
    move(qRound(kDesignLeft / ratio), qRound(kDesignTop / ratio));

    setWindowIcon(ApplicationIcon());
    // A file dropped on a text box is the window's too.
    setAcceptDrops(true);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

TForm1::~TForm1() = default;

void TForm1::Button4Click()
{
    TFormView view(*this);
    guarded([this, &view] {
        try {
            Button4Run(view, Clock);
        } catch (...) {
            // What the run put into Memo4 before the error stays in view.
            view.ShowPendingLines();
            throw;
        }
        view.ShowPendingLines();
    });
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
            ShowMessage(QString::fromUtf8(SNoFileSelected));
            return;
        }
        PickExport(*chosen);
    });
}

void TForm1::PickExport(const QString& path)
{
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
    const std::optional<QString> file = draggedExport(event->mimeData());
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

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange) ApplySystemNumberSeparators();
    QWidget::changeEvent(event);
}
