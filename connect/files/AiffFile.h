#pragma once
// AIFF ("FORM"/"AIFF"): big-endian numbers and samples, chunks "COMM", "APPL"
// (the ZvTc data behind the application signature "cTvZ") and "SSND", whose
// body starts with an offset and a block size in front of the samples. With
// names or reel details given, the text chunks "NAME", "AUTH" and "ANNO" sit
// between "APPL" and "SSND".

#include "connect/files/SoundFile.h"

class AAiffFile : public ASoundFile {
public:
    AAiffFile();
    int16_t GetType() const override { return kSoundFileAiff; }

protected:
    bool ReadFormatChunk() override;
    bool WriteFormatChunk() override;
    bool ReadDataHeader() override;
    bool WriteDataHeader() override;
    // The offset and block size, and the offset's pad bytes in front of the
    // first sample (none in the files this program writes).
    int32_t DataHeaderSize() const override { return 8 + sampleOffset; }
    bool WriteAppChunk() override;
    bool ReadAppChunk() override;
    bool FinishDataChunk(int32_t offset) override;
    const char* AppChunkId() const override { return "APPL"; }
    const char* ContainerId() const override { return "FORM"; }
    const char* FormType() const override { return "AIFF"; }
    const char* FormatChunkId() const override { return "COMM"; }
    const char* DataChunkId() const override { return "SSND"; }
    bool ReadExtended(double& value) override;
    bool WriteExtended(double value) override;
    bool ReadU16(uint16_t& value) override;
    bool WriteU16(uint16_t value) override;
    bool ReadU32(uint32_t& value) override;
    bool WriteU32(uint32_t value) override;
    // Behind the application signature; the COMM frames behind the channels.
    int32_t StartFieldOffset() const override { return appChunkOffset + 12; }
    int32_t FrameCountFieldOffset() const override { return formatChunkOffset + 10; }
    bool WriteExtraChunks() override;
    int16_t ReadExtraChunks(bool haveAppChunk) override;

private:
    // The SSND offset of the file being read: bytes between the block size
    // and the first sample. 0 for every file written here.
    int32_t sampleOffset = 0;
};
