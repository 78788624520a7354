// Appending samples to sample tables and movies, the media-information
// accessors, and the choice of track by kind.
#include <gtest/gtest.h>

#include <memory>

#include "quicktime64/QuickTimeMovie.h"
#include "write_fixture.h"

namespace qttest {
namespace {

// The time-to-sample table is added here because SampleTableAtom holds it through a pointer. An
// append that records durations ends in WrongState without one, as the `noTimes` case below shows.
std::unique_ptr<SampleTableAtom> TableWithTimes(uint32_t mediaType) {
  auto table = std::make_unique<SampleTableAtom>(mediaType);
  table->timeToSampleAtom = std::make_unique<TimeToSampleAtom>();
  return table;
}

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // first chunk, samples per chunk

// Flattens the table into pairs so that a test can compare it with a literal list. Each pair opens
// a run that holds until the next pair's first chunk: {1, 3}, {2, 2} means three samples in chunk
// 1 and two in each chunk from 2 on.
Runs RunsOf(const SampleTableAtom& table) {
  Runs runs;
  for (const auto& entry : table.sampleToChunkAtom.SampleToChunkTable) {
    runs.emplace_back(entry.FirstChunk, entry.SamplesPerChunk);
  }
  return runs;
}

// Reuses the pair type with another meaning: sample count first, then the duration of each of
// those samples. The time-to-sample table must exist, since the pointer is followed unchecked.
Runs TimesOf(const SampleTableAtom& table) {
  Runs times;
  for (const auto& entry : table.timeToSampleAtom->TimeToSampleTable) {
    times.emplace_back(entry.SampleCount, entry.SampleDuration);
  }
  return times;
}

// Four appends to one table, each adding one chunk. The expectations build on the state the
// earlier calls left, so the order of the calls matters.
TEST(AppendSamples, VideoChunksAndTheSizeRule) {
  auto table = TableWithTimes(FourCC("vide"));
  const uint32_t first[] = {500, 500, 500};
  ASSERT_EQ(table->AddVideoSamples(0x30, 3, first, 1001), 0u);
  EXPECT_EQ(table->sampleSizeAtom.SampleSize, 500u);
  EXPECT_EQ(table->sampleSizeAtom.NumberOfEntries, 3u);
  // While all samples share one size, that size is held once in SampleSize and the per-sample
  // table stays empty; NumberOfEntries still counts the samples.
  EXPECT_TRUE(table->sampleSizeAtom.SampleSizeTable.empty());
  EXPECT_EQ(RunsOf(*table), (Runs{{1, 3}}));
  EXPECT_EQ(table->sampleToChunkAtom.NextChunk, 2u);
  EXPECT_EQ(TimesOf(*table), (Runs{{3, 1001}}));

  // The 600 breaks the common size. The three samples already recorded must then be written out as
  // 500 each before the new 500 and 600 follow, and SampleSize drops to 0 to show that the table
  // now holds the sizes.
  const uint32_t second[] = {500, 600};
  ASSERT_EQ(table->AddVideoSamples(0x800, 2, second, 1001), 0u);
  EXPECT_EQ(table->sampleSizeAtom.SampleSizeTable, (std::vector<uint32_t>{500, 500, 500, 500, 600}));
  EXPECT_EQ(table->sampleSizeAtom.SampleSize, 0u);
  EXPECT_EQ(table->sampleSizeAtom.NumberOfEntries, 5u);
  // Chunk 2 holds two samples where chunk 1 held three, so a second run starts. The durations are
  // unchanged, so they stay one run that grows from 3 to 5.
  EXPECT_EQ(RunsOf(*table), (Runs{{1, 3}, {2, 2}}));
  EXPECT_EQ(table->chunkOffsetAtom.ChunkOffsetTable, (std::vector<uint64_t>{0x30, 0x800}));
  EXPECT_EQ(TimesOf(*table), (Runs{{5, 1001}}));

  // The offset is the first that no longer fits 32 bits, which turns the chunk offset table into
  // its 64-bit form. Chunk 3 has two samples like chunk 2, so no run is added although NextChunk
  // moves on to 4.
  ASSERT_EQ(table->AddVideoSamples(0x100000000ull, 2, second, 1001), 0u);
  EXPECT_EQ(table->sampleToChunkAtom.NextChunk, 4u);
  EXPECT_EQ(RunsOf(*table).size(), 2u);
  EXPECT_EQ(table->chunkOffsetAtom.type, FourCC("co64"));
  // A small offset afterwards must not turn the table back, because chunk 3 still needs 64 bits.
  ASSERT_EQ(table->AddVideoSamples(0x40, 2, second, 1001), 0u);
  EXPECT_EQ(table->chunkOffsetAtom.type, FourCC("co64"));
  EXPECT_EQ(table->chunkOffsetAtom.NumberOfEntries, 4u);

  // Written and read back, the tables locate the samples they recorded.
  const std::vector<uint8_t> bytes = Written(*table);
  SampleTableAtom back(FourCC("vide"));
  ReadWhole(back, bytes);
  uint64_t offset = 0;
  uint32_t size = 0;
  // Sample numbers here count from 0. Chunk 1 holds samples 0 to 2 and chunk 2 holds 3 and 4, so
  // sample 4 lies one 500-byte sample past 0x800.
  EXPECT_EQ(back.GetSampleLocation(4, &offset, &size), 0u);
  EXPECT_EQ(offset, 0x800u + 500);
  EXPECT_EQ(size, 600u);
  // Samples 5 and 6 are in chunk 3, so this also proves that the offset above 32 bits survives
  // being written and read back.
  EXPECT_EQ(back.GetSampleLocation(6, &offset, &size), 0u);
  EXPECT_EQ(offset, 0x100000000ull + 500);
}

// Sizes are recorded one by one before the chunk and the times. The 500 ahead of the zero
// therefore stays counted after the error, while the chunk, offset and time tables are still
// empty; a failed append is not undone.
TEST(AppendSamples, ZeroSizeStopsTheCall) {
  auto table = TableWithTimes(FourCC("vide"));
  const uint32_t sizes[] = {500, 0, 500};
  EXPECT_EQ(table->AddVideoSamples(0x30, 3, sizes, 1001), QuickTimeAtom::WrongState);
  EXPECT_EQ(table->sampleSizeAtom.NumberOfEntries, 1u);
  EXPECT_TRUE(table->sampleToChunkAtom.SampleToChunkTable.empty());
  EXPECT_TRUE(table->chunkOffsetAtom.ChunkOffsetTable.empty());
  EXPECT_TRUE(table->timeToSampleAtom->TimeToSampleTable.empty());
}

// Neighbouring equal durations are folded into one entry: 1001, 1001, 2002 becomes two samples of
// 1001 and one of 2002. The samples still form a single chunk of three.
TEST(AppendSamples, WithDurations) {
  auto table = TableWithTimes(FourCC("vide"));
  const uint32_t sizes[] = {10, 10, 10};
  const uint32_t durations[] = {1001, 1001, 2002};
  ASSERT_EQ(table->AddVideoSamplesWithDurations(0x10, 3, sizes, durations), 0u);
  EXPECT_EQ(TimesOf(*table), (Runs{{2, 1001}, {1, 2002}}));
  EXPECT_EQ(RunsOf(*table), (Runs{{1, 3}}));
}

TEST(AppendSamples, SoundFramesAndPackets) {
  auto pcm = TableWithTimes(FourCC("soun"));
  // Each uncompressed frame counts as one sample of size 1 and duration 1, so the second argument
  // is a number of frames and not of bytes.
  ASSERT_EQ(pcm->AddSoundSamples(0x100, 1024), 0u);
  EXPECT_EQ(pcm->sampleSizeAtom.SampleSize, 1u);
  EXPECT_EQ(pcm->sampleSizeAtom.NumberOfEntries, 1024u);
  ASSERT_EQ(pcm->AddSoundSamples(0x1100, 1024), 0u);
  // The second chunk also holds 1024 frames, so the chunk run covers both, while the time entry
  // grows to 2048 samples.
  EXPECT_EQ(RunsOf(*pcm), (Runs{{1, 1024}}));
  EXPECT_EQ(TimesOf(*pcm), (Runs{{2048, 1}}));

  auto aac = TableWithTimes(FourCC("soun"));
  // For compressed sound each listed size is one packet and one sample, and 1024 is the duration
  // of each packet. Unequal sizes go straight into the per-sample table.
  ASSERT_EQ(aac->AddCompressedSoundSamples(0x100, 1024, {371, 372}), 0u);
  EXPECT_EQ(aac->sampleSizeAtom.SampleSizeTable, (std::vector<uint32_t>{371, 372}));
  EXPECT_EQ(aac->sampleSizeAtom.SampleSize, 0u);
  EXPECT_EQ(RunsOf(*aac), (Runs{{1, 2}}));
  EXPECT_EQ(TimesOf(*aac), (Runs{{2, 1024}}));
}

TEST(AppendSamples, TimecodeAndMetadata) {
  auto tmcd = TableWithTimes(FourCC("tmcd"));
  ASSERT_EQ(tmcd->AddTimeCodeSample(0x30, 4), 0u);
  EXPECT_EQ(tmcd->sampleSizeAtom.SampleSize, 4u);
  EXPECT_EQ(RunsOf(*tmcd), (Runs{{1, 1}}));
  // A timecode append records the size and the chunk but adds no duration, even though this table
  // has a time-to-sample table to take one.
  EXPECT_TRUE(tmcd->timeToSampleAtom->TimeToSampleTable.empty());

  auto meta = TableWithTimes(FourCC("meta"));
  // A size of 0 is refused before anything is recorded, unlike a missing time-to-sample table
  // below.
  EXPECT_EQ(meta->AddMetadataSamples(0x30, 0, 1001), QuickTimeAtom::WrongState);
  EXPECT_EQ(meta->sampleSizeAtom.NumberOfEntries, 0u);
  EXPECT_TRUE(meta->chunkOffsetAtom.ChunkOffsetTable.empty());

  SampleTableAtom noTimes(FourCC("meta"));
  // The missing table is noticed only after the size and the chunk offset have been stored, so
  // WrongState does not mean that the tables are unchanged.
  EXPECT_EQ(noTimes.AddMetadataSamples(0x30, 100, 1001), QuickTimeAtom::WrongState);
  EXPECT_EQ(noTimes.sampleSizeAtom.SampleSize, 100u);
  EXPECT_EQ(noTimes.chunkOffsetAtom.ChunkOffsetTable, std::vector<uint64_t>{0x30});
}

TEST(AppendSamples, ExpansionOfADamagedCountIsRefused) {
  auto table = TableWithTimes(FourCC("vide"));
  table->sampleSizeAtom.SampleSize = 4;
  // With a common size of 4, a sample of size 5 would force the sizes of 4,294,967,280 claimed
  // samples to be written out, almost 16 GiB at four bytes each. The append must refuse before it
  // allocates that table.
  table->sampleSizeAtom.NumberOfEntries = 0xFFFFFFF0u;
  const uint32_t sizes[] = {5};
  EXPECT_EQ(table->AddVideoSamples(0, 1, sizes, 1), QuickTimeAtom::WrongState);
  EXPECT_TRUE(table->sampleSizeAtom.SampleSizeTable.empty());
  // Sound frames have size 1, which also differs from 4, so this path meets the same expansion and
  // must refuse it too.
  EXPECT_EQ(table->AddSoundSamples(0, 1), QuickTimeAtom::WrongState);
}

// A track of a kind, with media information of the matching form holding a
// sample table with a time-to-sample table.
TrackAtom Track(const char* kind, uint32_t id) {
  TrackAtom track(id);
  track.media.handler = std::make_unique<HandlerReferenceAtom>();
  // The handler's subtype is what the movie goes by when it looks for a track of a kind; a track
  // without a handler is passed over.
  track.media.handler->ComponentSubype = FourCC(kind);
  const uint32_t type = FourCC(kind);
  std::unique_ptr<SampleTableAtom> table = TableWithTimes(type);
  // The class of media information has to match the kind, because TableOfTrack finds the table by
  // that class. The table is moved into exactly one of the three forms.
  if (type == FourCC("vide")) {
    auto minf = std::make_unique<VideoMediaInformationAtom>();
    minf->sampleTable = std::move(table);
    track.media.mediaInformation = std::move(minf);
  } else if (type == FourCC("soun")) {
    auto minf = std::make_unique<SoundMediaInformationAtom>();
    minf->sampleTable = std::move(table);
    track.media.mediaInformation = std::move(minf);
  } else {
    auto minf = std::make_unique<BaseMediaInformationAtom>();
    minf->sampleTable = std::move(table);
    track.media.mediaInformation = std::move(minf);
  }
  return track;
}

// Returns a borrowed pointer that lives as long as the track's media information. Whatever is
// neither video nor sound is taken to be the base form without a check, so this is for tracks that
// Track built with media information, not for the bare video track below.
SampleTableAtom* TableOfTrack(MovieAtom& movie, size_t index) {
  MediaInformationAtom* minf = movie.tracks[index].media.mediaInformation.get();
  if (auto* video = dynamic_cast<VideoMediaInformationAtom*>(minf)) {
    return video->sampleTable.get();
  }
  if (auto* sound = dynamic_cast<SoundMediaInformationAtom*>(minf)) {
    return sound->sampleTable.get();
  }
  return static_cast<BaseMediaInformationAtom*>(minf)->sampleTable.get();
}

TEST(MovieTracks, ChoiceByKind) {
  MovieAtom movie;
  movie.tracks.push_back(Track("soun", 1));
  movie.tracks.push_back(Track("vide", 2));
  movie.tracks.push_back(Track("meta", 3));
  movie.tracks.push_back(Track("soun", 4));
  // 9 is not a position in this movie, so the expected 0 below shows that the call stored its
  // answer.
  uint32_t index = 9;
  EXPECT_EQ(movie.GetSoundTrackIndex(0, &index), 0u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(movie.GetSoundTrackIndex(1, &index), 0u);
  // The answer is the position in `tracks`, not the track ID: the second sound track has ID 4 but
  // position 3.
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(movie.GetSoundTrackIndex(2, &index), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(movie.GetSoundTrackIndex(0, nullptr), QuickTimeAtom::OutOfRange);

  const uint32_t sizes[] = {7};
  // The video calls take no track index and work on the first video track, here at position 1. The
  // metadata and sound calls count within their own kind, so metadata index 0 is position 2.
  ASSERT_EQ(movie.AddVideoSamples(0x20, 1, sizes, 10), 0u);
  EXPECT_EQ(TableOfTrack(movie, 1)->sampleSizeAtom.NumberOfEntries, 1u);
  ASSERT_EQ(movie.AddMetadataSamples(0, 0x40, 12, 1001), 0u);
  EXPECT_EQ(TableOfTrack(movie, 2)->sampleSizeAtom.SampleSize, 12u);
  EXPECT_EQ(movie.AddMetadataSamples(1, 0x40, 12, 1001), QuickTimeAtom::OutOfRange);
  ASSERT_EQ(movie.AddSoundSamples(1, 0x80, 16), 0u);
  EXPECT_EQ(TableOfTrack(movie, 3)->sampleSizeAtom.NumberOfEntries, 16u);
  // The append to sound index 1 must leave the first sound track untouched.
  EXPECT_EQ(TableOfTrack(movie, 0)->sampleSizeAtom.NumberOfEntries, 0u);
  EXPECT_EQ(movie.AddSoundSamples(2, 0x80, 16), QuickTimeAtom::OutOfRange);

  uint64_t offset = 0;
  uint32_t size = 0;
  EXPECT_EQ(movie.GetVideoSampleLocation(0, &offset, &size), 0u);
  EXPECT_EQ(offset, 0x20u);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(movie.GetMetadataSampleLocation(0, 0, &offset, &size), 0u);
  EXPECT_EQ(offset, 0x40u);
  // A track index that does not exist gives different codes: NotApplicable when locating metadata
  // or text samples, OutOfRange when locating sound samples or appending metadata. Callers cannot
  // test for one code alone.
  EXPECT_EQ(movie.GetMetadataSampleLocation(1, 0, &offset, &size), QuickTimeAtom::NotApplicable);
  EXPECT_EQ(movie.GetTextSampleLocation(0, 0, &offset, &size), QuickTimeAtom::NotApplicable);
  EXPECT_EQ(movie.GetSoundSampleLocation(5, 0, &offset, &size), QuickTimeAtom::OutOfRange);
}

TEST(MovieTracks, MissingPartsOfTheChosenTrack) {
  MovieAtom movie;
  TrackAtom noHandler = Track("soun", 1);
  // Without a handler the track has no kind, so the search skips it and sound index 0 becomes
  // position 1.
  noHandler.media.handler.reset();
  movie.tracks.push_back(std::move(noHandler));
  movie.tracks.push_back(Track("soun", 2));
  // This track says it is video but has no media information. It is still the first video track
  // and is chosen as such; the complete one at position 3 does not stand in for it.
  TrackAtom bareVideo(3);
  bareVideo.media.handler = std::make_unique<HandlerReferenceAtom>();
  bareVideo.media.handler->ComponentSubype = FourCC("vide");
  movie.tracks.push_back(std::move(bareVideo));
  movie.tracks.push_back(Track("vide", 4));

  uint32_t index = 0;
  EXPECT_EQ(movie.GetSoundTrackIndex(0, &index), 0u);
  EXPECT_EQ(index, 1u);
  // The first video track has no media information.
  uint64_t offset = 0;
  EXPECT_EQ(movie.GetVideoSampleLocation(0, &offset, nullptr), QuickTimeAtom::NotApplicable);
  const uint32_t sizes[] = {7};
  // For the same incomplete track, locating a sample gives NotApplicable but appending gives
  // WrongState. In a movie without tracks both give NotApplicable.
  EXPECT_EQ(movie.AddVideoSamples(0, 1, sizes, 1), QuickTimeAtom::WrongState);
  EXPECT_EQ(TableOfTrack(movie, 3)->sampleSizeAtom.NumberOfEntries, 0u);
  MovieAtom empty;
  EXPECT_EQ(empty.GetVideoSampleLocation(0, &offset, nullptr), QuickTimeAtom::NotApplicable);
  EXPECT_EQ(empty.AddVideoSamples(0, 1, sizes, 1), QuickTimeAtom::NotApplicable);
  double rate = 0;
  EXPECT_EQ(empty.GetSoundSampleRate(0, nullptr), QuickTimeAtom::OutOfRange);
  EXPECT_EQ(empty.GetSoundSampleRate(0, &rate), QuickTimeAtom::OutOfRange);
}

TEST(MovieTracks, SoundRate) {
  MovieAtom movie;
  movie.tracks.push_back(Track("soun", 1));
  SampleTableAtom* table = TableOfTrack(movie, 0);
  // The rate is taken from the sound description, so the track needs no samples. 48000 is exact as
  // a double, which makes the plain comparison valid.
  ASSERT_EQ(table->sampleDescriptionAtom.AddSoundDescription(2, 2, 16, 48000, FourCC("sowt"), 1), 0u);
  double rate = 0;
  EXPECT_EQ(movie.GetSoundSampleRate(0, &rate), 0u);
  EXPECT_EQ(rate, 48000.0);
}

TEST(MovieTracks, TimecodeTrackThroughTheReference) {
  MovieAtom movie;
  movie.tracks.push_back(Track("vide", 1));
  movie.tracks.push_back(Track("tmcd", 2));
  movie.tracks.push_back(Track("tmcd", 3));
  // Two timecode tracks exist, but the append reaches one only through a reference held by the
  // video track, and there is none yet.
  EXPECT_EQ(movie.AddTimeCodeSample(0x10, 4), QuickTimeAtom::NotApplicable);
  movie.tracks[0].trackReference = std::make_unique<TrackReferenceAtom>();
  auto& references = movie.tracks[0].trackReference->referenceTypes;
  // The chapter reference comes first and names track 3. The lookup must go by reference type and
  // not take the first entry, or the sample would land in the wrong timecode track.
  references.emplace_back(FourCC("chap"));
  references.back().TrackID = {3};
  references.emplace_back(FourCC("tmcd"));
  // The reference holds a track ID: 2 leads to the track at position 1.
  references.back().TrackID = {2};
  ASSERT_EQ(movie.AddTimeCodeSample(0x10, 4), 0u);
  EXPECT_EQ(TableOfTrack(movie, 1)->sampleSizeAtom.NumberOfEntries, 1u);
  EXPECT_EQ(TableOfTrack(movie, 2)->sampleSizeAtom.NumberOfEntries, 0u);
  // Neither 9 nor 0 is the ID of a track in this movie, so the reference leads nowhere and the
  // answer is the same as without a reference.
  references.back().TrackID = {9};
  EXPECT_EQ(movie.AddTimeCodeSample(0x10, 4), QuickTimeAtom::NotApplicable);
  references.back().TrackID = {0};
  EXPECT_EQ(movie.AddTimeCodeSample(0x10, 4), QuickTimeAtom::NotApplicable);
}

TEST(MediaAccessors, VideoWithoutSampleTable) {
  // Without a sample table the list accessors, setters and appends included, return 0, so that
  // result does not prove that anything was stored. The queries for a single value give
  // NotApplicable instead.
  VideoMediaInformationAtom minf;
  std::set<uint32_t> sync = {1};
  std::vector<CompositionOffsetsAtom::CompositionOffsetsTableEntry> offsets(1);
  std::vector<uint8_t> dependencies = {1};
  std::vector<TimeToSampleAtom::TimeToSampleTableEntry> times(1);
  EXPECT_EQ(minf.GetSyncSamples(&sync), 0u);
  EXPECT_EQ(minf.SetSyncSamples(&sync), 0u);
  EXPECT_EQ(minf.AppendSyncSamples(&sync), 0u);
  EXPECT_EQ(minf.GetCompositionOffsets(&offsets), 0u);
  EXPECT_EQ(minf.SetCompositionOffsets(&offsets), 0u);
  EXPECT_EQ(minf.AppendCompositionOffsets(&offsets), 0u);
  EXPECT_EQ(minf.GetSampleDependencies(&dependencies), 0u);
  EXPECT_EQ(minf.SetSampleDependencies(&dependencies), 0u);
  EXPECT_EQ(minf.AppendSampleDependencies(&dependencies), 0u);
  EXPECT_EQ(minf.GetTimeToSample(&times), 0u);
  EXPECT_EQ(minf.SetTimeToSample(&times), 0u);
  EXPECT_EQ(minf.AppendTimeToSample(&times), 0u);
  EXPECT_EQ(minf.GetMediaType(), 0u);
  uint32_t value = 0;
  uint64_t offset = 0;
  EXPECT_EQ(minf.GetVideoSampleLocation(0, &offset, &value), QuickTimeAtom::NotApplicable);
  EXPECT_EQ(minf.GetSampleAtTime(0, &value), QuickTimeAtom::NotApplicable);
  EXPECT_EQ(minf.GetConstantSampleDuration(&value), QuickTimeAtom::NotApplicable);
  EXPECT_FALSE(minf.HasSamples());
  EXPECT_EQ(minf.GetChannelCount(&value), QuickTimeAtom::NotApplicable);
}

TEST(MediaAccessors, SyncSamples) {
  VideoMediaInformationAtom minf;
  minf.sampleTable = TableWithTimes(FourCC("vide"));
  bool sync = false;
  // A missing sync table means that each sample is a sync sample, while a table that is present
  // but empty, as set up next, means that none is.
  EXPECT_EQ(minf.IsSyncSample(7, &sync), 0u);
  EXPECT_TRUE(sync);
  minf.sampleTable->syncSampleAtom = std::make_unique<SyncSampleAtom>();
  EXPECT_EQ(minf.IsSyncSample(0, &sync), 0u);
  EXPECT_FALSE(sync);
  // The table counts samples from 1 but IsSyncSample counts from 0, so the entries 1 and 5 answer
  // for samples 0 and 4.
  const std::set<uint32_t> numbers = {1, 5};
  EXPECT_EQ(minf.SetSyncSamples(&numbers), 0u);
  for (uint32_t sample = 0; sample < 6; ++sample) {
    SCOPED_TRACE(sample);
    EXPECT_EQ(minf.IsSyncSample(sample, &sync), 0u);
    EXPECT_EQ(sync, sample == 0 || sample == 4);
  }
  const std::set<uint32_t> more = {9};
  EXPECT_EQ(minf.AppendSyncSamples(&more), 0u);
  EXPECT_EQ(minf.sampleTable->syncSampleAtom->NumberOfEntries, 3u);
  // Appended numbers must continue the list, and 5 is already in it. The refusal also empties the
  // table, so the earlier 1, 5 and 9 are gone and the caller has to set the list again.
  const std::set<uint32_t> again = {5, 11};
  EXPECT_EQ(minf.AppendSyncSamples(&again), QuickTimeAtom::WrongState);
  EXPECT_TRUE(minf.sampleTable->syncSampleAtom->SyncSampleTable.empty());
  EXPECT_EQ(minf.sampleTable->syncSampleAtom->NumberOfEntries, 0u);
  EXPECT_EQ(minf.IsSyncSample(0, nullptr), QuickTimeAtom::OutOfRange);
}

TEST(MediaAccessors, TimeToSampleTables) {
  struct Case {
    const char* name;
    Runs table;
    Runs appended;
    Runs expected;
  };
  // An append merges only into a table of exactly one entry with the same duration: 10 and 5
  // samples of 1001 become 15. With two entries present, 3 samples of duration 2 stay separate
  // although the last entry has that duration too.
  const Case cases[] = {
      {"merged", {{10, 1001}}, {{5, 1001}}, {{15, 1001}}},
      {"other duration", {{10, 1001}}, {{5, 1000}}, {{10, 1001}, {5, 1000}}},
      {"not merged past one entry", {{1, 1}, {2, 2}}, {{3, 2}}, {{1, 1}, {2, 2}, {3, 2}}},
      {"nothing appended", {{10, 1001}}, {}, {{10, 1001}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoMediaInformationAtom minf;
    minf.sampleTable = TableWithTimes(FourCC("vide"));
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> table;
    for (const auto& entry : c.table) {
      table.push_back({entry.first, entry.second});
    }
    std::vector<TimeToSampleAtom::TimeToSampleTableEntry> appended;
    for (const auto& entry : c.appended) {
      appended.push_back({entry.first, entry.second});
    }
    ASSERT_EQ(minf.SetTimeToSample(&table), 0u);
    ASSERT_EQ(minf.AppendTimeToSample(&appended), 0u);
    EXPECT_EQ(TimesOf(*minf.sampleTable), c.expected);
    // The stored entry count is a field of its own and must follow the table through both the
    // merge and the plain append.
    EXPECT_EQ(minf.sampleTable->timeToSampleAtom->NumberOfEntries, c.expected.size());
    uint32_t duration = 0;
    // A constant duration exists only while the table has one entry; with more the call gives
    // NotAllowed.
    EXPECT_EQ(minf.GetConstantSampleDuration(&duration),
              c.expected.size() == 1 ? QuickTimeAtom::NoError : QuickTimeAtom::NotAllowed);
  }
}

TEST(MediaAccessors, VideoDescriptionDefaults) {
  VideoMediaInformationAtom minf;
  minf.sampleTable = TableWithTimes(FourCC("vide"));
  uint16_t primaries = 0;
  EXPECT_EQ(minf.GetColorParameters(&primaries, nullptr, nullptr), QuickTimeAtom::NotApplicable);
  // A description without colour or aspect atoms is enough for the getters to answer with
  // defaults: 1 for the three colour values and a 1:1 pixel aspect. With no description at all the
  // colour call above gives NotApplicable.
  minf.sampleTable->sampleDescriptionAtom.SampleDescriptionTable.push_back(
      std::make_unique<VideoSampleDescription>());
  uint16_t transfer = 0;
  uint16_t matrix = 0;
  EXPECT_EQ(minf.GetColorParameters(&primaries, &transfer, &matrix), 0u);
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(transfer, 1);
  EXPECT_EQ(matrix, 1);
  uint32_t horizontal = 0;
  uint32_t vertical = 0;
  EXPECT_EQ(minf.GetPixelAspectRatio(&horizontal, &vertical), 0u);
  EXPECT_EQ(horizontal, 1u);
  EXPECT_EQ(vertical, 1u);
  uint32_t type = 0;
  // The colour type has no default, and setting it does not create the colour atom. Both calls
  // give NotAllowed until one is attached.
  EXPECT_EQ(minf.GetColorParamType(&type), QuickTimeAtom::NotAllowed);
  EXPECT_EQ(minf.SetColorParamType(FourCC("nclx")), QuickTimeAtom::NotAllowed);
  // The cast holds because the entry pushed above is a VideoSampleDescription; the table keeps
  // ownership.
  auto* entry = static_cast<VideoSampleDescription*>(
      minf.sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  entry->colorAtom = std::make_unique<VideoSampleDescription::ColorAtom>();
  EXPECT_EQ(minf.SetColorParamType(FourCC("nclx")), 0u);
  EXPECT_EQ(minf.GetColorParamType(&type), 0u);
  EXPECT_EQ(type, FourCC("nclx"));
  uint32_t format = 0;
  EXPECT_EQ(minf.GetSampleDescriptionFormat(&format), 0u);
  EXPECT_EQ(format, FourCC("LGHD"));
}

std::unique_ptr<SoundMediaInformationAtom> SoundWith(const char* format, uint16_t version) {
  auto minf = std::make_unique<SoundMediaInformationAtom>();
  minf->sampleTable = TableWithTimes(FourCC("soun"));
  auto entry = std::make_unique<SoundSampleDescription>();
  entry->DataFormat = FourCC(format);
  entry->Version = version;
  // The fields disagree on purpose, 16 bits against 3 bytes per sample, so that a result reveals
  // which of them it came from.
  entry->SampleSize = 16;
  entry->BytesPerSample = 3;
  entry->NumberOfChannels = 2;
  entry->BytesPerPacket = 0;
  minf->sampleTable->sampleDescriptionAtom.SampleDescriptionTable.push_back(std::move(entry));
  return minf;
}

TEST(MediaAccessors, SoundDescriptionValues) {
  uint16_t bits = 0;
  // The format decides here: "in24" gives 24 despite the stored 16, while "sowt" with the same
  // fields gives the stored 16.
  EXPECT_EQ(SoundWith("in24", 1)->GetBitsPerSample(&bits), 0u);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(SoundWith("sowt", 1)->GetBitsPerSample(&bits), 0u);
  EXPECT_EQ(bits, 16);
  uint32_t bytes = 0;
  // The stored packet size is 0, so the value is worked out as 3 bytes per sample times 2
  // channels, which is 6. Using the 16 bits instead would give 4.
  EXPECT_EQ(SoundWith("twos", 0)->GetBytesPerPacket(&bytes), 0u);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(SoundWith("twos", 0)->GetBytesPerFrame(&bytes), QuickTimeAtom::NotApplicable);
  {
    // Samples per packet: the stored field up to version 1, the frames per
    // packet of version 2; nothing for media that is not sound.
    auto v1 = SoundWith("mp4a", 1);
    static_cast<SoundSampleDescription*>(
        v1->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get())
        ->SamplePerPacket = 1024;
    uint32_t samples = 0;
    EXPECT_EQ(v1->GetSamplesPerPacket(&samples), 0u);
    EXPECT_EQ(samples, 1024u);
    auto v2 = SoundWith("lpcm", 2);
    static_cast<SoundSampleDescription*>(
        v2->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get())
        ->ConstLPCMFramesPerAudioPacket = 1;
    EXPECT_EQ(v2->GetSamplesPerPacket(&samples), 0u);
    EXPECT_EQ(samples, 1u);
    EXPECT_EQ(v1->GetSamplesPerPacket(nullptr), QuickTimeAtom::OutOfRange);
    // Sound information without a sample table gives the same code as media that is not sound; a
    // null output gives OutOfRange instead.
    EXPECT_EQ(SoundMediaInformationAtom().GetSamplesPerPacket(&samples), QuickTimeAtom::NotApplicable);
    EXPECT_EQ(BaseMediaInformationAtom().GetSamplesPerPacket(&samples), QuickTimeAtom::NotApplicable);
  }

  struct Endian {
    const char* format;
    bool wave;
    uint32_t result;
    uint16_t code;
  };
  // Without a wave atom the format alone decides: code 1 for "sowt" and "lpcm", 2 for "twos" and
  // "mp4a", and an error for "in24" and "ulaw". A wave atom's own value takes precedence, even for
  // "in24", which otherwise has no answer.
  const Endian endians[] = {
      {"sowt", false, 0, 1}, {"twos", false, 0, 2}, {"mp4a", false, 0, 2}, {"in24", false, 2, 0},
      {"in24", true, 0, 7},  {"lpcm", false, 0, 1}, {"lpcm", true, 0, 7},  {"ulaw", false, 2, 0},
  };
  for (const Endian& c : endians) {
    SCOPED_TRACE(std::string(c.format) + (c.wave ? " with wave" : ""));
    auto minf = SoundWith(c.format, 1);
    if (c.wave) {
      auto* entry = static_cast<SoundSampleDescription*>(
          minf->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
      entry->waveAtom = std::make_unique<SoundSampleDescription::WaveAtom>();
      // 7 is neither of the codes derived from a format, so seeing it proves that the value came
      // from the wave atom.
      entry->waveAtom->endianAtom.Endian = 7;
    }
    // Reset for each case, so the 0 expected after an error shows that the output was left alone.
    uint16_t code = 0;
    EXPECT_EQ(minf->GetSoundEndianness(&code), c.result);
    EXPECT_EQ(code, c.code);
  }
}

TEST(MediaAccessors, SoundExtensionPayload) {
  auto minf = SoundWith("mp4a", 0);
  auto* entry = static_cast<SoundSampleDescription*>(
      minf->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  UnparsedAtom esds;
  esds.type = FourCC("esds");
  esds.data = {1, 2, 3, 4};
  entry->extensionAtoms.emplace(FourCC("esds"), esds);
  uint64_t size = 0;
  // A null buffer of length 0 asks for the payload size alone, which lets a caller allocate before
  // the second call.
  EXPECT_EQ(minf->GetSoundSampleDescriptionExtension(FourCC("esds"), nullptr, 0, &size), 0u);
  EXPECT_EQ(size, 4u);
  // One byte short of the payload: the call refuses with OutOfRange, the code it also gives for an
  // extension that is not there.
  uint8_t small[3];
  EXPECT_EQ(minf->GetSoundSampleDescriptionExtension(FourCC("esds"), small, sizeof small, &size),
            QuickTimeAtom::OutOfRange);
  uint8_t fits[4] = {};
  EXPECT_EQ(minf->GetSoundSampleDescriptionExtension(FourCC("esds"), fits, sizeof fits, &size), 0u);
  EXPECT_EQ(fits[3], 4);
  EXPECT_EQ(minf->GetSoundSampleDescriptionExtension(FourCC("chan"), nullptr, 0, &size),
            QuickTimeAtom::OutOfRange);
  EXPECT_EQ(minf->GetSyncSamples(nullptr), QuickTimeAtom::NotSupported);
}

TEST(MediaAccessors, TimecodeFields) {
  BaseMediaInformationAtom noTable;
  uint32_t scale = 0;
  // The codes tell two cases apart: WrongState without a sample table, NotApplicable with a table
  // that has no timecode description.
  EXPECT_EQ(noTable.GetTimeCodeTimeScale(&scale), QuickTimeAtom::WrongState);
  BaseMediaInformationAtom meta;
  meta.sampleTable = TableWithTimes(FourCC("meta"));
  EXPECT_EQ(meta.GetTimeCodeTimeScale(&scale), QuickTimeAtom::NotApplicable);
  BaseMediaInformationAtom timecode;
  // The initialisation has to create the sample table itself, since this object starts without
  // one. The first argument comes back as the time scale and the third as the number of frames.
  ASSERT_EQ(timecode.InitializeForTimeCode(30000, 1001, 30), 0u);
  EXPECT_EQ(timecode.GetTimeCodeTimeScale(&scale), 0u);
  EXPECT_EQ(scale, 30000u);
  uint8_t frames = 0;
  EXPECT_EQ(timecode.GetTimeCodeNumberOfFrames(&frames), 0u);
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(timecode.GetMediaType(), FourCC("tmcd"));
}

}  // namespace
}  // namespace qttest
