#include "connect/ui/FileInfoDialog.h"

#include "connect/shell/DialogOpen.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>

#include <clocale>
#include <ctime>
#include <iterator>
#include <locale.h>
#include <new>

namespace {
// Template 104, in dialog units. The comment box is the first control in the
// Tab order, so it has the focus when the dialog opens.
const AControlTemplate kFileInfoControls[] = {
    { -1, "STATIC", 0, 7, 7, 35, 8, "File name:" },
    { AFileInfoDialog::kFileNameId, "STATIC", 0, 43, 7, 95, 8, "" },
    { -1, "STATIC", 0, 7, 19, 35, 8, "Created:" },
    { AFileInfoDialog::kCreatedId, "STATIC", 0, 43, 19, 50, 8, "" },
    { -1, "STATIC", 0, 7, 31, 35, 8, "Modified:" },
    { AFileInfoDialog::kModifiedId, "STATIC", 0, 43, 31, 50, 8, "" },
    { -1, "STATIC", 0, 7, 43, 35, 8, "Format:" },
    { AFileInfoDialog::kFormatId, "STATIC", 0, 43, 43, 42, 8, "" },
    { -1, "STATIC", 0, 7, 55, 35, 8, "Rate:" },
    { AFileInfoDialog::kRateId, "STATIC", 0, 43, 55, 42, 8, "" },
    { -1, "STATIC", 0, 102, 55, 19, 8, "Size:" },
    { AFileInfoDialog::kSizeId, "STATIC", 0, 122, 55, 27, 8, "" },
    { -1, "STATIC", 0, 7, 71, 50, 8, "Comments:" },
    { AFileInfoDialog::kCommentId, "EDIT", kStyleMultiLine | kStyleBorder | kStyleVScroll | kStyleTabStop, 7, 83, 183,
        52, "" },
    { -1, "STATIC", 0, 7, 141, 35, 8, "Start time:" },
    // The times stand a little right of the other values: "Start time:" is
    // the longest label and would touch them.
    { AFileInfoDialog::kStartId, kClickClassName, kStyleTabStop, 48, 141, 46, 10, "" },
    { -1, "STATIC", 0, 7, 153, 35, 8, "End time:" },
    { AFileInfoDialog::kEndId, kClickClassName, 0, 48, 153, 46, 10, "" },
    { IDOK, "BUTTON", kStyleDefPushButton | kStyleTabStop, 140, 7, 50, 14, "OK" },
    { IDCANCEL, "BUTTON", kStylePushButton | kStyleTabStop, 140, 24, 50, 14, "Cancel" },
};
const ADialogTemplate kFileInfoTemplate = { "File Information", 197, 170, "MS Sans Serif", 8, kFileInfoControls,
    static_cast<int>(std::size(kFileInfoControls)) };

void SetFieldText(QWidget* dialog, int id, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(dialog, id))) label->setText(text);
}

ATimeEdit* MakeTimeControl(QWidget* dialog, int id)
{
    auto* control = new (std::nothrow) ATimeEdit;
    if (control && !control->Attach(id, dialog)) {
        delete control;
        return nullptr;
    }
    if (control) PaintOnMenuColour(control);
    return control;
}
}  // namespace

QString FormatFileDate(int64_t secondsSinceEpoch)
{
    const std::time_t when = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local {};
    if (!localtime_r(&when, &local)) return QString();
    // The program formats dates as the C run-time's default locale does,
    // whatever the user's locale: 03/20/98.
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char text[64] = { 0 };
    if (c) {
        strftime_l(text, sizeof text, "%x", &local, c);
        freelocale(c);
    }
    return QString::fromLatin1(text);
}

AFileInfoDialog::AFileInfoDialog(ASoundFile& file, int16_t direction, QWidget* parent)
    : QDialog(parent),
      file(file),
      direction(direction)
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    BuildFromTemplate(this, kFileInfoTemplate);
    ConnectOkCancel(this);
    // As a dialog's multi-line edit does: Tab goes on to the next control
    // rather than into the comment.
    if (QPlainTextEdit* comment = CommentBox()) comment->setTabChangesFocus(true);

    // The name without its folder; the whole path shows as the field's tip.
    const QString name = QString::fromStdString(file.GetFileName());
    SetFieldText(this, kFileNameId, name.mid(name.lastIndexOf(QLatin1Char('/')) + 1));
    if (QWidget* field = GetDlgItem(this, kFileNameId)) field->setToolTip(QString::fromStdString(file.GetPath()));
    const QFileInfo status(QString::fromStdString(file.GetPath()));
    if (!status.exists()) return;

    // Creation time where the file system records it, else the last change.
    const QDateTime modified = status.lastModified();
    const QDateTime born = status.birthTime();
    const QDateTime created = born.isValid() ? born : modified;
    SetFieldText(this, kCreatedId, FormatFileDate(created.toSecsSinceEpoch()));
    SetFieldText(this, kModifiedId, FormatFileDate(modified.toSecsSinceEpoch()));
    SetFieldText(this, kFormatId, file.GetType() == kSoundFileAiff ? QStringLiteral("AIFF") : QStringLiteral("WAV"));
    SetFieldText(this, kRateId, QString::number(file.GetSampleRate()));
    SetFieldText(this, kSizeId, QString::number(file.GetBits()));
    if (QPlainTextEdit* comment = CommentBox()) comment->setPlainText(QString::fromStdString(file.GetComment()));

    startControl = MakeTimeControl(this, kStartId);
    if (!startControl) return;
    endControl = MakeTimeControl(this, kEndId);
    if (!endControl) return;
    endControl->displayOnly = 1;

    openedStart = file.GetStartTime();
    if (startControl->value != openedStart) {
        startControl->value = openedStart;
        startControl->Refresh(0);
    }
    const ATapeTime end = EndValue();
    if (endControl->value != end) {
        endControl->value = end;
        endControl->Refresh(0);
    }
    connect(startControl, &AClickEdit::EditChanged, this, &AFileInfoDialog::OnStartChanged);
}

AFileInfoDialog::~AFileInfoDialog() = default;

QPlainTextEdit* AFileInfoDialog::CommentBox() const
{
    return qobject_cast<QPlainTextEdit*>(GetDlgItem(this, kCommentId));
}

QString AFileInfoDialog::FieldText(int id) const
{
    auto* label = qobject_cast<QLabel*>(GetDlgItem(this, id));
    return label ? label->text() : QString();
}

ATapeTime AFileInfoDialog::EndValue() const
{
    if (!startControl) return ATapeTime();
    const ATapeTime start = file.GetStartTime();
    const ATapeTime end = file.GetEndTime();
    // A file that starts or ends off the tape's time line has no length to
    // keep: its own end is shown unchanged.
    if (start.IsNoTime() || end.IsNoTime() || startControl->value.IsNoTime()) return end;
    return startControl->value + (end - start);
}

void AFileInfoDialog::OnStartChanged()
{
    if (!endControl) return;
    const ATapeTime end = EndValue();
    if (endControl->value != end) {
        endControl->value = end;
        endControl->Refresh(0);
    }
}

int AFileInfoDialog::DoModal()
{
    ADialogOpenScope open;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void AFileInfoDialog::accept()
{
    // The start is written only when the user changed it: setting the same
    // time again would round the file's exact start sample to the hundredth.
    if (startControl && startControl->value != openedStart) file.SetStartTime(startControl->value);
    if (QPlainTextEdit* comment = CommentBox()) file.SetComment(comment->toPlainText().toStdString());
    QDialog::accept();
}
