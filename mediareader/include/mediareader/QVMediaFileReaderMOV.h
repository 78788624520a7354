// The movie reader: parses a movie's "moov" once at open and answers from the
// movie model. Results: 0 success, 7 no such track, atom or value (any failure
// below), 3 a null required output where stated, 13 no firmware text.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "mediareader/QVMediaFileReader.h"
#include "quicktime64/QuickTimeFile.h"
#include "quicktime64/QuickTimeFileReader.h"

// The timecode of a movie; name is owned (array new) and may be null.
struct MediaTimeCode {
  MediaTimeCode() = default;
  MediaTimeCode(const MediaTimeCode&) = delete;
  MediaTimeCode& operator=(const MediaTimeCode&) = delete;
  ~MediaTimeCode() { delete[] name; }
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t frames = 0;
  char* name = nullptr;
  uint32_t flags = 0;
};

struct MakerAtomWords {
  uint32_t word0 = 0;
  uint32_t word1 = 0;
  uint32_t word2 = 0;
};

class QVMediaFileReaderVideo : public QVMediaFileReader {
 public:
  using QVMediaFileReader::open;
  virtual uint32_t open(FileIO* file) = 0;
  virtual bool hasVideo() = 0;
  virtual bool isVideo() = 0;
  virtual bool isConstantFrameRate() = 0;
  virtual uint32_t getVideoFormat(uint32_t* fourcc) = 0;
  virtual uint32_t getDimensions(uint32_t* width, uint32_t* height) = 0;
  virtual uint32_t getFrameDuration(uint32_t* ticksPerFrame, uint32_t* timeScale) = 0;
  virtual uint32_t getFrameCount(uint32_t* count) = 0;
  virtual uint32_t getPixelAspectRatio(uint32_t* hSpacing, uint32_t* vSpacing) = 0;
  virtual uint32_t getKeymarkCount(uint32_t* count) = 0;
  virtual uint32_t getKeymarkTime(uint8_t index, uint32_t* ms) = 0;
  virtual uint32_t getKeyFrames(std::set<uint32_t>* frames) = 0;
  virtual uint32_t getDuration(double* seconds) = 0;
  virtual uint32_t getFieldOfView(const char** text, uint32_t* size) = 0;
  virtual uint32_t getCameraSettings(const uint8_t** data, uint32_t* size) = 0;
  virtual uint32_t getCreationTime(uint32_t* time) = 0;
  virtual uint32_t getFirmwareVersion(const char** text) = 0;
  virtual uint32_t isZelkoFile(bool* isZelko) = 0;
  virtual bool hasAudio() = 0;
  virtual uint32_t getAudioTrackCount(uint32_t* count) = 0;
  virtual uint32_t getAudioSampleRate(uint32_t k, uint32_t* rate) = 0;
  virtual uint32_t getAudioFormat(uint32_t k, uint32_t* fourcc) = 0;
  virtual uint32_t getAudioDuration(uint32_t k, uint32_t* duration) = 0;
  virtual uint32_t getVideoVendor(uint32_t* vendor) = 0;
  virtual uint32_t getVideoVersion(uint32_t* version) = 0;
  virtual uint32_t getCompressorName(char name[32]) = 0;
  virtual uint32_t getEditMediaTime(uint32_t* mediaTime) = 0;
  virtual uint32_t getColorInfo(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix) = 0;
  virtual uint32_t getVideoDepth(uint16_t* depth) = 0;
  virtual uint32_t getVideoExtension(uint32_t type, void* buffer, uint64_t bufferSize, uint64_t* size) = 0;
  virtual uint32_t getCameraId(const uint8_t** data, uint32_t* size) = 0;
  virtual uint32_t getLensInfo(const uint8_t** data, uint32_t* size) = 0;
  virtual uint32_t getAudioBytesPerFrame(uint32_t k, uint32_t* value) = 0;
  virtual uint32_t getAudioBitsPerSample(uint32_t k, uint16_t* value) = 0;
  virtual uint32_t getAudioSamplesPerPacket(uint32_t k, uint32_t* value) = 0;
  virtual uint32_t getAudioChannelCount(uint32_t k, uint32_t* value) = 0;
  virtual uint32_t getAudioByteOrder(uint32_t k, uint32_t* order) = 0;
  virtual uint32_t getTimeCode(MediaTimeCode* timeCode, bool bigEndian) = 0;
  virtual uint32_t getTimeCodeTimeScale(uint32_t* value) = 0;
  virtual uint32_t getTimeCodeFrameDuration(uint32_t* value) = 0;
  virtual uint32_t getTimeCodeFrameRate(uint8_t* value) = 0;
  virtual uint32_t getTextTrackCount(uint32_t* count) = 0;
  virtual uint32_t getTextFrameDuration(uint32_t k, uint32_t* ticksPerFrame, uint32_t* timeScale) = 0;
  virtual uint32_t getTextSampleCount(uint32_t k, uint32_t* count) = 0;
};

class QVMediaFileReaderMOV : public QVMediaFileReaderVideo {
 public:
  QVMediaFileReaderMOV() = default;
  ~QVMediaFileReaderMOV() override;
  QVMediaFileReaderMOV(const QVMediaFileReaderMOV&) = delete;
  QVMediaFileReaderMOV& operator=(const QVMediaFileReaderMOV&) = delete;

  uint32_t open(const std::string& path) override;
  uint32_t close() override;
  // Adopts the caller's open FileIO without owning it.
  uint32_t open(FileIO* file) override;
  bool hasVideo() override;
  bool isVideo() override { return true; }
  bool isConstantFrameRate() override;
  uint32_t getVideoFormat(uint32_t* fourcc) override;
  uint32_t getDimensions(uint32_t* width, uint32_t* height) override;
  uint32_t getFrameDuration(uint32_t* ticksPerFrame, uint32_t* timeScale) override;
  uint32_t getFrameCount(uint32_t* count) override;
  uint32_t getPixelAspectRatio(uint32_t* hSpacing, uint32_t* vSpacing) override;
  uint32_t getKeymarkCount(uint32_t* count) override;
  uint32_t getKeymarkTime(uint8_t index, uint32_t* ms) override;
  uint32_t getKeyFrames(std::set<uint32_t>* frames) override;
  uint32_t getDuration(double* seconds) override;
  uint32_t getFieldOfView(const char** text, uint32_t* size) override;
  uint32_t getCameraSettings(const uint8_t** data, uint32_t* size) override;
  uint32_t getCreationTime(uint32_t* time) override;
  uint32_t getFirmwareVersion(const char** text) override;
  uint32_t isZelkoFile(bool* isZelko) override;
  bool hasAudio() override;
  uint32_t getAudioTrackCount(uint32_t* count) override;
  uint32_t getAudioSampleRate(uint32_t k, uint32_t* rate) override;
  uint32_t getAudioFormat(uint32_t k, uint32_t* fourcc) override;
  uint32_t getAudioDuration(uint32_t k, uint32_t* duration) override;
  uint32_t getVideoVendor(uint32_t* vendor) override;
  uint32_t getVideoVersion(uint32_t* version) override;
  uint32_t getCompressorName(char name[32]) override;
  uint32_t getEditMediaTime(uint32_t* mediaTime) override;
  uint32_t getColorInfo(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix) override;
  uint32_t getVideoDepth(uint16_t* depth) override;
  uint32_t getVideoExtension(uint32_t type, void* buffer, uint64_t bufferSize, uint64_t* size) override;
  uint32_t getCameraId(const uint8_t** data, uint32_t* size) override;
  uint32_t getLensInfo(const uint8_t** data, uint32_t* size) override;
  uint32_t getAudioBytesPerFrame(uint32_t k, uint32_t* value) override;
  uint32_t getAudioBitsPerSample(uint32_t k, uint16_t* value) override;
  uint32_t getAudioSamplesPerPacket(uint32_t k, uint32_t* value) override;
  uint32_t getAudioChannelCount(uint32_t k, uint32_t* value) override;
  uint32_t getAudioByteOrder(uint32_t k, uint32_t* order) override;
  uint32_t getTimeCode(MediaTimeCode* timeCode, bool bigEndian) override;
  uint32_t getTimeCodeTimeScale(uint32_t* value) override;
  uint32_t getTimeCodeFrameDuration(uint32_t* value) override;
  uint32_t getTimeCodeFrameRate(uint8_t* value) override;
  uint32_t getTextTrackCount(uint32_t* count) override;
  uint32_t getTextFrameDuration(uint32_t k, uint32_t* ticksPerFrame, uint32_t* timeScale) override;
  // The first text track at position k or later in the track list.
  uint32_t getTextSampleCount(uint32_t k, uint32_t* count) override;
  // ZURI: three big-endian words and two u16; ZUSI: three words and one u16.
  // A payload too short for its fields counts as absent.
  uint32_t getZURI(MakerAtomWords* id, uint16_t* a, uint16_t* b);
  uint32_t getZUSI(MakerAtomWords* id, uint16_t* a);
  // 13 without firmware text; empty when the model table has no row for it.
  uint32_t getCameraModelName(std::string* name);
  // Names the upload code uses for getDimensions and getKeymarkTime.
  uint32_t getVideoDimensions(uint32_t* width, uint32_t* height) { return getDimensions(width, height); }
  uint32_t getKeymark(uint8_t index, uint32_t* ms) { return getKeymarkTime(index, ms); }

  QuickTimeFileReader file;

 private:
  // SETT payload bytes rebuilt from the held words.
  std::string settingsBytes_;
};

// The maker's camera model named by a firmware text (the family in its first
// three characters, the model in its fifth and sixth): the long and short
// names, at most 29 characters each; false, leaving both alone, without a row.
bool lookUpCameraModel(const char* firmware, std::string* longName, std::string* shortName);

// A movie reader open on path for .mov and .mp4 paths; null otherwise or when
// the file does not open and parse.
QVMediaFileReaderVideo* createVideoReader(const std::string& path);
