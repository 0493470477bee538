#pragma once
// WAV ("RIFF"/"WAVE"): little-endian numbers and samples, chunks "fmt ",
// "ZvTc" and "data"; nothing between the data chunk header and the samples.
// With Broadcast Wave on, a "bext" chunk sits between "ZvTc" and "data".

#include "connect/files/SoundFile.h"

class AWavFile : public ASoundFile {
public:
    AWavFile();
    int16_t GetType() const override { return kSoundFileWav; }

protected:
    bool ReadFormatChunk() override;
    bool WriteFormatChunk() override;
    bool ReadDataHeader() override { return true; }
    bool WriteDataHeader() override { return true; }
    int32_t DataHeaderSize() const override { return 0; }
    bool WriteAppChunk() override;
    bool ReadAppChunk() override;
    bool FinishDataChunk(int32_t offset) override { return FinishChunk(offset); }
    const char* AppChunkId() const override { return "ZvTc"; }
    const char* ContainerId() const override { return "RIFF"; }
    const char* FormType() const override { return "WAVE"; }
    const char* FormatChunkId() const override { return "fmt "; }
    const char* DataChunkId() const override { return "data"; }
    bool ReadU16(uint16_t& value) override;
    bool WriteU16(uint16_t value) override;
    bool ReadU32(uint32_t& value) override;
    bool WriteU32(uint32_t value) override;
    bool WriteExtraChunks() override;
    bool RewriteExtraChunks() override;
    int16_t ReadExtraChunks(bool haveAppChunk) override;
    int32_t StartFieldOffset() const override { return appChunkOffset + 8; }

private:
    bool WriteBextBody();
};
