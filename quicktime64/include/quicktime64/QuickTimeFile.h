// The movie model of the file layer: one movie atom plus members that read or
// change one selected track. The movie file reader and the movie writers
// derive from it, so every member works on both.
//
// Track selection: the video track is the first track whose handler subtype
// is "vide"; sound and metadata tracks are numbered k = 0, 1, ... among the
// tracks of their subtype in stored order; the timecode track is the track
// whose 1-based position the first video track's first "tmcd" reference
// names. Nothing is cached: every call sees the model as it is.
//
// Results are unsigned 32-bit: 0 success; codes with bit 16 (0x10000) come
// from the movie model, the others are the atom library's own (1 a null
// output or missing track, 2 a missing or ill-fitting table or description,
// 8 a missing optional atom, 10 an inconsistent structure).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeMovie.h"

// The timecode of a movie as its timecode sample gives it.
struct QuickTimeTimeCode {
  QuickTimeTimeCode() = default;
  QuickTimeTimeCode(const QuickTimeTimeCode& other);
  QuickTimeTimeCode& operator=(const QuickTimeTimeCode& other);
  ~QuickTimeTimeCode();

  // Stores the numbers and flags and a copy of name (none for null);
  // frameCount is left as it was.
  void Set(uint8_t h, uint8_t m, uint8_t s, uint8_t f, const char* newName, uint32_t newFlags);
  // Releases the name.
  void ClearName();

  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t frames = 0;
  // Owned, NUL-terminated; null when there is none.
  char* name = nullptr;
  // Bit 0: drop-frame timecode.
  uint32_t flags = 0;
  // Total frames from zero.
  uint32_t frameCount = 0;
};

class QuickTime64 {};

class QuickTimeFile : public QuickTime64 {
 public:
  using TimeToSampleEntries = std::vector<LumagridQuickTime64Atom::TimeToSampleAtom::TimeToSampleTableEntry>;
  using CompositionOffsetEntries =
      std::vector<LumagridQuickTime64Atom::CompositionOffsetsAtom::CompositionOffsetsTableEntry>;

  // "Zelko MET": the handler component name of the telemetry track.
  static const std::string ZelkoMetadataTelemetryComponentName;

  // Video sample tables of the first video track; 0 and nothing done without
  // the track or its media information.
  uint32_t GetVideoSyncSamples(std::set<uint32_t>* samples);
  uint32_t SetVideoSyncSamples(const std::set<uint32_t>* samples);
  uint32_t AppendVideoSyncSamples(const std::set<uint32_t>* samples);
  uint32_t GetVideoCompositionOffsets(CompositionOffsetEntries* entries);
  uint32_t SetVideoCompositionOffsets(const CompositionOffsetEntries* entries);
  uint32_t AppendVideoCompositionOffsets(const CompositionOffsetEntries* entries);
  uint32_t GetVideoSampleDependencies(std::vector<uint8_t>* flags);
  uint32_t SetVideoSampleDependencies(const std::vector<uint8_t>* flags);
  uint32_t AppendVideoSampleDependencies(const std::vector<uint8_t>* flags);
  uint32_t GetVideoTimeToSample(TimeToSampleEntries* entries);
  uint32_t SetVideoTimeToSample(const TimeToSampleEntries* entries);
  uint32_t AppendVideoTimeToSample(const TimeToSampleEntries* entries);

  // Video description queries (sample description 1 of the first video track).
  uint32_t GetVideoDimensions(uint32_t* width, uint32_t* height);
  uint32_t GetVideoDepth(uint16_t* depth);
  uint32_t GetVideoColorParameterType(uint32_t* type);
  uint32_t GetVideoPixelAspectRatio(uint32_t* horizontal, uint32_t* vertical);
  uint32_t GetVideoSampleCount(uint32_t* count);
  // Media duration / sample count, and the media time scale; 2 for 0 samples.
  uint32_t GetVideoSampleTiming(uint32_t* sampleDuration, uint32_t* timeScale);
  uint32_t GetVideoFormat(uint32_t* format);
  uint32_t GetVideoVendor(uint32_t* vendor);
  uint32_t GetVideoVersion(uint16_t* version);
  // Clears the 32 bytes, then copies the counted name (at most 31 characters).
  uint32_t GetVideoCompressorName(char* name);
  // The payload of an extension atom of the description: a null destination
  // or a capacity of 0 only stores the size; 1 when it does not fit.
  uint32_t GetVideoSampleDescriptionExtension(uint32_t fourcc, uint8_t* destination, uint64_t capacity,
                                              uint64_t* size);

  // The timecode track.
  uint32_t GetTimeCodeTrackIndex(uint32_t* index);
  uint32_t GetTimeCodeTimeScale(uint32_t* timeScale);
  uint32_t GetTimeCodeFrameDuration(uint32_t* frameDuration);
  uint32_t GetTimeCodeFrameCount(uint8_t* framesPerSecond);
  uint32_t SetTimeCodeName(const char* name);
  uint32_t SetTimeCodeDropFrame();
  uint32_t ClearTimeCodeDropFrame();

  // Metadata tracks: k counts the "meta" tracks.
  uint32_t FindTracksByHandlerName(const std::string& name, std::vector<uint32_t>* tracks);
  uint32_t GetMetadataSampleTiming(uint32_t k, uint32_t* sampleDuration, uint32_t* timeScale);
  uint32_t GetMetadataSampleCount(uint32_t k, uint32_t* count);
  uint32_t GetMetadataEditMediaTime(uint32_t k, uint32_t* mediaTime);

  // Sound tracks: k counts the "soun" tracks.
  uint32_t GetSoundTrackCount(uint32_t* count);
  uint32_t GetSoundSampleRate(uint32_t k, uint32_t* rate);
  uint32_t GetSoundSampleDescriptionExtension(uint32_t fourcc, uint8_t* destination, uint64_t capacity,
                                              uint64_t* size);
  uint32_t GetSoundMediaDuration(uint32_t k, uint32_t* duration);
  uint32_t GetSoundChannelCount(uint32_t k, uint32_t* channels);
  uint32_t GetSoundBytesPerFrame(uint32_t k, uint32_t* bytes);
  uint32_t GetSoundBitsPerSample(uint32_t k, uint16_t* bits);
  uint32_t GetSoundSampleDuration(uint32_t k, uint32_t* duration);
  uint32_t GetSoundChunkCount(uint32_t k, uint32_t* count);
  // The data format of sample description 1, and whether its sound format
  // class is 2 (mp4a, twos; sowt is 1).
  uint32_t GetSoundFormat(uint32_t k, uint32_t* format, bool* classIs2);

  // User data.
  uint32_t GetUserData(LumagridQuickTime64Atom::UserDataAtom* out);
  uint32_t GetKeymarkTags(std::set<uint32_t>* tags);

  // Members of the movie-file support routines, defined with them.
  static uint32_t IsZelkoFile(const LumagridQuickTime64Atom::MovieAtom& movie, bool* isMakerFile);
  static uint32_t GetVideoHandlerName(const LumagridQuickTime64Atom::MovieAtom& movie, std::string& name);

  LumagridQuickTime64Atom::MovieAtom movie;

 protected:
  LumagridQuickTime64Atom::TrackAtom* FirstTrack(uint32_t subtype);
  LumagridQuickTime64Atom::TrackAtom* KthTrack(uint32_t subtype, uint32_t k);
  // The track whose header ID the first video track's "tmcd" reference
  // names, and its index in the list; null (index untouched) when absent.
  LumagridQuickTime64Atom::TrackAtom* TimeCodeTrack(uint32_t* index = nullptr);
  LumagridQuickTime64Atom::MediaInformationAtom* MediaInformationOf(
      LumagridQuickTime64Atom::TrackAtom* track);
};

// The timecode that lies frameOffset frames after hours:minutes:seconds:frames,
// counted at the nominal rate timeScale / frameDuration gives, as "HH", sep,
// "MM", sep, "SS", sep, "FF"; empty when a drop-frame result is out of range
// or the rate is undefined (a frame duration or time scale of 0).
std::string FormatTimeCode(uint32_t frameDuration, uint32_t timeScale, uint32_t frameOffset, bool dropFrame,
                           uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames,
                           char separator);
