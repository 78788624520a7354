// Movie files written for the tests of the movie-file utilities: ftyp, mdat
// with recognisable sample bytes, then the moov built with the track
// builders, the way a camera lays out its recordings.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeMovie.h"

namespace qtmovie {

struct MovieRecipe {
  // Video: 0 frames means no video track.
  uint32_t videoFrames = 30;
  uint32_t frameDuration = 1001;
  uint32_t videoTimeScale = 30000;
  uint16_t width = 1920;
  uint16_t height = 1080;
  std::string videoHandler = "Zelko AVC";
  std::string compressor = "Zelko AVC encoder";
  uint32_t videoFormat = LumagridQuickTime64Atom::FourCC("avc1");
  bool avcC = true;
  bool syncEveryTenth = true;
  // Sound: packets of 1024 samples, grouped in chunks.
  uint32_t soundTracks = 1;
  uint32_t soundPackets = 47;
  uint32_t packetsPerChunk = 10;
  uint32_t sampleRate = 48000;
  bool esds = true;
  // Telemetry ("Zelko MET" metadata track) and an optional other meta track
  // before it.
  uint32_t telemetrySamples = 0;
  uint32_t telemetryDuration = 1001;
  uint32_t telemetryTimeScale = 1000;
  uint32_t telemetryTracks = 1;
  bool otherMetaFirst = false;
  // Timecode.
  bool timecode = false;
  uint32_t timecodeFrame = 0x15FCD;  // 1:00:02:11 at 25 fps... any value
  // User data.
  bool userData = true;
  std::vector<uint32_t> keymarks;
};

struct WrittenMovie {
  uint64_t moovPosition = 0;
  // Sample bytes by track kind, in sample order.
  std::vector<std::vector<uint8_t>> video;
  std::vector<std::vector<uint8_t>> sound;
  std::vector<std::vector<uint8_t>> telemetry;
};

// Builds the movie that `recipe` describes and writes it to `path`.
bool WriteMovie(const std::string& path, const MovieRecipe& recipe, WrittenMovie* written = nullptr);

// Reads a whole file.
std::vector<uint8_t> FileBytes(const std::string& path);

// Parses the moov of a movie file's bytes; false when there is none.
bool ParseMovie(const std::vector<uint8_t>& bytes, LumagridQuickTime64Atom::MovieAtom* movie,
                uint64_t* moovPosition = nullptr);

// A fresh path in the test's scratch directory.
std::string ScratchPath(const std::string& name);

}  // namespace qtmovie
