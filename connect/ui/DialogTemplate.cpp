#include "connect/ui/DialogTemplate.h"

#include "connect/ui/MessageBox.h"
#include "connect/ui/WindowClass.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QPushButton>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QVariant>
#include <QWidget>

#include <cstring>

namespace {
constexpr const char* kIdProperty = "zevaControlId";

int RoundedDiv(int numerator, int denominator)
{
    return (2 * numerator + denominator) / (2 * denominator);
}
}  // namespace

QFont TemplateFont(const char* fontName, int points)
{
    QFont font;
    if (!fontName || std::strcmp(fontName, "MS Sans Serif") == 0 || std::strcmp(fontName, "Arial") == 0) {
        font.setFamily(QStringLiteral("Liberation Sans"));
    } else {
        font.setFamily(QString::fromUtf8(fontName));
    }
    font.setStyleHint(QFont::SansSerif);
    // Points at 96 dots per inch, rounded as the dialog manager rounds.
    font.setPixelSize(RoundedDiv(points * 96, 72));
    return font;
}

QSize DialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((width / 26 + 1) / 2, metrics.height());
}

QRect DialogUnitsToPixels(const QSize& baseUnits, int x, int y, int width, int height)
{
    auto horizontal = [&](int units) { return units * baseUnits.width() / 4; };
    auto vertical = [&](int units) { return units * baseUnits.height() / 8; };
    return QRect(horizontal(x), vertical(y), horizontal(width), vertical(height));
}

bool BuildFromTemplate(QWidget* host, const ADialogTemplate& dialogTemplate)
{
    const QFont font = TemplateFont(dialogTemplate.fontName, dialogTemplate.fontPoints);
    host->setFont(font);
    const QSize units = DialogBaseUnits(font);
    const QRect client = DialogUnitsToPixels(units, 0, 0, dialogTemplate.width, dialogTemplate.height);
    host->setFixedSize(client.size());
    if (dialogTemplate.title) host->setWindowTitle(QString::fromUtf8(dialogTemplate.title));

    QButtonGroup* radioGroup = nullptr;
    for (int i = 0; i < dialogTemplate.controlCount; ++i) {
        const AControlTemplate& control = dialogTemplate.controls[i];
        const AWindowClass* windowClass = FindWindowClass(control.windowClass);
        if (!windowClass) return false;
        QWidget* widget = windowClass->factory(host, control);
        if (!widget) return false;
        SetDlgCtrlID(widget, control.id);
        widget->setGeometry(DialogUnitsToPixels(units, control.x, control.y, control.width, control.height));
        if (windowClass->arrowCursor) widget->setCursor(Qt::ArrowCursor);
        if (control.text && !qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLabel*>(widget)) {
            widget->setProperty("text", QString::fromUtf8(control.text));
        }
        // Controls that take the focus at all (not labels, not group boxes)
        // are in the Tab order only with kStyleTabStop.
        if (widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocusPolicy((control.style & kStyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            if ((control.style & kStyleGroup) || !radioGroup) {
                radioGroup = new QButtonGroup(host);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio);
        } else if (control.style & kStyleGroup) {
            radioGroup = nullptr;
        }
        widget->setEnabled(!(control.style & kStyleDisabled));
        widget->setVisible(!(control.style & kStyleHidden));
    }
    return true;
}

int GetDlgCtrlID(const QWidget* control)
{
    if (!control) return -1;
    const QVariant id = control->property(kIdProperty);
    return id.isValid() ? id.toInt() : -1;
}

void SetDlgCtrlID(QWidget* control, int id)
{
    control->setProperty(kIdProperty, id);
    control->setObjectName(QStringLiteral("control%1").arg(id));
}

QWidget* GetDlgItem(const QWidget* parent, int id)
{
    if (!parent) return nullptr;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && GetDlgCtrlID(widget) == id) return widget;
    }
    return nullptr;
}

void ConnectOkCancel(QDialog* dialog)
{
    if (auto* ok = qobject_cast<QPushButton*>(GetDlgItem(dialog, IDOK))) {
        QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    }
    if (auto* cancel = qobject_cast<QPushButton*>(GetDlgItem(dialog, IDCANCEL))) {
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    }
}
