/*
 * Builds two status texts from what the engine has recorded about the card's loss and the last
 * transfer. Both turn sample positions into tape times through one helper. The notes text is kept
 * in function statics together with the notes it was built from, so calls must stay on one thread.
 */
#include "connect/ui/CardStatus.h"

#include "connect/engine/TransferEngine.h"
#include "connect/files/TapeTime.h"

#include <QStringList>

namespace {

QString TimeText(uint32_t sample, int32_t rate)
{
    // Positions before tape zero are shown as tape zero.
    if (sample < kTapeZeroSample) sample = kTapeZeroSample;
    return QString::fromStdString(ATapeTime::FromSamplePosition(sample, rate).Format());
}

// Order counts: the same notes in another sequence compare as different.
bool SameNotes(const std::vector<ATransferNote>& a, const std::vector<ATransferNote>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].track != b[i].track || a[i].direction != b[i].direction || a[i].from != b[i].from
            || a[i].frames != b[i].frames)
            return false;
    return true;
}

}  // namespace

QString CardGoneStatusText(const ATransferEngine& engine)
{
    const QString at = TimeText(engine.CardGoneSample(), engine.SampleRate());
    QString text = QStringLiteral("No card, waiting for it\tThe card went away at %1%2")
                       .arg(at, engine.CardGoneMidTransfer() ? QStringLiteral(" during the transfer") : QString());
    // The files that were playing reached the tape up to where it was.
    bool playing = false;
    for (int t = 0; t < kTrackCount; ++t) playing = playing || engine.wave.TrackMode(t) == kTrackToTape;
    // A track set to play to tape is not enough; the transfer must have been running too.
    if (engine.CardGoneMidTransfer() && playing) text += QStringLiteral("\tTo ZEVA on tape up to %1").arg(at);
    return text;
}

QString TransferNotesText(const ATransferEngine& engine)
{
    // The text is built again only when the notes change: the status text
    // is asked for on every idle pass.
    static std::vector<ATransferNote> lastNotes, notes;
    static QString lastText;
    engine.TransferNotes(notes);
    // Before any note arrives both lists are empty, so this returns the still empty text.
    if (SameNotes(notes, lastNotes)) return lastText;
    QStringList parts;
    // Tracks count from 0 here; from + frames is where the omitted stretch ends.
    for (const ATransferNote& n : notes)
        parts << QStringLiteral("Track %1: %2 samples before %3 not %4")
                     .arg(n.track + 1)
                     .arg(n.frames)
                     .arg(TimeText(uint32_t(n.from + n.frames), engine.SampleRate()),
                         n.direction == kTrackToTape ? QStringLiteral("on tape") : QStringLiteral("recorded"));
    lastNotes = notes;
    lastText = parts.join(QStringLiteral("; "));
    return lastText;
}
