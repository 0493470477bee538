#pragma once
// WAV ("RIFF"/"WAVE"): little-endian numbers and samples, chunks "fmt ",
// "ZvTc" and "data"; nothing between the data chunk header and the samples.
// With Broadcast Wave on (or names and reel details given), the descriptive
// chunks "bext", "LIST" (INFO) and "iXML" sit between "ZvTc" and "data".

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
    bool ReadExtensibleFormat(uint16_t channelCount, uint16_t bitCount);
    // The iXML document of this file now (its time stamp from the start sample).
    AIxmlDocument Ixml() const;
    // Offsets and body sizes of the LIST and iXML chunks of a file being
    // written (-1: none), so Close rewrites them in place.
    int32_t infoOffset = -1;
    int32_t infoSize = 0;
    int32_t ixmlOffset = -1;
    int32_t ixmlSize = 0;
};
