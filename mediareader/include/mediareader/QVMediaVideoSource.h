// Media objects: a video given by its files, and a video source that presents
// a recording split into chapter files as one video. Results: 0 success, 2 the
// source is not usable or has no reader, 3 a null required output; codes of
// the chapter-0 movie reader are passed on.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "mediareader/QVMediaFileReaderMOV.h"

// Gives media objects a run-time type that callers can query without casts: getType returns an
// object's own code, and isType also accepts the codes of the classes it derives from. A plain
// video carries a list of file paths, while a video source is built from chapter paths and answers
// from one movie reader, totals added up over the chapters, and settings fields. Outside code gets
// a source through the static create, because the constructor is private. The usable check
// combines the validity flag with the presence of the reader.
class QVMedia {
 public:
  QVMedia() = default;
  // The family's virtual operations start with clone, then the destructors.
  virtual QVMedia* clone() = 0;
  virtual ~QVMedia() = default;
  virtual uint32_t getType() { return 0; }
  virtual uint32_t getSubType() { return 0; }
  virtual bool isVideoSource() { return false; }
  virtual bool isType(uint32_t type) { return type == 0; }

  uint8_t flag0 = 1;
  uint8_t flag1 = 1;
};

class QVMediaMotion : public QVMedia {
 public:
  uint32_t getType() override { return 0x800; }
  // Code 0 stands for the base class, so it matches here too. A derived class has to repeat its
  // ancestors' codes, since its override replaces this test.
  bool isType(uint32_t type) override { return type == 0 || type == 0x800; }
};

class QVMediaVideo : public QVMediaMotion {
 public:
  // A copy of the list; null for a null list.
  static QVMediaVideo* create(const std::vector<std::string>* files);
  QVMedia* clone() override;
  uint32_t getType() override { return 0x801; }
  bool isType(uint32_t type) override { return type == 0 || type == 0x800 || type == 0x801; }
  // Virtual because a video source answers with its chapters; reading the files field directly
  // would bypass that.
  virtual const std::vector<std::string>& getFiles() { return files; }

  std::vector<std::string> files;
  uint8_t valid = 1;
};

class QVMediaVideoSource : public QVMediaVideo {
 public:
  // Opens every chapter, checks that all share chapter 0's format, size and
  // frame timing, and adds up frames and sound durations; null on any failure.
  static QVMediaVideoSource* create(const std::vector<std::string>* chapters);
  ~QVMediaVideoSource() override;
  // A member-wise copy would leave two objects holding the same raw reader and text pointers, so
  // duplication goes through clone.
  QVMediaVideoSource(const QVMediaVideoSource&) = delete;
  QVMediaVideoSource& operator=(const QVMediaVideoSource&) = delete;

  QVMedia* clone() override;
  uint32_t getType() override { return 0x804; }
  uint32_t getSubType() override { return subType; }
  bool isVideoSource() override { return true; }
  // The codes are compared one by one, not as bit masks: 0x804 and 0x801 have just the 0x800 bit
  // in common, yet a source must also pass as a video.
  bool isType(uint32_t type) override { return type == 0 || type == 0x800 || type == 0x801 || type == 0x804; }
  // Returns a reference to the member itself, so it must not outlive this source.
  const std::vector<std::string>& getFiles() override { return chapters; }

  virtual uint32_t open(FileIO* file);
  virtual bool hasVideo();
  virtual bool isVideo();
  virtual uint32_t getVideoFormat(uint32_t* fourcc);
  virtual uint32_t getDimensions(uint32_t* width, uint32_t* height);
  virtual uint32_t getFrameDuration(uint32_t* ticksPerFrame, uint32_t* timeScale);
  // The name the upload code uses for getDimensions.
  uint32_t getVideoDimensions(uint32_t* width, uint32_t* height) { return getDimensions(width, height); }
  virtual uint32_t getFrameCount(uint32_t* count);
  virtual uint32_t getChapterFrameCounts(std::vector<uint64_t>* counts);
  virtual uint32_t getPixelAspectRatio(uint32_t* hSpacing, uint32_t* vSpacing);
  virtual uint32_t getKeymarkCount(uint32_t* count);
  virtual uint32_t getKeymarkTime(uint8_t index, uint32_t* ms);
  virtual uint32_t getKeyFrames(std::set<uint32_t>* frames);
  virtual uint32_t getCreationTime(uint32_t* time);
  virtual bool isZelkoFile() { return isZelko != 0; }
  virtual bool getSettingsFlagA() { return settingsFlagA != 0; }
  virtual bool getSettingsFlagB() { return settingsFlagB != 0; }
  // Hands out the stored pointer, not a copy; it is null while no text has been set.
  virtual const char* getFirmwareVersion() { return firmwareVersion; }
  virtual uint32_t getSettingsWords(uint32_t* word0, uint32_t* word1);
  // Tests bit 4 of the second word: 0x10 gives true, 0x0F gives false. The words start at zero, so
  // the flag is false until they are filled.
  virtual bool getSettingsFlagD() { return ((settingsWords[1] >> 4) & 1u) != 0; }
  virtual bool getSettingsFlagC() { return settingsFlagC != 0; }
  virtual bool isConstantFrameRate();
  virtual uint32_t getFieldOfViewCode(uint32_t* code);
  virtual uint32_t getSettingsCodeE(uint32_t* code);
  virtual const char* getModelName() { return modelName; }
  virtual const char* getModelShortName() { return modelShortName; }
  virtual uint32_t getSettingsCodeA(uint32_t* code);
  virtual uint32_t getSettingsCodeD(uint32_t* code);
  virtual uint32_t getSettingsCodeC(uint32_t* code);
  virtual uint32_t getSettingsCodeB(uint32_t* code);
  virtual double getSettingsValue() { return settingsValue; }
  virtual double getFrameRate();
  virtual double getDuration();
  virtual bool hasAudio();
  virtual uint32_t getAudioBytesPerFrame(uint32_t k, uint32_t* value);
  virtual uint32_t getAudioBitsPerSample(uint32_t k, uint16_t* value);
  virtual uint32_t getAudioSamplesPerPacket(uint32_t k, uint32_t* value);
  virtual uint32_t getAudioChannelCount(uint32_t k, uint32_t* value);
  virtual uint32_t getAudioTrackCount(uint32_t* count);
  virtual uint32_t getAudioSampleRate(uint32_t k, uint32_t* rate);
  virtual uint32_t getAudioFormat(uint32_t k, uint32_t* fourcc);
  // 64 bits wide, unlike the movie reader's 32-bit duration, because chapter durations are added
  // up: at 48000 ticks a second, 32 bits overflow after just under 25 hours.
  virtual uint32_t getAudioDuration(uint32_t k, uint64_t* duration);
  virtual uint32_t getChapterAudioDurations(uint32_t k, std::vector<uint64_t>* durations);
  virtual uint32_t getAudioByteOrder(uint32_t k, uint32_t* order);

  std::vector<std::string> chapters;
  QVMediaFileReaderMOV* reader = nullptr;
  uint32_t frameCount = 0;
  uint64_t audioDuration = 0;
  std::vector<uint64_t> chapterFrameCounts;
  std::vector<uint64_t> chapterAudioDurations;
  uint8_t sourceValid = 1;
  uint8_t isZelko = 0;
  uint8_t settingsFlagA = 0;
  uint8_t settingsFlagB = 0;
  uint32_t settingsCodeA = 0;
  uint32_t settingsCodeB = 0;
  uint32_t settingsCodeC = 0;
  uint32_t settingsCodeD = 0;
  double settingsValue = 0.0;
  uint8_t settingsFlagC = 0;
  uint32_t settingsCodeE = 0;
  uint32_t fieldOfView = 0;
  uint32_t settingsWords[4] = {0, 0, 0, 0};
  char* firmwareVersion = nullptr;
  char* modelName = nullptr;
  char* modelShortName = nullptr;
  uint32_t subType = 0;

 private:
  QVMediaVideoSource() = default;
  // The flag alone is not enough: it starts at 1 while reader starts null, so a newly constructed
  // source must still count as unusable.
  bool usable() const { return sourceValid != 0 && reader != nullptr; }
  void decodeMakerData();
};
