#pragma once
// "Reel Details": what the files recorded tell of the reel they come from
// (its ID, title, organisation, operator, the machine it plays on, a note).
// The details change only when the user presses OK; Escape and Cancel leave
// them as they were.
//
// Thread: the user-interface thread only.

#include "connect/files/TakeMetadata.h"

#include <QDialog>

class QLineEdit;

class AReelDetailsDialog : public QDialog {
    Q_OBJECT
public:
    // The text boxes' identifiers, in their Tab order.
    enum : int {
        kReelId = 1201,
        kTitleId,
        kOrganisationId,
        kOperatorId,
        kSourceMachineId,
        kNoteId,
    };

    explicit AReelDetailsDialog(AReelDetails& details, QWidget* parent = nullptr);
    ~AReelDetailsDialog() override;

    // Shows the dialog modally with gDialogOpen set: IDOK or IDCANCEL.
    int DoModal();

    // A box by its identifier, or nullptr.
    QLineEdit* Box(int id) const;

public slots:
    void accept() override;

private:
    AReelDetails& details;
};
