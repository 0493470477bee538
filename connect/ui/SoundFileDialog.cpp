#include "connect/ui/SoundFileDialog.h"

#include "connect/shell/DialogOpen.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"

#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>

#include <iterator>

namespace {

// One entry; the patterns list every mix of capitals, so "Track 1.Wav" and
// "TAKE.AIF" show as well as "take.wav".
const QString kSoundFilter = QStringLiteral("Sound files (*.wav; *.aif)");
const QStringList kSoundPatterns = { QStringLiteral("*.[wW][aA][vV]"), QStringLiteral("*.[aA][iI][fF]") };

// Template 103: the panel shown below the save dialog's own controls.
const AControlTemplate kPanelControls[] = {
    { ASoundFileDialog::kSampleSizeGroupId, "BUTTON", kStyleGroupBox, 7, 4, 62, 39, "Sample size" },
    { ASoundFileDialog::kFileTypeGroupId, "BUTTON", kStyleGroupBox, 72, 4, 62, 39, "File type" },
    { ASoundFileDialog::k16BitId, "BUTTON", kStyleAutoRadio | kStyleGroup | kStyleTabStop, 12, 16, 48, 10, "Radio1" },
    { ASoundFileDialog::k24BitId, "BUTTON", kStyleAutoRadio, 12, 30, 48, 10, "Radio2" },
    { ASoundFileDialog::kWavId, "BUTTON", kStyleAutoRadio | kStyleGroup | kStyleTabStop, 78, 16, 48, 10, "Radio3" },
    { ASoundFileDialog::kAiffId, "BUTTON", kStyleAutoRadio, 78, 30, 48, 10, "Radio4" },
    { ASoundFileDialog::kBroadcastWaveId, "BUTTON", kStyleAutoCheck | kStyleGroup | kStyleTabStop, 7, 48, 200, 10,
        "Broadcast Wave (bext time reference)" },
};
const ADialogTemplate kPanelTemplate
    = { nullptr, 212, 65, "MS Sans Serif", 8, kPanelControls, static_cast<int>(std::size(kPanelControls)) };

// The shown entry keeps its text; the folder view behind it matches the
// patterns in any case.
void ApplySoundPatterns(QFileDialog* dialog)
{
    if (auto* model = dialog->findChild<QFileSystemModel*>()) model->setNameFilters(kSoundPatterns);
}

bool gSaveFirst = true;
bool gOpenFirst = true;

void SetUpCommon(QFileDialog* dialog, bool& firstOfClass)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setNameFilter(kSoundFilter);
    ApplySoundPatterns(dialog);
    dialog->setDefaultSuffix(QStringLiteral("Wav"));
    // Room for the name, size, type and date columns, on a screen that has
    // it (a smaller one, or a large scale factor, gets what it has less a
    // border, the dialog's own minimum still holding).
    QSize size(720, 460);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    dialog->resize(size.expandedTo(dialog->minimumSizeHint()));
    if (firstOfClass) {
        firstOfClass = false;
        dialog->setDirectory(ProgramSoundFolder());
    }
}

}  // namespace

QString ProgramSoundFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    QDir().mkpath(folder);
    return folder;
}

bool SoundFileTypeOfPath(const std::string& path, int16_t& type)
{
    const auto point = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    std::string extension;
    if (point != std::string::npos && (slash == std::string::npos || point > slash)) {
        extension = path.substr(point + 1);
    }
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "wav") {
        type = 0;
        return true;
    }
    if (extension == "aif") {
        type = 1;
        return true;
    }
    return false;
}

QString RenameForFileType(const QString& name, int16_t type)
{
    const int nameStart = name.lastIndexOf(QLatin1Char('/')) + 1;
    const int point = name.indexOf(QLatin1Char('.'), nameStart);
    const QString stem = point < 0 ? name : name.left(point);
    return stem + (type == 1 ? QStringLiteral(".Aif") : QStringLiteral(".Wav"));
}

// ---------------------------------------------------------- ASoundFileDialog

ASoundFileDialog::ASoundFileDialog(const QString& initialName, QWidget* parent) : QFileDialog(parent)
{
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    SetUpCommon(this, gSaveFirst);
    // The overwrite question is the file dialog's own (on by default).
    setOption(QFileDialog::DontConfirmOverwrite, false);
    setWindowTitle(QStringLiteral("Save As"));
    selectFile(initialName);

    panel = new QWidget(this);
    BuildFromTemplate(panel, kPanelTemplate);
    panel->setFixedSize(panel->size());
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
    }

    // The panel when the dialog opens: its labels, and the choice of the
    // two indexes (16 bit and WAV, since nothing sets them before).
    if (auto* b = PanelButton(k16BitId)) b->setText(QStringLiteral("16 bit"));
    if (auto* b = PanelButton(k24BitId)) b->setText(QStringLiteral("20/24 bit"));
    if (auto* b = PanelButton(k16BitId + sampleSizeIndex)) b->setChecked(true);
    if (auto* b = PanelButton(kWavId)) b->setText(QStringLiteral("WAV"));
    if (auto* b = PanelButton(kAiffId)) b->setText(QStringLiteral("AIFF"));
    if (auto* b = PanelButton(kWavId + fileTypeIndex)) b->setChecked(true);
    broadcastWave = GetUserOption(kBroadcastWaveOption);
    if (auto* box = BroadcastWaveBox()) box->setChecked(broadcastWave);
    if (auto* b = PanelButton(kWavId)) connect(b, &QRadioButton::clicked, this, [this] { OnFileType(0); });
    if (auto* b = PanelButton(kAiffId)) connect(b, &QRadioButton::clicked, this, [this] { OnFileType(1); });
}

ASoundFileDialog::~ASoundFileDialog() = default;

QRadioButton* ASoundFileDialog::PanelButton(int id) const
{
    return qobject_cast<QRadioButton*>(GetDlgItem(panel, id));
}

QCheckBox* ASoundFileDialog::BroadcastWaveBox() const
{
    return qobject_cast<QCheckBox*>(GetDlgItem(panel, kBroadcastWaveId));
}

QLineEdit* ASoundFileDialog::FileNameBox() const
{
    return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void ASoundFileDialog::OnFileType(int16_t type)
{
    setDefaultSuffix(type == 1 ? QStringLiteral("Aif") : QStringLiteral("Wav"));
    if (QLineEdit* box = FileNameBox()) box->setText(RenameForFileType(box->text(), type));
}

void ASoundFileDialog::showEvent(QShowEvent* e)
{
    QFileDialog::showEvent(e);
    ApplySoundPatterns(this);
}

int ASoundFileDialog::DoModal()
{
    ADialogOpenScope open;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void ASoundFileDialog::done(int result)
{
    // The choices are read whatever closed the dialog.
    const QRadioButton* b24 = PanelButton(k24BitId);
    const QRadioButton* b16 = PanelButton(k16BitId);
    sampleSizeIndex = (b16 && b16->isChecked()) ? 0 : (b24 && b24->isChecked()) ? 1 : 0;
    const QRadioButton* wav = PanelButton(kWavId);
    const QRadioButton* aiff = PanelButton(kAiffId);
    fileTypeIndex = (wav && wav->isChecked()) ? 0 : (aiff && aiff->isChecked()) ? 1 : 0;
    // A cancelled dialog leaves the remembered choice alone.
    if (const QCheckBox* box = BroadcastWaveBox(); box && result == QDialog::Accepted) {
        broadcastWave = box->isChecked();
        if (broadcastWave != GetUserOption(kBroadcastWaveOption)) SetUserOption(kBroadcastWaveOption, broadcastWave);
    }
    QFileDialog::done(result);
}

std::string ASoundFileDialog::GetPathName() const
{
    const QStringList files = selectedFiles();
    return (result() == QDialog::Accepted && !files.isEmpty()) ? files.first().toStdString() : std::string();
}

void ASoundFileDialog::RearmInitialFolder()
{
    gSaveFirst = true;
}

// ------------------------------------------------------ ASoundFileOpenDialog

ASoundFileOpenDialog::ASoundFileOpenDialog(QWidget* parent) : QFileDialog(parent)
{
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    SetUpCommon(this, gOpenFirst);
    setWindowTitle(QStringLiteral("Open"));
}

ASoundFileOpenDialog::~ASoundFileOpenDialog() = default;

void ASoundFileOpenDialog::showEvent(QShowEvent* e)
{
    QFileDialog::showEvent(e);
    ApplySoundPatterns(this);
}

int ASoundFileOpenDialog::DoModal()
{
    ADialogOpenScope open;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool ASoundFileOpenDialog::GetFileType(int16_t& type) const
{
    return SoundFileTypeOfPath(GetPathName(), type);
}

std::string ASoundFileOpenDialog::GetPathName() const
{
    const QStringList files = selectedFiles();
    return (result() == QDialog::Accepted && !files.isEmpty()) ? files.first().toStdString() : std::string();
}

void ASoundFileOpenDialog::RearmInitialFolder()
{
    gOpenFirst = true;
}
