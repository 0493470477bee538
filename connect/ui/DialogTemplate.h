#pragma once
// Dialog templates: the layout of a dialog or child panel in dialog units,
// with one row per control (identifier, window class, style, rectangle,
// text), built into Qt widgets at run time.
//
// Dialog units are taken from the template's font as the dialog manager
// takes them: one horizontal unit is a quarter of the font's average
// character width (the mean advance of "A"-"Z" and "a"-"z", rounded), one
// vertical unit an eighth of its line height. Every rectangle is converted
// with these, so a dialog keeps its proportions whatever font stands in for
// the one the template names.
//
// Thread: the user-interface thread only.

#include <cstdint>

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// Control styles, combined with |. These are our own bits; the window class
// decides which of them it reads.
enum : uint32_t {
    kStyleTabStop = 1u << 0,  // in the Tab order
    kStyleGroup = 1u << 1,    // starts a group (radio buttons)
    kStyleBorder = 1u << 2,   // thin frame around an edit
    kStyleDisabled = 1u << 3,
    kStyleHidden = 1u << 4,
    // BUTTON
    kStylePushButton = 1u << 8,
    kStyleDefPushButton = 1u << 9,
    kStyleGroupBox = 1u << 10,
    kStyleAutoRadio = 1u << 11,
    kStyleAutoCheck = 1u << 12,
    // EDIT and CLICK
    kStyleMultiLine = 1u << 16,
    kStyleVScroll = 1u << 17,
    kStyleAutoHScroll = 1u << 18,
    kStyleCentre = 1u << 19,  // also STATIC
    kStyleRight = 1u << 20,   // also STATIC
    kStyleReadOnly = 1u << 21,
};

struct AControlTemplate {
    int id;  // the control identifier; -1 for labels nobody reads
    const char* windowClass;
    uint32_t style;
    int x, y, width, height;  // dialog units
    const char* text;
};

struct ADialogTemplate {
    const char* title;  // nullptr for a child panel
    int width, height;  // dialog units
    const char* fontName;
    int fontPoints;
    const AControlTemplate* controls;
    int controlCount;
};

// The font a template names, as this platform has it: "MS Sans Serif" (a
// bitmap font this platform lacks) becomes Liberation Sans, metric-compatible
// with Arial; the size is converted to pixels at 96 dots per inch, as the
// dialog manager does, so layouts do not depend on the screen's reported DPI.
QFont TemplateFont(const char* fontName, int points);

// Average character width and line height of a font, in pixels.
QSize DialogBaseUnits(const QFont& font);
// A rectangle in dialog units converted to pixels with the base units.
QRect DialogUnitsToPixels(const QSize& baseUnits, int x, int y, int width, int height);

// Gives host the template's font and client size and creates every control
// as a child of host, in template order (which is also the Tab order). Radio
// buttons from one with kStyleGroup up to the next such one form one
// exclusive group. Returns false when a control's window class is not
// registered or its factory fails; the controls made so far stay.
bool BuildFromTemplate(QWidget* host, const ADialogTemplate& dialogTemplate);

// Connects the template's OK (IDOK) and Cancel (IDCANCEL) push buttons to the
// dialog's accept and reject.
class QDialog;
void ConnectOkCancel(QDialog* dialog);

// The identifier a template gave a widget, or -1.
int GetDlgCtrlID(const QWidget* control);
void SetDlgCtrlID(QWidget* control, int id);
// The first direct child of parent with that identifier, in creation order,
// or nullptr.
QWidget* GetDlgItem(const QWidget* parent, int id);
