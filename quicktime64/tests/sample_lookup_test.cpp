// The sample table container: reading and writing it, copying it, and the
// lookups of samples, times, sound chunks and timecode values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "quicktime64/QuickTimeSampleTable.h"
#include "write_fixture.h"

namespace qttest {
namespace {

using Entry = SampleToChunkAtom::SampleToChunkTableEntry;

// Each run gives the first chunk it applies to, counted from 1, the samples in each chunk, and the
// description index. The separate entry count has to be kept equal to the table's length, here and
// in the next two helpers.
void SetRuns(SampleTableAtom& stbl, std::initializer_list<Entry> runs) {
  stbl.sampleToChunkAtom.SampleToChunkTable = runs;
  stbl.sampleToChunkAtom.NumberOfEntries = static_cast<uint32_t>(runs.size());
}

void SetOffsets(SampleTableAtom& stbl, std::initializer_list<uint64_t> offsets) {
  stbl.chunkOffsetAtom.ChunkOffsetTable = offsets;
  stbl.chunkOffsetAtom.NumberOfEntries = static_cast<uint32_t>(offsets.size());
}

// A shared size of 0 is what tells the atom that the per-sample table applies, so it is reset
// along with the table.
void SetSizes(SampleTableAtom& stbl, std::initializer_list<uint32_t> sizes) {
  stbl.sampleSizeAtom.SampleSize = 0;
  stbl.sampleSizeAtom.SampleSizeTable = sizes;
  stbl.sampleSizeAtom.NumberOfEntries = static_cast<uint32_t>(sizes.size());
}

struct Info {
  uint32_t result = 0;
  uint64_t chunkOffset = 0;
  uint32_t chunkBytes = 0;
  uint64_t offsetInChunk = 0;
  uint32_t sampleSize = 0;
};

// The fields start at zero, so a failed lookup can be checked for having left no partial answer
// behind.
Info InfoOf(const SampleTableAtom& stbl, uint64_t sample) {
  Info info;
  info.result =
      stbl.GetSampleInfo(sample, &info.chunkOffset, &info.chunkBytes, &info.offsetInChunk, &info.sampleSize);
  return info;
}

// Samples are numbered from 0 while chunks in the run table start at 1. With ten samples per
// chunk, sample 12 is the third of chunk 2, so it lies 2 × 1000 bytes in. Its location is 0x5000 +
// 2000 = 0x57D0, and the chunk holds 10 × 1000 bytes.
TEST(SampleLookup, SharedSampleSize) {
  SampleTableAtom stbl(FourCC("vide"));
  stbl.sampleSizeAtom.SampleSize = 1000;
  stbl.sampleSizeAtom.NumberOfEntries = 20;
  SetRuns(stbl, {{1, 10, 1}});
  SetOffsets(stbl, {0x1000, 0x5000});
  const Info info = InfoOf(stbl, 12);
  EXPECT_EQ(info.result, 0u);
  EXPECT_EQ(info.chunkOffset, 0x5000u);
  EXPECT_EQ(info.chunkBytes, 10000u);
  EXPECT_EQ(info.offsetInChunk, 2000u);
  EXPECT_EQ(info.sampleSize, 1000u);
  uint64_t offset = 0;
  uint32_t size = 0;
  EXPECT_EQ(stbl.GetSampleLocation(12, &offset, &size), 0u);
  EXPECT_EQ(offset, 0x57D0u);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(InfoOf(stbl, 20).result, QuickTimeAtom::OutOfRange);  // chunk 3 has no offset
}

// With individual sizes the position in a chunk is the sum of the samples before it. Chunk 1 holds
// 100 + 200 bytes and chunk 2 holds 300 + 400, so sample 3 is at 5000 + 300. Sample 4 is past the
// end and leaves every output at zero.
TEST(SampleLookup, PerSampleSizes) {
  SampleTableAtom stbl(FourCC("vide"));
  SetSizes(stbl, {100, 200, 300, 400});
  SetRuns(stbl, {{1, 2, 1}});
  SetOffsets(stbl, {1000, 5000});
  struct Case {
    uint64_t sample;
    uint32_t result;
    uint64_t chunkOffset;
    uint32_t chunkBytes;
    uint64_t offsetInChunk;
    uint32_t size;
  };
  const Case cases[] = {
      {0, 0, 1000, 300, 0, 100},   {1, 0, 1000, 300, 100, 200}, {2, 0, 5000, 700, 0, 300},
      {3, 0, 5000, 700, 300, 400}, {4, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const Info info = InfoOf(stbl, c.sample);
    EXPECT_EQ(info.result, c.result);
    EXPECT_EQ(info.chunkOffset, c.chunkOffset);
    EXPECT_EQ(info.chunkBytes, c.chunkBytes);
    EXPECT_EQ(info.offsetInChunk, c.offsetInChunk);
    EXPECT_EQ(info.sampleSize, c.size);
  }
  uint64_t offset = 0;
  uint32_t size = 0;
  EXPECT_EQ(stbl.GetSampleLocation(3, &offset, &size), 0u);
  EXPECT_EQ(offset, 5300u);
  EXPECT_EQ(size, 400u);
  // Each output pointer is optional; passing none just asks whether the sample can be found.
  EXPECT_EQ(stbl.GetSampleLocation(3, nullptr, nullptr), 0u);
}

TEST(SampleLookup, ChunkWithoutOffset) {
  SampleTableAtom stbl(FourCC("vide"));
  SetSizes(stbl, {100, 200, 300, 400});
  // Three samples per chunk put sample 3 in chunk 2. It has a size of 400 but its chunk has no
  // entry in the offset table, so the lookup must fail instead of using the wrong offset.
  SetRuns(stbl, {{1, 3, 1}});
  SetOffsets(stbl, {1000});
  EXPECT_EQ(InfoOf(stbl, 3).result, QuickTimeAtom::OutOfRange);
  uint64_t offset = 0;
  EXPECT_EQ(stbl.GetSampleLocation(3, &offset, nullptr), QuickTimeAtom::OutOfRange);
}

TEST(SampleLookup, MalformedTablesAnswerOutOfRange) {
  SampleTableAtom empty(FourCC("vide"));
  EXPECT_EQ(InfoOf(empty, 0).result, QuickTimeAtom::OutOfRange);
  SampleTableAtom zeroRun(FourCC("vide"));
  // A run with no samples per chunk can't hold sample 0 and gives nothing to divide by.
  SetRuns(zeroRun, {{1, 0, 1}});
  SetOffsets(zeroRun, {1000});
  SetSizes(zeroRun, {1});
  EXPECT_EQ(InfoOf(zeroRun, 0).result, QuickTimeAtom::OutOfRange);
  // A run that claims far more samples than the size table holds.
  SampleTableAtom huge(FourCC("vide"));
  // The byte size of chunk 1 would need 0xFFFFFFFF sizes and only two exist. The lookup therefore
  // fails even for sample 0, whose own size is known.
  SetRuns(huge, {{1, 0xFFFFFFFF, 1}});
  SetOffsets(huge, {1000});
  SetSizes(huge, {1, 2});
  EXPECT_EQ(InfoOf(huge, 0).result, QuickTimeAtom::OutOfRange);
}

// The samples start at 0, 1001, 2002, 3003 and 5005, and the last ends at 7007. A start time
// belongs to the sample that begins there, so 3002 is still sample 2 and 3003 is sample 3, while
// 7007 is already outside.
TEST(SampleLookup, TimeToSample) {
  TimeToSampleAtom stts;
  stts.AddSamples(3, 1001);
  stts.AddSamples(2, 2002);
  struct AtTime {
    uint64_t time;
    uint32_t result;
    uint32_t sample;
  };
  const AtTime atTimes[] = {{0, 0, 0}, {3002, 0, 2}, {3003, 0, 3}, {7006, 0, 4}, {7007, 1, 0}};
  for (const AtTime& c : atTimes) {
    SCOPED_TRACE(c.time);
    uint32_t sample = 0;
    EXPECT_EQ(stts.GetSampleAtTime(c.time, &sample), c.result);
    EXPECT_EQ(sample, c.sample);
  }
  uint64_t time = 0;
  EXPECT_EQ(stts.GetSampleTime(4, &time), 0u);
  EXPECT_EQ(time, 5005u);
  EXPECT_EQ(stts.GetSampleTime(5, &time), QuickTimeAtom::OutOfRange);
  uint32_t low = 0;
  uint32_t high = 0;
  EXPECT_EQ(stts.GetSampleDurationRange(&low, &high), 0u);
  EXPECT_EQ(low, 1001u);
  EXPECT_EQ(high, 2002u);
  // Here both outputs are required, unlike in the location lookups.
  EXPECT_EQ(stts.GetSampleDurationRange(&low, nullptr), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(TimeToSampleAtom().GetSampleAtTime(0, &low), QuickTimeAtom::OutOfRange);

  SampleTableAtom stbl(FourCC("vide"));
  uint32_t duration = 0;
  // The errors tell the cases apart: no time table at all is NotApplicable, and a table with
  // differing durations is NotAllowed. A null output is OutOfRange even when the durations differ,
  // so it is checked ahead of them.
  EXPECT_EQ(stbl.GetConstantSampleDuration(&duration), QuickTimeAtom::NotApplicable);
  EXPECT_EQ(stbl.GetSampleLocationAtTime(0, nullptr, nullptr), QuickTimeAtom::NotApplicable);
  stbl.timeToSampleAtom = std::make_unique<TimeToSampleAtom>(stts);
  EXPECT_EQ(stbl.GetConstantSampleDuration(&duration), QuickTimeAtom::NotAllowed);
  EXPECT_EQ(stbl.GetConstantSampleDuration(nullptr), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(stbl.GetSampleLocationAtTime(7007, nullptr, nullptr), QuickTimeAtom::OutOfRange);
}

// A run of zero duration covers no time, so no time can fall in it and it must not be used as a
// divisor. Its two samples still count towards the index, which makes time 5 fall in sample 2.
TEST(SampleLookup, TimeToSampleZeroSpanIsSkipped) {
  TimeToSampleAtom stts;
  stts.AddSamples(2, 0);
  stts.AddSamples(1, 10);
  uint32_t sample = 0;
  EXPECT_EQ(stts.GetSampleAtTime(5, &sample), 0u);
  EXPECT_EQ(sample, 2u);
}

TEST(SampleLookup, AtTimeForwardsToTheSample) {
  SampleTableAtom stbl(FourCC("vide"));
  SetSizes(stbl, {100, 200, 300, 400});
  SetRuns(stbl, {{1, 2, 1}});
  SetOffsets(stbl, {1000, 5000});
  stbl.timeToSampleAtom = std::make_unique<TimeToSampleAtom>();
  stbl.timeToSampleAtom->AddSamples(4, 10);
  uint64_t offset = 0;
  uint32_t size = 0;
  // The time is turned into a sample number first, 35 / 10 = 3, and then takes the same path as a
  // direct lookup. Time 20 gives sample 2, the first of the second chunk.
  EXPECT_EQ(stbl.GetSampleLocationAtTime(35, &offset, &size), 0u);
  EXPECT_EQ(offset, 5300u);
  EXPECT_EQ(size, 400u);
  Info info;
  EXPECT_EQ(stbl.GetSampleInfoAtTime(20, &info.chunkOffset, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(info.chunkOffset, 5000u);
}

// Builds a sound table with a single entry and empty sample tables. The format and version decide
// which lookups apply; the frame size of 4 is set whatever the version.
std::unique_ptr<SampleTableAtom> SoundTable(const char* format, uint16_t version) {
  auto stbl = std::make_unique<SampleTableAtom>(FourCC("soun"));
  auto sound = std::make_unique<SoundSampleDescription>();
  sound->DataFormat = FourCC(format);
  sound->Version = version;
  sound->BytesPerFrame = 4;
  stbl->sampleDescriptionAtom.SampleDescriptionTable.push_back(std::move(sound));
  stbl->sampleDescriptionAtom.NumberOfEntries = 1;
  return stbl;
}

// For uncompressed sound a sample is one frame, and its bytes come from the entry's BytesPerFrame
// and not from the shared size of 1. Frame 1030 is the seventh of the second chunk: 12096 + 6 × 4
// = 12120. A whole chunk is 1024 × 4 = 4096 bytes.
TEST(SoundLookup, PcmFrames) {
  auto stbl = SoundTable("sowt", 1);
  stbl->sampleSizeAtom.SampleSize = 1;
  stbl->sampleSizeAtom.NumberOfEntries = 2048;
  SetRuns(*stbl, {{1, 1024, 1}});
  SetOffsets(*stbl, {8000, 12096});
  uint64_t offset = 0;
  uint32_t frameBytes = 0;
  EXPECT_EQ(stbl->GetSoundSampleLocation(1030, &offset, &frameBytes), 0u);
  EXPECT_EQ(offset, 12120u);
  EXPECT_EQ(frameBytes, 4u);
  uint32_t chunkBytes = 0;
  // The packet count and sizes start with leftover values to show that they are reset:
  // uncompressed chunks have no packets. Nothing is cached for them either.
  uint32_t packets = 9;
  std::vector<uint32_t> sizes = {1};
  EXPECT_EQ(stbl->GetSoundChunkInfo(1, &offset, &chunkBytes, &packets, &sizes), 0u);
  EXPECT_EQ(offset, 12096u);
  EXPECT_EQ(chunkBytes, 4096u);
  EXPECT_EQ(packets, 0u);
  EXPECT_TRUE(sizes.empty());
  EXPECT_TRUE(stbl->soundChunkCache.empty());
  EXPECT_EQ(stbl->GetCompressedSoundSampleLocation(0, &offset, nullptr), QuickTimeAtom::NotAllowed);

  // The same format in a version 0 entry is turned down, although the helper has filled in its
  // BytesPerFrame.
  auto version0 = SoundTable("sowt", 0);
  SetRuns(*version0, {{1, 1024, 1}});
  SetOffsets(*version0, {8000});
  EXPECT_EQ(version0->GetSoundSampleLocation(0, &offset, nullptr), QuickTimeAtom::NotApplicable);
  EXPECT_EQ(version0->GetSoundChunkInfo(0, &offset, nullptr, nullptr, nullptr), QuickTimeAtom::NotApplicable);
}

// Five packets in three chunks: 10 and 20 at offset 100, 30 and 40 at 200, and 50 alone at 300.
// The second run starts at chunk 3, so the lookups have to cross from one run to the next.
std::unique_ptr<SampleTableAtom> CompressedTable() {
  auto stbl = SoundTable("mp4a", 0);
  SetSizes(*stbl, {10, 20, 30, 40, 50});
  SetRuns(*stbl, {{1, 2, 1}, {3, 1, 1}});
  SetOffsets(*stbl, {100, 200, 300});
  return stbl;
}

TEST(SoundLookup, CompressedChunksAndPackets) {
  auto stbl = CompressedTable();
  uint64_t offset = 0;
  uint32_t bytes = 0;
  uint32_t packets = 0;
  std::vector<uint32_t> sizes;
  // The chunk argument counts from 0, so 1 is the chunk at offset 200, with 30 + 40 = 70 bytes.
  // The cache uses the same index as its key.
  EXPECT_EQ(stbl->GetSoundChunkInfo(1, &offset, &bytes, &packets, &sizes), 0u);
  EXPECT_EQ(offset, 200u);
  EXPECT_EQ(bytes, 70u);
  EXPECT_EQ(packets, 2u);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{30, 40}));
  ASSERT_EQ(stbl->soundChunkCache.count(1), 1u);
  const SoundChunkRecord& record = stbl->soundChunkCache.at(1);
  EXPECT_EQ(record.packetCount, 2u);
  // This is a running total that includes the chunk itself: two packets in the first chunk and two
  // in this one.
  EXPECT_EQ(record.packetsThrough, 4u);
  EXPECT_EQ(record.byteSize, 70u);

  struct Case {
    uint64_t packet;
    uint32_t result;
    uint64_t offset;
    uint32_t size;
  };
  // Packet 3 is the second in its chunk, hence 200 + 30 = 230. Going from packet 4 back to packet
  // 0 also checks that records cached for later chunks do not disturb an earlier answer.
  const Case cases[] = {{3, 0, 230, 40}, {4, 0, 300, 50}, {0, 0, 100, 10}, {5, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    uint64_t at = 0;
    uint32_t size = 0;
    EXPECT_EQ(stbl->GetCompressedSoundSampleLocation(c.packet, &at, &size), c.result);
    EXPECT_EQ(at, c.offset);
    EXPECT_EQ(size, c.size);
  }
  EXPECT_EQ(stbl->GetSoundChunkInfo(3, &offset, nullptr, nullptr, nullptr), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(stbl->GetSoundSampleInfo(0, nullptr, nullptr, nullptr, nullptr), QuickTimeAtom::NotApplicable);
}

// A cached record must depend on the tables alone and not on which chunks were asked for before.
// The backward pass asks for the last chunk while its cache is empty, yet its running total has to
// come out as 5 just as in the forward pass.
TEST(SoundLookup, CacheOrderDoesNotMatter) {
  auto forward = CompressedTable();
  auto backward = CompressedTable();
  std::vector<uint32_t> sizes;
  for (uint64_t chunk : {0u, 1u, 2u}) {
    forward->GetSoundChunkInfo(chunk, nullptr, nullptr, nullptr, &sizes);
  }
  for (uint64_t chunk : {2u, 1u, 0u}) {
    backward->GetSoundChunkInfo(chunk, nullptr, nullptr, nullptr, &sizes);
  }
  for (uint64_t chunk : {0u, 1u, 2u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(forward->soundChunkCache.at(chunk).packetsThrough,
              backward->soundChunkCache.at(chunk).packetsThrough);
    EXPECT_EQ(forward->soundChunkCache.at(chunk).packetSizes,
              backward->soundChunkCache.at(chunk).packetSizes);
  }
}

// The run claims about four billion packets where the track has ten. The claim is rejected before
// a list of that length is built, and the failed chunk leaves no record in the cache.
TEST(SoundLookup, ChunkClaimingMorePacketsThanTheTrackHas) {
  auto stbl = SoundTable("mp4a", 0);
  stbl->sampleSizeAtom.SampleSize = 4;
  stbl->sampleSizeAtom.NumberOfEntries = 10;
  SetRuns(*stbl, {{1, 0xFFFFFFFF, 1}});
  SetOffsets(*stbl, {100});
  EXPECT_EQ(stbl->GetSoundChunkInfo(0, nullptr, nullptr, nullptr, nullptr), QuickTimeAtom::OutOfRange);
  EXPECT_TRUE(stbl->soundChunkCache.empty());
}

TEST(TimeCodeLookup, ValuesAndName) {
  SampleTableAtom video(FourCC("vide"));
  uint32_t scale = 0;
  // A table of another media type refuses to give the numbers, but a request for the name alone
  // succeeds and yields an empty one. Filling the buffer with 'x' first proves that all 16 bytes
  // are zeroed.
  EXPECT_EQ(video.GetTimeCodeInfo(&scale, nullptr, nullptr, nullptr, 0), QuickTimeAtom::WrongState);
  char name[16];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(video.GetTimeCodeInfo(nullptr, nullptr, nullptr, name, sizeof name), 0u);
  EXPECT_EQ(std::string(name, sizeof name), std::string(16, '\0'));

  SampleTableAtom tmcd(FourCC("tmcd"));
  ASSERT_EQ(tmcd.sampleDescriptionAtom.AddTimeCodeDescription(30000, 1001, 30), 0u);
  auto* entry =
      static_cast<TimeCodeSampleDescription*>(tmcd.sampleDescriptionAtom.SampleDescriptionTable[0].get());
  entry->nameAtom = std::make_unique<TimeCodeSampleDescription::NameAtom>();
  entry->nameAtom->SetName("Camera A");
  uint32_t duration = 0;
  uint8_t frames = 0;
  // The buffer is shorter than the name, so the name is cut to four characters and no terminating
  // zero is added. A caller must use the buffer size as a bound and not treat the result as a C
  // string.
  char small[4];
  EXPECT_EQ(tmcd.GetTimeCodeInfo(&scale, &duration, &frames, small, sizeof small), 0u);
  EXPECT_EQ(scale, 30000u);
  EXPECT_EQ(duration, 1001u);
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(std::string(small, 4), "Came");
}

// The header is 12 bytes: size, type, one version byte and three flag bytes. The size is derived
// from the payload, so a malformed atom is made by giving counts that the payload does not honour.
Bytes FullAtom(const char* fourcc, const Bytes& payload) {
  return Bytes()
      .u32(static_cast<uint32_t>(12 + payload.size()))
      .code(fourcc)
      .u8(0)
      .raw({0, 0, 0})
      .append(payload);
}

Bytes Stbl(std::initializer_list<Bytes> children) {
  Bytes body;
  for (const Bytes& child : children) {
    body.append(child);
  }
  return Bytes().u32(static_cast<uint32_t>(8 + body.size())).code("stbl").append(body);
}

// Reading accepts the children in the order found, with the offsets ahead of the description,
// while writing uses one fixed order. The output therefore differs from the input in order only.
TEST(SampleTableRead, ChildrenInAnyOrderAreWrittenInTheFixedOrder) {
  const Bytes stsd = FullAtom("stsd", Bytes().u32(1).u32(16).code("qvmd").zeros(6).u16(1));
  const Bytes stsz = FullAtom("stsz", Bytes().u32(0).u32(2).u32(7).u32(9));
  const Bytes stsc = FullAtom("stsc", Bytes().u32(1).u32(1).u32(2).u32(1));
  const Bytes stco = FullAtom("stco", Bytes().u32(1).u32(0x30));
  const Bytes stts = FullAtom("stts", Bytes().u32(1).u32(2).u32(1001));
  // The media type given here must reach the description atom, which needs it to choose the class
  // of its entry.
  SampleTableAtom stbl(FourCC("meta"));
  ReadWhole(stbl, Stbl({stco, stts, stsz, stsc, stsd}).data);
  EXPECT_EQ(Written(stbl), Stbl({stsd, stsz, stsc, stco, stts}).data);
  uint64_t offset = 0;
  uint32_t size = 0;
  EXPECT_EQ(stbl.GetMetadataSampleLocation(1, &offset, &size), 0u);
  // Sample 1 follows the 7 bytes of sample 0 in the chunk at 0x30.
  EXPECT_EQ(offset, 0x37u);
  EXPECT_EQ(size, 9u);
}

// The size, chunk and offset children may be missing: the table still reads and reports 0 chunks.
// The time atom is created even though it lists no entries, so its presence says only that the
// child was there.
TEST(SampleTableRead, OnlyDescriptionAndTimes) {
  const Bytes stsd = FullAtom("stsd", Bytes().u32(0));
  const Bytes stts = FullAtom("stts", Bytes().u32(0));
  SampleTableAtom stbl(FourCC("vide"));
  ReadWhole(stbl, Stbl({stsd, stts}).data);
  uint32_t chunks = 9;
  EXPECT_EQ(stbl.GetChunkCount(&chunks), 0u);
  EXPECT_EQ(chunks, 0u);
  EXPECT_TRUE(stbl.timeToSampleAtom);
  EXPECT_EQ(stbl.GetChunkCount(nullptr), QuickTimeAtom::OutOfRange);
}

// The offset is 2^32, one more than 32 bits can hold. The atom also remembers which type it was
// read as.
TEST(SampleTableRead, ChunkOffsetsIn64Bits) {
  const Bytes co64 = FullAtom("co64", Bytes().u32(1).u64(0x100000000ull));
  SampleTableAtom stbl(FourCC("vide"));
  ReadWhole(stbl, Stbl({co64}).data);
  EXPECT_EQ(stbl.chunkOffsetAtom.type, FourCC("co64"));
  EXPECT_EQ(stbl.chunkOffsetAtom.ChunkOffsetTable, std::vector<uint64_t>{0x100000000ull});
}

TEST(SampleTableRead, FailingChildFailsTheTable) {
  // Five entries are announced, which takes 40 bytes, but only 4 follow.
  const Bytes badStts = FullAtom("stts", Bytes().u32(5).u32(1));
  const Bytes stss = FullAtom("stss", Bytes().u32(1).u32(1));
  // The good child comes first, so the failure happens after part of the table has been read. The
  // buffer must still return to the start of the whole table and not to the start of the failing
  // child.
  Fixture f(Stbl({stss, badStts}));
  SampleTableAtom stbl(FourCC("vide"));
  EXPECT_EQ(stbl.Read(f.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(f.buffer.position, 0u);
  EXPECT_FALSE(stbl.timeToSampleAtom);
}

TEST(SampleTableCopy, DeepWithEmptyCache) {
  auto stbl = CompressedTable();
  stbl->chunkOffsetAtom.type = ChunkOffsetAtom::fourccs[1];
  stbl->sampleToChunkAtom.NextChunk = 4;
  stbl->syncSampleAtom = std::make_unique<SyncSampleAtom>();
  // Called only to fill the cache; a record is stored even though no output is requested.
  stbl->GetSoundChunkInfo(0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_FALSE(stbl->soundChunkCache.empty());
  SampleTableAtom copy(*stbl);
  // The cache is derived data, so the copy starts without it and can rebuild it on demand. Members
  // that steer the work, such as the offset type and NextChunk, are copied, and the child atoms
  // and entries are duplicated so that neither table shares them.
  EXPECT_TRUE(copy.soundChunkCache.empty());
  EXPECT_EQ(copy.chunkOffsetAtom.type, FourCC("co64"));
  EXPECT_EQ(copy.sampleToChunkAtom.NextChunk, 4u);
  ASSERT_TRUE(copy.syncSampleAtom);
  EXPECT_NE(copy.syncSampleAtom.get(), stbl->syncSampleAtom.get());
  ASSERT_EQ(copy.sampleDescriptionAtom.SampleDescriptionTable.size(), 1u);
  EXPECT_NE(copy.sampleDescriptionAtom.SampleDescriptionTable[0].get(),
            stbl->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  EXPECT_EQ(Written(copy), Written(*stbl));
}

}  // namespace
}  // namespace qttest
