// Media information ("minf") in its video, sound and base forms, with the media
// headers, the base media information and timecode handler, and the data
// information with its data references.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeSampleTable.h"

namespace LumagridQuickTime64Atom {

// "gmin": graphics mode, opcolor and balance of a base media.
class BaseMediaInfoAtom : public QuickTimeAtomStandardToFlags {
 public:
  BaseMediaInfoAtom() : QuickTimeAtomStandardToFlags(FourCC("gmin")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t GraphicsMode = 64;
  uint16_t OpColor[3] = {32768, 32768, 32768};
  // 8.8 fixed point, held as stored.
  uint16_t Balance = 0;
  uint16_t Reserved = 0;
};

// "tcmi": how a timecode track shows its text.
class TimeCodeMediaInformationAtom : public QuickTimeAtomStandardToFlags {
 public:
  TimeCodeMediaInformationAtom();

  // The fields, then everything after the background colour up to the atom's
  // end as the font name, whatever its count byte says.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t TextFont = 21;
  uint16_t TextFace = 0;
  uint16_t TextSize = 10;
  uint8_t Reserved[2] = {};
  uint16_t TextColor[3] = {};
  uint16_t BackgroundColor[3] = {65535, 65535, 65535};
  // A counted name: a length byte, then the characters.
  HeldText Name;
};

// "tmcd" inside "gmhd": holds the "tcmi" that follows its header directly.
class TimeCodeMediaHandlerAtom : public QuickTimeAtom {
 public:
  TimeCodeMediaHandlerAtom() : QuickTimeAtom(FourCC("tmcd")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  TimeCodeMediaInformationAtom timeCodeMediaInformation;
};

// "vmhd".
class VideoMediaInformationHeaderAtom : public QuickTimeAtomStandardToFlags {
 public:
  VideoMediaInformationHeaderAtom();

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t GraphicsMode = 64;
  uint16_t OpColor[3] = {32768, 32768, 32768};
};

// "smhd".
class SoundMediaInformationHeaderAtom : public QuickTimeAtomStandardToFlags {
 public:
  SoundMediaInformationHeaderAtom() : QuickTimeAtomStandardToFlags(FourCC("smhd")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint16_t Balance = 0;
  uint16_t Reserved = 0;
};

// "dref": where the media's data lives.
class DataReferenceAtom : public QuickTimeAtomStandardToFlags {
 public:
  // One entry: "alis", "rsrc", "url " or "cios", with its data as stored.
  class DataReference : public QuickTimeAtomStandardToFlags {
   public:
    static const uint32_t fourccs[4];

    DataReference();

    // 6 for a kind outside the four; 4 for a short buffer or a size smaller
    // than the entry's header.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;

    std::vector<uint8_t> data;
  };

  DataReferenceAtom() : QuickTimeAtomStandardToFlags(FourCC("dref")) {}

  // The entries one after another; an entry of another kind fails the read.
  Error Read(FileBuffer& buffer) override;
  // 5 before anything is written when the count differs from the entries.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Appends an entry of kind `kind` (an index into DataReference::fourccs),
  // flags 00 00 01, with a copy of `length` bytes of `data` when given; 1 for
  // a kind above 3.
  Error AddDataReference(uint32_t kind, const uint8_t* data, uint64_t length);

  // The count as read; the entries held may be another number.
  uint32_t NumberOfEntries = 0;
  std::vector<DataReference> DataReferences;
};

// "dinf".
class DataInformationAtom : public QuickTimeAtom {
 public:
  DataInformationAtom() : QuickTimeAtom(FourCC("dinf")) {}

  // The "dref" must follow the header directly.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  DataReferenceAtom dataReference;
};

// "gmhd": the header of a base media.
class BaseMediaInformationHeaderAtom : public QuickTimeAtom {
 public:
  BaseMediaInformationHeaderAtom() : QuickTimeAtom(FourCC("gmhd")) {}
  BaseMediaInformationHeaderAtom(const BaseMediaInformationHeaderAtom& other);
  BaseMediaInformationHeaderAtom(BaseMediaInformationHeaderAtom&&) = default;
  BaseMediaInformationHeaderAtom& operator=(BaseMediaInformationHeaderAtom&&) = default;
  BaseMediaInformationHeaderAtom& operator=(const BaseMediaInformationHeaderAtom& other);

  // "gmin" must follow the header directly; "tmcd" is searched for.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  BaseMediaInfoAtom baseMediaInfo;
  std::unique_ptr<TimeCodeMediaHandlerAtom> timeCodeHandler;
};

// "minf": the header alone; the three forms below carry the children.
class MediaInformationAtom : public QuickTimeAtom {
 public:
  MediaInformationAtom() : QuickTimeAtom(FourCC("minf")) {}
  // A deep copy of any of the three forms, or null for the bare base.
  virtual std::unique_ptr<MediaInformationAtom> Clone() const;

  // The sample accessors of every media. Each answers 2 (not this media)
  // unless the form of the media overrides it. Outputs may be null where the
  // sample-table operation they forward to allows it; "in" pointers that are
  // null give 1.
  virtual uint32_t GetMediaType() const;
  virtual Error GetReserved() const;
  virtual Error GetVideoSampleInfoAtTime(uint64_t time, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                         uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  virtual Error GetVideoSampleLocationAtTime(uint64_t time, uint64_t* fileOffset, uint32_t* sampleSize) const;
  virtual Error GetVideoSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                   uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  virtual Error GetVideoSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  virtual Error GetSoundSampleInfo(uint64_t frame, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                   uint64_t* offsetInChunk, uint32_t* bytesPerFrame) const;
  virtual Error GetSoundSampleLocation(uint64_t frame, uint64_t* fileOffset, uint32_t* bytesPerFrame) const;
  virtual Error GetSoundChunkInfo(uint64_t chunkIndex, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                  uint32_t* packetCount, std::vector<uint32_t>* packetSizes);
  virtual Error GetCompressedSoundSampleLocation(uint64_t packet, uint64_t* fileOffset, uint32_t* packetSize);
  virtual Error IsSyncSample(uint32_t sample, bool* result) const;
  virtual Error GetSyncSamples(std::set<uint32_t>* out) const;
  virtual Error SetSyncSamples(const std::set<uint32_t>* in);
  virtual Error AppendSyncSamples(const std::set<uint32_t>* in);
  virtual Error GetCompositionOffsets(
      std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* out) const;
  virtual Error SetCompositionOffsets(
      const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* in);
  virtual Error AppendCompositionOffsets(
      const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* in);
  virtual Error GetSampleDependencies(std::vector<uint8_t>* out) const;
  virtual Error SetSampleDependencies(const std::vector<uint8_t>* in);
  virtual Error AppendSampleDependencies(const std::vector<uint8_t>* in);
  virtual Error GetTimeToSample(std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* out) const;
  virtual Error SetTimeToSample(const std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* in);
  virtual Error AppendTimeToSample(const std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* in);
  virtual Error GetSampleAtTime(uint64_t time, uint32_t* sample) const;
  virtual Error GetSampleTime(uint32_t sample, uint64_t* time) const;
  virtual Error GetSampleDurationRange(uint32_t* smallest, uint32_t* largest) const;
  virtual Error GetSampleDescriptionFormat(uint32_t* format) const;
  virtual Error GetSampleSize(uint32_t sample, uint32_t* size) const;
  virtual Error GetSampleCount(uint32_t* count) const;
  virtual Error GetChunkCount(uint32_t* count) const;
  virtual Error GetConstantSampleDuration(uint32_t* duration) const;
  virtual Error GetChannelCount(uint32_t* channels) const;
  // 16.16 fixed point.
  virtual Error GetSampleRate(uint32_t* rate) const;
  virtual Error GetBytesPerPacket(uint32_t* bytes) const;
  virtual Error GetBitsPerSample(uint16_t* bits) const;
  virtual Error GetBytesPerFrame(uint32_t* bytes) const;
  virtual Error GetSamplesPerPacket(uint32_t* samples) const;
  virtual Error GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix) const;
  virtual Error SetColorParamType(uint32_t type);
  virtual Error GetColorParamType(uint32_t* type) const;
  virtual Error GetPixelAspectRatio(uint32_t* horizontal, uint32_t* vertical) const;
  // 1 for little-endian samples, 2 for big-endian.
  virtual Error GetSoundEndianness(uint16_t* code) const;
  virtual Error GetTimeCodeInfo(uint32_t* timeScale, uint32_t* frameDuration, uint8_t* numberOfFrames,
                                char* name, uint32_t capacity) const;
  virtual Error GetFirstChunkInfo(uint64_t* chunkOffset, uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                  uint32_t* sampleSize) const;
  virtual Error GetTextSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                  uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  virtual Error GetTextSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  virtual Error GetMetadataSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                      uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  virtual Error GetMetadataSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  virtual bool HasSamples() const;
  virtual Error GetTimeCodeTimeScale(uint32_t* timeScale) const;
  virtual Error GetTimeCodeFrameDuration(uint32_t* frameDuration) const;
  virtual Error GetTimeCodeNumberOfFrames(uint8_t* numberOfFrames) const;

  void Dump(DumpWriter& out, uint32_t depth) const override;
};

class VideoMediaInformationAtom : public MediaInformationAtom {
 public:
  VideoMediaInformationAtom();
  VideoMediaInformationAtom(const VideoMediaInformationAtom& other);

  std::unique_ptr<MediaInformationAtom> Clone() const override;
  // "vmhd" is required; "hdlr", "dinf" and "stbl" are optional.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;

  uint32_t GetMediaType() const override;
  Error GetSampleCount(uint32_t* count) const override;
  Error GetChunkCount(uint32_t* count) const override;
  bool HasSamples() const override;
  Error GetReserved() const override;
  Error IsSyncSample(uint32_t sample, bool* result) const override;
  Error GetTimeToSample(std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* out) const override;
  Error GetSampleAtTime(uint64_t time, uint32_t* sample) const override;
  Error GetSampleTime(uint32_t sample, uint64_t* time) const override;
  Error GetSampleDurationRange(uint32_t* smallest, uint32_t* largest) const override;
  Error GetSampleDescriptionFormat(uint32_t* format) const override;
  Error GetConstantSampleDuration(uint32_t* duration) const override;
  Error GetVideoSampleInfoAtTime(uint64_t time, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                 uint64_t* offsetInChunk, uint32_t* sampleSize) const override;
  Error GetVideoSampleLocationAtTime(uint64_t time, uint64_t* fileOffset,
                                     uint32_t* sampleSize) const override;
  Error GetVideoSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                           uint64_t* offsetInChunk, uint32_t* sampleSize) const override;
  Error GetVideoSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const override;
  Error GetSyncSamples(std::set<uint32_t>* out) const override;
  Error SetSyncSamples(const std::set<uint32_t>* in) override;
  Error AppendSyncSamples(const std::set<uint32_t>* in) override;
  Error GetCompositionOffsets(
      std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* out) const override;
  Error SetCompositionOffsets(
      const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* in) override;
  Error AppendCompositionOffsets(
      const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* in) override;
  Error GetSampleDependencies(std::vector<uint8_t>* out) const override;
  Error SetSampleDependencies(const std::vector<uint8_t>* in) override;
  Error AppendSampleDependencies(const std::vector<uint8_t>* in) override;
  Error SetTimeToSample(const std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* in) override;
  Error AppendTimeToSample(const std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* in) override;
  Error GetSampleSize(uint32_t sample, uint32_t* size) const override;
  Error GetColorParameters(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix) const override;
  Error SetColorParamType(uint32_t type) override;
  Error GetColorParamType(uint32_t* type) const override;
  Error GetPixelAspectRatio(uint32_t* horizontal, uint32_t* vertical) const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  VideoMediaInformationHeaderAtom videoHeader;
  HandlerReferenceAtom handler;
  std::unique_ptr<DataInformationAtom> dataInformation;
  std::unique_ptr<SampleTableAtom> sampleTable;
};

class SoundMediaInformationAtom : public MediaInformationAtom {
 public:
  SoundMediaInformationAtom();
  SoundMediaInformationAtom(const SoundMediaInformationAtom& other);

  std::unique_ptr<MediaInformationAtom> Clone() const override;
  // "smhd" is required; "hdlr", "dinf" and "stbl" are optional.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;

  uint32_t GetMediaType() const override;
  Error GetSampleCount(uint32_t* count) const override;
  Error GetChunkCount(uint32_t* count) const override;
  bool HasSamples() const override;
  Error GetReserved() const override;
  Error IsSyncSample(uint32_t sample, bool* result) const override;
  Error GetTimeToSample(std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* out) const override;
  Error GetSampleAtTime(uint64_t time, uint32_t* sample) const override;
  Error GetSampleTime(uint32_t sample, uint64_t* time) const override;
  Error GetSampleDurationRange(uint32_t* smallest, uint32_t* largest) const override;
  Error GetSampleDescriptionFormat(uint32_t* format) const override;
  Error GetConstantSampleDuration(uint32_t* duration) const override;
  Error GetSoundSampleInfo(uint64_t frame, uint64_t* chunkOffset, uint32_t* chunkBytes,
                           uint64_t* offsetInChunk, uint32_t* bytesPerFrame) const override;
  Error GetSoundSampleLocation(uint64_t frame, uint64_t* fileOffset, uint32_t* bytesPerFrame) const override;
  Error GetSoundChunkInfo(uint64_t chunkIndex, uint64_t* chunkOffset, uint32_t* chunkBytes,
                          uint32_t* packetCount, std::vector<uint32_t>* packetSizes) override;
  Error GetCompressedSoundSampleLocation(uint64_t packet, uint64_t* fileOffset,
                                         uint32_t* packetSize) override;
  // Sync samples, composition offsets, sample dependencies and setting the
  // time-to-sample table are not supported for sound (9).
  Error GetSyncSamples(std::set<uint32_t>* out) const override;
  Error SetSyncSamples(const std::set<uint32_t>* in) override;
  Error AppendSyncSamples(const std::set<uint32_t>* in) override;
  Error GetCompositionOffsets(
      std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* out) const override;
  Error SetCompositionOffsets(
      const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* in) override;
  Error AppendCompositionOffsets(
      const std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>* in) override;
  Error GetSampleDependencies(std::vector<uint8_t>* out) const override;
  Error SetSampleDependencies(const std::vector<uint8_t>* in) override;
  Error SetTimeToSample(const std::vector<TimeToSampleAtom::TimeToSampleTableEntry>* in) override;
  Error GetChannelCount(uint32_t* channels) const override;
  // Versions 0 and 1 as stored; version 2 from the double rate, saturated.
  Error GetSampleRate(uint32_t* rate) const override;
  Error GetBytesPerPacket(uint32_t* bytes) const override;
  Error GetBitsPerSample(uint16_t* bits) const override;
  Error GetBytesPerFrame(uint32_t* bytes) const override;
  // Versions 0 and 1: the stored samples per packet (1 for a version 0
  // description, which has no such field); version 2: the frames per packet.
  Error GetSamplesPerPacket(uint32_t* samples) const override;
  Error GetSoundEndianness(uint16_t* code) const override;
  // The payload of the first description's extension atom of `fourcc`: only
  // its size without a buffer; 1 when there is none, the size output is null
  // or the capacity is too small.
  Error GetSoundSampleDescriptionExtension(uint32_t fourcc, uint8_t* buffer, uint64_t capacity,
                                           uint64_t* size) const;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  SoundMediaInformationHeaderAtom soundHeader;
  HandlerReferenceAtom handler;
  std::unique_ptr<DataInformationAtom> dataInformation;
  std::unique_ptr<SampleTableAtom> sampleTable;
};

// Text, metadata and timecode media.
class BaseMediaInformationAtom : public MediaInformationAtom {
 public:
  BaseMediaInformationAtom() = default;
  BaseMediaInformationAtom(const BaseMediaInformationAtom& other);

  std::unique_ptr<MediaInformationAtom> Clone() const override;
  // The whole "minf" of a text, metadata or timecode media: every child is
  // optional, and the sample table is made for `mediaType`. Read alone takes
  // the header only.
  Error ReadAs(FileBuffer& buffer, uint32_t mediaType) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  // Gives a new minf what a timecode track needs: a data handler, one alis
  // data reference, a "tmcd" sample table with one description and an empty
  // stts, and the timecode handler. 10 when the minf already has a handler,
  // data information or sample table; 8 when its header already has a
  // timecode handler.
  Error InitializeForTimeCode(uint32_t timeScale, uint32_t frameDuration, uint8_t numberOfFrames);
  // Gives a new minf what a telemetry track needs: one alis data reference
  // and a "meta" sample table with the telemetry description and an empty
  // stts; no data handler. 10 when it has any of them already.
  Error InitializeForMetadata();

  uint32_t GetMediaType() const override;
  Error GetSampleCount(uint32_t* count) const override;
  Error GetChunkCount(uint32_t* count) const override;
  bool HasSamples() const override;
  Error GetTimeCodeInfo(uint32_t* timeScale, uint32_t* frameDuration, uint8_t* numberOfFrames, char* name,
                        uint32_t capacity) const override;
  Error GetFirstChunkInfo(uint64_t* chunkOffset, uint32_t* chunkBytes, uint64_t* offsetInChunk,
                          uint32_t* sampleSize) const override;
  Error GetTextSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                          uint64_t* offsetInChunk, uint32_t* sampleSize) const override;
  Error GetTextSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const override;
  Error GetMetadataSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                              uint64_t* offsetInChunk, uint32_t* sampleSize) const override;
  Error GetMetadataSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const override;
  // 10 without a sample table, 2 without a timecode description.
  Error GetTimeCodeTimeScale(uint32_t* timeScale) const override;
  Error GetTimeCodeFrameDuration(uint32_t* frameDuration) const override;
  Error GetTimeCodeNumberOfFrames(uint8_t* numberOfFrames) const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  BaseMediaInformationHeaderAtom baseHeader;
  std::unique_ptr<HandlerReferenceAtom> handler;
  std::unique_ptr<DataInformationAtom> dataInformation;
  std::unique_ptr<SampleTableAtom> sampleTable;
};

}  // namespace LumagridQuickTime64Atom
