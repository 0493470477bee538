/*
 * Keeps a list of named widget factories, filled on first use with five standard classes, and lets
 * callers add, look up and remove others. A lookup walks the list comparing names; the factory it
 * yields turns a control's style bits into a Qt widget. Registration looks the name up first, so a
 * name stands in the list once. The click class is built on the same calls: it borrows the factory
 * of "EDIT" and reports failure in a message box.
 */
#include "connect/ui/WindowClass.h"

#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>
#include <list>

namespace {

Qt::Alignment TextAlignment(uint32_t style)
{
    // Centre is tested first, so it wins when both bits are set; with neither the text goes left.
    if (style & kStyleCentre) return Qt::AlignHCenter;
    if (style & kStyleRight) return Qt::AlignRight;
    return Qt::AlignLeft;
}

QWidget* MakeEdit(QWidget* parent, const AControlTemplate& control)
{
    if (control.style & kStyleMultiLine) {
        auto* edit = new QPlainTextEdit(parent);
        edit->setFrameShape((control.style & kStyleBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
        edit->setVerticalScrollBarPolicy(
            (control.style & kStyleVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // A dialog's multi-line edit passes Tab on to the dialog.
        edit->setTabChangesFocus(true);
        edit->setReadOnly(control.style & kStyleReadOnly);
        return edit;
    }
    auto* edit = new QLineEdit(parent);
    edit->setFrame(control.style & kStyleBorder);
    edit->setAlignment(TextAlignment(control.style) | Qt::AlignVCenter);
    edit->setReadOnly(control.style & kStyleReadOnly);
    return edit;
}

QWidget* MakeButton(QWidget* parent, const AControlTemplate& control)
{
    const QString text = QString::fromUtf8(control.text ? control.text : "");
    if (control.style & kStyleGroupBox) return new QGroupBox(text, parent);
    if (control.style & kStyleAutoRadio) return new QRadioButton(text, parent);
    if (control.style & kStyleAutoCheck) return new QCheckBox(text, parent);
    // A style that matches none of the tests above becomes a push button, the one kind here that
    // can be the default.
    auto* button = new QPushButton(text, parent);
    button->setDefault(control.style & kStyleDefPushButton);
    return button;
}

QWidget* MakeStatic(QWidget* parent, const AControlTemplate& control)
{
    auto* label = new QLabel(QString::fromUtf8(control.text ? control.text : ""), parent);
    // Plain text stops Qt from detecting rich text, so markup characters in a template's text
    // appear as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(TextAlignment(control.style) | Qt::AlignTop);
    label->setMargin(0);
    label->setIndent(0);
    return label;
}

QWidget* MakeListBox(QWidget* parent, const AControlTemplate& control)
{
    auto* list = new QListWidget(parent);
    list->setFrameShape((control.style & kStyleBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    list->setVerticalScrollBarPolicy((control.style & kStyleVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

QWidget* MakeComboBox(QWidget* parent, const AControlTemplate&)
{
    // A drop-down list: the user picks, never types.
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    return combo;
}

struct ARegisteredClass {
    AWindowClass windowClass;
    uint16_t atom;
    bool standard;
};

// Atoms of registered classes start where the system's string atoms start.
constexpr uint16_t kFirstClassAtom = 0xC000;

// A list, so the class a caller was given stays where it is while others come
// and go.
std::list<ARegisteredClass>& Classes()
{
    // Built on the first call, so the standard classes are there however early a caller registers
    // or looks up a class.
    static std::list<ARegisteredClass> classes {
        { { "EDIT", MakeEdit, false }, kFirstClassAtom, true },
        { { "BUTTON", MakeButton, true }, kFirstClassAtom + 1, true },
        { { "STATIC", MakeStatic, true }, kFirstClassAtom + 2, true },
        { { "LISTBOX", MakeListBox, true }, kFirstClassAtom + 3, true },
        { { "COMBOBOX", MakeComboBox, true }, kFirstClassAtom + 4, true },
    };
    return classes;
}

// The standard classes hold 0xC000 to 0xC004, so the first class registered gets 0xC005.
uint16_t gNextAtom = kFirstClassAtom + 5;

}  // namespace

uint16_t RegisterWindowClass(const AWindowClass& windowClass)
{
    if (!windowClass.name || !*windowClass.name || !windowClass.factory) return 0;
    // This also refuses the names of the standard classes, which are in the same list.
    if (FindWindowClass(windowClass.name)) return 0;
    const uint16_t atom = gNextAtom++;
    // After 0xFFFF the 16-bit counter wraps to 0, which would read as a failure, so it goes back
    // to 0xC000.
    if (gNextAtom == 0) gNextAtom = kFirstClassAtom;
    Classes().push_back({ windowClass, atom, false });
    return atom;
}

bool UnregisterWindowClass(const char* name)
{
    if (!name) return false;
    auto& classes = Classes();
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (std::strcmp(it->windowClass.name, name) == 0) {
            if (it->standard) return false;
            // Erasing ends the life of this entry only: a pointer FindWindowClass gave for it must
            // not be used any more, while those to other classes stay valid.
            classes.erase(it);
            return true;
        }
    }
    return false;
}

const AWindowClass* FindWindowClass(const char* name)
{
    if (!name) return nullptr;
    for (const auto& entry : Classes()) {
        if (std::strcmp(entry.windowClass.name, name) == 0) return &entry.windowClass;
    }
    return nullptr;
}

int RegisterClickClass()
{
    // A copy of "EDIT": the same widget until an ATimeEdit takes it over, with
    // the arrow instead of the text cursor, since nobody types into it.
    const AWindowClass* edit = FindWindowClass("EDIT");
    // Without "EDIT" the factory would be null, which RegisterWindowClass answers with 0, so that
    // case ends at the same message box.
    AWindowClass click { kClickClassName, edit ? edit->factory : nullptr, true };
    if (const uint16_t atom = RegisterWindowClass(click)) return atom;
    return ShowWarningBox(kApplicationTitle, "The click control can not be registered.");
}

int UnregisterClickClass()
{
    // This fails when the class is not registered, as on a second call in a row.
    if (UnregisterWindowClass(kClickClassName)) return 1;
    ShowWarningBox(kApplicationTitle, "The click control can not be unregistered");
    return 0;
}
