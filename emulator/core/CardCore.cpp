// Placeholder bodies while the card core is written; every call answers as a
// card that does nothing.
#include "emulator/core/CardCore.h"

struct ACardCore::AState {
    ACardSetConfig config;
    AStreamArea* streams = nullptr;
    uint64_t clock = 0;
};

ACardCore::ACardCore(const ACardSetConfig& config, AStreamArea* streams) : s(new AState)
{
    s->config = config;
    s->streams = streams;
}
ACardCore::~ACardCore() = default;
bool ACardCore::Open(std::string*) { return true; }
void ACardCore::AdvanceClock(uint32_t samples) { s->clock += samples; }
uint64_t ACardCore::Clock() const { return s->clock; }
void ACardCore::PollStreams() {}
uint32_t ACardCore::CallFunction(uint32_t, uint32_t, uint32_t) { return 0; }
void ACardCore::SetClockMode(uint16_t) {}
uint16_t ACardCore::GetClockMode() const { return 1; }
void ACardCore::SetSampleRate(uint32_t) {}
uint32_t ACardCore::GetSampleRate() const { return s->config.rate; }
void ACardCore::SetOpticalThru(uint16_t, uint8_t) {}
uint16_t ACardCore::GetOpticalThru() const { return 0; }
void ACardCore::SetArmedTrack(uint16_t, uint8_t) {}
uint16_t ACardCore::GetArmedTracks() const { return 0; }
void ACardCore::SetTimeCodeRate(uint16_t) {}
uint16_t ACardCore::GetTimeCodeRate() const { return 0; }
bool ACardCore::IsMaster() const { return true; }
uint16_t ACardCore::GetID() const { return 0; }
uint16_t ACardCore::GetNumSlaves() const { return 0; }
void ACardCore::SetForcedMaster(uint8_t) {}
bool ACardCore::IsForcedMaster() const { return false; }
bool ACardCore::IsThreaded() const { return false; }
int16_t ACardCore::GetTransportMode() const { return kCardModeStop; }
uint32_t ACardCore::GetCurrentSample() const { return kCardTapeZero; }
uint32_t ACardCore::GetInitialSampleCount() const { return kCardUnknownSample; }
void ACardCore::EnableMTC(uint8_t) {}
bool ACardCore::IsMTCEnabled() const { return true; }
void ACardCore::EnableMasterSlave(uint8_t) {}
bool ACardCore::IsMasterSlaveEnabled() const { return true; }
void ACardCore::StartInterrupts() {}
void ACardCore::StopInterrupts() {}
uint32_t ACardCore::GetRecentSample() const { return 0; }
uint32_t ACardCore::GetRecentBuffer() const { return 0; }
uint32_t ACardCore::GetRecentTime() const { return 0; }
void ACardCore::Command(ACardCommand) {}
void ACardCore::Locate(uint32_t) {}
void ACardCore::SetRecordRehearse(bool) {}
void ACardCore::SetTrackRecordReady(uint32_t, uint8_t, uint8_t) {}
void ACardCore::SetTransferMachine(uint32_t) {}
void ACardCore::SetTransferPoints(uint32_t, uint32_t) {}
void ACardCore::SetAutoTransfer(bool) {}
void ACardCore::SetRole(ACardRole, uint16_t) {}
void ACardCore::ReceiveMidi(uint32_t, const uint8_t*, size_t) {}
bool ACardCore::QueueMidiForProgram(uint32_t, const uint8_t*, size_t) { return false; }
size_t ACardCore::TakeMidiForProgram(uint32_t, uint8_t*, size_t) { return 0; }
size_t ACardCore::ReadLog(uint64_t, ACardLogEntry*, size_t) const { return 0; }
AStreamArea* ACardCore::Streams() { return s->streams; }
uint64_t ACardCore::LostFrames(uint32_t, ACardDirection, uint32_t) const { return 0; }
void ACardCore::SetFaults(const ACardFaults&) {}
ACardFaults ACardCore::Faults() const { return {}; }
void ACardCore::SetKernelBuffer(uint8_t*) {}
void ACardCore::SetHalfCallback(AHalfCallback, void*) {}
bool ACardCore::ReadTape(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t*) const { return false; }
bool ACardCore::WriteTape(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const int32_t*) { return false; }
void ACardCore::FlushTapes() {}
ACardStatus ACardCore::Status() const { return {}; }
const ACardSetConfig& ACardCore::Config() const { return s->config; }
void CardPackPosition(uint32_t, uint8_t out[5]) { for (int i = 0; i < 5; ++i) out[i] = 0; }
bool CardUnpackPosition(const uint8_t[5], uint32_t* position) { *position = 0; return false; }
