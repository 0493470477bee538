#include "connect/ui/ClickEdit.h"

#include "connect/shell/UserPreferences.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------- AClickEdit

AClickEdit::AClickEdit()
{
    // Nobody types here: no caret, no undo, no drag, no drop, no paste.
    setReadOnly(true);
    setDragEnabled(false);
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setCursor(Qt::ArrowCursor);
    // A click gives the focus through OnButtonDown, after the field is
    // picked, so a click on an unfocused control picks its field and never
    // steps it. Tab into the control still works.
    setFocusPolicy(Qt::TabFocus);
}

AClickEdit::~AClickEdit() = default;

QString AClickEdit::GetText() const
{
    return QString();
}
void AClickEdit::Step(int) { }
void AClickEdit::GetFieldExtent(int, int& length, int& gap) const
{
    length = 0;
    gap = 0;
}
int AClickEdit::LeftClickDelta() const
{
    return -1;
}
int AClickEdit::LeftDoubleClickDelta() const
{
    return -1;
}
bool AClickEdit::TabLeavesControl()
{
    return GetUserOption(kTabLeavesTimeFieldsOption);
}

void AClickEdit::OnTabKey(bool shift)
{
    // With the option on, the fields are a stretch of the window's Tab
    // order: past the last (before the first) the focus moves on.
    if (TabLeavesControl() && fieldCount > 0 && (shift ? currentField <= 0 : currentField >= fieldCount - 1)) {
        focusNextPrevChild(!shift);
        return;
    }
    MoveField(shift ? -1 : +1);
}
void AClickEdit::OnRightKey()
{
    MoveField(+1);
}
void AClickEdit::OnLeftKey()
{
    MoveField(-1);
}
void AClickEdit::OnUpKey()
{
    Step(+1);
}
void AClickEdit::OnDownKey()
{
    Step(-1);
}

void AClickEdit::Refresh(int)
{
    setText(GetText());
    SelectCurrentField();
    // A line edit tells nobody about a text set to what it already shows; the
    // parent relies on hearing of every refresh.
    emit EditChanged(GetDlgCtrlID(this));
}

void AClickEdit::SelectCurrentField()
{
    if (currentField < 0 || currentField >= fieldCount) {
        deselect();
        return;
    }
    int start = 0;
    for (int f = 0; f < currentField; ++f) {
        int length = 0, gap = 0;
        GetFieldExtent(f, length, gap);
        start += length + gap;
    }
    int length = 0, gap = 0;
    GetFieldExtent(currentField, length, gap);
    // An edit control hides its selection while it has no focus; a line edit
    // would keep painting it, so the highlight is only set while focused and
    // set again by the Refresh of the focus change.
    if (hasFocusFlag) {
        setSelection(start, length);
    } else {
        deselect();
    }
}

void AClickEdit::SetCurrentField(int field)
{
    if (field != currentField) {
        currentField = static_cast<int16_t>(field);
        Refresh(0);
    }
}

void AClickEdit::MoveField(int delta)
{
    int n = currentField + delta;
    if (n >= fieldCount) {
        n = 0;
    } else if (n < 0) {
        n = fieldCount - 1;
    }
    SetCurrentField(n);
}

void AClickEdit::OnButtonDown(int x, int y, int delta)
{
    const int d = HitTest(x, y);
    // The press grabs the mouse until its release (Qt's implicit grab).
    buttonDown = 1;
    if (!hasFocusFlag) {
        SetCurrentField(d);
        setFocus(Qt::MouseFocusReason);
    } else if (d != currentField) {
        SetCurrentField(d);
    } else if (stepOnClick) {
        Step(delta);
    }
}

void AClickEdit::OnButtonUp()
{
    releaseMouse();
    buttonDown = 0;
}

int AClickEdit::HitTest(int x, int y) const
{
    if (x < 0 || x > width() || y < 0 || y > height()) return -1;
    const QString text = GetText();
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text);

    // Where the line edit draws its text: inside its frame and margins.
    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    area.adjust(margins.left() + 2, 0, -(margins.right() + 2), 0);
    int offset = area.left();
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    if (horizontal & Qt::AlignHCenter) {
        offset = area.left() + (area.width() - textWidth) / 2;
    } else if (horizontal & Qt::AlignRight) {
        offset = area.left() + area.width() - textWidth - 1;
    }

    int i = 0;
    while (i < text.size() && metrics.horizontalAdvance(text.left(i + 1)) <= x - offset) ++i;

    int total = 0;
    for (int field = 0; field < fieldCount; ++field) {
        int length = 0, gap = 0;
        GetFieldExtent(field, length, gap);
        total += length + gap;
        if (total > i) return field;
    }
    return -1;
}

bool AClickEdit::TakeOverControl(int controlId, QWidget* parent)
{
    QWidget* placeholder = GetDlgItem(parent, controlId);
    if (!placeholder || placeholder == this) return false;
    QWidget* container = placeholder->parentWidget();
    setParent(container);
    setGeometry(placeholder->geometry());
    setFont(placeholder->font());
    setCursor(placeholder->cursor());
    if (auto* edit = qobject_cast<QLineEdit*>(placeholder)) {
        setAlignment(edit->alignment());
        setFrame(edit->hasFrame());
    }
    setFocusPolicy((placeholder->focusPolicy() & Qt::TabFocus) ? Qt::TabFocus : Qt::NoFocus);
    setEnabled(placeholder->isEnabled());
    SetDlgCtrlID(this, controlId);
    QWidget::setTabOrder(placeholder, this);
    stackUnder(placeholder);
    setVisible(!placeholder->isHidden());
    delete placeholder;
    return true;
}

bool AClickEdit::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::KeyPress: {
        // The control wants every key, Tab included: Tab moves between its
        // own fields, not to the next control.
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
        break;
    }
    case QEvent::ShortcutOverride: {
        // Keys the control acts on are its own; everything else may still
        // reach the program's shortcuts (menus, the transport keys).
        auto* key = static_cast<QKeyEvent*>(e);
        const int k = key->key();
        const bool own = (k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Left || k == Qt::Key_Right
            || k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Tab || k == Qt::Key_Backtab || k == Qt::Key_Return
            || k == Qt::Key_Enter;
        if (own && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return QLineEdit::event(e);
}

void AClickEdit::keyPressEvent(QKeyEvent* e)
{
    // Escape is the window's (a dialog cancels); the control does nothing
    // with it.
    if (e->key() == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    e->accept();
    switch (e->key()) {
    case Qt::Key_Tab:
        OnTabKey(e->modifiers() & Qt::ShiftModifier);
        break;
    case Qt::Key_Backtab:
        OnTabKey(true);
        break;
    case Qt::Key_Right:
        OnRightKey();
        break;
    case Qt::Key_Left:
        OnLeftKey();
        break;
    case Qt::Key_Up:
        OnUpKey();
        break;
    case Qt::Key_Down:
        OnDownKey();
        break;
    default:
        break;
    }
}

void AClickEdit::keyReleaseEvent(QKeyEvent* e)
{
    e->accept();
}

void AClickEdit::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    const QPoint at = e->position().toPoint();
    OnButtonDown(at.x(), at.y(), LeftClickDelta());
}

void AClickEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    const QPoint at = e->position().toPoint();
    OnButtonDown(at.x(), at.y(), LeftDoubleClickDelta());
}

void AClickEdit::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() == Qt::LeftButton) OnButtonUp();
}

void AClickEdit::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
}

void AClickEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    hasFocusFlag = 1;
    // Tabbed into with the option on: the fields are walked from the first
    // (backwards from the last), as the keys go on from there.
    if (fieldCount > 0 && TabLeavesControl()) {
        if (e->reason() == Qt::TabFocusReason)
            EnterField(0);
        else if (e->reason() == Qt::BacktabFocusReason)
            EnterField(fieldCount - 1);
    }
    Refresh(0);
}

void AClickEdit::EnterField(int field)
{
    currentField = static_cast<int16_t>(field);
}

void AClickEdit::focusOutEvent(QFocusEvent* e)
{
    releaseMouse();
    buttonDown = 0;
    hasFocusFlag = 0;
    QLineEdit::focusOutEvent(e);
    deselect();
}

void AClickEdit::contextMenuEvent(QContextMenuEvent* e)
{
    e->accept();
}
void AClickEdit::inputMethodEvent(QInputMethodEvent* e)
{
    e->accept();
}
void AClickEdit::wheelEvent(QWheelEvent* e)
{
    e->ignore();
}

// ----------------------------------------------------------------- ATimeEdit

// The text reads as every other tape time of the program, "01:02:03.04":
// each field two characters, one separator after the first three, so the
// fields start at characters 0, 3, 6 and 9. The highlight is the edit's own
// selection, which needs no blank around a field.
const ATimeEdit::AField ATimeEdit::kTimeFields[4] = {
    { &ATapeTime::hours, 0, 24, 2, 1 },
    { &ATapeTime::minutes, 0, 60, 2, 1 },
    { &ATapeTime::seconds, 0, 60, 2, 1 },
    { &ATapeTime::hundredths, 0, kHundredthsPerSecond, 2, 0 },
};

ATimeEdit::ATimeEdit() = default;

ATimeEdit::~ATimeEdit()
{
    // The spin button is the parent's child but calls back into this
    // control; it goes with it.
    delete spinButton.data();
}

int ATimeEdit::Attach(int controlId, QWidget* parent)
{
    if (!TakeOverControl(controlId, parent)) return 0;
    fieldCount = 4;
    currentField = 3;
    Refresh(0);
    const QRect r = geometry();
    spinButton = new ASpinButton(this, parentWidget());
    SetDlgCtrlID(spinButton, 1);
    spinButton->setGeometry(
        r.right() + 1, r.top() + (r.height() - ASpinButton::kHeight) / 2, ASpinButton::kWidth, ASpinButton::kHeight);
    spinButton->hide();
    return 1;
}

bool ATimeEdit::FormatValue(char text[32]) const
{
    // Fields as unsigned bytes: the no-time value (hours 24) shows as 24.
    const uint8_t fields[4] = { static_cast<uint8_t>(value.hours), static_cast<uint8_t>(value.minutes),
        static_cast<uint8_t>(value.seconds), static_cast<uint8_t>(value.hundredths) };
    if (fields[0] > 99 || fields[1] > 99 || fields[2] > 99 || fields[3] > 99) {
        std::snprintf(text, 32, "%02d:%02d:%02d.%02d", fields[0], fields[1], fields[2], fields[3]);
        return false;
    }
    // "%02d:%02d:%02d.%02d" of two-digit fields, without the formatter: the
    // Location display formats a time on every one of its redraws.
    for (int f = 0; f < 4; ++f) {
        text[3 * f] = char('0' + fields[f] / 10);
        text[3 * f + 1] = char('0' + fields[f] % 10);
        text[3 * f + 2] = f < 2 ? ':' : f == 2 ? '.' : '\0';
    }
    return true;
}

QString ATimeEdit::GetText() const
{
    char text[32];
    FormatValue(text);
    return QString::fromLatin1(text);
}

// ------------------------------------------------------- the time drawn itself

void ATimeEdit::SetDrawnTime(bool on)
{
    drawnTime = on;
    if (!on) ShowLineEditText();
}

QString ATimeEdit::text() const
{
    return drawnShown ? QString::fromLatin1(shown) : QLineEdit::text();
}

bool ATimeEdit::DrawsTime(const char* text, double x[ADrawnTime::kLength + 1])
{
    // A screen reader reads the line edit's own text, and an editor shows
    // its highlight: both need the line edit.
    if (!drawnTime || (hasFocusFlag && !displayOnly) || QAccessible::isActive()) return false;
    if (layoutDirection() != Qt::LeftToRight || !ADrawnTime::Drawable(text)) return false;
    if (!glyphsTried) {
        glyphsTried = true;
        glyphs.Prepare(font());
    }
    if (!glyphs.Prepared()) return false;
    QPoint topLeft;
    QRect clip;
    return TimeLine(glyphs.Place(text, x), topLeft, clip);
}

bool ATimeEdit::TimeLine(double width, QPoint& topLeft, QRect& clip) const
{
    // The line edit's own placing of its line: inside the contents and the
    // text margins, two pixels in from the sides, one from the top or the
    // bottom, or centred; scrolled by the alignment when the text fits. All
    // but the scroll is kept until the control's size, alignment, frame,
    // margins, style or font change.
    if (!box.valid || box.size != size() || box.alignment != alignment() || box.frame != hasFrame()
        || box.margins != textMargins()) {
        box.size = size();
        box.alignment = alignment();
        box.frame = hasFrame();
        box.margins = textMargins();
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        box.clip = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(box.margins);
        const int height = glyphs.LineHeight();
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), box.alignment);
        int top = box.clip.y() + (box.clip.height() - height + 1) / 2;
        if ((align & Qt::AlignVertical_Mask) == Qt::AlignBottom)
            top = box.clip.y() + box.clip.height() - height - 1;
        else if ((align & Qt::AlignVertical_Mask) == Qt::AlignTop)
            top = box.clip.y() + 1;
        box.line = QRect(box.clip.x() + 2, top, box.clip.width() - 4, height);
        box.horizontal = align & ~(Qt::AlignAbsolute | Qt::AlignVertical_Mask);
        box.valid = true;
    }
    clip = box.clip;
    const int used = qRound(width) + 1;
    if (used > box.line.width()) return false;
    int scroll = 0;
    if (box.horizontal == Qt::AlignRight)
        scroll = used - box.line.width() + 1;
    else if (box.horizontal == Qt::AlignHCenter)
        scroll = (used - box.line.width()) / 2;
    topLeft = box.line.topLeft() - QPoint(scroll, glyphs.AscentShift());
    return true;
}

void ATimeEdit::Refresh(int notify)
{
    char text[32];
    double x[ADrawnTime::kLength + 1];
    if (!FormatValue(text) || !DrawsTime(text, x)) {
        if (drawnShown) update();
        drawnShown = false;
        AClickEdit::Refresh(notify);
        return;
    }
    // Only the glyphs that changed or moved are drawn again, each with the
    // reach of its ink, and at once: a redraw left for later would wake the
    // event loop once more only for it.
    int first = -1, last = -1;
    for (int i = 0; i < ADrawnTime::kLength; ++i) {
        if (drawnShown && shown[i] == text[i] && shownAt[i] == x[i] && shownAt[i + 1] == x[i + 1]) continue;
        if (first < 0) first = i;
        last = i;
    }
    QRect changed;
    if (first >= 0 && drawnShown) {
        QPoint topLeft;
        QRect clip;
        TimeLine(x[ADrawnTime::kLength], topLeft, clip);
        const double left = std::min(shownAt[first], x[first]) - glyphs.Overhang();
        const double right = std::max(shownAt[last + 1], x[last + 1]) + glyphs.Overhang();
        changed
            = QRect(topLeft.x() + int(std::floor(left)), clip.top(), int(std::ceil(right - left)) + 1, clip.height());
    }
    const bool wasDrawn = drawnShown;
    std::memcpy(shown, text, sizeof shown);
    std::memcpy(shownAt, x, sizeof shownAt);
    drawnShown = true;
    if (!wasDrawn)
        update();
    else if (!changed.isEmpty())
        repaint(changed);
    // Setting the text would have dropped a selection (the line edit's own
    // select-all as the focus comes in by Tab, say); it shows nothing here.
    if (hasSelectedText()) deselect();
    // Parents hear of every refresh, as from the line edit's own (the
    // identifier, a property looked up by name, only when one listens).
    if (isSignalConnected(QMetaMethod::fromSignal(&AClickEdit::EditChanged))) emit EditChanged(GetDlgCtrlID(this));
}

void ATimeEdit::ShowLineEditText()
{
    if (!drawnShown) return;
    drawnShown = false;
    setText(QString::fromLatin1(shown));
    update();
}

void ATimeEdit::paintEvent(QPaintEvent* e)
{
    QPoint topLeft;
    QRect clip;
    if (!drawnShown || !TimeLine(shownAt[ADrawnTime::kLength], topLeft, clip)) {
        QLineEdit::paintEvent(e);
        return;
    }
    // What the line edit paints, its panel and its text, the text from the
    // glyphs.
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setClipRect(clip);
    painter.setPen(palette().color(QPalette::Text));
    // Only the glyphs whose ink may reach the region being painted.
    const QRect area = e->rect();
    int first = 0, last = ADrawnTime::kLength - 1;
    while (first < last && topLeft.x() + shownAt[first + 1] + glyphs.Overhang() < area.left()) ++first;
    while (last > first && topLeft.x() + shownAt[last] - glyphs.Overhang() > area.right() + 1) --last;
    glyphs.Draw(painter, topLeft, shown, shownAt, first, last);
}

void ATimeEdit::changeEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        // Shaped again for the new font at the next refresh; until then the
        // line edit shows the time.
        glyphsTried = false;
        glyphs.Reset();
        box.valid = false;
        ShowLineEditText();
        break;
    default:
        break;
    }
    AClickEdit::changeEvent(e);
}

void ATimeEdit::resizeEvent(QResizeEvent* e)
{
    // The time may no longer fit where it was drawn: the line edit shows it
    // until the next refresh places it again.
    ShowLineEditText();
    AClickEdit::resizeEvent(e);
}

bool ATimeEdit::FieldAccepts(int field, int v) const
{
    const AField& f = kTimeFields[field];
    return v >= f.lowest && v < f.lowest + f.count;
}

void ATimeEdit::Step(int delta)
{
    if (currentField < 0 || currentField > 3) return;
    const AField& f = kTimeFields[currentField];
    const uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(value.*f.part) + delta);
    // Values stop at their limits; nothing wraps and no field carries.
    if (FieldAccepts(currentField, v)) value.*f.part = static_cast<int8_t>(v);
    Refresh(0);
}

void ATimeEdit::GetFieldExtent(int field, int& length, int& gap) const
{
    if (field < 0 || field > 3) {
        length = 0;
        gap = 0;
        return;
    }
    length = kTimeFields[field].length;
    gap = kTimeFields[field].gap;
}

int ATimeEdit::LeftClickDelta() const
{
    return 0;
}
int ATimeEdit::LeftDoubleClickDelta() const
{
    return 0;
}

void ATimeEdit::SelectCurrentField()
{
    if (displayOnly) return;
    AClickEdit::SelectCurrentField();
}

void ATimeEdit::SetCurrentField(int field)
{
    // A half-typed value is dropped on every change of field.
    digitState = 0;
    AClickEdit::SetCurrentField(field);
}

void ATimeEdit::EnterField(int field)
{
    digitState = 0;
    AClickEdit::EnterField(field);
}

void ATimeEdit::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    if (key == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    e->accept();
    if (displayOnly) return;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The parent answers Enter (a dialog with its default button).
        if (QWidget* parent = parentWidget()) {
            QCoreApplication::postEvent(parent,
                new QKeyEvent(QEvent::KeyPress, key, e->modifiers(), e->text(), e->isAutoRepeat(),
                    static_cast<quint16>(e->count())));
        }
        return;
    }
    // Digit keys of the main block and of the numeric pad alike.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        if (currentField < 0) return;
        const char digit = static_cast<char>('0' + (key - Qt::Key_0));
        if (digitState == 0) {
            digits[0] = digit;
            digitState = 1;
            return;
        }
        digits[1] = digit;
        const int n = (digits[0] - '0') * 10 + (digits[1] - '0');
        if (FieldAccepts(currentField, n)) {
            value.*kTimeFields[currentField].part = static_cast<int8_t>(n);
            MoveField(+1);
        } else {
            MessageBeep(0xFFFFFFFFu);
        }
        digitState = 0;
        return;
    }
    AClickEdit::keyPressEvent(e);
}

void ATimeEdit::focusInEvent(QFocusEvent* e)
{
    AClickEdit::focusInEvent(e);
    if (spinButton && !displayOnly) spinButton->show();
}

void ATimeEdit::focusOutEvent(QFocusEvent* e)
{
    AClickEdit::focusOutEvent(e);
    if (spinButton) spinButton->hide();
}

// --------------------------------------------------------------- ASpinButton

ASpinButton::ASpinButton(ATimeEdit* owner, QWidget* parent) : QWidget(parent), owner(owner)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover, false);
}

void ASpinButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int half = height() / 2;
    const QRect halves[2] = { QRect(0, 0, width(), half), QRect(0, half, width(), height() - half) };
    for (int i = 0; i < 2; ++i) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = halves[i];
        const bool pressed = pressedHalf == (i == 0 ? 1 : -1);
        button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        button.state &= ~QStyle::State_HasFocus;
        style()->drawControl(QStyle::CE_PushButtonBevel, &button, &painter, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = halves[i].adjusted(5, 5, -5, -5);
        if (pressed) arrow.rect.translate(1, 1);
        style()->drawPrimitive(
            i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
    }
}

void ASpinButton::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    // The button's own pressed look first, then one step of the owner.
    pressedHalf = e->position().y() <= kHeight / 2 ? 1 : -1;
    repaint();
    if (owner) owner->Step(pressedHalf);
}

void ASpinButton::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    pressedHalf = 0;
    update();
}
