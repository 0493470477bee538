#pragma once
// "File Information": a track file's name, dates, format, rate, sample size
// and comment; the user may change the comment and the file's start time on
// the tape, and the end time follows the start so the file keeps its length.
// The file changes only when the user presses OK.
//
// Thread: the user-interface thread only.

#include "connect/files/TapeTime.h"

#include <QDialog>

#include <cstdint>

class ASoundFile;
class ATimeEdit;
class QPlainTextEdit;

class AFileInfoDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kFileNameId = 1127;
    static constexpr int kCreatedId = 1128;
    static constexpr int kModifiedId = 1135;
    static constexpr int kFormatId = 1129;
    static constexpr int kRateId = 1130;
    static constexpr int kSizeId = 1131;
    static constexpr int kCommentId = 1132;
    static constexpr int kStartId = 1133;
    static constexpr int kEndId = 1134;

    // direction is the track's (0 Off, 1 From ZEVA, 2 To ZEVA); kept only.
    AFileInfoDialog(ASoundFile& file, int16_t direction, QWidget* parent = nullptr);
    ~AFileInfoDialog() override;

    // Shows the dialog modally with gDialogOpen set: IDOK or IDCANCEL.
    int DoModal();

    ATimeEdit* StartControl() const { return startControl; }
    ATimeEdit* EndControl() const { return endControl; }
    QPlainTextEdit* CommentBox() const;
    // The text of one of the value fields.
    QString FieldText(int id) const;
    int16_t Direction() const { return direction; }

public slots:
    void accept() override;

private:
    ATapeTime EndValue() const;
    void OnStartChanged();

    ASoundFile& file;
    int16_t direction;
    ATimeEdit* startControl = nullptr;
    ATimeEdit* endControl = nullptr;
    // The start time shown when the dialog opened.
    ATapeTime openedStart;
};

// A date as "%x" formats it in the C locale: month/day/two-digit year.
QString FormatFileDate(int64_t secondsSinceEpoch);
