// The table atoms: reading, sizing, writing, copying, and the run operations
// of the time-to-sample and sample-to-chunk tables.
#include <gtest/gtest.h>

#include "quicktime64/QuickTimeMovie.h"
#include "quicktime64/QuickTimeSampleTable.h"
#include "write_fixture.h"

namespace qttest {
namespace {

// A full-atom header of `fourcc` with `payload` bytes after the flags.
Bytes FullHeader(const char* fourcc, uint32_t payload) {
  // The 12 bytes are size, type, version and three flag bytes. `payload` goes into the size field
  // and nothing else: the caller appends the bytes, and some tests append more or fewer than
  // announced.
  return Bytes().u32(12 + payload).code(fourcc).u8(0).raw({0, 0, 0});
}

TEST(TableRoundTrip, StoredTablesGoBackByteForByte) {
  struct Case {
    const char* name;
    Bytes bytes;
    // A pointer to one instance of the ExpectRoundTrip template, so that a single table can cover
    // atoms of different classes.
    void (*roundTrip)(const std::vector<uint8_t>&);
  };
  // Payloads are the count plus the entries: 4 + 3 * 8 = 28 for stts, 4 + 2 * 12 = 28 for elst and
  // stsc. The stts runs of 1001 on either side of the 1000 must stay separate. The ctts value
  // 0xFFFFFC18 is -1000 as a signed number, and the second co64 offset does not fit in 32 bits.
  const Case cases[] = {
      {"stts", FullHeader("stts", 28).u32(3).u32(30).u32(1001).u32(1).u32(1000).u32(5).u32(1001),
       ExpectRoundTrip<TimeToSampleAtom>},
      {"ctts", FullHeader("ctts", 20).u32(2).u32(1).u32(2002).u32(4).u32(0xFFFFFC18),
       ExpectRoundTrip<CompositionOffsetsAtom>},
      {"elst",
       FullHeader("elst", 28).u32(2).u32(100).u32(0xFFFFFFFF).u32(0x10000).u32(9000).u32(0).u32(0x8000),
       ExpectRoundTrip<EditListAtom>},
      {"stss", FullHeader("stss", 16).u32(3).u32(1).u32(31).u32(61), ExpectRoundTrip<SyncSampleAtom>},
      {"sdtp", FullHeader("sdtp", 5).raw({0x20, 0x10, 0x18, 0x10, 0x10}),
       ExpectRoundTrip<SampleDependenciesAtom>},
      {"stsc", FullHeader("stsc", 28).u32(2).u32(1).u32(10).u32(1).u32(3).u32(5).u32(2),
       ExpectRoundTrip<SampleToChunkAtom>},
      {"stsz per sample", FullHeader("stsz", 20).u32(0).u32(3).u32(100).u32(200).u32(300),
       ExpectRoundTrip<SampleSizeAtom>},
      {"stsz shared", FullHeader("stsz", 8).u32(1000).u32(5), ExpectRoundTrip<SampleSizeAtom>},
      {"stco", FullHeader("stco", 12).u32(2).u32(0x20).u32(0x1000), ExpectRoundTrip<ChunkOffsetAtom>},
      {"co64", FullHeader("co64", 20).u32(2).u64(0x20).u64(0x100000010ull), ExpectRoundTrip<ChunkOffsetAtom>},
      {"version and flags kept", Bytes().u32(16).code("stts").u8(1).raw({0xA, 0xB, 0xC}).u32(0),
       ExpectRoundTrip<TimeToSampleAtom>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.roundTrip(c.bytes.data);
  }
}

TEST(TableSizes, NewAtoms) {
  TimeToSampleAtom stts;
  CompositionOffsetsAtom ctts;
  EditListAtom elst;
  SyncSampleAtom stss;
  SampleDependenciesAtom sdtp;
  SampleToChunkAtom stsc;
  SampleSizeAtom stsz;
  ChunkOffsetAtom stco;
  // An empty table takes the 12-byte header and a 4-byte count. Two atoms differ: sdtp stores no
  // count and stays at 12, and stsz has SampleSize in front of its count, which makes 20.
  EXPECT_EQ(stts.Size(), 16u);
  EXPECT_EQ(ctts.Size(), 16u);
  EXPECT_EQ(elst.Size(), 16u);
  EXPECT_EQ(stss.Size(), 16u);
  EXPECT_EQ(sdtp.Size(), 12u);
  EXPECT_EQ(stsc.Size(), 16u);
  EXPECT_EQ(stsz.Size(), 20u);
  EXPECT_EQ(stco.Size(), 16u);
  EXPECT_EQ(stco.type, FourCC("stco"));
  // Chunk numbers start at 1, so the first chunk added to a new atom is chunk 1.
  EXPECT_EQ(stsc.NextChunk, 1u);
  EXPECT_EQ(Written(stts), FullHeader("stts", 4).u32(0).data);

  elst.EditListTable.emplace_back();
  // The count is a separate member that does not follow the table; code that fills a table
  // directly has to set both.
  elst.NumberOfEntries = 1;
  // A new edit plays at normal rate: 0x10000 is 1.0 in 16.16 fixed point. Its three 32-bit fields
  // bring the atom from 16 to 28 bytes.
  EXPECT_EQ(elst.EditListTable[0].MediaRate, 0x10000u);
  EXPECT_EQ(elst.Size(), 28u);
}

TEST(TableRead, EmptyStts) {
  const Bytes bytes = FullHeader("stts", 4).u32(0);
  TimeToSampleAtom stts;
  // The entry left in the table beforehand shows that a read replaces the old contents, even when
  // the count read is 0.
  stts.TimeToSampleTable.emplace_back();
  ReadWhole(stts, bytes.data);
  EXPECT_EQ(stts.NumberOfEntries, 0u);
  EXPECT_TRUE(stts.TimeToSampleTable.empty());
}

TEST(TableRead, CountBeyondTheBufferFails) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::unique_ptr<QuickTimeAtom> atom;
  };
  // The buffers end before what the count asks for. The first stts claims two entries, 16 bytes,
  // and has 8; the second holds 6 of the 8 bytes of its one entry; co64 has 4 of the 8 bytes of an
  // offset. A missing count and a foreign fourcc give the same error here. The sdtp size of 10 is
  // below its own 12-byte header.
  Case cases[] = {
      {"stts", FullHeader("stts", 12).u32(2).u32(1).u32(2), std::make_unique<TimeToSampleAtom>()},
      {"stts entry cut inside", FullHeader("stts", 10).u32(1).u32(1).u16(2),
       std::make_unique<TimeToSampleAtom>()},
      {"ctts", FullHeader("ctts", 4).u32(1), std::make_unique<CompositionOffsetsAtom>()},
      {"elst", FullHeader("elst", 12).u32(1).u32(1).u32(2), std::make_unique<EditListAtom>()},
      {"stss", FullHeader("stss", 8).u32(2).u32(1), std::make_unique<SyncSampleAtom>()},
      {"stsc", FullHeader("stsc", 4).u32(1), std::make_unique<SampleToChunkAtom>()},
      {"stsz", FullHeader("stsz", 12).u32(0).u32(2).u32(5), std::make_unique<SampleSizeAtom>()},
      {"stsz without count", FullHeader("stsz", 4).u32(0), std::make_unique<SampleSizeAtom>()},
      {"stco", FullHeader("stco", 8).u32(2).u32(5), std::make_unique<ChunkOffsetAtom>()},
      {"co64", FullHeader("co64", 8).u32(1).u32(5), std::make_unique<ChunkOffsetAtom>()},
      {"count missing", FullHeader("stts", 0), std::make_unique<TimeToSampleAtom>()},
      {"wrong fourcc", FullHeader("stsz", 4).u32(0), std::make_unique<TimeToSampleAtom>()},
      {"sdtp below its header", Bytes().u32(10).code("sdtp").u8(0).raw({0, 0, 0}).zeros(6),
       std::make_unique<SampleDependenciesAtom>()},
  };
  // Taken by reference, since a Case owns its atom through a unique_ptr and cannot be copied.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    EXPECT_EQ(c.atom->Read(f.buffer), QuickTimeAtom::NotEnoughData);
    // A failed read puts the position back at the atom's start, so the caller can still look at
    // the same bytes.
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(TableRead, CountBeyondTheAtomReadsOnAndEndsAtTheAtomsEnd) {
  // The atom's size covers one entry, the count claims two: the second entry
  // comes from the bytes after the atom.
  const Bytes bytes = FullHeader("stts", 12).u32(2).u32(1).u32(2).u32(3).u32(4);
  Fixture f(bytes);
  TimeToSampleAtom stts;
  ASSERT_EQ(stts.Read(f.buffer), 0u);
  ASSERT_EQ(stts.TimeToSampleTable.size(), 2u);
  EXPECT_EQ(stts.TimeToSampleTable[1].SampleCount, 3u);
  // 32 bytes were looked at, but the position follows the size field: 12 + 12 = 24. The bytes 3
  // and 4 used for the second entry are therefore still ahead of the position.
  EXPECT_EQ(f.buffer.position, 24u);
}

TEST(TableRead, ChunkOffsetOfAnotherFourcc) {
  Fixture f(FullHeader("free", 4).u32(0));
  ChunkOffsetAtom stco;
  // This atom accepts two types, stco and co64, and reports any other as WrongType, whereas
  // TimeToSampleAtom answers a foreign fourcc with NotEnoughData.
  EXPECT_EQ(stco.Read(f.buffer), QuickTimeAtom::WrongType);
  EXPECT_EQ(f.buffer.position, 0u);
}

TEST(TableRead, SyncSamples) {
  {
    // The table keeps a repeated sample number once. The second 31 leaves two members against a
    // count of 3, and the read fails on that mismatch with the two members still in the table.
    Fixture f(FullHeader("stss", 16).u32(3).u32(1).u32(31).u32(31));
    SyncSampleAtom stss;
    EXPECT_EQ(stss.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(stss.SyncSampleTable.size(), 2u);
  }
  SyncSampleAtom stss;
  // Numbers out of order are accepted and come back sorted, so a byte-for-byte round trip needs
  // ascending input.
  ReadWhole(stss, FullHeader("stss", 12).u32(2).u32(31).u32(1).data);
  EXPECT_EQ(Written(stss), FullHeader("stss", 12).u32(2).u32(1).u32(31).data);
}

TEST(TableRead, SampleDependencies) {
  SampleDependenciesAtom sdtp;
  // With no count in the atom, the number of entries comes from the size: 20 - 12 = 8.
  ReadWhole(sdtp, FullHeader("sdtp", 8).raw({1, 2, 3, 4, 5, 6, 7, 8}).data);
  EXPECT_EQ(sdtp.SampleDependenciesTable.size(), 8u);
  EXPECT_EQ(sdtp.Size(), 20u);
  SampleDependenciesAtom empty;
  ReadWhole(empty, FullHeader("sdtp", 0).data);
  EXPECT_TRUE(empty.SampleDependenciesTable.empty());

  // A size below the header wraps to a count far past the buffer: the bytes
  // that remain are appended to what the table held, then the read fails at
  // the atom's start.
  Fixture cut(Bytes().u32(10).code("sdtp").u32(0).raw({7, 8, 9}));
  EXPECT_EQ(sdtp.Read(cut.buffer), QuickTimeAtom::NotEnoughData);
  EXPECT_EQ(cut.buffer.position, 0u);
  // Eight old entries and three appended ones. The position is restored after the failure but the
  // table is not, so an atom whose read failed no longer holds its former contents.
  EXPECT_EQ(sdtp.SampleDependenciesTable, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 7, 8, 9}));
}

TEST(TableRead, SharedSampleSizeHoldsNoTable) {
  SampleSizeAtom stsz;
  // A SampleSize other than 0 applies to the five samples at once. No entries follow in the
  // buffer, and the size stays at 20 whatever the count is.
  ReadWhole(stsz, FullHeader("stsz", 8).u32(1000).u32(5).data);
  EXPECT_TRUE(stsz.SampleSizeTable.empty());
  EXPECT_EQ(stsz.Size(), 20u);
  SampleSizeAtom perSample;
  // SampleSize 0 means one stored size per sample: 12 + 8 + 3 * 4 = 32 bytes.
  ReadWhole(perSample, FullHeader("stsz", 20).u32(0).u32(3).u32(1).u32(2).u32(3).data);
  EXPECT_EQ(perSample.SampleSizeTable, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(perSample.Size(), 32u);
}

TEST(TableWrite, CountMismatchWritesNothing) {
  TimeToSampleAtom stts;
  // The count is wrong in both directions across these atoms: stts and stco hold more entries than
  // they claim, while stss, stsz and stsc hold fewer.
  stts.TimeToSampleTable.resize(3);
  stts.NumberOfEntries = 2;
  SyncSampleAtom stss;
  stss.SyncSampleTable = {1, 2};
  stss.NumberOfEntries = 3;
  SampleSizeAtom stsz;
  stsz.SampleSizeTable = {1, 2, 3};
  stsz.NumberOfEntries = 4;
  ChunkOffsetAtom stco;
  stco.ChunkOffsetTable = {1};
  SampleToChunkAtom stsc;
  stsc.NumberOfEntries = 1;
  QuickTimeAtom* atoms[] = {&stts, &stss, &stsz, &stco, &stsc};
  for (QuickTimeAtom* atom : atoms) {
    SCOPED_TRACE(std::to_string(atom->type));
    WriteResult result = WriteInto(*atom);
    EXPECT_EQ(result.error, QuickTimeAtom::NoRoom);
    // The refusal comes before the first byte, so not even a header is left in the output.
    EXPECT_TRUE(result.bytes.empty());
  }
}

TEST(TableWrite, SharedSizeWithACount) {
  SampleSizeAtom stsz;
  // A count without entries is written when SampleSizeTable is empty, even with SampleSize 0. It
  // differs from the case of three entries against a count of 4, which is refused.
  stsz.NumberOfEntries = 7;
  EXPECT_EQ(Written(stsz), FullHeader("stsz", 8).u32(0).u32(7).data);
}

TEST(TableWrite, ChunkOffsetWidths) {
  ChunkOffsetAtom offsets;
  offsets.ChunkOffsetTable = {0x100000010ull};
  offsets.NumberOfEntries = 1;
  // The type alone decides the width. As stco the offset is written as its low 32 bits,
  // 0x100000010 becoming 0x10, so the type has to be co64 before larger offsets are written.
  EXPECT_EQ(Written(offsets), FullHeader("stco", 8).u32(1).u32(0x10).data);
  offsets.type = ChunkOffsetAtom::fourccs[1];
  EXPECT_EQ(Written(offsets), FullHeader("co64", 12).u32(1).u64(0x100000010ull).data);
  // With a type that is neither of the two there is no entry width: Size() gives 0 and the write
  // is refused.
  offsets.type = FourCC("free");
  EXPECT_EQ(offsets.Size(), 0u);
  EXPECT_EQ(WriteInto(offsets).error, QuickTimeAtom::NoRoom);
}

TEST(TableWrite, ShortRoom) {
  TimeToSampleAtom stts;
  stts.AddSamples(1, 2);
  stts.AddSamples(1, 3);
  // The different durations make two runs, so the atom needs 12 + 4 + 2 * 8 = 32 bytes and the
  // loop tries room for 0 to 31. A failed write may leave some bytes behind, but not more than the
  // room given.
  for (size_t room = 0; room < stts.Size(); ++room) {
    SCOPED_TRACE(room);
    WriteResult result = WriteInto(stts, room);
    EXPECT_EQ(result.error, QuickTimeAtom::NoRoom);
    EXPECT_LE(result.bytes.size(), room);
  }
}

TEST(TimeToSampleAddSamples, ExtendsOnlyTheLastRun) {
  struct Step {
    uint32_t count;
    uint32_t duration;
    uint32_t entries;
    uint32_t lastCount;
  };
  // The second step extends the run of 30 to 31. The fourth opens a third run although 1001 was
  // used before, because just the last run is compared; merging with an earlier one would change
  // the order of the durations. A count of 0 with a new duration still adds an entry.
  const Step steps[] = {
      {30, 1001, 1, 30}, {1, 1001, 1, 31}, {1, 1000, 2, 1}, {5, 1001, 3, 5}, {0, 500, 4, 0},
  };
  TimeToSampleAtom stts;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.duration);
    EXPECT_EQ(stts.AddSamples(step.count, step.duration), 0u);
    EXPECT_EQ(stts.NumberOfEntries, step.entries);
    ASSERT_EQ(stts.TimeToSampleTable.size(), step.entries);
    EXPECT_EQ(stts.TimeToSampleTable.back().SampleCount, step.lastCount);
    EXPECT_EQ(stts.TimeToSampleTable.back().SampleDuration, step.duration);
  }
}

TEST(TableCopy, CopyIsIndependent) {
  TimeToSampleAtom stts;
  stts.AddSamples(3, 10);
  // The copy has its own table and count, so adding a run to it leaves the source at one entry.
  TimeToSampleAtom copy(stts);
  copy.AddSamples(1, 20);
  EXPECT_EQ(stts.NumberOfEntries, 1u);
  EXPECT_EQ(stts.TimeToSampleTable.size(), 1u);
  EXPECT_EQ(copy.NumberOfEntries, 2u);
}

TEST(SampleToChunk, AddChunk) {
  struct Step {
    uint32_t samples;
    uint32_t entries;
    uint32_t nextChunk;
  };
  // Two chunks of 10 share the run that starts at chunk 1, and NextChunk moves on to 3 without a
  // new entry. The chunk of 5 then opens a run with FirstChunk 3. NextChunk counts chunks and
  // NumberOfEntries counts runs, so they drift apart.
  const Step steps[] = {{10, 1, 2}, {10, 1, 3}, {5, 2, 4}};
  SampleToChunkAtom stsc;
  for (const Step& step : steps) {
    EXPECT_EQ(stsc.AddChunk(step.samples), 0u);
    EXPECT_EQ(stsc.NumberOfEntries, step.entries);
    EXPECT_EQ(stsc.NextChunk, step.nextChunk);
  }
  ASSERT_EQ(stsc.SampleToChunkTable.size(), 2u);
  EXPECT_EQ(stsc.SampleToChunkTable[1].FirstChunk, 3u);
  EXPECT_EQ(stsc.SampleToChunkTable[1].SamplesPerChunk, 5u);
  EXPECT_EQ(stsc.SampleToChunkTable[1].SampleDescriptionID, 1u);
  EXPECT_EQ(Written(stsc), FullHeader("stsc", 28).u32(2).u32(1).u32(10).u32(1).u32(3).u32(5).u32(1).data);
}

// Sets the count along with the table but leaves NextChunk at its initial 1, so the result suits
// look-ups and not further AddChunk calls.
SampleToChunkAtom Runs(std::initializer_list<SampleToChunkAtom::SampleToChunkTableEntry> entries) {
  SampleToChunkAtom stsc;
  stsc.SampleToChunkTable = entries;
  stsc.NumberOfEntries = static_cast<uint32_t>(stsc.SampleToChunkTable.size());
  return stsc;
}

TEST(SampleToChunk, FindChunk) {
  struct Case {
    const char* name;
    SampleToChunkAtom stsc;
    uint64_t sample;
    uint32_t chunk;
    uint32_t index;
    uint32_t perChunk;
  };
  // Samples and the index inside a chunk count from 0, chunks from 1. In the two-run table chunks
  // 1 and 2 hold samples 0 to 19; sample 27 is 7 past that, one full chunk of 5 and 2 more, hence
  // chunk 4, index 2. In the three-run table chunks 1 to 3 hold 6 samples and chunks 4 and 5 hold
  // 6 more, so sample 13 is the second of the last run: chunk 7.
  const Case cases[] = {
      {"first sample", Runs({{1, 10, 1}, {3, 5, 1}}), 0, 1, 0, 10},
      {"end of the first run", Runs({{1, 10, 1}, {3, 5, 1}}), 19, 2, 9, 10},
      {"start of the second run", Runs({{1, 10, 1}, {3, 5, 1}}), 20, 3, 0, 5},
      {"open-ended last run", Runs({{1, 10, 1}, {3, 5, 1}}), 27, 4, 2, 5},
      {"single run", Runs({{1, 8, 1}}), 100, 13, 4, 8},
      {"three runs, middle", Runs({{1, 2, 1}, {4, 3, 1}, {6, 1, 1}}), 8, 4, 2, 3},
      {"three runs, last", Runs({{1, 2, 1}, {4, 3, 1}, {6, 1, 1}}), 13, 7, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t chunk = 0;
    uint32_t index = 0;
    uint32_t perChunk = 0;
    EXPECT_EQ(c.stsc.FindChunk(c.sample, &chunk, &index, &perChunk), 0u);
    EXPECT_EQ(chunk, c.chunk);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(perChunk, c.perChunk);
    // Each of the three outputs may be null, and the result code is the same.
    EXPECT_EQ(c.stsc.FindChunk(c.sample, nullptr, nullptr, nullptr), 0u);
  }
}

// Look-ups walk on from where the previous one ended: in any order, and
// while chunks are being added, they answer as a fresh walk from the start.
TEST(SampleToChunk, FindChunkInAnyOrderAndWhileChunksAreAdded) {
  struct Answer {
    uint32_t result, chunk, index, perChunk;
    bool operator==(const Answer& o) const {
      return result == o.result && chunk == o.chunk && index == o.index && perChunk == o.perChunk;
    }
  };
  auto ask = [](const SampleToChunkAtom& stsc, uint64_t sample) {
    // Zeroed first, so that two refused look-ups that write nothing still compare equal.
    Answer a{};
    a.result = stsc.FindChunk(sample, &a.chunk, &a.index, &a.perChunk);
    return a;
  };
  // A copy starts without a position: it walks from the start.
  auto expectFresh = [&](const SampleToChunkAtom& stsc, uint64_t sample) {
    const SampleToChunkAtom fresh(stsc);
    const Answer expected = ask(fresh, sample);
    EXPECT_TRUE(ask(stsc, sample) == expected) << sample;
  };
  SampleToChunkAtom stsc;
  uint64_t total = 0;
  // Repeated values extend the last run and changed ones open a new run, so the look-ups meet a
  // table that grows in both ways after a position has been remembered.
  for (uint32_t samples : {10u, 10u, 5u, 5u, 5u, 2u, 7u, 7u, 1u, 10u}) {
    ASSERT_EQ(stsc.AddChunk(samples), 0u);
    total += samples;
    SCOPED_TRACE(total);
    // Going three samples past the end is valid, because the last run has no end of its own.
    for (uint64_t sample = 0; sample < total + 3; ++sample)
      expectFresh(stsc, sample);
    // The comparison happens before the decrement, so the body sees total + 2 down to 0 and the
    // unsigned counter is not used after it wraps.
    for (uint64_t sample = total + 3; sample-- > 0;)
      expectFresh(stsc, sample);
    // Fixed jumps forwards and backwards that repeat on each run of the test: with total 20 they
    // begin 0, 13, 12, 5.
    for (uint64_t step = 0, sample = 0; step < 40; ++step, sample = (sample * 7 + 13) % (total + 3))
      expectFresh(stsc, sample);
  }
  // The whole table replaced by one of the same length.
  ASSERT_EQ(ask(stsc, 60).result, 0u);
  // The look-up of 60 left a position deep in the old table, which must not be used for the new
  // one. Here the first six chunks hold 22 samples and the rest hold one each, so sample 60 is in
  // chunk 7 + 38 = 45.
  stsc = Runs({{1, 3, 1}, {2, 4, 1}, {3, 1, 1}, {4, 2, 1}, {5, 3, 1}, {6, 9, 1}, {7, 1, 1}});
  for (uint64_t sample : {60u, 61u, 0u, 30u})
    expectFresh(stsc, sample);
}

TEST(SampleToChunk, FindChunkOnMalformedTables) {
  uint32_t chunk = 77;
  EXPECT_EQ(SampleToChunkAtom().FindChunk(0, &chunk, nullptr, nullptr), QuickTimeAtom::OutOfRange);
  // A run of 0 samples per chunk can never reach sample 3, nor can the sample be divided by it, so
  // the look-up is refused. The output keeps its 77 in both cases.
  EXPECT_EQ(Runs({{1, 0, 1}}).FindChunk(3, &chunk, nullptr, nullptr), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(chunk, 77u);
}

TEST(SampleToChunk, GetSamplesInChunk) {
  const SampleToChunkAtom stsc = Runs({{1, 10, 1}, {3, 5, 1}});
  struct Case {
    uint32_t chunkIndex;
    uint32_t samples;
  };
  // The argument is an index from 0 while FirstChunk counts from 1: index 2 is chunk 3, the first
  // of the second run. Index 9 falls in the same run, which is open-ended.
  const Case cases[] = {{0, 10}, {1, 10}, {2, 5}, {9, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunkIndex);
    uint32_t samples = 0;
    EXPECT_EQ(stsc.GetSamplesInChunk(c.chunkIndex, &samples), 0u);
    EXPECT_EQ(samples, c.samples);
  }
  // Unlike the outputs of FindChunk, this one must not be null.
  EXPECT_EQ(stsc.GetSamplesInChunk(0, nullptr), QuickTimeAtom::OutOfRange);
  uint32_t untouched = 42;
  EXPECT_EQ(SampleToChunkAtom().GetSamplesInChunk(0, &untouched), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(untouched, 42u);
  uint32_t single = 0;
  EXPECT_EQ(Runs({{1, 8, 1}}).GetSamplesInChunk(99, &single), 0u);
  EXPECT_EQ(single, 8u);
}

}  // namespace
}  // namespace qttest

namespace qttest {
namespace {

TEST(TableDump, RunTables) {
  TimeToSampleAtom stts;
  for (uint32_t i = 1; i <= 12; ++i) {
    // Twelve different durations give twelve runs, enough to pass the ten entries of a row and
    // leave two for the second. AddSamples does not touch the stored size, so the header still
    // shows 0.
    stts.AddSamples(1, i);
  }
  std::string rows = Indent(2);
  for (uint32_t i = 1; i <= 10; ++i) {
    rows += "1," + std::to_string(i) + "  ";
  }
  rows += "\n" + Indent(2) + "1,11  1,12  \n";
  ExpectDump(stts, 0,
             L(0, "***** TimeToSampleAtom Begin") + FlagsLines(1, 0, "stts", 0, "00 00 00") +
                 L(1, "NumberOfEntries: 12") + L(1, "TimeToSampleTable: (Sample Count, Sample Duration)") +
                 rows + L(0, "***** TimeToSampleAtom End"));

  SampleToChunkAtom stsc;
  stsc.AddChunk(10);
  stsc.AddChunk(5);
  ExpectDump(stsc, 1,
             L(1, "***** SampleToChunkAtom Begin") + FlagsLines(2, 0, "stsc", 0, "00 00 00") +
                 L(2, "NumberOfEntries: 2") +
                 L(2, "SampleToChunkTable: (FirstChunk, SamplesPerChunk, SampleDescriptionID)") +
                 L(3, "1,10,1  2,5,1  ") + L(1, "***** SampleToChunkAtom End"));

  // An empty table ends with its heading, without an indented blank row.
  CompositionOffsetsAtom ctts;
  ExpectDump(ctts, 0,
             L(0, "***** CompositionOffsetsAtom Begin") + FlagsLines(1, 0, "ctts", 0, "00 00 00") +
                 L(1, "NumberOfEntries: 0") + L(1, "CompositionOffsetsTable: (Sample Count, Sample Delta)") +
                 L(0, "***** CompositionOffsetsAtom End"));
}

TEST(TableDump, SampleTableChildOrder) {
  SampleTableAtom stbl(FourCC("vide"));
  // The order of these assignments does not matter; the dump has its own, with the sample sizes
  // and chunk tables ahead of the time-to-sample table.
  stbl.timeToSampleAtom = std::make_unique<TimeToSampleAtom>();
  stbl.syncSampleAtom = std::make_unique<SyncSampleAtom>();
  stbl.compositionOffsetsAtom = std::make_unique<CompositionOffsetsAtom>();
  stbl.sampleDependenciesAtom = std::make_unique<SampleDependenciesAtom>();
  const std::string text = Stringed(stbl, 0);
  EXPECT_EQ(text, Printed(stbl, 0));
  const char* order[] = {"SampleDescriptionAtom Begin",  "SampleSizeAtom Begin",
                         "SampleToChunkAtom Begin",      "ChunkOffsetAtom Begin",
                         "TimeToSampleAtom Begin",       "SyncSampleAtom Begin",
                         "CompositionOffsetsAtom Begin", "SampleDependenciesAtom Begin"};
  size_t at = 0;
  for (const char* block : order) {
    SCOPED_TRACE(block);
    // Each search begins at the previous hit, so a block that is dumped before its predecessor is
    // not found.
    const size_t found = text.find(block, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
}

}  // namespace
}  // namespace qttest

namespace qttest {
namespace {

TEST(TableDump, EntriesAloneAndEditRows) {
  struct Case {
    const char* name;
    std::string stringed;
    std::string printed;
    std::string expected;
  };
  // A generic lambda, because the four entry types are separate structs that just share the names
  // of their print methods. It returns the string form first and the captured output second.
  auto both = [](const auto& entry) {
    std::string text;
    entry.PrintToString(&text);
    entry.PrintToString(nullptr);
    // Text still waiting in the stdout buffer has to go out before the capture starts, or it would
    // end up in front of the entry's own output.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    entry.Print();
    std::fflush(stdout);
    return std::make_pair(text, testing::internal::GetCapturedStdout());
  };
  const auto stts = both(TimeToSampleAtom::TimeToSampleTableEntry{3, 1001});
  const auto ctts = both(CompositionOffsetsAtom::CompositionOffsetsTableEntry{2, 2002});
  const auto stsc = both(SampleToChunkAtom::SampleToChunkTableEntry{1, 10, 1});
  // 0x8000 is half of 0x10000, so the rate is dumped as 0.500000.
  const auto elst = both(EditListAtom::EditListTableEntry{1280, 0, 0x8000});
  const Case cases[] = {
      {"stts", stts.first, stts.second, "3,1001  "},
      {"ctts", ctts.first, ctts.second, "2,2002  "},
      {"stsc", stsc.first, stsc.second, "1,10,1  "},
      {"elst", elst.first, elst.second, "1280, 0, 0.500000  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stringed, c.expected);
    EXPECT_EQ(c.printed, c.expected);
  }
  // Four edits go in rows of three.
  EditListAtom list;
  // resize() adds default edits, whose rate of 0x10000 is dumped as 1.000000; the fourth starts a
  // second row.
  list.EditListTable.resize(4);
  list.NumberOfEntries = 4;
  const std::string text = Stringed(list, 0);
  const std::string edit = "0, 0, 1.000000  ";
  EXPECT_NE(text.find(Indent(2) + edit + edit + edit + "\n" + Indent(2) + edit + "\n"), std::string::npos);
}

}  // namespace
}  // namespace qttest
