#include "emulator/core/MachineMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

AMachineMessage Rejected(const uint8_t* bytes, size_t count, uint32_t total, ACardVerdict verdict, const char* text)
{
    AMachineMessage m;
    m.verdict = verdict;
    m.length = static_cast<uint16_t>(std::min<uint32_t>(total, 0xFFFF));
    std::memcpy(m.bytes, bytes, std::min<size_t>(count, kCardMaxSysEx));
    const size_t words = strnlen(text, sizeof m.text - 1);
    std::memcpy(m.text, text, words);
    m.text[words] = '\0';
    return m;
}

void Name(AMachineMessage& m, const char* format, unsigned a = 0, unsigned b = 0)
{
    std::snprintf(m.text, sizeof m.text, format, a, b);
}

void DecodeMmc(const uint8_t* b, size_t n, AMachineMessage& m)
{
    // F0 7F dd 06 <command string> F7
    m.device = b[2];
    if (n < 6) {
        m.verdict = ACardVerdict::Malformed;
        Name(m, "MMC command without a command");
        return;
    }
    const uint8_t c = b[4];
    size_t commandEnd;  // index after the first command
    if (c >= 0x40 && c <= 0x77) {
        if (n < 7 || 6 + size_t(b[5]) > n - 1) {
            m.verdict = ACardVerdict::Malformed;
            Name(m, "MMC command %02X: count runs past the end", c);
            return;
        }
        commandEnd = 6 + b[5];
    } else {
        commandEnd = 5;
    }
    if (commandEnd != n - 1) {
        m.verdict = ACardVerdict::Malformed;
        Name(m, "MMC message with more than one command");
        return;
    }
    struct ACommandName {
        uint8_t code;
        ACardCommand command;
        const char* name;
    };
    static const ACommandName kCommands[] = {
        { 0x01, ACardCommand::Stop, "MMC STOP" },
        { 0x02, ACardCommand::Play, "MMC PLAY" },
        { 0x03, ACardCommand::DeferredPlay, "MMC DEFERRED PLAY" },
        { 0x04, ACardCommand::FastForward, "MMC FAST FORWARD" },
        { 0x05, ACardCommand::Rewind, "MMC REWIND" },
        { 0x06, ACardCommand::RecordStrobe, "MMC RECORD STROBE" },
        { 0x07, ACardCommand::RecordExit, "MMC RECORD EXIT" },
        { 0x09, ACardCommand::Pause, "MMC PAUSE" },
    };
    for (const ACommandName& k : kCommands) {
        if (k.code == c) {
            m.kind = AMachineKind::Command;
            m.command = k.command;
            m.transport = true;
            m.verdict = ACardVerdict::Accepted;
            Name(m, k.name);
            return;
        }
    }
    if (c == 0x40) {
        // WRITE: 40 count field <field data>
        const uint8_t count = b[5];
        const uint8_t field = count >= 1 ? b[6] : 0;
        if (field == 0x4C) {
            // RECORD MODE: 4C 01 value
            if (count != 3 || b[7] != 0x01) {
                m.verdict = ACardVerdict::Malformed;
                Name(m, "MMC WRITE RECORD MODE with a bad length");
                return;
            }
            if (b[8] != 0x01 && b[8] != 0x04) {
                m.verdict = ACardVerdict::Unknown;
                Name(m, "MMC WRITE RECORD MODE %02X: not record or rehearse", b[8]);
                return;
            }
            m.kind = AMachineKind::RecordMode;
            m.rehearse = b[8] == 0x04;
            m.verdict = ACardVerdict::Accepted;
            Name(m, m.rehearse ? "RECORD MODE rehearse" : "RECORD MODE record");
            return;
        }
        if (field == 0x4F) {
            // TRACK RECORD READY: 4F length r0 [r1 ...]
            if (count < 3 || b[7] < 1 || size_t(b[7]) + 2 != count) {
                m.verdict = ACardVerdict::Malformed;
                Name(m, "MMC WRITE TRACK RECORD READY with a bad length");
                return;
            }
            m.kind = AMachineKind::TrackReady;
            m.bitmap[0] = b[8];
            m.bitmap[1] = b[7] >= 2 ? b[9] : 0;
            m.verdict = ACardVerdict::Accepted;
            Name(m, "TRACK RECORD READY %02X %02X", m.bitmap[0], m.bitmap[1]);
            return;
        }
        m.verdict = ACardVerdict::Unknown;
        Name(m, "MMC WRITE of unknown field %02X", field);
        return;
    }
    if (c == 0x42) {
        m.kind = AMachineKind::Other;
        m.verdict = ACardVerdict::Accepted;
        Name(m, "MMC READ %02X (no answer)", b[5] >= 1 ? b[6] : 0);
        return;
    }
    m.verdict = ACardVerdict::Unknown;
    Name(m, "MMC command %02X not known to the machines", c);
}

void DecodeMaker(const uint8_t* b, size_t n, AMachineMessage& m)
{
    // F0 ID1 ID2 ID3 sub dd command <data> F7
    if (n < 8) {
        m.verdict = ACardVerdict::Malformed;
        Name(m, "maker message too short");
        return;
    }
    const uint8_t sub = b[4], command = b[6];
    m.device = b[5];
    auto need = [&](size_t length, const char* what) {
        if (n == length) return true;
        m.verdict = ACardVerdict::Malformed;
        Name(m, what);
        return false;
    };
    if (sub == 0x08) {
        switch (command) {
        case 0x16: {  // locate: 16 03 p0-p4
            if (!need(14, "LOCATE with a bad length")) return;
            uint32_t position;
            if (b[7] != 0x03 || !CardUnpackPosition(b + 8, &position)) {
                m.verdict = ACardVerdict::Malformed;
                Name(m, "LOCATE with a bad position");
                return;
            }
            m.kind = AMachineKind::Locate;
            m.transport = true;
            m.position = position;
            m.verdict = ACardVerdict::Accepted;
            Name(m, "LOCATE %u", position);
            return;
        }
        case 0x28:  // machine selection: 28 00 / 28 7F
            if (!need(9, "MACHINE SELECT with a bad length")) return;
            if (b[7] != 0x00 && b[7] != 0x7F) {
                m.verdict = ACardVerdict::Malformed;
                Name(m, "MACHINE SELECT with value %02X", b[7]);
                return;
            }
            m.kind = AMachineKind::Select;
            m.selected = b[7] == 0x00;
            m.verdict = ACardVerdict::Accepted;
            Name(m, m.selected ? "MACHINE SELECTED device %u" : "MACHINE NOT SELECTED device %u", m.device);
            return;
        case 0x35:
            if (!need(9, "STARTUP NOTICE with a bad length")) return;
            m.verdict = ACardVerdict::Accepted;
            Name(m, "STARTUP NOTICE");
            return;
        case 0x37: {  // transfer point: 37 slot p0-p4
            if (!need(14, "TRANSFER POINT with a bad length")) return;
            uint32_t position;
            if ((b[7] != 21 && b[7] != 22) || !CardUnpackPosition(b + 8, &position)) {
                m.verdict = ACardVerdict::Malformed;
                Name(m, "TRANSFER POINT with a bad slot or position");
                return;
            }
            m.kind = AMachineKind::TransferPoint;
            m.slot = b[7];
            m.position = position;
            m.verdict = ACardVerdict::Accepted;
            Name(m, m.slot == 21 ? "TRANSFER IN POINT %u" : "TRANSFER OUT POINT %u", position);
            return;
        }
        case 0x38:
            if (!need(9, "AUTO TRANSFER with a bad length")) return;
            if (b[7] > 1) {
                m.verdict = ACardVerdict::Malformed;
                Name(m, "AUTO TRANSFER with value %02X", b[7]);
                return;
            }
            m.kind = AMachineKind::AutoTransfer;
            m.on = b[7] == 1;
            m.verdict = ACardVerdict::Accepted;
            Name(m, m.on ? "AUTO TRANSFER on" : "AUTO TRANSFER off");
            return;
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x08:
        case 0x0E:
        case 0x14:
        case 0x24:
        case 0x41:
        case 0x42:
        case 0x43:
            // Messages of the maker's set that the machines take without acting.
            m.verdict = ACardVerdict::Accepted;
            Name(m, "maker command %02X (no effect)", command);
            return;
        default:
            m.verdict = ACardVerdict::Unknown;
            Name(m, "maker command %02X not known to the machines", command);
            return;
        }
    }
    if (sub == 0x14) {
        // sample rate: 14 7F 01 01 vv
        if (!need(10, "RATE with a bad length")) return;
        if (command != 0x01 || b[7] != 0x01 || b[8] > 1) {
            m.verdict = ACardVerdict::Malformed;
            Name(m, "RATE with bad contents");
            return;
        }
        m.kind = AMachineKind::Rate;
        m.rate = b[8] == 1 ? 44100 : 48000;
        m.verdict = ACardVerdict::Accepted;
        Name(m, "RATE %u", m.rate);
        return;
    }
    if (sub == 0x1C) {
        m.verdict = ACardVerdict::Accepted;
        Name(m, "maker set-up %02X (no effect)", command);
        return;
    }
    m.verdict = ACardVerdict::Unknown;
    Name(m, "maker message group %02X not known to the machines", sub);
}

}  // namespace

AMachineMessage DecodeMachineMessage(const uint8_t* bytes, size_t count)
{
    AMachineMessage m;
    const size_t stored = std::min<size_t>(count, kCardMaxSysEx);
    if (bytes && stored) std::memcpy(m.bytes, bytes, stored);
    m.length = static_cast<uint16_t>(std::min<size_t>(count, 0xFFFF));
    if (!bytes || count < 3 || bytes[0] != 0xF0 || bytes[count - 1] != 0xF7) {
        m.verdict = ACardVerdict::Malformed;
        Name(m, "not a complete system-exclusive message");
        return m;
    }
    if (count > kCardMaxSysEx) {
        m.verdict = ACardVerdict::Oversized;
        Name(m, "system-exclusive message of %u bytes", unsigned(count));
        return m;
    }
    for (size_t i = 1; i + 1 < count; ++i) {
        if (bytes[i] & 0x80) {
            m.verdict = ACardVerdict::Malformed;
            Name(m, "status byte %02X inside the message", bytes[i]);
            return m;
        }
    }
    if (count >= 5 && bytes[1] == 0x7F && bytes[3] == 0x06) {
        DecodeMmc(bytes, count, m);
    } else if (count >= 5 && bytes[1] == kMakerMidiId[0] && bytes[2] == kMakerMidiId[1]
        && bytes[3] == kMakerMidiId[2]) {
        DecodeMaker(bytes, count, m);
    } else if (bytes[1] != 0x7E && bytes[1] != 0x7F) {
        m.verdict = ACardVerdict::OtherMaker;
        Name(m, "message of another maker");
    } else {
        m.verdict = ACardVerdict::Unknown;
        Name(m, "universal message %02X not known to the machines", count > 3 ? bytes[3] : 0);
    }
    return m;
}

void AMachineParser::Start(AState state, uint8_t byte)
{
    state_ = state;
    stored_ = 0;
    total_ = 0;
    Append(byte);
}

void AMachineParser::Append(uint8_t byte)
{
    if (stored_ < kCardMaxSysEx) buffer_[stored_++] = byte;
    ++total_;
}

AMachineMessage AMachineParser::Finish()
{
    AMachineMessage m;
    if (state_ == AState::SysEx) {
        const bool closed = stored_ > 0 && buffer_[stored_ - 1] == 0xF7 && total_ == stored_;
        if (total_ > kCardMaxSysEx)
            m = Rejected(buffer_, stored_, total_, ACardVerdict::Oversized, "system-exclusive message too long");
        else if (closed)
            m = DecodeMachineMessage(buffer_, stored_);
        else
            m = Rejected(
                buffer_, stored_, total_, ACardVerdict::Truncated, "system-exclusive message cut off by a status byte");
    } else {
        m = Rejected(buffer_, stored_, total_, ACardVerdict::NotSysEx, "bytes outside system exclusive (ignored)");
    }
    state_ = AState::Idle;
    stored_ = total_ = 0;
    return m;
}

int AMachineParser::Feed(uint8_t byte, AMachineMessage out[2])
{
    int produced = 0;
    switch (state_) {
    case AState::SysEx:
        if (byte == 0xF7) {
            Append(byte);
            out[produced++] = Finish();
        } else if (byte >= 0xF8) {
            // Real-time bytes may come between the bytes of a message.
        } else if (byte & 0x80) {
            out[produced++] = Finish();  // truncated
            Start(byte == 0xF0 ? AState::SysEx : AState::Run, byte);
        } else {
            Append(byte);
        }
        break;
    case AState::Run:
        if (byte == 0xF0) {
            out[produced++] = Finish();
            Start(AState::SysEx, byte);
        } else if ((byte & 0x80) && byte < 0xF8 && byte != 0xF7) {
            out[produced++] = Finish();
            Start(AState::Run, byte);
        } else {
            Append(byte);
            if (byte == 0xF7 || stored_ == kCardMaxSysEx) out[produced++] = Finish();
        }
        break;
    case AState::Idle:
        Start(byte == 0xF0 ? AState::SysEx : AState::Run, byte);
        if (state_ == AState::Run && byte == 0xF7) out[produced++] = Finish();
        break;
    }
    return produced;
}

bool AMachineParser::Flush(AMachineMessage* out)
{
    if (state_ != AState::Run) return false;
    *out = Finish();
    return true;
}

void CardPackPosition(uint32_t v, uint8_t out[5])
{
    out[0] = uint8_t((v >> 24) & 0x7F);
    out[1] = uint8_t(((v >> 16) & 0x3F) << 1 | (v >> 31));
    out[2] = uint8_t(((v >> 8) & 0x1F) << 2 | ((v >> 22) & 0x03));
    out[3] = uint8_t((v & 0x0F) << 3 | ((v >> 13) & 0x07));
    out[4] = uint8_t((v >> 4) & 0x0F);
}

bool CardUnpackPosition(const uint8_t in[5], uint32_t* position)
{
    for (int i = 0; i < 5; ++i)
        if (in[i] & 0x80) return false;
    if (in[4] > 0x0F) return false;
    const uint32_t v = uint32_t(in[0] & 0x7F) << 24 | uint32_t((in[1] >> 1) & 0x3F) << 16 | uint32_t(in[1] & 1) << 31
        | uint32_t((in[2] >> 2) & 0x1F) << 8 | uint32_t(in[2] & 0x03) << 22 | uint32_t((in[3] >> 3) & 0x0F)
        | uint32_t(in[3] & 0x07) << 13 | uint32_t(in[4] & 0x0F) << 4;
    *position = v;
    return true;
}
