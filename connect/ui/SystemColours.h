#pragma once
// System colours the forms and dialogs paint with.
//
// Thread: the user-interface thread only.

#include <QColor>

class QWidget;

// The system menu colour: the window colour of the application's palette
// (Qt's menus are drawn on it), so controls painted on it sit flush with the
// dialog around them.
QColor MenuColour();

// Paints a control's text background and background in the menu colour.
void PaintOnMenuColour(QWidget* control);

// The program's look: the Fusion style and its default GUI font (Liberation
// Sans at 8 points, the size the dialog templates are laid out for).
void SetProgramStyle();
