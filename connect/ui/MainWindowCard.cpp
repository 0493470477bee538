// The main form when the card goes away and comes back: the recordings under
// way are finished, the transport is disabled and the status bar says so;
// the card is looked for twice a second, and once it answers again it is
// taken back as at start-up and the form follows it as it did before.

#include "connect/ui/MainWindow.h"

#include "connect/ui/FrameWindow.h"
#include "connect/ui/LevelMeter.h"
#include "platform/Time.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

namespace {
// How often the program looks for a card that went away.
constexpr uint32_t kCardLookIntervalMs = 500;

// The transport pictures are black strokes, which a style's disabled look
// leaves black: a disabled button gets them in light grey instead.
void GreyWhenDisabled(QPushButton* button)
{
    static const char* const kDone = "greyWhenDisabled";
    if (button->property(kDone).toBool() || button->icon().isNull()) return;
    QImage picture = button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int grey = 170 + qGray(c.rgb()) / 3;
            picture.setPixelColor(x, y, QColor(grey, grey, grey, c.alpha()));
        }
    QIcon icon = button->icon();
    icon.addPixmap(QPixmap::fromImage(picture), QIcon::Disabled);
    button->setIcon(icon);
    button->setProperty(kDone, true);
}
}  // namespace

bool AMainWindow::FollowCard(uint32_t currentSample)
{
    if (!engine.CardGone()) {
        if (engine.CheckCard(currentSample)) return true;
        // It went away now: the engine has let its devices go. A transfer
        // it cut short is reported as one that failed there, with the
        // files as they were left; no verify pass runs on a card that is
        // not there.
        if (transferRan) {
            cardWentAway = true;
            AfterTransfer();
            cardWentAway = false;
        }
        transferRan = false;
        rowRefreshPending = 0;
        rowRefreshSince = 0;
        FinishRecordings();
        for (int16_t t = 0; t < kTracks; ++t) RefreshRow(t);
        EnableCardControls(false);
        pendingCommand = -1;
        sequence.Abandon();
        for (int16_t t = 0; t < kTracks; ++t) UpdateRowEnables(t);
        for (int i = 0; i < kTracks; ++i) row[i].meter->SetValue(0);
        cardLookedFor = GetTickCount();
        if (frame) frame->UpdateStatusText();
        return false;
    }
    const uint32_t now = GetTickCount();
    if (now - cardLookedFor < kCardLookIntervalMs) return false;
    cardLookedFor = now;
    if (!engine.TryReopen()) return false;
    // Back: the start-up notice went out with the reopening, and the engine
    // follows the card's transport afresh, as after start-up.
    createdAt = 0;
    EnableCardControls(true);
    if (frame) frame->UpdateStatusText();
    return false;
}

void AMainWindow::FinishRecordings()
{
    for (int16_t t = 0; t < kTracks; ++t) {
        if (direction[t] != kTrackFromTape) continue;
        if (row[t].radio[0]) row[t].radio[0]->setChecked(true);
        ChangeTrackMode(t, kTrackOff);
    }
}

void AMainWindow::EnableCardControls(bool on)
{
    for (QPushButton* b : transport) {
        if (!on) GreyWhenDisabled(b);
        SetEnabledIfDifferent(b, on);
    }
    for (int id : { int(kLocateId), int(kLocateZeroId) }) SetEnabledIfDifferent(Button(id), on);
}
