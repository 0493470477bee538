#include "connect/ui/ReelDetailsDialog.h"

#include "connect/shell/DialogOpen.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"

#include <QLineEdit>

#include <vector>

namespace {

// The boxes in reading order, which is the Tab order, the reel's ID first so
// it has the focus when the dialog opens; each under the one before.
struct ABox {
    int id;
    const char* label;
    std::string AReelDetails::*field;
};
constexpr ABox kBoxes[] = {
    { AReelDetailsDialog::kReelId, "Reel ID:", &AReelDetails::reel },
    { AReelDetailsDialog::kTitleId, "Title:", &AReelDetails::title },
    { AReelDetailsDialog::kOrganisationId, "Organisation:", &AReelDetails::organisation },
    { AReelDetailsDialog::kOperatorId, "Operator:", &AReelDetails::operatorName },
    { AReelDetailsDialog::kSourceMachineId, "Source machine:", &AReelDetails::sourceMachine },
    { AReelDetailsDialog::kNoteId, "Note:", &AReelDetails::note },
};

// The template, in dialog units: a label and its box a row 18 units high,
// OK and Cancel at the right of the first two rows.
std::vector<AControlTemplate> ReelDetailsControls()
{
    constexpr int kPitch = 18;
    std::vector<AControlTemplate> c;
    int y = 7;
    for (const ABox& b : kBoxes) {
        c.push_back({ -1, "STATIC", 0, 7, y + 2, 56, 8, b.label });
        c.push_back({ b.id, "EDIT", kStyleBorder | kStyleAutoHScroll | kStyleTabStop, 66, y, 150, 14, "" });
        y += kPitch;
    }
    c.push_back({ IDOK, "BUTTON", kStyleDefPushButton | kStyleTabStop, 224, 7, 50, 14, "OK" });
    c.push_back({ IDCANCEL, "BUTTON", kStylePushButton | kStyleTabStop, 224, 24, 50, 14, "Cancel" });
    return c;
}

}  // namespace

AReelDetailsDialog::AReelDetailsDialog(AReelDetails& d, QWidget* parent) : QDialog(parent), details(d)
{
    setObjectName(QStringLiteral("reelDetailsDialog"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    static const std::vector<AControlTemplate> controls = ReelDetailsControls();
    const ADialogTemplate form
        = { "Reel Details", 282, 118, "MS Sans Serif", 8, controls.data(), static_cast<int>(controls.size()) };
    BuildFromTemplate(this, form);
    ConnectOkCancel(this);
    for (const ABox& b : kBoxes)
        if (QLineEdit* box = Box(b.id)) box->setText(QString::fromStdString(details.*b.field));
}

AReelDetailsDialog::~AReelDetailsDialog() = default;

QLineEdit* AReelDetailsDialog::Box(int id) const
{
    return qobject_cast<QLineEdit*>(GetDlgItem(this, id));
}

int AReelDetailsDialog::DoModal()
{
    ADialogOpenScope open;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void AReelDetailsDialog::accept()
{
    for (const ABox& b : kBoxes)
        if (QLineEdit* box = Box(b.id)) details.*b.field = box->text().trimmed().toStdString();
    QDialog::accept();
}
