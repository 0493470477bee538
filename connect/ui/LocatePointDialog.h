#pragma once
// "Edit Locate Point": the name and time of one of the main window's locate
// points. The point changes only when the user presses OK.
//
// Thread: the user-interface thread only.

#include "connect/files/TapeTime.h"

#include <QDialog>

#include <string>

class ATimeEdit;
class QLineEdit;

// One of the main window's sixteen locate points.
struct ALocatePoint {
    std::string name;
    ATapeTime time;
};

class ALocatePointDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNameId = 1007;
    static constexpr int kTimeId = 1457;

    explicit ALocatePointDialog(ALocatePoint& point, QWidget* parent = nullptr);
    ~ALocatePointDialog() override;

    // Shows the dialog modally with gDialogOpen set: IDOK or IDCANCEL.
    int DoModal();

    // The time control, or nullptr when it could not be made.
    ATimeEdit* TimeControl() const { return timeControl; }
    QLineEdit* NameBox() const;

public slots:
    void accept() override;

private:
    ALocatePoint& point;
    ATimeEdit* timeControl = nullptr;
};
