#pragma once
// The time-entry control: a one-line edit made of clickable fields.
//
// AClickEdit is the generic part (fields, navigation, highlighting, hit
// testing, focus); ATimeEdit fills four fields with the parts of a tape time
// (hours, minutes, seconds, hundredths) and adds digit entry, the spin button
// and the display-only mode. Nobody types into the text: clicks pick a field,
// two digits set it, Up/Down and the spin button step it, Tab and Left/Right
// move between fields, Enter goes to the parent (so a dialog's default
// button answers it) and Escape is left to the window (a dialog cancels).
// With the user option "Tab Leaves Time Fields" on, Tab past the last field
// (Shift+Tab before the first) moves on to the next (previous) control, and
// a control tabbed into starts at its first (last) field; off, Tab only
// walks round the fields.
//
// A parent builds a "CLICK" control from its template, then
//   auto* edit = new ATimeEdit;  edit->Attach(1457, dialog);
//   edit->value = time;  edit->Refresh(0);
// and listens to EditChanged, which every Refresh sends, also when the text
// stayed the same (the focus change, stepping, completed digits and the
// parent's own setting of the value all go through Refresh). The widget and
// its spin button belong to the parent once attached.
//
// Thread: the user-interface thread only.

#include "connect/files/TapeTime.h"
#include "connect/ui/DrawnTime.h"

#include <QLineEdit>
#include <QPointer>

#include <cstdint>

class ATimeEdit;

class AClickEdit : public QLineEdit {
    Q_OBJECT
public:
    AClickEdit();
    ~AClickEdit() override;

    // The whole text to show; the base shows nothing.
    virtual QString GetText() const;
    // Changes the current field's value by delta; the base does nothing.
    virtual void Step(int delta);
    // Length in characters of a field and the separator characters after it.
    virtual void GetFieldExtent(int field, int& length, int& gap) const;
    // The step a left click / double click on the current field applies.
    virtual int LeftClickDelta() const;
    virtual int LeftDoubleClickDelta() const;
    virtual void OnTabKey(bool shift);
    virtual void OnRightKey();
    virtual void OnLeftKey();
    virtual void OnUpKey();
    virtual void OnDownKey();
    // Sets the text, highlights the current field and tells the parent
    // (EditChanged) even when the text did not change. notify is passed 0
    // by every caller and is not otherwise used.
    virtual void Refresh(int notify);
    virtual void SelectCurrentField();
    virtual void SetCurrentField(int field);
    virtual void MoveField(int delta);
    virtual void OnButtonDown(int x, int y, int delta);
    virtual void OnButtonUp();
    // Field under (x, y) in widget coordinates, or -1.
    virtual int HitTest(int x, int y) const;

    // Whether the user option "Tab Leaves Time Fields" is on (read at each
    // use, so a change in the menu counts at once).
    static bool TabLeavesControl();

    int CurrentField() const { return currentField; }
    int FieldCount() const { return fieldCount; }
    bool HasFocusFlag() const { return hasFocusFlag != 0; }
    bool ButtonDown() const { return buttonDown != 0; }

signals:
    // The edit-change notification, with the control's identifier.
    void EditChanged(int controlId);

protected:
    // Takes the place of the parent's control with that identifier: its
    // geometry, font, alignment, frame, enabled state, Tab position and
    // identifier; the placeholder is destroyed. False when there is none.
    bool TakeOverControl(int controlId, QWidget* parent);
    // The field current when the focus comes in by Tab or Shift+Tab with the
    // option on, set before the focus change's Refresh shows it.
    virtual void EnterField(int field);

    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

    int16_t currentField = -1;
    int16_t fieldCount = 0;
    int16_t hasFocusFlag = 0;
    int16_t buttonDown = 0;
    int16_t stepOnClick = 1;
};

// The up-down button beside a time control. A press on its upper half steps
// the owner's current field up, on its lower half down, once per press; it
// never takes the keyboard focus, so the owner keeps its highlighted field.
class ASpinButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 20;
    static constexpr int kHeight = 40;

    ASpinButton(ATimeEdit* owner, QWidget* parent);
    QSize sizeHint() const override { return QSize(kWidth, kHeight); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    ATimeEdit* owner;
    int pressedHalf = 0;  // 1 upper, -1 lower, 0 none
};

class ATimeEdit : public AClickEdit {
    Q_OBJECT
public:
    // Limits and layout of one field; kTimeFields has them in display order.
    struct AField {
        int8_t ATapeTime::*part;
        int lowest;
        int count;
        int length;
        int gap;
    };
    static const AField kTimeFields[4];

    ATimeEdit();
    ~ATimeEdit() override;

    // Takes over the parent's "CLICK" control of that identifier: four fields,
    // the hundredths current, the value shown, the spin button made (as the
    // parent's child, identifier 1) and hidden. 1, or 0 when the parent has no
    // control of that identifier.
    int Attach(int controlId, QWidget* parent);

    QString GetText() const override;
    void Step(int delta) override;
    void GetFieldExtent(int field, int& length, int& gap) const override;
    int LeftClickDelta() const override;
    int LeftDoubleClickDelta() const override;
    void SelectCurrentField() override;
    void SetCurrentField(int field) override;

    // The spin button beside the control (nullptr before Attach).
    ASpinButton* SpinButton() const { return spinButton; }
    // Whether a first digit waits for its second.
    bool DigitPending() const { return digitState != 0; }

    // For a time that changes many times a second (the Location display):
    // the time is drawn from glyphs shaped once (ADrawnTime), where the line
    // edit would draw its text, instead of through the line edit's text
    // layout, whenever nothing of the line edit shows but its text (display
    // only, or without the focus and so without a highlight) and the text
    // fits. The line edit's own text is brought up to date when it becomes
    // the editor again (the focus comes in) or while an assistive
    // technology listens; text() is the text shown either way. Off at
    // construction.
    void SetDrawnTime(bool on);
    // Whether what the control shows now was drawn from glyphs.
    bool TimeDrawn() const { return drawnShown; }
    // The text the control shows (it hides the line edit's, which lags
    // while the time is drawn from glyphs).
    QString text() const;
    void Refresh(int notify) override;

    ATapeTime value;
    int16_t displayOnly = 0;

protected:
    void EnterField(int field) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool FieldAccepts(int field, int v) const;
    // The value as text: false when it is not two digits a field.
    bool FormatValue(char text[32]) const;
    // Whether text is drawn from glyphs now (the glyphs made ready first).
    bool DrawsTime(const char* text, double x[ADrawnTime::kLength + 1]);
    // Where the line edit lays a line of that width out: the top left of its
    // layout and the area its text is clipped to; false when it does not
    // fit (the line edit would scroll it).
    bool TimeLine(double width, QPoint& topLeft, QRect& clip) const;
    // The line edit shows the time drawn last as its own text again.
    void ShowLineEditText();

    ADrawnTime glyphs;
    // Where the line edit puts its line, for the size, alignment, frame and
    // margins it was worked out for.
    struct ALineBox {
        bool valid = false;
        QSize size;
        Qt::Alignment alignment;
        bool frame = false;
        QMargins margins;
        QRect clip;
        QRect line;
        Qt::Alignment horizontal;
    };
    mutable ALineBox box;
    bool drawnTime = false;
    bool glyphsTried = false;
    bool drawnShown = false;
    char shown[ADrawnTime::kLength + 1] = {};
    double shownAt[ADrawnTime::kLength + 1] = {};

    QPointer<ASpinButton> spinButton;
    int16_t digitState = 0;
    char digits[3] = { 0, 0, 0 };
};
