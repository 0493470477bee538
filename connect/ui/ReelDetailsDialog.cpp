#include "connect/ui/ReelDetailsDialog.h"

#include "connect/shell/DialogOpen.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"

#include <QLineEdit>

#include <iterator>

namespace {

constexpr uint32_t kBoxStyle = kStyleBorder | kStyleAutoHScroll | kStyleTabStop;

// In dialog units; the boxes in reading order, which is the Tab order, the
// reel's ID first so it has the focus when the dialog opens.
const AControlTemplate kReelDetailsControls[] = {
    { -1, "STATIC", 0, 7, 9, 56, 8, "Reel ID:" },
    { AReelDetailsDialog::kReelId, "EDIT", kBoxStyle, 66, 7, 150, 14, "" },
    { -1, "STATIC", 0, 7, 27, 56, 8, "Title:" },
    { AReelDetailsDialog::kTitleId, "EDIT", kBoxStyle, 66, 25, 150, 14, "" },
    { -1, "STATIC", 0, 7, 45, 56, 8, "Organisation:" },
    { AReelDetailsDialog::kOrganisationId, "EDIT", kBoxStyle, 66, 43, 150, 14, "" },
    { -1, "STATIC", 0, 7, 63, 56, 8, "Operator:" },
    { AReelDetailsDialog::kOperatorId, "EDIT", kBoxStyle, 66, 61, 150, 14, "" },
    { -1, "STATIC", 0, 7, 81, 56, 8, "Source machine:" },
    { AReelDetailsDialog::kSourceMachineId, "EDIT", kBoxStyle, 66, 79, 150, 14, "" },
    { -1, "STATIC", 0, 7, 99, 56, 8, "Note:" },
    { AReelDetailsDialog::kNoteId, "EDIT", kBoxStyle, 66, 97, 150, 14, "" },
    { IDOK, "BUTTON", kStyleDefPushButton | kStyleTabStop, 224, 7, 50, 14, "OK" },
    { IDCANCEL, "BUTTON", kStylePushButton | kStyleTabStop, 224, 24, 50, 14, "Cancel" },
};
const ADialogTemplate kReelDetailsTemplate = { "Reel Details", 282, 118, "MS Sans Serif", 8, kReelDetailsControls,
    static_cast<int>(std::size(kReelDetailsControls)) };

struct ABoxField {
    int id;
    std::string AReelDetails::*field;
};
constexpr ABoxField kBoxFields[] = {
    { AReelDetailsDialog::kReelId, &AReelDetails::reel },
    { AReelDetailsDialog::kTitleId, &AReelDetails::title },
    { AReelDetailsDialog::kOrganisationId, &AReelDetails::organisation },
    { AReelDetailsDialog::kOperatorId, &AReelDetails::operatorName },
    { AReelDetailsDialog::kSourceMachineId, &AReelDetails::sourceMachine },
    { AReelDetailsDialog::kNoteId, &AReelDetails::note },
};

}  // namespace

AReelDetailsDialog::AReelDetailsDialog(AReelDetails& d, QWidget* parent) : QDialog(parent), details(d)
{
    setObjectName(QStringLiteral("reelDetailsDialog"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    BuildFromTemplate(this, kReelDetailsTemplate);
    ConnectOkCancel(this);
    for (const ABoxField& b : kBoxFields)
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
    for (const ABoxField& b : kBoxFields)
        if (QLineEdit* box = Box(b.id)) details.*b.field = box->text().trimmed().toStdString();
    QDialog::accept();
}
