// The sample accessors of the media information: the answers every media
// gives by default, and what the video, sound and base forms answer from
// their sample table and first sample description.
#include <cstring>

#include "quicktime64/QuickTimeMediaInformation.h"

namespace LumagridQuickTime64Atom {

namespace {

using Error = QuickTimeAtom::Error;
using CompositionEntries = std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry>;
using TimeEntries = std::vector<TimeToSampleAtom::TimeToSampleTableEntry>;

// The first description of the table when the table is of `mediaType` and
// that description is of class T; null otherwise.
template <typename T>
const T* FirstEntry(const SampleTableAtom* table, uint32_t mediaType) {
  // The empty test has to come before element 0 is used. The type compared is that of the
  // description atom, not of the sample table around it. A null first entry passes through
  // dynamic_cast as null.
  if (table == nullptr || table->sampleDescriptionAtom.SampleDescriptionTable.empty() ||
      table->sampleDescriptionAtom.mediaType != mediaType) {
    return nullptr;
  }
  return dynamic_cast<const T*>(table->sampleDescriptionAtom.SampleDescriptionTable[0].get());
}

// The cast to a const table selects the overload above; without it this function would call
// itself. Removing const again is sound, because the table was passed in as non-const.
template <typename T>
T* FirstEntry(SampleTableAtom* table, uint32_t mediaType) {
  return const_cast<T*>(FirstEntry<T>(static_cast<const SampleTableAtom*>(table), mediaType));
}

// 0 stands for no table, the same answer the default media information gives, so a media without a
// table matches no real kind.
uint32_t MediaTypeOf(const SampleTableAtom* table) {
  return table ? table->mediaType : 0;
}

// Leaves the counting to the sample table; without one the answer is NotApplicable and `count`
// stays as it was.
Error SampleCountOf(const SampleTableAtom* table, uint32_t* count) {
  return table ? table->GetSampleCount(count) : QuickTimeAtom::NotApplicable;
}

Error ChunkCountOf(const SampleTableAtom* table, uint32_t* count) {
  return table ? table->GetChunkCount(count) : QuickTimeAtom::NotApplicable;
}

// A count that cannot be obtained is treated like a count of 0, so callers get a plain no and not
// an error.
bool HasSamplesIn(const SampleTableAtom* table) {
  uint32_t count = 0;
  return table != nullptr && table->GetSampleCount(&count) == QuickTimeAtom::NoError && count != 0;
}

Error SyncSampleIn(const SampleTableAtom* table, uint32_t sample, bool* result) {
  if (result == nullptr) {
    return QuickTimeAtom::OutOfRange;
  }
  // Without a sync-sample table every sample counts as a sync sample, as the QuickTime format has
  // it. With one, the zero-based `sample` is looked up as number sample + 1; 0xFFFFFFFF wraps to
  // 0, which is no sample number and gives false.
  if (table == nullptr || !table->syncSampleAtom) {
    *result = true;
  } else {
    // Sync-sample numbers count from 1.
    const uint32_t number = sample + 1;
    *result = number != 0 && table->syncSampleAtom->SyncSampleTable.count(number) != 0;
  }
  return QuickTimeAtom::NoError;
}

Error TimeToSampleIn(const SampleTableAtom* table, TimeEntries* out) {
  // A missing table is not an error here: the result is NoError and `out` is left untouched.
  // Callers that need to tell the cases apart should pass in an empty vector.
  if (table == nullptr || !table->timeToSampleAtom) {
    return QuickTimeAtom::NoError;
  }
  if (out == nullptr) {
    return QuickTimeAtom::OutOfRange;
  }
  *out = table->timeToSampleAtom->TimeToSampleTable;
  return QuickTimeAtom::NoError;
}

// Reports a missing table before a null `sample`, so NotApplicable wins when both hold. The search
// over the duration runs is done by the time-to-sample atom.
Error SampleAtTimeIn(const SampleTableAtom* table, uint64_t time, uint32_t* sample) {
  if (table == nullptr || !table->timeToSampleAtom) {
    return QuickTimeAtom::NotApplicable;
  }
  if (sample == nullptr) {
    return QuickTimeAtom::OutOfRange;
  }
  return table->timeToSampleAtom->GetSampleAtTime(time, sample);
}

// The inverse of SampleAtTimeIn, from a sample to its time; here the output pointer goes to the
// atom as it was given.
Error SampleTimeIn(const SampleTableAtom* table, uint32_t sample, uint64_t* time) {
  if (table == nullptr || !table->timeToSampleAtom) {
    return QuickTimeAtom::NotApplicable;
  }
  return table->timeToSampleAtom->GetSampleTime(sample, time);
}

// Needs the time-to-sample table, since smallest and largest are taken from its entries and not
// from the samples.
Error DurationRangeIn(const SampleTableAtom* table, uint32_t* smallest, uint32_t* largest) {
  if (table == nullptr || !table->timeToSampleAtom) {
    return QuickTimeAtom::NotApplicable;
  }
  return table->timeToSampleAtom->GetSampleDurationRange(smallest, largest);
}

// Unlike FirstEntry, this checks neither the media type nor the class: DataFormat is read through
// the common description type, so any non-null first entry will do.
Error FormatIn(const SampleTableAtom* table, uint32_t* format) {
  if (table == nullptr || table->sampleDescriptionAtom.SampleDescriptionTable.empty() ||
      !table->sampleDescriptionAtom.SampleDescriptionTable[0]) {
    return QuickTimeAtom::NotApplicable;
  }
  if (format == nullptr) {
    return QuickTimeAtom::OutOfRange;
  }
  *format = table->sampleDescriptionAtom.SampleDescriptionTable[0]->DataFormat;
  return QuickTimeAtom::NoError;
}

// Differs from the time helpers above in needing only the sample table; whether the duration is
// constant is decided there.
Error ConstantDurationIn(const SampleTableAtom* table, uint32_t* duration) {
  return table ? table->GetConstantSampleDuration(duration) : QuickTimeAtom::NotApplicable;
}

// The timecode description of a base media: 10 without a sample table, 2
// without the description.
Error TimeCodeEntryOf(const SampleTableAtom* table, const TimeCodeSampleDescription** entry) {
  if (table == nullptr) {
    return QuickTimeAtom::WrongState;
  }
  *entry = FirstEntry<TimeCodeSampleDescription>(table, FourCC("tmcd"));
  // `*entry` is null whenever this returns NotApplicable, so the getters below test the error
  // before using the pointer.
  return *entry ? QuickTimeAtom::NoError : QuickTimeAtom::NotApplicable;
}

}  // namespace

// The defaults: not this media.
uint32_t MediaInformationAtom::GetMediaType() const {
  // With 0, a media information that does not override this fails the kind check in the writer's
  // FirstDescription.
  return 0;
}
// From here to the video section the defaults touch no argument, so callers can put a question to
// a media through the base class and learn from NotApplicable that it has no such data. Outputs
// keep whatever the caller put in them.
QuickTimeAtom::Error MediaInformationAtom::GetReserved() const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetVideoSampleInfoAtTime(uint64_t, uint64_t*, uint32_t*, uint64_t*,
                                                                    uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetVideoSampleLocationAtTime(uint64_t, uint64_t*,
                                                                        uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetVideoSampleInfo(uint64_t, uint64_t*, uint32_t*, uint64_t*,
                                                              uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetVideoSampleLocation(uint64_t, uint64_t*, uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSoundSampleInfo(uint64_t, uint64_t*, uint32_t*, uint64_t*,
                                                              uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSoundSampleLocation(uint64_t, uint64_t*, uint32_t*) const {
  return NotApplicable;
}
// This one and GetCompressedSoundSampleLocation are non-const, unlike the other lookups. An
// override has to match that, or it would hide the function and not replace it.
QuickTimeAtom::Error MediaInformationAtom::GetSoundChunkInfo(uint64_t, uint64_t*, uint32_t*, uint32_t*,
                                                             std::vector<uint32_t>*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetCompressedSoundSampleLocation(uint64_t, uint64_t*, uint32_t*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::IsSyncSample(uint32_t, bool*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSyncSamples(std::set<uint32_t>*) const {
  return NotApplicable;
}
// The setters answer NotApplicable too, so a write to the wrong kind of media is reported and not
// silently dropped.
QuickTimeAtom::Error MediaInformationAtom::SetSyncSamples(const std::set<uint32_t>*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::AppendSyncSamples(const std::set<uint32_t>*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetCompositionOffsets(CompositionEntries*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::SetCompositionOffsets(const CompositionEntries*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::AppendCompositionOffsets(const CompositionEntries*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleDependencies(std::vector<uint8_t>*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::SetSampleDependencies(const std::vector<uint8_t>*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::AppendSampleDependencies(const std::vector<uint8_t>*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetTimeToSample(TimeEntries*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::SetTimeToSample(const TimeEntries*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::AppendTimeToSample(const TimeEntries*) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleAtTime(uint64_t, uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleTime(uint32_t, uint64_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleDurationRange(uint32_t*, uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleDescriptionFormat(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleSize(uint32_t, uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleCount(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetChunkCount(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetConstantSampleDuration(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetChannelCount(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSampleRate(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetBytesPerPacket(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetBitsPerSample(uint16_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetBytesPerFrame(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSamplesPerPacket(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetColorParameters(uint16_t*, uint16_t*, uint16_t*) const {
  return NotApplicable;
}
// A media without an override gives this answer to the writer's SetVideoColorParamType, which
// passes it on combined with kModel.
QuickTimeAtom::Error MediaInformationAtom::SetColorParamType(uint32_t) {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetColorParamType(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetPixelAspectRatio(uint32_t*, uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetSoundEndianness(uint16_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetTimeCodeInfo(uint32_t*, uint32_t*, uint8_t*, char*,
                                                           uint32_t) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetFirstChunkInfo(uint64_t*, uint32_t*, uint64_t*,
                                                             uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetTextSampleInfo(uint64_t, uint64_t*, uint32_t*, uint64_t*,
                                                             uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetTextSampleLocation(uint64_t, uint64_t*, uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetMetadataSampleInfo(uint64_t, uint64_t*, uint32_t*, uint64_t*,
                                                                 uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetMetadataSampleLocation(uint64_t, uint64_t*, uint32_t*) const {
  return NotApplicable;
}
// Returns a bool and so has no way to say NotApplicable; a media without its own answer simply
// counts as empty.
bool MediaInformationAtom::HasSamples() const {
  return false;
}
QuickTimeAtom::Error MediaInformationAtom::GetTimeCodeTimeScale(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetTimeCodeFrameDuration(uint32_t*) const {
  return NotApplicable;
}
QuickTimeAtom::Error MediaInformationAtom::GetTimeCodeNumberOfFrames(uint8_t*) const {
  return NotApplicable;
}

// Video.
uint32_t VideoMediaInformationAtom::GetMediaType() const {
  // The answer comes from the sample table's stored type and not from the class, so it is 0 until
  // a table exists.
  return MediaTypeOf(sampleTable.get());
}
QuickTimeAtom::Error VideoMediaInformationAtom::GetSampleCount(uint32_t* count) const {
  return SampleCountOf(sampleTable.get(), count);
}
QuickTimeAtom::Error VideoMediaInformationAtom::GetChunkCount(uint32_t* count) const {
  return ChunkCountOf(sampleTable.get(), count);
}
// True only when a table exists, its count can be obtained and that count is above 0.
bool VideoMediaInformationAtom::HasSamples() const {
  return HasSamplesIn(sampleTable.get());
}
// Replaces the default NotApplicable with success; nothing is read or changed.
QuickTimeAtom::Error VideoMediaInformationAtom::GetReserved() const {
  return NoError;
}
// `sample` counts from 0, while the numbers in GetSyncSamples count from 1: with the set {1, 31},
// samples 0 and 30 are sync samples.
QuickTimeAtom::Error VideoMediaInformationAtom::IsSyncSample(uint32_t sample, bool* result) const {
  return SyncSampleIn(sampleTable.get(), sample, result);
}
// NoError alone does not prove that `out` was filled, since a missing table also gives NoError.
QuickTimeAtom::Error VideoMediaInformationAtom::GetTimeToSample(TimeEntries* out) const {
  return TimeToSampleIn(sampleTable.get(), out);
}
QuickTimeAtom::Error VideoMediaInformationAtom::GetSampleAtTime(uint64_t time, uint32_t* sample) const {
  return SampleAtTimeIn(sampleTable.get(), time, sample);
}
QuickTimeAtom::Error VideoMediaInformationAtom::GetSampleTime(uint32_t sample, uint64_t* time) const {
  return SampleTimeIn(sampleTable.get(), sample, time);
}
QuickTimeAtom::Error VideoMediaInformationAtom::GetSampleDurationRange(uint32_t* smallest,
                                                                       uint32_t* largest) const {
  return DurationRangeIn(sampleTable.get(), smallest, largest);
}
// Gives the DataFormat code of the first description only; later descriptions in the table are not
// looked at.
QuickTimeAtom::Error VideoMediaInformationAtom::GetSampleDescriptionFormat(uint32_t* format) const {
  return FormatIn(sampleTable.get(), format);
}
QuickTimeAtom::Error VideoMediaInformationAtom::GetConstantSampleDuration(uint32_t* duration) const {
  return ConstantDurationIn(sampleTable.get(), duration);
}

// Describes the sample at a time as a chunk plus a position inside that chunk, for callers that
// read whole chunks. GetVideoSampleLocationAtTime answers the same question with a single file
// offset.
QuickTimeAtom::Error VideoMediaInformationAtom::GetVideoSampleInfoAtTime(uint64_t time, uint64_t* chunkOffset,
                                                                         uint32_t* chunkBytes,
                                                                         uint64_t* offsetInChunk,
                                                                         uint32_t* sampleSize) const {
  return sampleTable
             ? sampleTable->GetSampleInfoAtTime(time, chunkOffset, chunkBytes, offsetInChunk, sampleSize)
             : NotApplicable;
}

// The short form of the lookup by time: one offset in the file and the size to read there.
QuickTimeAtom::Error VideoMediaInformationAtom::GetVideoSampleLocationAtTime(uint64_t time,
                                                                             uint64_t* fileOffset,
                                                                             uint32_t* sampleSize) const {
  return sampleTable ? sampleTable->GetSampleLocationAtTime(time, fileOffset, sampleSize) : NotApplicable;
}

// Takes a sample index where GetVideoSampleInfoAtTime takes a time; the outputs are the same four.
QuickTimeAtom::Error VideoMediaInformationAtom::GetVideoSampleInfo(uint64_t sample, uint64_t* chunkOffset,
                                                                   uint32_t* chunkBytes,
                                                                   uint64_t* offsetInChunk,
                                                                   uint32_t* sampleSize) const {
  return sampleTable ? sampleTable->GetSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize)
                     : NotApplicable;
}

QuickTimeAtom::Error VideoMediaInformationAtom::GetVideoSampleLocation(uint64_t sample, uint64_t* fileOffset,
                                                                       uint32_t* sampleSize) const {
  return sampleTable ? sampleTable->GetSampleLocation(sample, fileOffset, sampleSize) : NotApplicable;
}

// Three outcomes to keep apart: no sample table gives NoError with `out` unchanged, no sync table
// gives NotFound, and otherwise the set is copied. NotFound goes together with IsSyncSample
// answering true for every sample.
QuickTimeAtom::Error VideoMediaInformationAtom::GetSyncSamples(std::set<uint32_t>* out) const {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->syncSampleAtom) {
    return NotFound;
  }
  if (out == nullptr) {
    return OutOfRange;
  }
  *out = sampleTable->syncSampleAtom->SyncSampleTable;
  return NoError;
}

// Replaces the whole set and creates the sync table on first use. An empty set is not the same as
// no table: with an empty one, IsSyncSample answers false for every sample.
QuickTimeAtom::Error VideoMediaInformationAtom::SetSyncSamples(const std::set<uint32_t>* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->syncSampleAtom) {
    sampleTable->syncSampleAtom.reset(new SyncSampleAtom());
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  sampleTable->syncSampleAtom->SyncSampleTable = *in;
  // NumberOfEntries is a separate field, so every change to the table has to bring it up to date.
  sampleTable->syncSampleAtom->NumberOfEntries = static_cast<uint32_t>(in->size());
  return NoError;
}

// Extends a table that SetSyncSamples made earlier; it does not create one and answers NotFound
// instead.
QuickTimeAtom::Error VideoMediaInformationAtom::AppendSyncSamples(const std::set<uint32_t>* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->syncSampleAtom) {
    return NotFound;
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  SyncSampleAtom& stss = *sampleTable->syncSampleAtom;
  const size_t before = stss.SyncSampleTable.size();
  stss.SyncSampleTable.insert(in->begin(), in->end());
  // A set silently drops duplicates, so an overlap shows only in the size. Adding {31, 61} to {1,
  // 31} gives 3 entries where 2 + 2 = 4 were expected.
  if (stss.SyncSampleTable.size() != before + in->size()) {
    // An overlap empties the table completely, earlier entries included, so after WrongState the
    // caller has to set the full list again.
    stss.SyncSampleTable.clear();
    stss.NumberOfEntries = 0;
    return WrongState;
  }
  stss.NumberOfEntries = static_cast<uint32_t>(stss.SyncSampleTable.size());
  return NoError;
}

// Both a missing sample table and missing offsets give NoError with `out` untouched, unlike
// GetSyncSamples, which reports NotFound for its missing table.
QuickTimeAtom::Error VideoMediaInformationAtom::GetCompositionOffsets(CompositionEntries* out) const {
  if (!sampleTable || !sampleTable->compositionOffsetsAtom) {
    return NoError;
  }
  if (out == nullptr) {
    return OutOfRange;
  }
  *out = sampleTable->compositionOffsetsAtom->CompositionOffsetsTable;
  return NoError;
}

// Overwrites any earlier offsets; the entries are stored as given, without checking their counts
// against the number of samples.
QuickTimeAtom::Error VideoMediaInformationAtom::SetCompositionOffsets(const CompositionEntries* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->compositionOffsetsAtom) {
    sampleTable->compositionOffsetsAtom.reset(new CompositionOffsetsAtom());
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  sampleTable->compositionOffsetsAtom->CompositionOffsetsTable = *in;
  sampleTable->compositionOffsetsAtom->NumberOfEntries = static_cast<uint32_t>(in->size());
  return NoError;
}

QuickTimeAtom::Error VideoMediaInformationAtom::AppendCompositionOffsets(const CompositionEntries* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->compositionOffsetsAtom) {
    return NotFound;
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  CompositionEntries& table = sampleTable->compositionOffsetsAtom->CompositionOffsetsTable;
  // Entries go to the end as they are. Neighbouring runs with equal offsets are not joined, so the
  // order and number of the caller's entries are kept.
  table.insert(table.end(), in->begin(), in->end());
  sampleTable->compositionOffsetsAtom->NumberOfEntries = static_cast<uint32_t>(table.size());
  return NoError;
}

// A missing dependency table gives NoError and leaves `out` as it was, like the composition
// offsets.
QuickTimeAtom::Error VideoMediaInformationAtom::GetSampleDependencies(std::vector<uint8_t>* out) const {
  if (!sampleTable || !sampleTable->sampleDependenciesAtom) {
    return NoError;
  }
  if (out == nullptr) {
    return OutOfRange;
  }
  *out = sampleTable->sampleDependenciesAtom->SampleDependenciesTable;
  return NoError;
}

QuickTimeAtom::Error VideoMediaInformationAtom::SetSampleDependencies(const std::vector<uint8_t>* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->sampleDependenciesAtom) {
    sampleTable->sampleDependenciesAtom.reset(new SampleDependenciesAtom());
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  // Only the vector is set here; this table has no entry count to keep in step, unlike sync
  // samples, offsets and durations.
  sampleTable->sampleDependenciesAtom->SampleDependenciesTable = *in;
  return NoError;
}

// Needs the table to exist already, so the first batch has to go through SetSampleDependencies.
QuickTimeAtom::Error VideoMediaInformationAtom::AppendSampleDependencies(const std::vector<uint8_t>* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->sampleDependenciesAtom) {
    return NotFound;
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  std::vector<uint8_t>& table = sampleTable->sampleDependenciesAtom->SampleDependenciesTable;
  table.insert(table.end(), in->begin(), in->end());
  return NoError;
}

// Replaces all duration runs. No merging is done here, so equal neighbouring runs stay as the
// caller passed them.
QuickTimeAtom::Error VideoMediaInformationAtom::SetTimeToSample(const TimeEntries* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->timeToSampleAtom) {
    sampleTable->timeToSampleAtom.reset(new TimeToSampleAtom());
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  sampleTable->timeToSampleAtom->TimeToSampleTable = *in;
  sampleTable->timeToSampleAtom->NumberOfEntries = static_cast<uint32_t>(in->size());
  return NoError;
}

QuickTimeAtom::Error VideoMediaInformationAtom::AppendTimeToSample(const TimeEntries* in) {
  if (!sampleTable) {
    return NoError;
  }
  if (!sampleTable->timeToSampleAtom) {
    return NotFound;
  }
  if (in == nullptr) {
    return OutOfRange;
  }
  TimeEntries& table = sampleTable->timeToSampleAtom->TimeToSampleTable;
  // Joins two single runs of equal duration, which keeps a constant-rate track at one entry: 100
  // samples of 1001 plus 50 samples of 1001 become 150 samples of 1001.
  if (table.size() == 1 && in->size() == 1 && table[0].SampleDuration == (*in)[0].SampleDuration) {
    table[0].SampleCount += (*in)[0].SampleCount;
  } else if (!(table.size() == 1 && in->empty())) {
    // In the remaining cases the runs are appended unmerged. A table of two runs whose last has
    // duration 500 grows to three when another run of 500 is added.
    table.insert(table.end(), in->begin(), in->end());
  }
  // Set after every branch; in the merged case the table still has one entry and only its
  // SampleCount has grown.
  sampleTable->timeToSampleAtom->NumberOfEntries = static_cast<uint32_t>(table.size());
  return NoError;
}

QuickTimeAtom::Error VideoMediaInformationAtom::GetSampleSize(uint32_t sample, uint32_t* size) const {
  // A table without time-to-sample data is treated as having no samples to measure, although the
  // durations themselves are not used. A null `size` also gives NotApplicable, not OutOfRange as
  // in most getters here.
  if (!sampleTable || !sampleTable->timeToSampleAtom || size == nullptr) {
    return NotApplicable;
  }
  const SampleSizeAtom& stsz = sampleTable->sampleSizeAtom;
  // A non-zero SampleSize is the size shared by all samples. The table is then not consulted and
  // `sample` is not checked against the number of samples.
  if (stsz.SampleSize != 0) {
    *size = stsz.SampleSize;
    return NoError;
  }
  // The index counts from 0: with 10 sizes in the table, 9 is the last valid sample and 10 gives
  // OutOfRange.
  if (sample >= stsz.SampleSizeTable.size()) {
    return OutOfRange;
  }
  *size = stsz.SampleSizeTable[sample];
  return NoError;
}

// Each output is optional and is skipped when null. Without a colour atom the call still succeeds
// and reports 1 for all three, so callers cannot tell that default from stored values of 1.
QuickTimeAtom::Error VideoMediaInformationAtom::GetColorParameters(uint16_t* primaries, uint16_t* transfer,
                                                                   uint16_t* matrix) const {
  const auto* video = FirstEntry<VideoSampleDescription>(sampleTable.get(), FourCC("vide"));
  if (video == nullptr) {
    return NotApplicable;
  }
  const VideoSampleDescription::ColorAtom* colour = video->colorAtom.get();
  if (primaries != nullptr) {
    *primaries = colour ? colour->Primaries : 1;
  }
  if (transfer != nullptr) {
    *transfer = colour ? colour->TransferFunction : 1;
  }
  if (matrix != nullptr) {
    *matrix = colour ? colour->Matrix : 1;
  }
  return NoError;
}

// Changes an existing colour atom only. NotApplicable means there is no video description, and
// NotAllowed means there is one but it has no colour atom to hold the type.
QuickTimeAtom::Error VideoMediaInformationAtom::SetColorParamType(uint32_t type) {
  auto* video = FirstEntry<VideoSampleDescription>(sampleTable.get(), FourCC("vide"));
  if (video == nullptr) {
    return NotApplicable;
  }
  if (!video->colorAtom) {
    return NotAllowed;
  }
  video->colorAtom->ColorParamType = type;
  return NoError;
}

// Unlike GetColorParameters, this has no default: a description without a colour atom gives
// NotAllowed. The pointer is tested last, so a null `type` shows as OutOfRange only when there was
// a value to return.
QuickTimeAtom::Error VideoMediaInformationAtom::GetColorParamType(uint32_t* type) const {
  const auto* video = FirstEntry<VideoSampleDescription>(sampleTable.get(), FourCC("vide"));
  if (video == nullptr) {
    return NotApplicable;
  }
  if (!video->colorAtom) {
    return NotAllowed;
  }
  if (type == nullptr) {
    return OutOfRange;
  }
  *type = video->colorAtom->ColorParamType;
  return NoError;
}

// A description without the aspect atom counts as having square pixels, 1 by 1. Either output may
// be null when only the other is wanted.
QuickTimeAtom::Error VideoMediaInformationAtom::GetPixelAspectRatio(uint32_t* horizontal,
                                                                    uint32_t* vertical) const {
  const auto* video = FirstEntry<VideoSampleDescription>(sampleTable.get(), FourCC("vide"));
  if (video == nullptr) {
    return NotApplicable;
  }
  const VideoSampleDescription::PixelAspectAtom* aspect = video->pixelAspectAtom.get();
  if (horizontal != nullptr) {
    *horizontal = aspect ? aspect->Width : 1;
  }
  if (vertical != nullptr) {
    *vertical = aspect ? aspect->Height : 1;
  }
  return NoError;
}

// Sound.
uint32_t SoundMediaInformationAtom::GetMediaType() const {
  // Like the video form, this reports the table's stored type, so the class alone does not make it
  // "soun".
  return MediaTypeOf(sampleTable.get());
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetSampleCount(uint32_t* count) const {
  return SampleCountOf(sampleTable.get(), count);
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetChunkCount(uint32_t* count) const {
  return ChunkCountOf(sampleTable.get(), count);
}
bool SoundMediaInformationAtom::HasSamples() const {
  return HasSamplesIn(sampleTable.get());
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetReserved() const {
  return NoError;
}
// SetSyncSamples is refused for sound, but a sync table already present is still honoured; without
// one every sample is a sync sample.
QuickTimeAtom::Error SoundMediaInformationAtom::IsSyncSample(uint32_t sample, bool* result) const {
  return SyncSampleIn(sampleTable.get(), sample, result);
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetTimeToSample(TimeEntries* out) const {
  return TimeToSampleIn(sampleTable.get(), out);
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetSampleAtTime(uint64_t time, uint32_t* sample) const {
  return SampleAtTimeIn(sampleTable.get(), time, sample);
}
// Shares the helper with video, so the time comes from the time-to-sample runs and not from the
// sample rate.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSampleTime(uint32_t sample, uint64_t* time) const {
  return SampleTimeIn(sampleTable.get(), sample, time);
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetSampleDurationRange(uint32_t* smallest,
                                                                       uint32_t* largest) const {
  return DurationRangeIn(sampleTable.get(), smallest, largest);
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetSampleDescriptionFormat(uint32_t* format) const {
  return FormatIn(sampleTable.get(), format);
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetConstantSampleDuration(uint32_t* duration) const {
  return ConstantDurationIn(sampleTable.get(), duration);
}

// Counts in sound frames, and the last output is the bytes per frame. Chunk and position inside it
// are given separately; GetSoundSampleLocation gives one file offset.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSoundSampleInfo(uint64_t frame, uint64_t* chunkOffset,
                                                                   uint32_t* chunkBytes,
                                                                   uint64_t* offsetInChunk,
                                                                   uint32_t* bytesPerFrame) const {
  return sampleTable
             ? sampleTable->GetSoundSampleInfo(frame, chunkOffset, chunkBytes, offsetInChunk, bytesPerFrame)
             : NotApplicable;
}

QuickTimeAtom::Error SoundMediaInformationAtom::GetSoundSampleLocation(uint64_t frame, uint64_t* fileOffset,
                                                                       uint32_t* bytesPerFrame) const {
  return sampleTable ? sampleTable->GetSoundSampleLocation(frame, fileOffset, bytesPerFrame) : NotApplicable;
}

// Works on a whole chunk: its place, its length, and the number and sizes of the packets in it. It
// is non-const to match the base declaration and the table call it forwards to.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSoundChunkInfo(uint64_t chunkIndex, uint64_t* chunkOffset,
                                                                  uint32_t* chunkBytes, uint32_t* packetCount,
                                                                  std::vector<uint32_t>* packetSizes) {
  return sampleTable
             ? sampleTable->GetSoundChunkInfo(chunkIndex, chunkOffset, chunkBytes, packetCount, packetSizes)
             : NotApplicable;
}

// Addresses compressed sound by packet, where GetSoundSampleLocation goes by frame and reports a
// size per frame.
QuickTimeAtom::Error SoundMediaInformationAtom::GetCompressedSoundSampleLocation(uint64_t packet,
                                                                                 uint64_t* fileOffset,
                                                                                 uint32_t* packetSize) {
  return sampleTable ? sampleTable->GetCompressedSoundSampleLocation(packet, fileOffset, packetSize)
                     : NotApplicable;
}

// This group answers NotSupported and not the base's NotApplicable, so a caller can tell sound,
// which refuses these tables, from a media that has no answer at all. Arguments are not looked at,
// and nothing is stored.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSyncSamples(std::set<uint32_t>*) const {
  return NotSupported;
}
QuickTimeAtom::Error SoundMediaInformationAtom::SetSyncSamples(const std::set<uint32_t>*) {
  return NotSupported;
}
QuickTimeAtom::Error SoundMediaInformationAtom::AppendSyncSamples(const std::set<uint32_t>*) {
  return NotSupported;
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetCompositionOffsets(CompositionEntries*) const {
  return NotSupported;
}
QuickTimeAtom::Error SoundMediaInformationAtom::SetCompositionOffsets(const CompositionEntries*) {
  return NotSupported;
}
QuickTimeAtom::Error SoundMediaInformationAtom::AppendCompositionOffsets(const CompositionEntries*) {
  return NotSupported;
}
QuickTimeAtom::Error SoundMediaInformationAtom::GetSampleDependencies(std::vector<uint8_t>*) const {
  return NotSupported;
}
QuickTimeAtom::Error SoundMediaInformationAtom::SetSampleDependencies(const std::vector<uint8_t>*) {
  return NotSupported;
}
// Durations can be read from sound through GetTimeToSample but not replaced through this call.
QuickTimeAtom::Error SoundMediaInformationAtom::SetTimeToSample(const TimeEntries*) {
  return NotSupported;
}

// Descriptions of version 2 and later keep the channel count in NumAudioChannels, older ones in
// NumberOfChannels. The version has to be tested first, since only one of the two fields is the
// right one to read.
QuickTimeAtom::Error SoundMediaInformationAtom::GetChannelCount(uint32_t* channels) const {
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  if (channels == nullptr) {
    return OutOfRange;
  }
  *channels = sound->Version >= 2 ? sound->NumAudioChannels : sound->NumberOfChannels;
  return NoError;
}

// The result is 16.16 fixed point in all versions: 48000 Hz is 3145728000. A version 2 rate of
// 96000 Hz would need 6291456000, which does not fit 32 bits, and comes back as 0xFFFFFFFF. Zero,
// negative and NaN rates give 0, because the test is written as not greater than 0.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSampleRate(uint32_t* rate) const {
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  if (rate == nullptr) {
    return OutOfRange;
  }
  // Older descriptions already hold the 16.16 value, so it is returned without conversion.
  if (sound->Version < 2) {
    *rate = sound->SampleRate;
    return NoError;
  }
  // The double rate into the same 16.16 form, saturated at both ends.
  const double fixed = sound->AudioSampleRate * 65536.0;
  *rate = !(fixed > 0.0) ? 0 : fixed >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(fixed);
  return NoError;
}

QuickTimeAtom::Error SoundMediaInformationAtom::GetBytesPerPacket(uint32_t* bytes) const {
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  // A null pointer is accepted here with NoError, which lets a caller merely ask whether a sound
  // description exists. GetChannelCount and GetSampleRate return OutOfRange instead.
  if (bytes == nullptr) {
    return NoError;
  }
  // Version 2 has its own packet size field. Before that, a stored BytesPerPacket wins, and when
  // it is 0 the size is worked out: 3 bytes per sample and 2 channels give 6.
  if (sound->Version >= 2) {
    *bytes = sound->ConstBytesPerAudioPacket;
  } else {
    *bytes =
        sound->BytesPerPacket != 0 ? sound->BytesPerPacket : sound->BytesPerSample * sound->NumberOfChannels;
  }
  return NoError;
}

QuickTimeAtom::Error SoundMediaInformationAtom::GetBitsPerSample(uint16_t* bits) const {
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  if (bits == nullptr) {
    return NoError;
  }
  // "in24" is 24 bits by definition, so the stored sizes are ignored for it. For other formats the
  // version picks the field, and the newer one is narrowed to 16 bits to fit the output.
  if (sound->DataFormat == FourCC("in24")) {
    *bits = 24;
  } else {
    *bits = sound->Version >= 2 ? static_cast<uint16_t>(sound->ConstBitsPerChannel) : sound->SampleSize;
  }
  return NoError;
}

QuickTimeAtom::Error SoundMediaInformationAtom::GetBytesPerFrame(uint32_t* bytes) const {
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  if (bytes == nullptr) {
    return NoError;
  }
  // BytesPerFrame is used for version 1 only; both older and newer descriptions give
  // NotApplicable. The null test comes before this one, so a null pointer yields NoError whatever
  // the version.
  if (sound->Version != 1) {
    return NotApplicable;
  }
  *bytes = sound->BytesPerFrame;
  return NoError;
}

// Version 2 and later use the frames per packet field, older ones SamplePerPacket. A null pointer
// is an error here, unlike in GetBytesPerPacket.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSamplesPerPacket(uint32_t* samples) const {
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  if (samples == nullptr) {
    return OutOfRange;
  }
  *samples = sound->Version >= 2 ? sound->ConstLPCMFramesPerAudioPacket : sound->SamplePerPacket;
  return NoError;
}

// Answers 1 for little-endian and 2 for big-endian samples. The format code settles it for some
// formats; for others the endian atom inside the wave atom does, and its stored value is passed on
// unchanged.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSoundEndianness(uint16_t* code) const {
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  if (code == nullptr) {
    return OutOfRange;
  }
  switch (sound->DataFormat) {
    case FourCC("sowt"):
      *code = 1;
      return NoError;
    case FourCC("twos"):
    // Compressed "mp4a" shares the answer of "twos", so callers get a code for it and not an
    // error.
    case FourCC("mp4a"):
      *code = 2;
      return NoError;
    // The format name says nothing about byte order, so without a wave atom there is no answer.
    case FourCC("in24"):
      if (!sound->waveAtom) {
        return NotApplicable;
      }
      *code = sound->waveAtom->endianAtom.Endian;
      return NoError;
    // Also prefers the wave atom, but falls back to 1 when there is none, where "in24" gives
    // NotApplicable.
    case FourCC("lpcm"):
      *code = sound->waveAtom ? sound->waveAtom->endianAtom.Endian : 1;
      return NoError;
    default:
      return NotApplicable;
  }
}

// Meant to be called twice: first with a null buffer or zero capacity to learn the payload length,
// then with a buffer of at least that length. After the writer's SetSoundCompressionAtom, "esds"
// is no longer found here, since that call removes it from extensionAtoms.
QuickTimeAtom::Error SoundMediaInformationAtom::GetSoundSampleDescriptionExtension(uint32_t fourcc,
                                                                                   uint8_t* buffer,
                                                                                   uint64_t capacity,
                                                                                   uint64_t* size) const {
  // Stricter than FirstEntry alone, which looks only at the description atom's type: the sample
  // table's own type has to be "soun" as well.
  if (!sampleTable || sampleTable->mediaType != FourCC("soun") ||
      sampleTable->sampleDescriptionAtom.mediaType != sampleTable->mediaType) {
    return NotApplicable;
  }
  const auto* sound = FirstEntry<SoundSampleDescription>(sampleTable.get(), FourCC("soun"));
  if (sound == nullptr) {
    return NotApplicable;
  }
  const auto found = sound->extensionAtoms.find(fourcc);
  // `size` is required in both uses, so a null one gives the same OutOfRange as an unknown code.
  if (found == sound->extensionAtoms.end() || size == nullptr) {
    return OutOfRange;
  }
  const std::vector<uint8_t>& payload = found->second.data;
  if (buffer == nullptr || capacity == 0) {
    *size = payload.size();
    return NoError;
  }
  // A buffer of 10 bytes for a payload of 12 gives OutOfRange with nothing copied and `*size`
  // unchanged; there is no partial copy.
  if (capacity < payload.size()) {
    return OutOfRange;
  }
  // An empty vector may return a null data pointer, which memcpy must not be given even for 0
  // bytes.
  if (!payload.empty()) {
    std::memcpy(buffer, payload.data(), payload.size());
  }
  *size = payload.size();
  return NoError;
}

// Base: text, metadata and timecode.
uint32_t BaseMediaInformationAtom::GetMediaType() const {
  // One class serves several kinds of media, so the table's type is what tells them apart.
  return MediaTypeOf(sampleTable.get());
}
QuickTimeAtom::Error BaseMediaInformationAtom::GetSampleCount(uint32_t* count) const {
  return SampleCountOf(sampleTable.get(), count);
}
QuickTimeAtom::Error BaseMediaInformationAtom::GetChunkCount(uint32_t* count) const {
  return ChunkCountOf(sampleTable.get(), count);
}
bool BaseMediaInformationAtom::HasSamples() const {
  return HasSamplesIn(sampleTable.get());
}

// Returns the timecode values and the name in one call, with `capacity` going along to the table
// for the name buffer. The three single-value getters at the end read the description directly.
QuickTimeAtom::Error BaseMediaInformationAtom::GetTimeCodeInfo(uint32_t* timeScale, uint32_t* frameDuration,
                                                               uint8_t* numberOfFrames, char* name,
                                                               uint32_t capacity) const {
  return sampleTable ? sampleTable->GetTimeCodeInfo(timeScale, frameDuration, numberOfFrames, name, capacity)
                     : NotApplicable;
}

// Takes no index, as it always asks for the first chunk.
QuickTimeAtom::Error BaseMediaInformationAtom::GetFirstChunkInfo(uint64_t* chunkOffset, uint32_t* chunkBytes,
                                                                 uint64_t* offsetInChunk,
                                                                 uint32_t* sampleSize) const {
  return sampleTable ? sampleTable->GetFirstChunkInfo(chunkOffset, chunkBytes, offsetInChunk, sampleSize)
                     : NotApplicable;
}

// Which kinds of table are accepted is left to the sample table; this form only adds the
// NotApplicable answer for having no table.
QuickTimeAtom::Error BaseMediaInformationAtom::GetTextSampleInfo(uint64_t sample, uint64_t* chunkOffset,
                                                                 uint32_t* chunkBytes,
                                                                 uint64_t* offsetInChunk,
                                                                 uint32_t* sampleSize) const {
  return sampleTable
             ? sampleTable->GetTextSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize)
             : NotApplicable;
}

QuickTimeAtom::Error BaseMediaInformationAtom::GetTextSampleLocation(uint64_t sample, uint64_t* fileOffset,
                                                                     uint32_t* sampleSize) const {
  return sampleTable ? sampleTable->GetTextSampleLocation(sample, fileOffset, sampleSize) : NotApplicable;
}

// Separate from the text lookup so that the table can apply its own rules to each kind; the
// outputs have the same meaning and order.
QuickTimeAtom::Error BaseMediaInformationAtom::GetMetadataSampleInfo(uint64_t sample, uint64_t* chunkOffset,
                                                                     uint32_t* chunkBytes,
                                                                     uint64_t* offsetInChunk,
                                                                     uint32_t* sampleSize) const {
  return sampleTable
             ? sampleTable->GetMetadataSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize)
             : NotApplicable;
}

QuickTimeAtom::Error BaseMediaInformationAtom::GetMetadataSampleLocation(uint64_t sample,
                                                                         uint64_t* fileOffset,
                                                                         uint32_t* sampleSize) const {
  return sampleTable ? sampleTable->GetMetadataSampleLocation(sample, fileOffset, sampleSize) : NotApplicable;
}

// This getter and the next two read one field each from the first "tmcd" description. They give
// WrongState when there is no sample table, whereas GetTimeCodeInfo gives NotApplicable in that
// case.
QuickTimeAtom::Error BaseMediaInformationAtom::GetTimeCodeTimeScale(uint32_t* timeScale) const {
  const TimeCodeSampleDescription* entry = nullptr;
  const Error error = TimeCodeEntryOf(sampleTable.get(), &entry);
  if (error != NoError) {
    return error;
  }
  // Tested after the lookup, so a null pointer on a media without timecode reports the missing
  // timecode first.
  if (timeScale == nullptr) {
    return OutOfRange;
  }
  *timeScale = entry->TimeScale;
  return NoError;
}

// Together with TimeScale this gives the frame rate: a scale of 30000 and a frame duration of 1001
// make about 29.97 frames per second.
QuickTimeAtom::Error BaseMediaInformationAtom::GetTimeCodeFrameDuration(uint32_t* frameDuration) const {
  const TimeCodeSampleDescription* entry = nullptr;
  const Error error = TimeCodeEntryOf(sampleTable.get(), &entry);
  if (error != NoError) {
    return error;
  }
  if (frameDuration == nullptr) {
    return OutOfRange;
  }
  *frameDuration = entry->FrameDuration;
  return NoError;
}

// An 8-bit whole number of frames, so a rate such as 29.97 cannot be told from it; that takes the
// time scale and the frame duration.
QuickTimeAtom::Error BaseMediaInformationAtom::GetTimeCodeNumberOfFrames(uint8_t* numberOfFrames) const {
  const TimeCodeSampleDescription* entry = nullptr;
  const Error error = TimeCodeEntryOf(sampleTable.get(), &entry);
  if (error != NoError) {
    return error;
  }
  if (numberOfFrames == nullptr) {
    return OutOfRange;
  }
  *numberOfFrames = entry->NumberOfFrames;
  return NoError;
}

}  // namespace LumagridQuickTime64Atom
