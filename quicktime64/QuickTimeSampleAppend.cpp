// Appending written samples to a sample table, one chunk per call, and the
// movie-level access to the samples of a track chosen by kind.
#include "quicktime64/QuickTimeMovie.h"

namespace LumagridQuickTime64Atom {

namespace {

// The most samples a shared-size table is expanded to when a sample of
// another size arrives: a count read from a damaged file must not make the
// expansion exhaust memory.
constexpr uint32_t kMaxExpandedSamples = 1u << 24;

}  // namespace

// Keeps the table in one of two forms: a non-zero SampleSize shared by every sample with no
// per-sample entries, or SampleSize 0 with one SampleSizeTable entry per sample. Sizes 100, 100,
// 40 go through both: the first sets SampleSize to 100, the second only raises the count to 2, the
// third turns the table into {100, 100, 40} with SampleSize 0 and a count of 3.
bool SampleTableAtom::AddSampleSize(uint32_t size) {
  SampleSizeAtom& stsz = sampleSizeAtom;
  // Zero cannot be recorded as a size, because SampleSize 0 is the mark that the per-sample table
  // is in use. The callers turn this refusal into WrongState.
  if (size == 0) {
    return false;
  }
  // The first sample picks the shared form, which lasts as long as later samples have the same
  // size.
  if (stsz.NumberOfEntries == 0) {
    stsz.SampleSize = size;
    // The count has to be raised even though no entry is stored: in the shared form it is the sole
    // record of how many samples there are.
    stsz.NumberOfEntries = 1;
  } else if (stsz.SampleSize == 0) {
    // Once the table is in use, an equal size is stored again too. The shared form does not come
    // back, and entry i stays the size of sample i.
    stsz.SampleSizeTable.push_back(size);
    ++stsz.NumberOfEntries;
  } else if (size == stsz.SampleSize) {
    ++stsz.NumberOfEntries;
  } else {
    // The shared size ends: every sample so far gets its own entry.
    if (stsz.NumberOfEntries > kMaxExpandedSamples) {
      // The refusal comes before anything is changed, so the shared form stays valid. A count of
      // exactly 16777216 still passes; one more does not.
      return false;
    }
    // This must come before SampleSize is cleared below, since the old shared size is the value
    // that fills the entries of the earlier samples.
    stsz.SampleSizeTable.assign(stsz.NumberOfEntries, stsz.SampleSize);
    stsz.SampleSizeTable.push_back(size);
    ++stsz.NumberOfEntries;
    // Clearing the shared size is what switches the form: from here on AddSampleSize and
    // AddSoundSamples take their table branch.
    stsz.SampleSize = 0;
  }
  return true;
}

// Records one chunk in both chunk tables, so that the sample count and the file offset of a chunk
// are added together. The append methods call it after the sizes are recorded.
void SampleTableAtom::AddChunk(uint64_t chunkOffset, uint32_t samples) {
  sampleToChunkAtom.AddChunk(samples);
  // One offset beyond 32 bits changes the type of the whole atom, and nothing here changes it
  // back. 0xFFFFFFFF keeps the type it had; 0x100000000 switches it to the second code of fourccs.
  if (chunkOffset > 0xFFFFFFFFull) {
    chunkOffsetAtom.type = ChunkOffsetAtom::fourccs[1];
  }
  chunkOffsetAtom.ChunkOffsetTable.push_back(chunkOffset);
  ++chunkOffsetAtom.NumberOfEntries;
}

// Appends one chunk of video samples that share a single duration, in three steps: a size per
// sample, the chunk itself, then one time entry for the whole run. Any failure, including one
// reported by the time-to-sample atom, comes back as WrongState.
QuickTimeAtom::Error SampleTableAtom::AddVideoSamples(uint64_t chunkOffset, uint32_t count,
                                                      const uint32_t* sizes, uint32_t duration) {
  // A null size list is accepted with a count of 0, since the loop below then reads nothing from
  // it.
  if (count != 0 && sizes == nullptr) {
    return WrongState;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!AddSampleSize(sizes[i])) {
      return WrongState;
    }
  }
  AddChunk(chunkOffset, count);
  if (!timeToSampleAtom) {
    return WrongState;
  }
  // The duration is that of each sample, not of the chunk: 3 samples with duration 1001 make one
  // call, AddSamples(3, 1001).
  return timeToSampleAtom->AddSamples(count, duration) == NoError ? NoError : WrongState;
}

// Does the same as AddVideoSamples for samples that last differently: sizes[i] and durations[i]
// describe the same sample, so both arrays must hold count values.
QuickTimeAtom::Error SampleTableAtom::AddVideoSamplesWithDurations(uint64_t chunkOffset, uint32_t count,
                                                                   const uint32_t* sizes,
                                                                   const uint32_t* durations) {
  if (count != 0 && (sizes == nullptr || durations == nullptr)) {
    return WrongState;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!AddSampleSize(sizes[i])) {
      return WrongState;
    }
  }
  AddChunk(chunkOffset, count);
  if (!timeToSampleAtom) {
    return WrongState;
  }
  // Each sample is passed on alone, in the order of the sizes, because the durations may differ
  // from one to the next. Durations {1000, 1000, 2000} make three calls with a count of 1.
  for (uint32_t i = 0; i < count; ++i) {
    if (timeToSampleAtom->AddSamples(1, durations[i]) != NoError) {
      return WrongState;
    }
  }
  return NoError;
}

// Treats each sound frame as a sample of size 1 that lasts one time unit, so the byte length of a
// frame is not recorded here. Appending 1024 and then 512 frames to an empty table leaves
// SampleSize 1, a count of 1536 and no per-sample entries. The branches mirror AddSampleSize but
// take all frames in one step.
QuickTimeAtom::Error SampleTableAtom::AddSoundSamples(uint64_t chunkOffset, uint32_t frames) {
  SampleSizeAtom& stsz = sampleSizeAtom;
  if (stsz.NumberOfEntries == 0) {
    stsz.SampleSize = 1;
    stsz.NumberOfEntries = frames;
  } else if (stsz.SampleSize == 0) {
    // With the table in use, each frame needs its own entry of 1, or the entries would no longer
    // match NumberOfEntries.
    stsz.SampleSizeTable.insert(stsz.SampleSizeTable.end(), frames, 1);
    stsz.NumberOfEntries += frames;
  } else if (stsz.SampleSize == 1) {
    stsz.NumberOfEntries += frames;
  } else {
    // The same limit as in AddSampleSize, applied to the samples already counted and not to the
    // frames being added.
    if (stsz.NumberOfEntries > kMaxExpandedSamples) {
      return WrongState;
    }
    // Reached when the shared size is neither 0 nor 1. The earlier samples get that size written
    // out first, then the frames follow with 1, and SampleSize is cleared last because it is still
    // read here.
    stsz.SampleSizeTable.assign(stsz.NumberOfEntries, stsz.SampleSize);
    stsz.SampleSizeTable.insert(stsz.SampleSizeTable.end(), frames, 1);
    stsz.NumberOfEntries += frames;
    stsz.SampleSize = 0;
  }
  AddChunk(chunkOffset, frames);
  if (!timeToSampleAtom) {
    return WrongState;
  }
  // One time unit per frame means that media time in such a track counts frames: 1024 frames
  // advance it by 1024.
  return timeToSampleAtom->AddSamples(frames, 1) == NoError ? NoError : WrongState;
}

// Here a sample is a packet: each has its own byte size, and all packets of the call share one
// duration. Packet sizes {300, 310} with duration 1024 give two sizes, one chunk of 2 samples and
// AddSamples(2, 1024). A packet size of 0 is refused by AddSampleSize.
QuickTimeAtom::Error SampleTableAtom::AddCompressedSoundSamples(uint64_t chunkOffset, uint32_t duration,
                                                                const std::vector<uint32_t>& packetSizes) {
  for (uint32_t size : packetSizes) {
    if (!AddSampleSize(size)) {
      return WrongState;
    }
  }
  const uint32_t packets = static_cast<uint32_t>(packetSizes.size());
  AddChunk(chunkOffset, packets);
  if (!timeToSampleAtom) {
    return WrongState;
  }
  return timeToSampleAtom->AddSamples(packets, duration) == NoError ? NoError : WrongState;
}

// Adds a chunk that holds a single sample. No duration is taken, so unlike the other append
// methods this one neither needs nor changes the time-to-sample atom.
QuickTimeAtom::Error SampleTableAtom::AddTimeCodeSample(uint64_t chunkOffset, uint32_t size) {
  if (!AddSampleSize(size)) {
    return WrongState;
  }
  AddChunk(chunkOffset, 1);
  return NoError;
}

// Adds one sample per call, in a chunk of its own: size is the byte size of that whole sample and
// duration its length in time.
QuickTimeAtom::Error SampleTableAtom::AddMetadataSamples(uint64_t chunkOffset, uint32_t size,
                                                         uint32_t duration) {
  if (!AddSampleSize(size)) {
    return WrongState;
  }
  AddChunk(chunkOffset, 1);
  if (!timeToSampleAtom) {
    return WrongState;
  }
  return timeToSampleAtom->AddSamples(1, duration) == NoError ? NoError : WrongState;
}

namespace {

// A track without a handler counts as kind 0, which matches none of the four-character codes
// searched for here.
uint32_t KindOf(const TrackAtom& track) {
  return track.media.handler ? track.media.handler->ComponentSubype : 0;
}

// The sample table of a track whose media information is of form T.
template <typename T>
SampleTableAtom* TableOf(TrackAtom* track) {
  // The cast gives null when the media information is missing or of another class, so a track
  // whose handler and media information disagree ends up without a table instead of with a wrongly
  // typed one.
  T* information = track ? dynamic_cast<T*>(track->media.mediaInformation.get()) : nullptr;
  return information ? information->sampleTable.get() : nullptr;
}

}  // namespace

// Here k counts from 0 among the tracks of one kind, in list order. For tracks soun, vide, soun
// and k = 1, the first sound track raises seen to 1, the video track is passed over, and the third
// track is returned. The pointer leads into the track list, so it must not be kept across a change
// to that list.
const TrackAtom* MovieAtom::FindTrack(uint32_t kind, uint32_t k) const {
  uint32_t seen = 0;
  for (const TrackAtom& track : tracks) {
    // The order of the two tests matters: seen is raised for tracks of the wanted kind alone,
    // because the right side is not evaluated for the others.
    if (KindOf(track) == kind && seen++ == k) {
      return &track;
    }
  }
  return nullptr;
}

TrackAtom* MovieAtom::FindTrack(uint32_t kind, uint32_t k) {
  // The const overload does the search. The cast takes away just the constness added on this line,
  // as the movie itself is not const here.
  return const_cast<TrackAtom*>(static_cast<const MovieAtom*>(this)->FindTrack(kind, k));
}

// Finds the timecode track through the first video track's references and not by handler kind, so
// a timecode track that the video does not refer to is not found.
TrackAtom* MovieAtom::FindTimeCodeTrack() {
  const TrackAtom* video = FindTrack(FourCC("vide"), 0);
  if (video == nullptr || !video->trackReference) {
    return nullptr;
  }
  for (const auto& reference : video->trackReference->referenceTypes) {
    // References of another type, and timecode references without an ID, are passed over. The
    // first one with an ID decides: if its track is not found, later references are not tried.
    if (reference.type != FourCC("tmcd") || reference.TrackID.empty()) {
      continue;
    }
    // The reference names the track by its header's ID, not by its place in
    // the list: tracks removed or added before it must not shift it. An ID
    // that no track carries is no timecode track.
    const uint32_t id = reference.TrackID.front();
    // A track ID of 0 is not valid in QuickTime. Without this test it would match a track whose
    // header ID was left at 0.
    if (id == 0) {
      return nullptr;
    }
    for (TrackAtom& track : tracks) {
      if (track.trackHeader.TrackID == id) {
        return &track;
      }
    }
    return nullptr;
  }
  return nullptr;
}

namespace {

constexpr uint32_t kVideo = FourCC("vide");
constexpr uint32_t kSound = FourCC("soun");
constexpr uint32_t kText = FourCC("text");
constexpr uint32_t kMeta = FourCC("meta");

// Calls `call` with the media information of the chosen track: `missing`
// without the track, 2 without media information.
template <typename Movie, typename Call>
QuickTimeAtom::Error OnInformation(Movie& movie, uint32_t kind, uint32_t k, QuickTimeAtom::Error missing,
                                   Call call) {
  // Movie is a template parameter so that const and non-const callers share this helper: auto
  // follows whichever FindTrack overload applies.
  auto* track = movie.FindTrack(kind, k);
  if (track == nullptr) {
    return missing;
  }
  auto* information = track->media.mediaInformation.get();
  return information ? call(*information) : QuickTimeAtom::NotApplicable;
}

// Calls `call` with the sample table of a track whose media information has
// form T: `missing` without the track, 10 without such a table.
template <typename T, typename Call>
QuickTimeAtom::Error OnTable(TrackAtom* track, QuickTimeAtom::Error missing, Call call) {
  if (track == nullptr) {
    return missing;
  }
  // TableOf covers both remaining cases, media information of another class and a missing sample
  // table, so call receives a table that exists.
  SampleTableAtom* table = TableOf<T>(track);
  return table ? call(*table) : QuickTimeAtom::WrongState;
}

}  // namespace

// The video getters take no track number and use the first video track. Time or sample number,
// range checks and output pointers are passed on as they are, and the result of the media
// information is returned unchanged.
QuickTimeAtom::Error MovieAtom::GetVideoSampleInfoAtTime(uint64_t time, uint64_t* chunkOffset,
                                                         uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                         uint32_t* sampleSize) const {
  return OnInformation(*this, kVideo, 0, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetVideoSampleInfoAtTime(time, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
  });
}

QuickTimeAtom::Error MovieAtom::GetVideoSampleLocationAtTime(uint64_t time, uint64_t* fileOffset,
                                                             uint32_t* sampleSize) const {
  return OnInformation(*this, kVideo, 0, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetVideoSampleLocationAtTime(time, fileOffset, sampleSize);
  });
}

QuickTimeAtom::Error MovieAtom::GetVideoSampleInfo(uint64_t sample, uint64_t* chunkOffset,
                                                   uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                   uint32_t* sampleSize) const {
  return OnInformation(*this, kVideo, 0, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetVideoSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
  });
}

QuickTimeAtom::Error MovieAtom::GetVideoSampleLocation(uint64_t sample, uint64_t* fileOffset,
                                                       uint32_t* sampleSize) const {
  return OnInformation(*this, kVideo, 0, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetVideoSampleLocation(sample, fileOffset, sampleSize);
  });
}

// Text tracks are chosen by their place among the text tracks, and a k beyond the last one gives
// NotApplicable, as with video and metadata.
QuickTimeAtom::Error MovieAtom::GetTextSampleInfo(uint32_t k, uint64_t sample, uint64_t* chunkOffset,
                                                  uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                  uint32_t* sampleSize) const {
  return OnInformation(*this, kText, k, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetTextSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
  });
}

QuickTimeAtom::Error MovieAtom::GetTextSampleLocation(uint32_t k, uint64_t sample, uint64_t* fileOffset,
                                                      uint32_t* sampleSize) const {
  return OnInformation(*this, kText, k, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetTextSampleLocation(sample, fileOffset, sampleSize);
  });
}

QuickTimeAtom::Error MovieAtom::GetMetadataSampleInfo(uint32_t k, uint64_t sample, uint64_t* chunkOffset,
                                                      uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                      uint32_t* sampleSize) const {
  return OnInformation(*this, kMeta, k, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetMetadataSampleInfo(sample, chunkOffset, chunkBytes, offsetInChunk, sampleSize);
  });
}

QuickTimeAtom::Error MovieAtom::GetMetadataSampleLocation(uint32_t k, uint64_t sample, uint64_t* fileOffset,
                                                          uint32_t* sampleSize) const {
  return OnInformation(*this, kMeta, k, NotApplicable, [&](const MediaInformationAtom& information) {
    return information.GetMetadataSampleLocation(sample, fileOffset, sampleSize);
  });
}

// For sound, a k without a track gives OutOfRange, not the NotApplicable of the other getters.
// Callers that walk k upwards until an error must expect the code of the kind they ask for.
QuickTimeAtom::Error MovieAtom::GetSoundSampleInfo(uint32_t k, uint64_t frame, uint64_t* chunkOffset,
                                                   uint32_t* chunkBytes, uint64_t* offsetInChunk,
                                                   uint32_t* bytesPerFrame) const {
  return OnInformation(*this, kSound, k, OutOfRange, [&](const MediaInformationAtom& information) {
    return information.GetSoundSampleInfo(frame, chunkOffset, chunkBytes, offsetInChunk, bytesPerFrame);
  });
}

QuickTimeAtom::Error MovieAtom::GetSoundSampleLocation(uint32_t k, uint64_t frame, uint64_t* fileOffset,
                                                       uint32_t* bytesPerFrame) const {
  return OnInformation(*this, kSound, k, OutOfRange, [&](const MediaInformationAtom& information) {
    return information.GetSoundSampleLocation(frame, fileOffset, bytesPerFrame);
  });
}

// Not const, unlike the getters above, because the call below needs a non-const
// MediaInformationAtom. The same holds for GetCompressedSoundSampleLocation.
QuickTimeAtom::Error MovieAtom::GetSoundChunkInfo(uint32_t k, uint64_t chunkIndex, uint64_t* chunkOffset,
                                                  uint32_t* chunkBytes, uint32_t* packetCount,
                                                  std::vector<uint32_t>* packetSizes) {
  return OnInformation(*this, kSound, k, OutOfRange, [&](MediaInformationAtom& information) {
    return information.GetSoundChunkInfo(chunkIndex, chunkOffset, chunkBytes, packetCount, packetSizes);
  });
}

QuickTimeAtom::Error MovieAtom::GetCompressedSoundSampleLocation(uint32_t k, uint64_t packet,
                                                                 uint64_t* fileOffset, uint32_t* packetSize) {
  return OnInformation(*this, kSound, k, OutOfRange, [&](MediaInformationAtom& information) {
    return information.GetCompressedSoundSampleLocation(packet, fileOffset, packetSize);
  });
}

// Reads the rate as a 16.16 fixed-point number and converts it: 3145728000 / 65536 gives 48000.
// The step through float rounds to about 7 digits, so the largest stored value, 0xFFFFFFFF, comes
// out as 65536.
QuickTimeAtom::Error MovieAtom::GetSoundSampleRate(uint32_t k, double* rate) const {
  if (rate == nullptr) {
    return OutOfRange;
  }
  uint32_t fixed = 0;
  const Error error = OnInformation(
      *this, kSound, k, OutOfRange,
      [&](const MediaInformationAtom& information) { return information.GetSampleRate(&fixed); });
  // The output is written on success alone; after an error *rate keeps the caller's value.
  if (error != NoError) {
    return error;
  }
  *rate = static_cast<double>(static_cast<float>(fixed / 65536.0));
  return NoError;
}

// Turns a place among the sound tracks into a place among all tracks. With tracks vide, soun,
// soun, k = 1 gives index 2. It relies on the tracks lying next to each other in memory, since the
// index is a pointer difference.
QuickTimeAtom::Error MovieAtom::GetSoundTrackIndex(uint32_t k, uint32_t* index) const {
  if (index == nullptr) {
    return OutOfRange;
  }
  const TrackAtom* track = FindTrack(kSound, k);
  if (track == nullptr) {
    return OutOfRange;
  }
  *index = static_cast<uint32_t>(track - tracks.data());
  return NoError;
}

// The movie-level append methods choose the track, and the table class by the template argument;
// the bookkeeping is done by the SampleTableAtom method of the same name. WrongState can therefore
// mean a missing table as well as a refused sample.
QuickTimeAtom::Error MovieAtom::AddVideoSamples(uint64_t chunkOffset, uint32_t count, const uint32_t* sizes,
                                                uint32_t duration) {
  return OnTable<VideoMediaInformationAtom>(FindTrack(kVideo, 0), NotApplicable, [&](SampleTableAtom& table) {
    return table.AddVideoSamples(chunkOffset, count, sizes, duration);
  });
}

QuickTimeAtom::Error MovieAtom::AddVideoSamplesWithDurations(uint64_t chunkOffset, uint32_t count,
                                                             const uint32_t* sizes,
                                                             const uint32_t* durations) {
  return OnTable<VideoMediaInformationAtom>(FindTrack(kVideo, 0), NotApplicable, [&](SampleTableAtom& table) {
    return table.AddVideoSamplesWithDurations(chunkOffset, count, sizes, durations);
  });
}

QuickTimeAtom::Error MovieAtom::AddSoundSamples(uint32_t k, uint64_t chunkOffset, uint32_t frames) {
  return OnTable<SoundMediaInformationAtom>(FindTrack(kSound, k), OutOfRange, [&](SampleTableAtom& table) {
    return table.AddSoundSamples(chunkOffset, frames);
  });
}

QuickTimeAtom::Error MovieAtom::AddCompressedSoundSamples(uint32_t k, uint64_t chunkOffset, uint32_t duration,
                                                          const std::vector<uint32_t>& packetSizes) {
  return OnTable<SoundMediaInformationAtom>(FindTrack(kSound, k), OutOfRange, [&](SampleTableAtom& table) {
    return table.AddCompressedSoundSamples(chunkOffset, duration, packetSizes);
  });
}

// A missing metadata track gives OutOfRange here, while the metadata getters give NotApplicable
// for the same k.
QuickTimeAtom::Error MovieAtom::AddMetadataSamples(uint32_t k, uint64_t chunkOffset, uint32_t size,
                                                   uint32_t duration) {
  return OnTable<BaseMediaInformationAtom>(FindTrack(kMeta, k), OutOfRange, [&](SampleTableAtom& table) {
    return table.AddMetadataSamples(chunkOffset, size, duration);
  });
}

// The track comes from the video track's reference, so that reference and its track ID must be in
// place before timecode is appended.
QuickTimeAtom::Error MovieAtom::AddTimeCodeSample(uint64_t chunkOffset, uint32_t size) {
  return OnTable<BaseMediaInformationAtom>(FindTimeCodeTrack(), NotApplicable, [&](SampleTableAtom& table) {
    return table.AddTimeCodeSample(chunkOffset, size);
  });
}

}  // namespace LumagridQuickTime64Atom
