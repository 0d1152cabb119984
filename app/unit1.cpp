#include "app/unit1.h"

#include "ui_unit1.h"

#include "app/application.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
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

QString lineText(std::string_view line)
{
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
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

    void SetMemo4Lines(const std::vector<std::string_view>& lines) override
    {
        QString text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text += u'\n';
            text += lineText(lines[i]);
        }
        m_form.ui->Memo4->setPlainText(text);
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
        m_form.ui->Memo4->setPlainText(shown);
    }

    void ShowMessage(const std::string& text) override
    {
        m_form.ShowMessage(QString::fromStdString(text));
    }

private:
    TForm1& m_form;
};

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    // A label's size follows its text in the default font.
    for (QLabel* label : {ui->Label1, ui->Label2, ui->Label3}) label->adjustSize();
    ShowMessage = [this](const QString& text) { showMessageBox(this, text); };
    RunOpenDialog = execOpenDialog;
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));

    // The window's corner keeps its place in screen pixels whatever the density; Qt
    // positions in device-independent pixels, so divide by the screen's ratio.
    const qreal ratio = screen() != nullptr ? screen()->devicePixelRatio() : 1.0;
    move(qRound(kDesignLeft / ratio), qRound(kDesignTop / ratio));

    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

TForm1::~TForm1() = default;

void TForm1::Button4Click()
{
    guarded([this] {
        TFormView view(*this);
        Button4Run(view, Clock);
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
        if (FileExists(chosen->toStdString())) ui->Edit1->setText(*chosen);
        ui->Edit4->setText(
            QString::fromStdString(OutputPathFor(ui->Edit1->text().toStdString(), Clock())));
    });
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange) ApplySystemNumberSeparators();
    QWidget::changeEvent(event);
}
