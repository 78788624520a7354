/*
 * Builds small QuickTime movies from a recipe and reads them back. WriteMovie adds tracks to a
 * MovieAtom, gathers sample bytes in one payload while registering their file offsets, then fills
 * in durations and descriptions and writes ftyp, mdat and moov in that order. It hands the
 * generated samples back through WrittenMovie, so a test can compare them with what a reader
 * finds. ParseMovie does the reverse for the moov atom alone.
 */
#include "qvtest/movie_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "quicktime64/QuickTimeSampleDescription.h"
#include "quicktime64/QuickTimeSampleTable.h"

using namespace LumagridQuickTime64Atom;

namespace qtmovie {
namespace {

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The buffer is sized from Size() up front. A failed Write marks the running test as failed, yet
// the bytes are still returned, so callers carry on.
std::vector<uint8_t> Serialise(QuickTimeAtom& atom) {
  std::vector<uint8_t> bytes(static_cast<size_t>(atom.Size()));
  FileBuffer buffer;
  buffer.Attach(bytes.data(), bytes.size());
  if (atom.Write(buffer) != 0) {
    ADD_FAILURE() << "fixture atom did not serialise";
  }
  return bytes;
}

// Fills a sample with a pattern that depends on its kind and index, so a mixed-up sample shows in
// a comparison. Kind 2, index 3 starts at 2 * 31 + 3 * 7 = 83 and counts up by one per byte,
// wrapping after 255.
std::vector<uint8_t> SampleBytes(uint32_t kind, uint32_t index, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(kind * 31 + index * 7 + i);
  return bytes;
}

// Returns null when the track is missing, has no media information, or has a kind of it not tried
// here. The table stays owned by the track.
SampleTableAtom* TableOf(TrackAtom* track) {
  if (track == nullptr || !track->media.mediaInformation) {
    return nullptr;
  }
  auto* info = track->media.mediaInformation.get();
  if (auto* video = dynamic_cast<VideoMediaInformationAtom*>(info))
    return video->sampleTable.get();
  if (auto* sound = dynamic_cast<SoundMediaInformationAtom*>(info))
    return sound->sampleTable.get();
  if (auto* base = dynamic_cast<BaseMediaInformationAtom*>(info))
    return base->sampleTable.get();
  return nullptr;
}

// The media header counts in the track's own time scale and the track header in the movie's, so
// the movie's scale must be set first. With scale 48000, duration 96000 and movie scale 30000 the
// track header gets 60000. The product is taken in 64 bits because it can exceed 32 before the
// division.
void SetDurations(MovieAtom& movie, TrackAtom* track, uint32_t timeScale, uint32_t duration) {
  if (track == nullptr)
    return;
  track->media.mediaHeader.TimeScale = timeScale;
  track->media.mediaHeader.Duration = duration;
  const uint32_t movieScale = movie.movieHeader.TimeScale;
  track->trackHeader.Duration =
      timeScale == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(duration) * movieScale / timeScale);
}

}  // namespace

// Returns false as soon as a track or sample cannot be added, and then no file is written. The
// caller's WrittenMovie is reset at the start and may be partly filled after a failure; it may
// also be null.
bool WriteMovie(const std::string& path, const MovieRecipe& recipe, WrittenMovie* written) {
  WrittenMovie local;
  WrittenMovie& out = written != nullptr ? *written : local;
  out = WrittenMovie();
  MovieAtom movie;
  movie.movieHeader.TimeScale = recipe.videoTimeScale;
  if (recipe.videoFrames != 0) {
    if (movie.AddVideoTrack(recipe.width, recipe.height, 1, 1, 24, recipe.videoFormat, FourCC("lumg"), 0,
                            recipe.compressor.c_str(), recipe.videoHandler.c_str()) != 0) {
      return false;
    }
    if (recipe.timecode && movie.AddTimeCodeTrack(recipe.videoTimeScale, recipe.frameDuration, 30,
                                                  recipe.width, 16.0f, recipe.height - 16.0f) != 0) {
      return false;
    }
  }
  for (uint32_t i = 0; i < recipe.soundTracks && recipe.soundPackets != 0; ++i) {
    int index = 0;
    if (movie.AddSoundTrack(2, 0, 16, recipe.sampleRate, FourCC("mp4a"), 2, &index) != 0) {
      return false;
    }
  }
  if (recipe.otherMetaFirst && movie.AddMetadataTrack("Other timed metadata") != 0) {
    return false;
  }
  if (recipe.telemetrySamples != 0) {
    for (uint32_t i = 0; i < recipe.telemetryTracks; ++i) {
      if (movie.AddMetadataTrack(i == 0 ? "Zelko MET" : "Zelko MET copy " + std::to_string(i)) != 0) {
        return false;
      }
    }
  }
  // Telemetry tracks are addressed by their place among the metadata tracks. The other metadata
  // track, when asked for, was added first and holds place 0, which moves telemetry to 1.
  const uint32_t telemetryK = recipe.otherMetaFirst ? 1 : 0;

  // Payload layout: timecode sample, video samples, sound chunks, telemetry.
  std::vector<uint8_t> payload;
  FtypAtom ftyp;
  ftyp.MajorBrand = FourCC("qt  ");
  ftyp.MinorVersion = 1;
  ftyp.CompatibleBrand = FourCC("qt  ");
  std::vector<uint8_t> file = Serialise(ftyp);
  // The 8 bytes are the mdat header, which is appended to the file only at the end but must
  // already count in the sample offsets.
  const uint64_t payloadStart = file.size() + 8;
  // Gives the file position of the next payload byte, so it has to be called before a sample's own
  // bytes are appended.
  auto offset = [&]() { return payloadStart + payload.size(); };

  if (recipe.timecode && recipe.videoFrames != 0) {
    if (movie.AddTimeCodeSample(offset(), 4) != 0)
      return false;
    Put32(payload, recipe.timecodeFrame);
  }
  for (uint32_t v = 0; v < recipe.videoFrames; ++v) {
    // Sizes differ between neighbouring frames, so a wrong size or offset does not go unnoticed:
    // frame 0 has 900 bytes, frame 1 has 937 and frame 11 has 900 + 407 % 400 = 907.
    const uint32_t size = 900 + (v * 37) % 400;
    out.video.push_back(SampleBytes(1, v, size));
    if (movie.AddVideoSamples(offset(), 1, &size, recipe.frameDuration) != 0)
      return false;
    payload.insert(payload.end(), out.video.back().begin(), out.video.back().end());
  }
  if (recipe.soundTracks != 0) {
    // The inner loop advances p, so packetsPerChunk must be at least 1. The last chunk may be
    // short: 10 packets at 4 per chunk make chunks of 4, 4 and 2.
    for (uint32_t p = 0; p < recipe.soundPackets;) {
      std::vector<uint32_t> sizes;
      // Taken before the packets are appended, since offset() moves with the payload.
      const uint64_t chunk = offset();
      for (uint32_t n = 0; n < recipe.packetsPerChunk && p < recipe.soundPackets; ++n, ++p) {
        const uint32_t size = 300 + (p * 13) % 100;
        sizes.push_back(size);
        out.sound.push_back(SampleBytes(2, p, size));
        payload.insert(payload.end(), out.sound.back().begin(), out.sound.back().end());
      }
      if (movie.AddCompressedSoundSamples(0, chunk, 1024, sizes) != 0)
        return false;
    }
  }
  for (uint32_t m = 0; m < recipe.telemetrySamples; ++m) {
    const uint32_t size = 1000 + (m * 11) % 600;
    out.telemetry.push_back(SampleBytes(3, m, size));
    if (movie.AddMetadataSamples(telemetryK, offset(), size, recipe.telemetryDuration) != 0)
      return false;
    payload.insert(payload.end(), out.telemetry.back().begin(), out.telemetry.back().end());
  }

  // Durations and descriptions are filled in after the samples are added and before the movie is
  // serialised, which is when they reach the file.
  if (recipe.videoFrames != 0) {
    TrackAtom* video = movie.FindTrack(FourCC("vide"), 0);
    SetDurations(movie, video, recipe.videoTimeScale, recipe.videoFrames * recipe.frameDuration);
    movie.movieHeader.Duration = recipe.videoFrames * recipe.frameDuration;
    SampleTableAtom* table = TableOf(video);
    if (table == nullptr || table->sampleDescriptionAtom.SampleDescriptionTable.empty())
      return false;
    auto* description =
        dynamic_cast<VideoSampleDescription*>(table->sampleDescriptionAtom.SampleDescriptionTable[0].get());
    if (description == nullptr)
      return false;
    if (recipe.avcC) {
      const uint8_t avcc[] = {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x28, 1, 0, 2, 0x68, 0xEE};
      description->avccAtom.reset(new AVCCAtom(avcc, sizeof avcc));
    }
    if (recipe.syncEveryTenth) {
      // Sync samples are numbered from 1, while v counts from 0: 25 frames give 1, 11 and 21.
      std::set<uint32_t> sync;
      for (uint32_t v = 0; v < recipe.videoFrames; v += 10)
        sync.insert(v + 1);
      if (video->media.mediaInformation->SetSyncSamples(&sync) != 0)
        return false;
    }
    if (recipe.timecode) {
      SetDurations(movie, movie.FindTimeCodeTrack(), recipe.videoTimeScale,
                   recipe.videoFrames * recipe.frameDuration);
    }
  }
  for (uint32_t k = 0; k < recipe.soundTracks && recipe.soundPackets != 0; ++k) {
    TrackAtom* sound = movie.FindTrack(FourCC("soun"), k);
    // The 1024 is the same per-packet duration that was given when the packets were added; the two
    // must agree.
    SetDurations(movie, sound, recipe.sampleRate, recipe.soundPackets * 1024);
    SampleTableAtom* table = TableOf(sound);
    if (recipe.esds && table != nullptr && !table->sampleDescriptionAtom.SampleDescriptionTable.empty()) {
      auto* description =
          dynamic_cast<SoundSampleDescription*>(table->sampleDescriptionAtom.SampleDescriptionTable[0].get());
      const uint8_t esds[] = {0, 0, 0, 0, 3, 25, 0, 1, 0, 4, 17, 0x40, 0x15, 0, 0, 0, 0, 1, 0xF4, 0, 0, 1};
      if (description != nullptr)
        description->compressionAtom.reset(new GenericSoundCompressionAtom(esds, sizeof esds));
    }
    // Camera recordings carry version-1 sound descriptions.
    if (table != nullptr && !table->sampleDescriptionAtom.SampleDescriptionTable.empty()) {
      if (auto* description = dynamic_cast<SoundSampleDescription*>(
              table->sampleDescriptionAtom.SampleDescriptionTable[0].get())) {
        description->Version = 1;
        description->SamplePerPacket = 1024;
        description->BytesPerFrame = 4;
      }
    }
  }
  for (uint32_t k = 0; k < recipe.telemetryTracks && recipe.telemetrySamples != 0; ++k) {
    SetDurations(movie, movie.FindTrack(FourCC("meta"), telemetryK + k), recipe.telemetryTimeScale,
                 recipe.telemetrySamples * recipe.telemetryDuration);
  }
  if (recipe.userData) {
    movie.userData.reset(new UserDataAtom());
    movie.userData->firmwareAtom.reset(new ZelkoFirmwareAtom());
    movie.userData->firmwareAtom->firmwareVersion.Assign("HD9.01.01.60.00");
    movie.userData->keymarkTagAtom.reset(new ZelkoKeymarkTagAtom());
    auto& kmmt = *movie.userData->keymarkTagAtom;
    for (uint32_t tag : recipe.keymarks) {
      // Keymarks beyond the atom's fixed number of slots are dropped silently.
      if (kmmt.count < ZelkoKeymarkTagAtom::kSlots)
        kmmt.tags[kmmt.count++] = tag;
    }
  }

  // An atom's size includes its own 8-byte header. Writing moov after the payload means its length
  // cannot shift the sample offsets recorded above.
  Put32(file, static_cast<uint32_t>(payload.size() + 8));
  Put32(file, FourCC("mdat"));
  file.insert(file.end(), payload.begin(), payload.end());
  out.moovPosition = file.size();
  std::vector<uint8_t> moov = Serialise(movie);
  file.insert(file.end(), moov.begin(), moov.end());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return stream.good();
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Steps through the top-level atoms until it meets moov and reads that one into movie. Returns
// false when there is no moov, when an atom's size does not fit, or when the read fails.
bool ParseMovie(const std::vector<uint8_t>& bytes, MovieAtom* movie, uint64_t* moovPosition) {
  uint64_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t size = uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 | uint64_t{bytes[at + 2]} << 8 |
                    bytes[at + 3];
    const uint32_t type =
        static_cast<uint32_t>(uint32_t{bytes[at + 4]} << 24 | uint32_t{bytes[at + 5]} << 16 |
                              uint32_t{bytes[at + 6]} << 8 | bytes[at + 7]);
    // A size of 1 means that the real size follows the type as a 64-bit big-endian number.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i)
        size = size << 8 | bytes[at + 8 + i];
    }
    // The lower bound guarantees that the walk moves forward, and it also turns down size 0.
    // Comparing with the bytes left, and not adding size to at, keeps a huge size from
    // overflowing.
    if (size < 8 || size > bytes.size() - at) {
      return false;
    }
    if (type == FourCC("moov")) {
      std::vector<uint8_t> moov(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      FileBuffer buffer;
      buffer.Attach(moov.data(), moov.size());
      // Set before the atom is read, so the position is known even when Read fails.
      if (moovPosition != nullptr)
        *moovPosition = at;
      return movie->Read(buffer) == 0;
    }
    at += size;
  }
  return false;
}

// Only composes a name; nothing is created or removed. The process id and the test's name keep
// parallel runs and different tests apart.
std::string ScratchPath(const std::string& name) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"))
    dir = tmp;
  return dir + "/qt15b_" + std::to_string(getpid()) + "_" + (info ? info->name() : "x") + "_" + name;
}

}  // namespace qtmovie
