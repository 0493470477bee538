#pragma once
// Window classes named by the forms' and dialogs' templates.
//
// A template names each control by a class ("BUTTON", "STATIC", "EDIT",
// "LISTBOX", "COMBOBOX", "CLICK"); building the template asks this registry
// for the class and lets its factory make the widget. The standard classes
// are always there;
// "CLICK", the time-entry control's class, exists only between
// RegisterClickClass at start-up and UnregisterClickClass at shut-down, and a
// template that names it outside that time cannot be built, as a dialog whose
// class is missing cannot be created.
//
// Thread: the user-interface thread only.

#include <cstdint>

class QWidget;
struct AControlTemplate;

// Makes the widget of one template control as a child of parent; nullptr on
// failure. The template builder places and labels it afterwards.
using AControlFactory = QWidget* (*)(QWidget* parent, const AControlTemplate& control);

struct AWindowClass {
    const char* name;
    AControlFactory factory;
    // The class shows the arrow instead of the text cursor.
    bool arrowCursor;
};

// Registers a class under its name, which must outlive the registration (a
// string literal): a nonzero class atom, or 0 when a class
// of that name is registered already or the name is empty.
uint16_t RegisterWindowClass(const AWindowClass& windowClass);
// Removes a class registered with RegisterWindowClass: true, or false when no
// such class is registered (the standard classes cannot be removed).
bool UnregisterWindowClass(const char* name);
// The class of that name (compared exactly), or nullptr.
const AWindowClass* FindWindowClass(const char* name);

// "CLICK": a copy of "EDIT" with the arrow cursor. Returns the class atom, or,
// when the class cannot be registered, shows "The click control can not be
// registered." in a message box and returns the box's result (IDOK).
int RegisterClickClass();
// Nonzero on success; on failure shows "The click control can not be
// unregistered" and returns 0.
int UnregisterClickClass();

inline constexpr const char* kClickClassName = "CLICK";
