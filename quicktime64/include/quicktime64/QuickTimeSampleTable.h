// The sample table ("stbl") and its tables: sample descriptions, time to
// sample, composition offsets, sample to chunk, sample sizes, sync samples,
// chunk offsets and sample dependencies.
//
// The counted tables share their rules. Read takes the header, version and
// flags, the count and as many entries as the count says, each only while the
// buffer holds it (never reserving room from the count); a short header or
// entry gives 4 with the position back at the atom's start, and a table that
// ends up holding another number of entries than the count gives 4 where
// reading ended. The count is checked against the buffer, not against the
// atom's size; on success the position moves to start + size when the buffer
// holds it. Write refuses with 5, before writing anything, a count that
// differs from the entries held. Assigning a table never touches the count.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace LumagridQuickTime64Atom {

// "stsd": one entry per coding of the track's samples, of the class that the
// track's media type selects.
class SampleDescriptionAtom : public QuickTimeAtomStandardToFlags {
 public:
  SampleDescriptionAtom() : QuickTimeAtomStandardToFlags(FourCC("stsd")) {}
  // Deep copies (see operator=).
  SampleDescriptionAtom(const SampleDescriptionAtom& other);
  SampleDescriptionAtom(SampleDescriptionAtom&&) = default;
  SampleDescriptionAtom& operator=(SampleDescriptionAtom&&) = default;
  // Copies the header, media type and count, and appends a deep copy of each
  // entry of the class the media type names; an entry of another class (or an
  // empty slot) becomes an empty slot. The entries held before are released.
  SampleDescriptionAtom& operator=(const SampleDescriptionAtom& other);

  // The entries, one after another, of the class `mediaType` names; 4 for
  // another media type, a short header or a failing entry (position back at
  // the start).
  Error Read(FileBuffer& buffer) override;
  // 5 before anything is written when the count differs from the table; an
  // empty slot writes nothing.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Each adds the first entry of an empty table of the media type it names:
  // 10 and nothing changed for another media type or a table that holds an
  // entry. AddSoundDescription takes lpcm, sowt, twos, fl32 and in24 (with a
  // wave) and mp4a, and gives 1 for any other format.
  Error AddSoundDescription(uint16_t channels, uint32_t bytesPerSample, uint16_t bitsPerSample,
                            uint32_t sampleRate, uint32_t format, uint16_t endianness);
  Error AddMetadataDescription();
  Error AddTimeCodeDescription(uint32_t timeScale, uint32_t frameDuration, uint8_t numberOfFrames);

  // The count as read; the table may hold another number of entries.
  uint32_t NumberOfEntries = 0;
  // In file order; an empty slot is allowed.
  std::vector<std::unique_ptr<SampleDescriptionCF>> SampleDescriptionTable;
  // The handler subtype of the track ("vide", "soun", "tmcd", "text", "meta").
  uint32_t mediaType = 0;
};

// "stts": runs of samples of one duration.
class TimeToSampleAtom : public QuickTimeAtomStandardToFlags {
 public:
  struct TimeToSampleTableEntry {
    QuickTimeAtom::Error Read(FileBuffer& buffer);
    QuickTimeAtom::Error Write(FileBuffer& buffer) const;
    // One entry in its dump form, without indentation or line end.
    void Print() const;
    void PrintToString(std::string* text) const;
    void Dump(DumpWriter& out) const;
    uint64_t Size() const { return 8; }

    uint32_t SampleCount = 0;
    // In units of the media's time scale.
    uint32_t SampleDuration = 0;
  };

  TimeToSampleAtom() : QuickTimeAtomStandardToFlags(FourCC("stts")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Appends `count` samples of `duration`: the last run grows when it has
  // that duration, else a new run starts. Always 0.
  Error AddSamples(uint32_t count, uint32_t duration);

  // The sample (from 0) that plays at `time`; 1 for a null output, an empty
  // table or a time past the end.
  Error GetSampleAtTime(uint64_t time, uint32_t* sampleIndex) const;
  // The time at which sample `sampleIndex` starts; 1 for a null output, an
  // empty table or an index past the end.
  Error GetSampleTime(uint32_t sampleIndex, uint64_t* time) const;
  // The smallest and largest sample duration; 1 when either output is null,
  // 0 with both untouched for an empty table.
  Error GetSampleDurationRange(uint32_t* minimum, uint32_t* maximum) const;

  uint32_t NumberOfEntries = 0;
  std::vector<TimeToSampleTableEntry> TimeToSampleTable;
};

// "ctts": runs of samples of one composition offset.
class CompositionOffsetsAtom : public QuickTimeAtomStandardToFlags {
 public:
  struct CompositionOffsetsTableEntry {
    QuickTimeAtom::Error Read(FileBuffer& buffer);
    QuickTimeAtom::Error Write(FileBuffer& buffer) const;
    // One entry in its dump form, without indentation or line end.
    void Print() const;
    void PrintToString(std::string* text) const;
    void Dump(DumpWriter& out) const;
    uint64_t Size() const { return 8; }

    uint32_t SampleCount = 0;
    // Held and written as stored.
    uint32_t SampleDelta = 0;
  };

  CompositionOffsetsAtom() : QuickTimeAtomStandardToFlags(FourCC("ctts")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t NumberOfEntries = 0;
  std::vector<CompositionOffsetsTableEntry> CompositionOffsetsTable;
};

// "stsc": runs of chunks that hold the same number of samples. A run covers
// its first chunk up to the chunk before the next run's; the last run covers
// every later chunk. Chunks count from 1.
class SampleToChunkAtom : public QuickTimeAtomStandardToFlags {
 public:
  struct SampleToChunkTableEntry {
    QuickTimeAtom::Error Read(FileBuffer& buffer);
    QuickTimeAtom::Error Write(FileBuffer& buffer) const;
    // One entry in its dump form, without indentation or line end.
    void Print() const;
    void PrintToString(std::string* text) const;
    void Dump(DumpWriter& out) const;
    uint64_t Size() const { return 12; }

    uint32_t FirstChunk = 0;
    uint32_t SamplesPerChunk = 0;
    // The sample description (from 1) of the run's samples.
    uint32_t SampleDescriptionID = 0;
  };

  SampleToChunkAtom() : QuickTimeAtomStandardToFlags(FourCC("stsc")) {}

  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Appends chunk number NextChunk holding `samples` samples: it joins the
  // last run when that run has as many per chunk, else starts a run that uses
  // sample description 1. Always 0.
  Error AddChunk(uint32_t samples);
  // The chunk (from 1) holding sample `sample` (from 0), the sample's index in
  // it and the run's samples per chunk; null outputs are skipped. Whether the
  // chunk exists is the caller's check. 1 and nothing stored for an empty
  // table or a run of 0 samples per chunk.
  Error FindChunk(uint64_t sample, uint32_t* chunk, uint32_t* indexInChunk, uint32_t* samplesPerChunk) const;
  // The number of samples in chunk index `chunkIndex` (from 0); 1 for a null
  // output or an empty table.
  Error GetSamplesInChunk(uint32_t chunkIndex, uint32_t* samples) const;

  uint32_t NumberOfEntries = 0;
  std::vector<SampleToChunkTableEntry> SampleToChunkTable;
  // The number AddChunk gives its next chunk; Read leaves it alone.
  uint32_t NextChunk = 1;

 private:
  // Where the last FindChunk ended: the run, the samples before it and the
  // sample asked. A look-up of that sample or a later one walks on from there,
  // so reading a track in order costs one pass over the table. The run's
  // fields and the table's length are kept to notice a changed table. Copies
  // start without a position; look-ups from several threads are safe.
  struct RunPosition {
    bool valid = false;
    size_t run = 0;
    uint32_t before = 0;
    uint64_t sample = 0;
    size_t runs = 0;
    uint32_t firstChunk = 0;
    uint32_t samplesPerChunk = 0;
  };
  class RunCursor {
   public:
    RunCursor() = default;
    RunCursor(const RunCursor&) {}
    RunCursor& operator=(const RunCursor&) {
      Store(RunPosition());
      return *this;
    }
    RunPosition Load() const {
      std::lock_guard<std::mutex> lock(mutex_);
      return position_;
    }
    void Store(const RunPosition& position) {
      std::lock_guard<std::mutex> lock(mutex_);
      position_ = position;
    }

   private:
    mutable std::mutex mutex_;
    RunPosition position_;
  };
  mutable RunCursor cursor_;
};

// "stsz": one size per sample, or one size shared by all.
class SampleSizeAtom : public QuickTimeAtomStandardToFlags {
 public:
  SampleSizeAtom() : QuickTimeAtomStandardToFlags(FourCC("stsz")) {}

  // The per-sample sizes are read only when SampleSize is 0.
  Error Read(FileBuffer& buffer) override;
  // Writes the table whenever it holds sizes; an empty table passes whatever
  // the count holds (the shared-size form).
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // The size of every sample, or 0 when the table gives each its own.
  uint32_t SampleSize = 0;
  uint32_t NumberOfEntries = 0;
  std::vector<uint32_t> SampleSizeTable;
};

// "stss": numbers (from 1) of the sync samples.
class SyncSampleAtom : public QuickTimeAtomStandardToFlags {
 public:
  SyncSampleAtom() : QuickTimeAtomStandardToFlags(FourCC("stss")) {}

  // A number listed twice gives 4 once every entry is read.
  Error Read(FileBuffer& buffer) override;
  // In ascending order.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t NumberOfEntries = 0;
  std::set<uint32_t> SyncSampleTable;
};

// "stco" (32-bit offsets in the file) or "co64" (64-bit); always 64-bit here.
class ChunkOffsetAtom : public QuickTimeAtomStandardToFlags {
 public:
  static const uint32_t fourccs[2];

  ChunkOffsetAtom() : QuickTimeAtomStandardToFlags(fourccs[0]) {}

  // Either fourcc; 6 with the position back at the start for any other.
  Error Read(FileBuffer& buffer) override;
  // "stco" writes the lower 32 bits of each offset, "co64" all 64; any other
  // type gives 5 after the header and count.
  Error Write(FileBuffer& buffer) override;
  // 0 for a type other than the two.
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t NumberOfEntries = 0;
  std::vector<uint64_t> ChunkOffsetTable;
};

// "sdtp": one dependency byte per sample, never decoded; no count field.
class SampleDependenciesAtom : public QuickTimeAtomStandardToFlags {
 public:
  SampleDependenciesAtom() : QuickTimeAtomStandardToFlags(FourCC("sdtp")) {}

  // One byte per sample up to the atom's end, appended to what the table
  // holds.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::vector<uint8_t> SampleDependenciesTable;
};

// What a compressed sound chunk holds, kept once it has been worked out.
struct SoundChunkRecord {
  uint64_t packetCount = 0;
  // Packets in every chunk up to and including this one.
  uint64_t packetsThrough = 0;
  uint32_t byteSize = 0;
  std::vector<uint32_t> packetSizes;
};

// "stbl": the tables of one track. Sample indexes count from 0, chunk numbers
// from 1 and chunk indexes from 0. Lookups answer through outputs that may be
// null (skipped unless required) and store nothing when they fail.
class SampleTableAtom : public QuickTimeAtom {
 public:
  SampleTableAtom() : QuickTimeAtom(FourCC("stbl")) {}
  // An empty table for a media type ("vide", "soun", "text", "meta", "tmcd").
  explicit SampleTableAtom(uint32_t type);
  // A deep copy with an empty sound-chunk cache.
  SampleTableAtom(const SampleTableAtom& other);
  SampleTableAtom(SampleTableAtom&&) = default;
  SampleTableAtom& operator=(const SampleTableAtom&) = delete;

  // Each child is searched from the start of the body, the first of a fourcc
  // taken. A missing stsd, stsz, stsc or chunk-offset child leaves the member
  // as it was; the optional tables are replaced. A child that fails gives 4
  // with the position back at the start.
  Error Read(FileBuffer& buffer) override;
  // stsd, stsz, stsc, stco or co64, then stts, stss, ctts and sdtp when held.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Where sample `sample` lies: its chunk's offset and byte count, its offset
  // in the chunk and its size. 1 when the tables do not cover it.
  Error GetSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes, uint64_t* offsetInChunk,
                      uint32_t* sampleSize) const;
  // The file offset and size of sample `sample`; a missing size is found
  // after the offset has been stored.
  Error GetSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  // As above for the sample playing at `time`; 2 without time-to-sample table.
  Error GetSampleInfoAtTime(uint64_t time, uint64_t* chunkOffset, uint32_t* chunkBytes,
                            uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  Error GetSampleLocationAtTime(uint64_t time, uint64_t* fileOffset, uint32_t* sampleSize) const;
  Error GetFirstChunkInfo(uint64_t* chunkOffset, uint32_t* chunkBytes, uint64_t* offsetInChunk,
                          uint32_t* sampleSize) const;
  Error GetTextSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                          uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  Error GetMetadataSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                              uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  Error GetTextSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  Error GetMetadataSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  // The sample count of the size table and the number of chunk offsets; 1
  // for a null output.
  Error GetSampleCount(uint32_t* count) const;
  Error GetChunkCount(uint32_t* count) const;
  // The one duration of a time-to-sample table of exactly one run: 2 without
  // the table, 1 for a null output, 8 for another number of runs.
  Error GetConstantSampleDuration(uint32_t* duration) const;
  Error GetReserved() const { return NoError; }

  // A PCM frame of a version-1 sound description: 1 without its chunk, 2
  // without such a description.
  Error GetSoundSampleInfo(uint64_t frame, uint64_t* chunkOffset, uint32_t* chunkBytes,
                           uint64_t* offsetInChunk, uint32_t* bytesPerFrame) const;
  Error GetSoundSampleLocation(uint64_t frame, uint64_t* fileOffset, uint32_t* bytesPerFrame) const;
  // A sound chunk by index: its offset and byte count, and for compressed
  // sound its packets (kept in the cache once worked out). 1 for a chunk the
  // tables do not cover, 2 for PCM without a version-1 description.
  Error GetSoundChunkInfo(uint64_t chunkIndex, uint64_t* chunkOffset, uint32_t* chunkBytes,
                          uint32_t* packetCount, std::vector<uint32_t>* packetSizes);
  // A compressed sound packet: 8 for a PCM table, 12 for no such packet.
  Error GetCompressedSoundSampleLocation(uint64_t packet, uint64_t* fileOffset, uint32_t* packetSize);
  // The timecode description's values: 10 when a number is asked for and
  // there is none. `name` (when given) is zeroed over `capacity` bytes, then
  // takes at most `capacity` bytes of the source name.
  Error GetTimeCodeInfo(uint32_t* timeScale, uint32_t* frameDuration, uint8_t* numberOfFrames, char* name,
                        uint32_t capacity) const;

  // The appenders: each records one chunk at `chunkOffset` holding the
  // samples of the call, their sizes and (except the timecode sample) their
  // durations. 10 for a size of 0 (earlier sizes of the call stay counted, no
  // chunk is recorded) or a missing time-to-sample table (found after the
  // sizes and the chunk are recorded). An offset above 4 GiB turns the chunk
  // offsets to "co64" for good.
  Error AddVideoSamples(uint64_t chunkOffset, uint32_t count, const uint32_t* sizes, uint32_t duration);
  Error AddVideoSamplesWithDurations(uint64_t chunkOffset, uint32_t count, const uint32_t* sizes,
                                     const uint32_t* durations);
  // `frames` PCM frames of size 1 and duration 1.
  Error AddSoundSamples(uint64_t chunkOffset, uint32_t frames);
  Error AddCompressedSoundSamples(uint64_t chunkOffset, uint32_t duration,
                                  const std::vector<uint32_t>& packetSizes);
  Error AddTimeCodeSample(uint64_t chunkOffset, uint32_t size);
  Error AddMetadataSamples(uint64_t chunkOffset, uint32_t size, uint32_t duration);

  SampleDescriptionAtom sampleDescriptionAtom;
  SampleSizeAtom sampleSizeAtom;
  SampleToChunkAtom sampleToChunkAtom;
  ChunkOffsetAtom chunkOffsetAtom;
  std::unique_ptr<TimeToSampleAtom> timeToSampleAtom;
  std::unique_ptr<SyncSampleAtom> syncSampleAtom;
  std::unique_ptr<CompositionOffsetsAtom> compositionOffsetsAtom;
  std::unique_ptr<SampleDependenciesAtom> sampleDependenciesAtom;
  uint32_t mediaType = 0;
  // By chunk index; filled by GetSoundChunkInfo for compressed sound only.
  std::map<uint64_t, SoundChunkRecord> soundChunkCache;

 private:
  // The first description as a sound description of version 1 in a sound
  // table, or null.
  const SoundSampleDescription* PcmCapableDescription() const;
  bool IsPcm() const;
  // The size rule for one new sample; false for a size of 0.
  bool AddSampleSize(uint32_t size);
  // Records a chunk of `samples` samples at `chunkOffset`.
  void AddChunk(uint64_t chunkOffset, uint32_t samples);
};

}  // namespace LumagridQuickTime64Atom
