/*
 * Takes the window colour from the application's palette, gives it to single controls, and sets
 * the application-wide style and font.
 */
#include "connect/ui/SystemColours.h"

#include "connect/ui/DialogTemplate.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

QColor MenuColour()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Window);
}

void PaintOnMenuColour(QWidget* control)
{
    if (!control) return;
    QPalette palette = control->palette();
    const QColor menu = MenuColour();
    // All three groups are set, so the control keeps this background when its window loses focus
    // or it is disabled.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setColor(group, QPalette::Base, menu);
        palette.setColor(group, QPalette::Window, menu);
    }
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

void SetProgramStyle()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(TemplateFont("MS Sans Serif", 8));
}
