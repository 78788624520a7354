// The sample table container: reading, copying, sizing and writing it, and the
// lookups that combine its tables into sample, chunk and timecode answers.
#include <cstring>

#include "AtomIO.h"
#include "quicktime64/QuickTimeSampleTable.h"

namespace LumagridQuickTime64Atom {

namespace {

using io::CopyOf;
using io::Fail;
using io::SizeOf;
using io::WriteOptional;

// The most packets one compressed sound chunk may hold.
constexpr uint32_t kMaxPacketsPerChunk = 1u << 20;

// Lets the lookups below treat each output as optional. T is deduced from both arguments, so the
// value must have exactly the pointed-to type; that is why callers widen with uint64_t{...}.
template <typename T>
void Store(T* output, T value) {
  if (output != nullptr) {
    *output = value;
  }
}

// Reads the member of fourcc `type` when the body holds one; false when the
// member's read fails.
template <typename T>
bool ReadMember(T& member, uint32_t type, FileBuffer& buffer, uint64_t bodyStart, uint64_t limit,
                bool* found) {
  // Each search starts again at the first child, so the children may come in any order in the
  // file.
  io::SeekBack(buffer, bodyStart);
  *found = FindChildAtom(buffer, type, limit) == QuickTimeAtom::NoError;
  // Absence is not a failure here; the caller learns of it through *found alone.
  return !*found || member.Read(buffer) == QuickTimeAtom::NoError;
}

// Replaces an optional table with the body's child of its fourcc, if any.
template <typename T>
bool ReadOptional(std::unique_ptr<T>& table, uint32_t type, FileBuffer& buffer, uint64_t bodyStart,
                  uint64_t limit) {
  // Dropped before the search, so a body without this child leaves the pointer null instead of
  // keeping a table from an earlier read.
  table.reset();
  io::SeekBack(buffer, bodyStart);
  if (FindChildAtom(buffer, type, limit) != QuickTimeAtom::NoError) {
    return true;
  }
  // Read into a fresh object and moved into place on success, so a failed read leaves the pointer
  // null and never half filled.
  std::unique_ptr<T> read(new T());
  if (read->Read(buffer) != QuickTimeAtom::NoError) {
    return false;
  }
  table = std::move(read);
  return true;
}

// The sum of the sizes at [first, first + count) of a per-sample table; false
// when an index lies past the table.
bool SumSizes(const std::vector<uint32_t>& sizes, uint64_t first, uint64_t count, uint32_t* sum) {
  // With sizes {100, 200, 300}, first 1 and count 2 give 500, while count 3 runs past the table
  // and fails. A count of 0 succeeds with 0 for whatever first is. The output is written on
  // success only.
  uint32_t total = 0;
  for (uint64_t k = 0; k < count; ++k) {
    if (first + k >= sizes.size()) {
      return false;
    }
    total += sizes[static_cast<size_t>(first + k)];
  }
  *sum = total;
  return true;
}

}  // namespace

// The type is stored twice because the description atom needs its own copy: PcmCapableDescription
// and GetTimeCodeInfo test that one, not the member of this class.
SampleTableAtom::SampleTableAtom(uint32_t type) : SampleTableAtom() {
  mediaType = type;
  sampleDescriptionAtom.mediaType = type;
}

// The optional tables sit in unique_ptr members, which cannot be copied directly, so CopyOf
// handles them. soundChunkCache is left out on purpose of the list's shape: a copy fills its own
// as chunks are asked for.
SampleTableAtom::SampleTableAtom(const SampleTableAtom& other)
    : QuickTimeAtom(other),
      sampleDescriptionAtom(other.sampleDescriptionAtom),
      sampleSizeAtom(other.sampleSizeAtom),
      sampleToChunkAtom(other.sampleToChunkAtom),
      chunkOffsetAtom(other.chunkOffsetAtom),
      timeToSampleAtom(CopyOf(other.timeToSampleAtom)),
      syncSampleAtom(CopyOf(other.syncSampleAtom)),
      compositionOffsetsAtom(CopyOf(other.compositionOffsetsAtom)),
      sampleDependenciesAtom(CopyOf(other.sampleDependenciesAtom)),
      mediaType(other.mediaType) {}

QuickTimeAtom::Error SampleTableAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::ReadAs(buffer, FourCC("stbl")) != NoError) {
    return Fail(buffer, at);
  }
  const uint64_t bodyStart = buffer.position;
  const uint64_t consumed = bodyStart - at;
  // The size field counts the header too, so the body is what remains: a size of 500 with an
  // 8-byte header leaves 492. The comparison keeps the unsigned subtraction from wrapping when the
  // size is no larger than the header.
  const uint64_t limit = size > consumed ? size - consumed : 0;
  bool found = false;
  // The calls share one flag, and each overwrites it. The stco search must therefore come directly
  // before the !found test, which then speaks of stco alone and lets co64 be tried. Evaluation
  // stops at the first member whose read fails.
  if (!ReadMember(sampleDescriptionAtom, FourCC("stsd"), buffer, bodyStart, limit, &found) ||
      !ReadMember(sampleSizeAtom, FourCC("stsz"), buffer, bodyStart, limit, &found) ||
      !ReadMember(sampleToChunkAtom, FourCC("stsc"), buffer, bodyStart, limit, &found) ||
      !ReadMember(chunkOffsetAtom, ChunkOffsetAtom::fourccs[0], buffer, bodyStart, limit, &found) ||
      (!found &&
       !ReadMember(chunkOffsetAtom, ChunkOffsetAtom::fourccs[1], buffer, bodyStart, limit, &found))) {
    return Fail(buffer, at);
  }
  if (!ReadOptional(timeToSampleAtom, FourCC("stts"), buffer, bodyStart, limit) ||
      !ReadOptional(syncSampleAtom, FourCC("stss"), buffer, bodyStart, limit) ||
      !ReadOptional(compositionOffsetsAtom, FourCC("ctts"), buffer, bodyStart, limit) ||
      !ReadOptional(sampleDependenciesAtom, FourCC("sdtp"), buffer, bodyStart, limit)) {
    return Fail(buffer, at);
  }
  // The searches leave the position wherever the last one ended, so it is set from the atom's
  // start and size for whoever reads the next atom.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

// The header goes first, then the four fixed tables, then the optional ones. Evaluation stops at
// the first failure, and whatever its cause the caller sees NoRoom. A table added here must be
// added to Size as well.
QuickTimeAtom::Error SampleTableAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError || sampleDescriptionAtom.Write(buffer) != NoError ||
      sampleSizeAtom.Write(buffer) != NoError || sampleToChunkAtom.Write(buffer) != NoError ||
      chunkOffsetAtom.Write(buffer) != NoError || !WriteOptional(timeToSampleAtom, buffer) ||
      !WriteOptional(syncSampleAtom, buffer) || !WriteOptional(compositionOffsetsAtom, buffer) ||
      !WriteOptional(sampleDependenciesAtom, buffer)) {
    return NoRoom;
  }
  return NoError;
}

// Has to cover the same parts as Write, or the computed length and the bytes written drift apart.
uint64_t SampleTableAtom::Size() const {
  return HeaderLength() + sampleDescriptionAtom.Size() + sampleSizeAtom.Size() + sampleToChunkAtom.Size() +
         chunkOffsetAtom.Size() + SizeOf(timeToSampleAtom) + SizeOf(syncSampleAtom) +
         SizeOf(compositionOffsetsAtom) + SizeOf(sampleDependenciesAtom);
}

// Takes a sample number counted from 0. FindChunk turns it into a chunk counted from 1, the
// sample's index inside that chunk and the chunk's sample count; the size table then supplies the
// bytes. The outputs are stored after the last check, so an error leaves them untouched.
QuickTimeAtom::Error SampleTableAtom::GetSampleInfo(uint64_t sample, uint64_t* chunkOffset,
                                                    uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                    uint32_t* sampleSize) const {
  uint32_t chunk = 0;
  uint32_t index = 0;
  uint32_t perChunk = 0;
  // Chunk 0 would make chunk - 1 wrap, and an index above the sample number would do the same to
  // sample - index, the number of the chunk's first sample.
  if (sampleToChunkAtom.FindChunk(sample, &chunk, &index, &perChunk) != NoError || chunk == 0 ||
      chunk > chunkOffsetAtom.ChunkOffsetTable.size() || index > sample) {
    return OutOfRange;
  }
  const uint32_t shared = sampleSizeAtom.SampleSize;
  const std::vector<uint32_t>& sizes = sampleSizeAtom.SampleSizeTable;
  uint32_t offset = 0;
  uint32_t ownSize = shared;
  uint32_t bytes = perChunk * shared;
  // A nonzero shared size applies to all samples and needs no table: size 4, index 1 and 3 per
  // chunk give offset 4 and 12 bytes. Otherwise the sizes are summed: for sample 4 at index 1 with
  // sizes {10, 20, 30, 40, 50, 60}, the chunk starts at sample 3, so the offset is 40, the size 50
  // and the chunk 150 bytes.
  if (shared != 0) {
    offset = index * shared;
  } else if (!SumSizes(sizes, sample - index, index, &offset) || !SumSizes(sizes, sample, 1, &ownSize) ||
             !SumSizes(sizes, sample - index, perChunk, &bytes)) {
    return OutOfRange;
  }
  Store(chunkOffset, chunkOffsetAtom.ChunkOffsetTable[chunk - 1]);
  Store(chunkBytes, bytes);
  Store(offsetInChunk, uint64_t{offset});
  Store(sampleSize, ownSize);
  return NoError;
}

// The two outputs are worked out separately, so asking for the size alone never touches the chunk
// tables. The offset may already be stored when the size step fails, so check the result before
// using either.
QuickTimeAtom::Error SampleTableAtom::GetSampleLocation(uint64_t sample, uint64_t* fileOffset,
                                                        uint32_t* sampleSize) const {
  const uint32_t shared = sampleSizeAtom.SampleSize;
  const std::vector<uint32_t>& sizes = sampleSizeAtom.SampleSizeTable;
  if (fileOffset != nullptr) {
    uint32_t chunk = 0;
    uint32_t index = 0;
    if (sampleToChunkAtom.FindChunk(sample, &chunk, &index, nullptr) != NoError || chunk == 0 ||
        chunk > chunkOffsetAtom.ChunkOffsetTable.size() || index > sample) {
      return OutOfRange;
    }
    // With a shared size this product is the answer. With a size of 0 it is 0, and the sum over
    // the earlier samples of the chunk replaces it.
    uint32_t offset = index * shared;
    if (shared == 0 && !SumSizes(sizes, sample - index, index, &offset)) {
      return OutOfRange;
    }
    *fileOffset = chunkOffsetAtom.ChunkOffsetTable[chunk - 1] + offset;
  }
  if (sampleSize != nullptr) {
    uint32_t ownSize = shared;
    if (shared == 0 && !SumSizes(sizes, sample, 1, &ownSize)) {
      return OutOfRange;
    }
    *sampleSize = ownSize;
  }
  return NoError;
}

// Maps the time to a sample number first, then reuses the lookup by number. The time is in the
// same units as the durations in timeToSampleAtom, without which there is no answer.
QuickTimeAtom::Error SampleTableAtom::GetSampleInfoAtTime(uint64_t time, uint64_t* chunkOffset,
                                                          uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                          uint32_t* sampleSize) const {
  if (!timeToSampleAtom) {
    return NotApplicable;
  }
  uint32_t sample = 0;
  const Error error = timeToSampleAtom->GetSampleAtTime(time, &sample);
  if (error != NoError) {
    return error;
  }
  return GetSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
}

// The same two steps as GetSampleInfoAtTime, ending in the file offset. An error from the time
// lookup is passed on unchanged.
QuickTimeAtom::Error SampleTableAtom::GetSampleLocationAtTime(uint64_t time, uint64_t* fileOffset,
                                                              uint32_t* sampleSize) const {
  if (!timeToSampleAtom) {
    return NotApplicable;
  }
  uint32_t sample = 0;
  const Error error = timeToSampleAtom->GetSampleAtTime(time, &sample);
  if (error != NoError) {
    return error;
  }
  return GetSampleLocation(sample, fileOffset, sampleSize);
}

// Sample 0 can have no index but 0 in its chunk, since GetSampleInfo refuses an index above the
// sample number, so offsetInChunk comes out as 0.
QuickTimeAtom::Error SampleTableAtom::GetFirstChunkInfo(uint64_t* chunkOffset, uint32_t* chunkBytes,
                                                        uint64_t* offsetInChunk, uint32_t* sampleSize) const {
  return GetSampleInfo(0, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
}

// Text and metadata samples are located like those of other tracks. Sound is the exception, with
// its own lookups below that work in frames or packets.
QuickTimeAtom::Error SampleTableAtom::GetTextSampleInfo(uint64_t sample, uint64_t* chunkOffset,
                                                        uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                        uint32_t* sampleSize) const {
  return GetSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
}

QuickTimeAtom::Error SampleTableAtom::GetMetadataSampleInfo(uint64_t sample, uint64_t* chunkOffset,
                                                            uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                            uint32_t* sampleSize) const {
  return GetSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
}

QuickTimeAtom::Error SampleTableAtom::GetTextSampleLocation(uint64_t sample, uint64_t* fileOffset,
                                                            uint32_t* sampleSize) const {
  return GetSampleLocation(sample, fileOffset, sampleSize);
}

QuickTimeAtom::Error SampleTableAtom::GetMetadataSampleLocation(uint64_t sample, uint64_t* fileOffset,
                                                                uint32_t* sampleSize) const {
  return GetSampleLocation(sample, fileOffset, sampleSize);
}

// Taken from the count field, because the size table may be empty when all samples share one size.
QuickTimeAtom::Error SampleTableAtom::GetSampleCount(uint32_t* count) const {
  if (count == nullptr) {
    return OutOfRange;
  }
  *count = sampleSizeAtom.NumberOfEntries;
  return NoError;
}

// Uses the offsets actually held, the same bound the lookups check chunk numbers against.
QuickTimeAtom::Error SampleTableAtom::GetChunkCount(uint32_t* count) const {
  if (count == nullptr) {
    return OutOfRange;
  }
  *count = static_cast<uint32_t>(chunkOffsetAtom.ChunkOffsetTable.size());
  return NoError;
}

// Answers when the table is a single run. Two runs are refused with NotAllowed even if their
// durations are equal, and so is an empty table.
QuickTimeAtom::Error SampleTableAtom::GetConstantSampleDuration(uint32_t* duration) const {
  if (!timeToSampleAtom) {
    return NotApplicable;
  }
  if (duration == nullptr) {
    return OutOfRange;
  }
  if (timeToSampleAtom->TimeToSampleTable.size() != 1) {
    return NotAllowed;
  }
  *duration = timeToSampleAtom->TimeToSampleTable[0].SampleDuration;
  return NoError;
}

// Looks at the first description alone and accepts it when it is a version 1 sound description,
// the form whose BytesPerFrame the callers need. It does not test the data format; IsPcm does
// that. The pointer still belongs to the description table, so it must not be deleted or kept
// beyond that table's life.
const SoundSampleDescription* SampleTableAtom::PcmCapableDescription() const {
  const auto& table = sampleDescriptionAtom.SampleDescriptionTable;
  if (table.empty() || sampleDescriptionAtom.mediaType != FourCC("soun")) {
    return nullptr;
  }
  const auto* sound = dynamic_cast<const SoundSampleDescription*>(table[0].get());
  return sound != nullptr && sound->Version == 1 ? sound : nullptr;
}

// Decides by the format code of the first description. GetSoundChunkInfo sends formats other than
// these two down its packet path.
bool SampleTableAtom::IsPcm() const {
  const auto& table = sampleDescriptionAtom.SampleDescriptionTable;
  if (table.empty() || !table[0]) {
    return false;
  }
  const uint32_t format = table[0]->DataFormat;
  return format == FourCC("twos") || format == FourCC("sowt");
}

// Works like GetSampleInfo, but takes sizes from BytesPerFrame and not from the size table. At 4
// bytes per frame, the frame at index 10 of a 1024-frame chunk lies at offset 40 in 4096 bytes.
QuickTimeAtom::Error SampleTableAtom::GetSoundSampleInfo(uint64_t frame, uint64_t* chunkOffset,
                                                         uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                         uint32_t* bytesPerFrame) const {
  uint32_t chunk = 0;
  uint32_t index = 0;
  uint32_t perChunk = 0;
  if (sampleToChunkAtom.FindChunk(frame, &chunk, &index, &perChunk) != NoError || chunk == 0 ||
      chunk > chunkOffsetAtom.ChunkOffsetTable.size()) {
    return OutOfRange;
  }
  const SoundSampleDescription* sound = PcmCapableDescription();
  if (sound == nullptr) {
    return NotApplicable;
  }
  const uint32_t frameBytes = sound->BytesPerFrame;
  Store(chunkOffset, chunkOffsetAtom.ChunkOffsetTable[chunk - 1]);
  Store(chunkBytes, perChunk * frameBytes);
  Store(offsetInChunk, uint64_t{index * frameBytes});
  Store(bytesPerFrame, frameBytes);
  return NoError;
}

// The offset goes through GetSoundSampleInfo, with null for the outputs not needed. The frame size
// needs the description only, so asking for it alone does not look up the frame.
QuickTimeAtom::Error SampleTableAtom::GetSoundSampleLocation(uint64_t frame, uint64_t* fileOffset,
                                                             uint32_t* bytesPerFrame) const {
  if (fileOffset != nullptr) {
    uint64_t chunkOffset = 0;
    uint64_t offsetInChunk = 0;
    const Error error = GetSoundSampleInfo(frame, &chunkOffset, nullptr, &offsetInChunk, nullptr);
    if (error != NoError) {
      return error;
    }
    *fileOffset = chunkOffset + offsetInChunk;
  }
  if (bytesPerFrame != nullptr) {
    const SoundSampleDescription* sound = PcmCapableDescription();
    if (sound == nullptr) {
      return NotApplicable;
    }
    *bytesPerFrame = sound->BytesPerFrame;
  }
  return NoError;
}

// Here chunkIndex counts from 0, unlike the chunk numbers FindChunk returns. PCM chunks are
// computed on each call and report 0 packets and an empty size list. Other formats get a packet
// list that is kept in soundChunkCache, which is why the method is not const.
QuickTimeAtom::Error SampleTableAtom::GetSoundChunkInfo(uint64_t chunkIndex, uint64_t* chunkOffset,
                                                        uint32_t* chunkBytes, uint32_t* packetCount,
                                                        std::vector<uint32_t>* packetSizes) {
  const std::vector<uint64_t>& offsets = chunkOffsetAtom.ChunkOffsetTable;
  if (chunkIndex >= offsets.size()) {
    return OutOfRange;
  }
  const uint32_t shared = sampleSizeAtom.SampleSize;
  const std::vector<uint32_t>& sizes = sampleSizeAtom.SampleSizeTable;
  uint32_t bytes = 0;
  uint32_t packets = 0;
  std::vector<uint32_t> packetList;
  if (IsPcm()) {
    // IsPcm checks the format code alone, so a PCM track may still lack the version 1 description
    // this needs.
    const SoundSampleDescription* sound = PcmCapableDescription();
    if (sound == nullptr) {
      return NotApplicable;
    }
    uint32_t frames = 0;
    const Error error = sampleToChunkAtom.GetSamplesInChunk(static_cast<uint32_t>(chunkIndex), &frames);
    if (error != NoError) {
      return error;
    }
    uint32_t frameSize = shared;
    if (shared == 0 && !SumSizes(sizes, chunkIndex, 1, &frameSize)) {
      return OutOfRange;
    }
    bytes = frameSize * frames * sound->BytesPerFrame;
  } else {
    auto cached = soundChunkCache.find(chunkIndex);
    if (cached == soundChunkCache.end()) {
      // The chunk's first packet, counted on from the nearest chunk below it
      // that is already known.
      uint64_t from = 0;
      uint64_t firstPacket = 0;
      // The wanted chunk is not cached, so the entry just before lower_bound is the nearest one
      // below. Its packetsThrough counts the packets up to and including that chunk, which is also
      // the number of the next chunk's first packet. With chunk 3 cached at 40 and 10 packets per
      // chunk, a request for chunk 6 starts at chunk 4 and reaches 60.
      auto below = soundChunkCache.lower_bound(chunkIndex);
      if (below != soundChunkCache.begin()) {
        --below;
        from = below->first + 1;
        firstPacket = below->second.packetsThrough;
      }
      // Chunks passed over are counted but not cached. Reading chunks in ascending order skips
      // this loop, as the one below is then already known.
      for (uint64_t chunk = from; chunk < chunkIndex; ++chunk) {
        uint32_t inChunk = 0;
        const Error error = sampleToChunkAtom.GetSamplesInChunk(static_cast<uint32_t>(chunk), &inChunk);
        if (error != NoError) {
          return error;
        }
        firstPacket += inChunk;
      }
      uint32_t inChunk = 0;
      const Error error = sampleToChunkAtom.GetSamplesInChunk(static_cast<uint32_t>(chunkIndex), &inChunk);
      if (error != NoError) {
        return error;
      }
      // A chunk cannot hold more packets than the track has samples; a run
      // claiming more is refused before anything is allocated for it.
      const uint64_t samples = shared != 0 ? sampleSizeAtom.NumberOfEntries : sizes.size();
      // With a shared size no table backs NumberOfEntries, so a huge count could pass the first
      // test. The second caps the list at 1,048,576 packets regardless. The sum is 64-bit because
      // firstPacket is.
      if (firstPacket + inChunk > samples || inChunk > kMaxPacketsPerChunk) {
        return OutOfRange;
      }
      // Filled locally and added to the cache once complete, so an error on the way leaves no
      // partial record for later calls to find.
      SoundChunkRecord record;
      for (uint32_t j = 0; j < inChunk; ++j) {
        uint32_t packetSize = shared;
        if (shared == 0 && !SumSizes(sizes, firstPacket + j, 1, &packetSize)) {
          return OutOfRange;
        }
        record.packetSizes.push_back(packetSize);
        record.byteSize += packetSize;
      }
      record.packetCount = inChunk;
      record.packetsThrough = firstPacket + inChunk;
      cached = soundChunkCache.emplace(chunkIndex, std::move(record)).first;
    }
    bytes = cached->second.byteSize;
    packets = static_cast<uint32_t>(cached->second.packetCount);
    // This has to be a copy: the swap at the end hands the list to the caller and would otherwise
    // empty the cached record.
    packetList = cached->second.packetSizes;
  }
  Store(chunkBytes, bytes);
  Store(chunkOffset, offsets[static_cast<size_t>(chunkIndex)]);
  Store(packetCount, packets);
  if (packetSizes != nullptr) {
    // Whatever the caller's vector held before is replaced, not appended to.
    packetSizes->swap(packetList);
  }
  return NoError;
}

// Finds the packet's chunk, then adds the sizes of the packets before it to the chunk's offset.
// For a chunk at 1000 with sizes {50, 60, 70}, index 2 gives offset 1110 and size 70. PCM is
// refused first, since GetSoundChunkInfo lists no packets for it.
QuickTimeAtom::Error SampleTableAtom::GetCompressedSoundSampleLocation(uint64_t packet, uint64_t* fileOffset,
                                                                       uint32_t* packetSize) {
  if (IsPcm()) {
    return NotAllowed;
  }
  uint32_t chunk = 0;
  uint32_t index = 0;
  if (sampleToChunkAtom.FindChunk(packet, &chunk, &index, nullptr) != NoError || chunk == 0) {
    return SizeNotSet;
  }
  uint64_t chunkOffset = 0;
  uint32_t chunkBytes = 0;
  uint32_t packets = 0;
  std::vector<uint32_t> sizes;
  // The subtraction turns the chunk number counted from 1 into the index counted from 0 that
  // GetSoundChunkInfo takes; chunk 0 was ruled out above.
  const Error error = GetSoundChunkInfo(chunk - 1, &chunkOffset, &chunkBytes, &packets, &sizes);
  if (error != NoError) {
    return error;
  }
  // Guards sizes[index] below, and also covers a chunk that holds no packets.
  if (index >= packets || index >= sizes.size()) {
    return SizeNotSet;
  }
  uint64_t offset = chunkOffset;
  for (uint32_t k = 0; k < index; ++k) {
    offset += sizes[k];
  }
  Store(fileOffset, offset);
  Store(packetSize, sizes[index]);
  return NoError;
}

QuickTimeAtom::Error SampleTableAtom::GetTimeCodeInfo(uint32_t* timeScale, uint32_t* frameDuration,
                                                      uint8_t* numberOfFrames, char* name,
                                                      uint32_t capacity) const {
  const TimeCodeSampleDescription* timeCode = nullptr;
  const auto& table = sampleDescriptionAtom.SampleDescriptionTable;
  if (sampleDescriptionAtom.mediaType == FourCC("tmcd") && !table.empty()) {
    timeCode = dynamic_cast<const TimeCodeSampleDescription*>(table[0].get());
  }
  // The numeric outputs need a timecode description, while the name is optional: asking for the
  // name alone on another kind of track succeeds and yields zeros.
  const bool wantsNumber = timeScale != nullptr || frameDuration != nullptr || numberOfFrames != nullptr;
  if (wantsNumber && timeCode == nullptr) {
    return WrongState;
  }
  if (timeCode != nullptr) {
    Store(timeScale, timeCode->TimeScale);
    Store(frameDuration, timeCode->FrameDuration);
    Store(numberOfFrames, timeCode->NumberOfFrames);
  }
  if (name != nullptr) {
    // Clearing the whole buffer pads a short name: six characters in a capacity of 8 leave two
    // zero bytes. A longer text is cut to capacity bytes, so name must have room for that many.
    std::memset(name, 0, capacity);
    if (timeCode != nullptr && timeCode->nameAtom && !timeCode->nameAtom->text.IsNull()) {
      const char* text = timeCode->nameAtom->text.CStr();
      const size_t length = timeCode->nameAtom->text.TextLength();
      std::memcpy(name, text, length < capacity ? length : capacity);
    }
  }
  return NoError;
}

// Walks the runs, keeping the time and the sample number at which each begins. For runs of 10
// samples lasting 100 and 5 lasting 200, time 1250 falls in the second run, which starts at 1000
// with sample 10; 250 * 5 / 1000 is 1, giving sample 11. A time at or past the end of the last run
// is OutOfRange.
QuickTimeAtom::Error TimeToSampleAtom::GetSampleAtTime(uint64_t time, uint32_t* sampleIndex) const {
  if (sampleIndex == nullptr || TimeToSampleTable.empty()) {
    return OutOfRange;
  }
  uint64_t start = 0;
  uint32_t before = 0;
  for (const TimeToSampleTableEntry& entry : TimeToSampleTable) {
    const uint32_t span = entry.SampleCount * entry.SampleDuration;
    // A span of 0 covers no time and would divide by zero below, so such a run is passed over,
    // though its samples still count towards later numbers. The end is exclusive: a time equal to
    // it belongs to the next run.
    if (span != 0 && time < start + span) {
      *sampleIndex = static_cast<uint32_t>(before + ((time - start) * entry.SampleCount) / span);
      return NoError;
    }
    start += span;
    before += entry.SampleCount;
  }
  return OutOfRange;
}

// The reverse of GetSampleAtTime, giving the time a sample starts. With the runs 10 of 100 and 5
// of 200, sample 11 starts at 1000 + 200 * 1 = 1200.
QuickTimeAtom::Error TimeToSampleAtom::GetSampleTime(uint32_t sampleIndex, uint64_t* time) const {
  if (time == nullptr || TimeToSampleTable.empty()) {
    return OutOfRange;
  }
  uint32_t before = 0;
  uint64_t start = 0;
  for (const TimeToSampleTableEntry& entry : TimeToSampleTable) {
    // Compared in 64 bits, so adding a large SampleCount cannot wrap and hide the run that holds
    // the sample.
    if (uint64_t{sampleIndex} < uint64_t{before} + entry.SampleCount) {
      *time = start + uint32_t(entry.SampleDuration * (sampleIndex - before));
      return NoError;
    }
    before += entry.SampleCount;
    start += uint32_t(entry.SampleCount * entry.SampleDuration);
  }
  return OutOfRange;
}

QuickTimeAtom::Error TimeToSampleAtom::GetSampleDurationRange(uint32_t* minimum, uint32_t* maximum) const {
  if (minimum == nullptr || maximum == nullptr) {
    return OutOfRange;
  }
  // An empty table counts as success but leaves both outputs as they were, so callers should set
  // them beforehand.
  if (TimeToSampleTable.empty()) {
    return NoError;
  }
  // Starting both from the first entry avoids an artificial starting limit. Runs of 100 and 200
  // give 100 and 200; SampleCount plays no part, so a run with no samples still counts.
  uint32_t low = TimeToSampleTable[0].SampleDuration;
  uint32_t high = low;
  for (const TimeToSampleTableEntry& entry : TimeToSampleTable) {
    low = entry.SampleDuration < low ? entry.SampleDuration : low;
    high = entry.SampleDuration > high ? entry.SampleDuration : high;
  }
  *minimum = low;
  *maximum = high;
  return NoError;
}

}  // namespace LumagridQuickTime64Atom
