#include "connect/ui/LocatePointDialog.h"

#include "connect/shell/DialogOpen.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"

#include <QLineEdit>
#include <QPushButton>

#include <iterator>
#include <new>

namespace {
// Template 102, in dialog units. The name box comes first so it has the
// focus when the dialog opens; the Tab order runs name, time, OK, Cancel.
const AControlTemplate kLocatePointControls[] = {
    { -1, "STATIC", 0, 7, 9, 48, 8, "Locate name:" },
    { ALocatePointDialog::kNameId, "EDIT", kStyleBorder | kStyleAutoHScroll | kStyleTabStop, 55, 7, 84, 14, "" },
    { -1, "STATIC", 0, 7, 26, 40, 8, "Locate time:" },
    { ALocatePointDialog::kTimeId, kClickClassName, kStyleTabStop, 56, 25, 54, 10, "" },
    { IDOK, "BUTTON", kStyleDefPushButton | kStyleTabStop, 145, 7, 50, 14, "OK" },
    { IDCANCEL, "BUTTON", kStylePushButton | kStyleTabStop, 145, 24, 50, 14, "Cancel" },
};
// A little taller than the controls need, so the time's spin button (40
// pixels, centred on the time) keeps a margin to the bottom edge.
const ADialogTemplate kLocatePointTemplate = { "Edit Locate Point", 202, 54, "MS Sans Serif", 8, kLocatePointControls,
    static_cast<int>(std::size(kLocatePointControls)) };
}  // namespace

ALocatePointDialog::ALocatePointDialog(ALocatePoint& point, QWidget* parent) : QDialog(parent), point(point)
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    BuildFromTemplate(this, kLocatePointTemplate);
    ConnectOkCancel(this);

    if (QLineEdit* name = NameBox()) name->setText(QString::fromStdString(point.name));
    timeControl = new (std::nothrow) ATimeEdit;
    if (timeControl && !timeControl->Attach(kTimeId, this)) {
        delete timeControl;
        timeControl = nullptr;
    }
    if (timeControl) {
        PaintOnMenuColour(timeControl);
        if (timeControl->value != point.time) {
            timeControl->value = point.time;
            timeControl->Refresh(0);
        }
    }
}

ALocatePointDialog::~ALocatePointDialog() = default;

QLineEdit* ALocatePointDialog::NameBox() const
{
    return qobject_cast<QLineEdit*>(GetDlgItem(this, kNameId));
}

int ALocatePointDialog::DoModal()
{
    ADialogOpenScope open;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void ALocatePointDialog::accept()
{
    if (QLineEdit* name = NameBox()) point.name = name->text().toStdString();
    if (timeControl) point.time = timeControl->value;
    QDialog::accept();
}
