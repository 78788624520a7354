/*
 * Joins a list of movie chapters into one video source. create opens the chapters in order,
 * refuses a list whose video properties differ, and adds up frame counts and audio durations. The
 * first chapter's reader is kept and answers the forwarded queries, while totals and per-chapter
 * lists come from the stored sums. When that reader reports a zelko file, decodeMakerData also
 * unpacks its settings words into the fields that the settings getters return. QVMediaVideo is the
 * simpler holder of a file list, and opens nothing here.
 */
#include "mediareader/QVMediaVideoSource.h"
#include "qvByteOrder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Takes bits from to to inclusive, counted from the lowest, so 17 and 18 shift by 17 and mask with
// 3. The range must be narrower than 32 bits, or the shift that builds the mask is undefined.
uint32_t Bits(uint32_t word, unsigned from, unsigned to) {
  return (word >> from) & ((1u << (to - from + 1)) - 1u);
}

}  // namespace

// The list is copied, so the caller keeps its own. An empty list is accepted here, unlike in
// QVMediaVideoSource::create, and an exception comes back as null.
QVMediaVideo* QVMediaVideo::create(const std::vector<std::string>* files) {
  if (files == nullptr) {
    return nullptr;
  }
  try {
    std::unique_ptr<QVMediaVideo> video(new QVMediaVideo());
    video->files = *files;
    return video.release();
  } catch (...) {
    return nullptr;
  }
}

QVMedia* QVMediaVideo::clone() {
  if (valid == 0) {
    return nullptr;
  }
  try {
    std::unique_ptr<QVMediaVideo> copy(new QVMediaVideo());
    copy->flag0 = flag0;
    copy->flag1 = flag1;
    copy->files = files;
    copy->valid = valid;
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

QVMediaVideoSource::~QVMediaVideoSource() {
  if (reader != nullptr) {
    reader->close();
    delete reader;
  }
  delete[] firmwareVersion;
  delete[] modelName;
  delete[] modelShortName;
}

// The caller owns the result. Until release, the unique_ptr holds the half-built source, so an
// early return or an exception runs the destructor, which closes and deletes the reader.
QVMediaVideoSource* QVMediaVideoSource::create(const std::vector<std::string>* list) {
  if (list == nullptr || list->empty()) {
    return nullptr;
  }
  try {
    std::unique_ptr<QVMediaVideoSource> source(new QVMediaVideoSource());
    source->chapters = *list;
    source->reader = static_cast<QVMediaFileReaderMOV*>(createVideoReader(source->chapters[0]));
    if (source->reader == nullptr) {
      return nullptr;
    }
    uint32_t format0 = 0, width0 = 0, height0 = 0, ticks0 = 0, scale0 = 0;
    uint32_t zelkoResult = 0;
    for (size_t i = 0; i < source->chapters.size(); ++i) {
      // Owns the reader of a later chapter for one pass only. The first chapter's reader belongs
      // to source, and the raw pointer below borrows whichever applies.
      std::unique_ptr<QVMediaFileReaderVideo> later;
      QVMediaFileReaderVideo* reader = source->reader;
      if (i > 0) {
        later.reset(createVideoReader(source->chapters[i]));
        if (!later) {
          return nullptr;
        }
        reader = later.get();
      }
      uint32_t format = 0, width = 0, height = 0, ticks = 0, scale = 0, frames = 0;
      if (reader->getVideoFormat(&format) != 0 || reader->getDimensions(&width, &height) != 0 ||
          reader->getFrameDuration(&ticks, &scale) != 0 || reader->getFrameCount(&frames) != 0) {
        return nullptr;
      }
      // The result is ignored on purpose of the zero start: a chapter for which the reader writes
      // no duration adds nothing and does not fail the list.
      uint32_t sound = 0;
      reader->getAudioDuration(0, &sound);
      // Frees the later chapter's reader before the next one is opened. From here on reader may
      // dangle, so the code below goes through source->reader.
      later.reset();
      if (i == 0) {
        format0 = format;
        width0 = width;
        height0 = height;
        ticks0 = ticks;
        scale0 = scale;
      } else if (format != format0 || width != width0 || height != height0 || ticks != ticks0 ||
                 scale != scale0) {
        return nullptr;
      }
      source->frameCount += frames;
      source->audioDuration += sound;
      source->chapterFrameCounts.push_back(frames);
      source->chapterAudioDurations.push_back(sound);
      bool zelko = false;
      zelkoResult = source->reader->isZelkoFile(&zelko);
      source->isZelko = zelko ? 1 : 0;
      if (zelko) {
        source->decodeMakerData();
      }
    }
    // Only a failed query refuses the source. A file that answers false is accepted with its
    // settings left undecoded.
    if (zelkoResult != 0) {
      return nullptr;
    }
    return source.release();
  } catch (...) {
    return nullptr;
  }
}

// Works from two independent inputs: the firmware string gives the model names, and the settings
// payload gives the codes. Call results are not tested; a pointer still null means that input is
// absent.
void QVMediaVideoSource::decodeMakerData() {
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  reader->getCameraSettings(&payload, &length);
  const char* firmware = nullptr;
  reader->getFirmwareVersion(&firmware);
  if (firmware != nullptr) {
    // At least 31 bytes, more for a longer string: 12 characters get 31 bytes, 40 get 41. The
    // zeroed allocation supplies the terminator, which the copy leaves out.
    const size_t size = std::max<size_t>(std::strlen(firmware) + 1, 31);
    // create calls this once per chapter, so the earlier string has to be freed first; the two
    // name buffers are reused instead.
    delete[] firmwareVersion;
    firmwareVersion = new char[size]();
    std::memcpy(firmwareVersion, firmware, std::strlen(firmware));
    if (modelName == nullptr) {
      modelName = new char[30];
    }
    if (modelShortName == nullptr) {
      modelShortName = new char[30];
    }
    std::memset(modelName, 0, 30);
    std::memset(modelShortName, 0, 30);
    std::string longName, shortName;
    if (lookUpCameraModel(firmwareVersion, &longName, &shortName)) {
      // Copying at most 29 of the 30 zeroed bytes keeps a terminator. If the lookup fails, both
      // names stay empty strings.
      std::memcpy(modelName, longName.data(), std::min<size_t>(longName.size(), 29));
      std::memcpy(modelShortName, shortName.data(), std::min<size_t>(shortName.size(), 29));
    }
  }
  if (payload == nullptr) {
    return;
  }
  // A word that the payload holds only in part is read with the bytes past
  // its end as zero, never from beyond the payload.
  auto word = [payload, length](uint32_t at) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < 4 && at + i < length; ++i) {
      bytes[i] = payload[at + i];
    }
    return qv_load_le32(bytes);
  };
  const uint32_t w0 = word(0);
  settingsWords[0] = w0;
  settingsFlagA = static_cast<uint8_t>(Bits(w0, 30, 30));
  settingsFlagB = static_cast<uint8_t>(Bits(w0, 31, 31));
  // Provisional codes from the first word alone. A payload longer than four bytes replaces them
  // below, except that code A stays 5 when bit 31 is set.
  if (Bits(w0, 31, 31) == 0) {
    settingsCodeB = 2;
    settingsCodeA = 1;
  } else {
    settingsCodeA = 5;
  }
  uint32_t w1 = 0;
  if (length > 4) {
    w1 = word(4);
    settingsWords[1] = w1;
    settingsFlagB = Bits(w1, 8, 8) == 0 ? 1 : 0;
    settingsCodeB = Bits(w1, 8, 8) == 0 ? 1 : 2;
    if (Bits(w0, 31, 31) == 0) {
      settingsCodeA = Bits(w1, 16, 18) + 1;
    }
    settingsCodeC = Bits(w1, 6, 7) + 1;
    settingsCodeD = Bits(w1, 9, 11) + 1;
    const uint32_t n = Bits(w1, 12, 15);
    // Half steps around n = 10: 1 gives -4.5, 10 gives 0.0 and 15 gives 2.5. Zero is handled
    // apart, as the formula would turn it into -5.0.
    settingsValue = n == 0 ? 0.0 : (static_cast<double>(n) - 10.0) / 2.0;
    settingsFlagC = static_cast<uint8_t>(Bits(w1, 5, 5));
    if (length > 8) {
      settingsWords[2] = word(8);
    }
    if (length > 12) {
      settingsWords[3] = word(12);
    }
    switch (settingsWords[2] & 0xF) {
      case 0:
        subType = 1;
        break;
      case 1:
        subType = 2;
        break;
      case 2:
        subType = 3;
        break;
      case 3:
        subType = 4;
        break;
      default:
        subType = 0;
        break;
    }
  }
  settingsCodeE = Bits(w0, 17, 18) + 1;
  const char* fov = nullptr;
  uint32_t fovLength = 0;
  reader->getFieldOfView(&fov, &fovLength);
  // The first letter of the text takes precedence. The bits of the second word serve only when no
  // code is set yet, and only if the payload reaches that word; otherwise w1 is zero and would
  // pass for code 1.
  if (fovLength != 0 && fov != nullptr && (fov[0] == 'W' || fov[0] == 'M' || fov[0] == 'N')) {
    fieldOfView = fov[0] == 'W' ? 1 : fov[0] == 'M' ? 2 : 3;
  } else if (fieldOfView == 0 && length > 4) {
    fieldOfView = Bits(w1, 1, 2) + 1;
  }
}

// Reopens the chapters from the stored list, so the clone has its own reader and totals, and the
// result is null if the files no longer pass the checks in create.
QVMedia* QVMediaVideoSource::clone() {
  if (sourceValid == 0) {
    return nullptr;
  }
  try {
    return create(&chapters);
  } catch (...) {
    return nullptr;
  }
}

// Like the other forwarding methods, returns 2 when there is no reader.
uint32_t QVMediaVideoSource::open(FileIO* file) {
  return reader ? reader->open(file) : 2;
}
// The forwarded yes/no queries answer true without a reader, so true alone does not show that one
// is present.
bool QVMediaVideoSource::hasVideo() {
  return reader ? reader->hasVideo() : true;
}
bool QVMediaVideoSource::isVideo() {
  return reader ? reader->isVideo() : true;
}
uint32_t QVMediaVideoSource::getVideoFormat(uint32_t* fourcc) {
  return reader ? reader->getVideoFormat(fourcc) : 2;
}
uint32_t QVMediaVideoSource::getDimensions(uint32_t* width, uint32_t* height) {
  return reader ? reader->getDimensions(width, height) : 2;
}
uint32_t QVMediaVideoSource::getFrameDuration(uint32_t* ticksPerFrame, uint32_t* timeScale) {
  return reader ? reader->getFrameDuration(ticksPerFrame, timeScale) : 2;
}
uint32_t QVMediaVideoSource::getPixelAspectRatio(uint32_t* hSpacing, uint32_t* vSpacing) {
  return reader ? reader->getPixelAspectRatio(hSpacing, vSpacing) : 2;
}
// Keymarks and key frames come from the kept reader alone; later chapters are not consulted,
// unlike in getFrameCount.
uint32_t QVMediaVideoSource::getKeymarkCount(uint32_t* count) {
  return reader ? reader->getKeymarkCount(count) : 2;
}
uint32_t QVMediaVideoSource::getKeymarkTime(uint8_t index, uint32_t* ms) {
  return reader ? reader->getKeymarkTime(index, ms) : 2;
}
uint32_t QVMediaVideoSource::getKeyFrames(std::set<uint32_t>* frames) {
  return reader ? reader->getKeyFrames(frames) : 2;
}
uint32_t QVMediaVideoSource::getCreationTime(uint32_t* time) {
  return reader ? reader->getCreationTime(time) : 2;
}
bool QVMediaVideoSource::isConstantFrameRate() {
  return reader ? reader->isConstantFrameRate() : true;
}
bool QVMediaVideoSource::hasAudio() {
  return reader ? reader->hasAudio() : true;
}
uint32_t QVMediaVideoSource::getAudioTrackCount(uint32_t* count) {
  return reader ? reader->getAudioTrackCount(count) : 2;
}
uint32_t QVMediaVideoSource::getAudioSampleRate(uint32_t k, uint32_t* rate) {
  return reader ? reader->getAudioSampleRate(k, rate) : 2;
}
uint32_t QVMediaVideoSource::getAudioFormat(uint32_t k, uint32_t* fourcc) {
  return reader ? reader->getAudioFormat(k, fourcc) : 2;
}

// Total over the chapters: 1000 and 500 frames give 1500. A null output is allowed and still
// returns 0.
uint32_t QVMediaVideoSource::getFrameCount(uint32_t* count) {
  if (!usable()) {
    return 2;
  }
  if (count != nullptr) {
    *count = frameCount;
  }
  return 0;
}

uint32_t QVMediaVideoSource::getChapterFrameCounts(std::vector<uint64_t>* counts) {
  if (!usable()) {
    return 2;
  }
  if (counts != nullptr) {
    *counts = chapterFrameCounts;
  }
  return 0;
}

// The track index is ignored, because create summed track 0 only.
uint32_t QVMediaVideoSource::getAudioDuration(uint32_t, uint64_t* duration) {
  if (!usable()) {
    return 2;
  }
  if (duration != nullptr) {
    *duration = audioDuration;
  }
  return 0;
}

uint32_t QVMediaVideoSource::getChapterAudioDurations(uint32_t, std::vector<uint64_t>* durations) {
  if (!usable()) {
    return 2;
  }
  if (durations != nullptr) {
    *durations = chapterAudioDurations;
  }
  return 0;
}

// The first output is required and the second optional. Neither this nor the code getters below
// check for a reader, so 0 does not prove that settings were decoded.
uint32_t QVMediaVideoSource::getSettingsWords(uint32_t* word0, uint32_t* word1) {
  if (word0 == nullptr) {
    return 3;
  }
  *word0 = settingsWords[0];
  if (word1 != nullptr) {
    *word1 = settingsWords[1];
  }
  return 0;
}

namespace {
uint32_t Required(uint32_t* out, uint32_t value) {
  if (out == nullptr) {
    return 3;
  }
  *out = value;
  return 0;
}
}  // namespace

uint32_t QVMediaVideoSource::getFieldOfViewCode(uint32_t* code) {
  return Required(code, fieldOfView);
}
uint32_t QVMediaVideoSource::getSettingsCodeE(uint32_t* code) {
  return Required(code, settingsCodeE);
}
uint32_t QVMediaVideoSource::getSettingsCodeA(uint32_t* code) {
  return Required(code, settingsCodeA);
}
uint32_t QVMediaVideoSource::getSettingsCodeB(uint32_t* code) {
  return Required(code, settingsCodeB);
}
uint32_t QVMediaVideoSource::getSettingsCodeC(uint32_t* code) {
  return Required(code, settingsCodeC);
}
uint32_t QVMediaVideoSource::getSettingsCodeD(uint32_t* code) {
  return Required(code, settingsCodeD);
}

// Time scale over ticks per frame: 30000 / 1001 is about 29.97. Returns 0.0 when the rate is
// unavailable or ticks is zero.
double QVMediaVideoSource::getFrameRate() {
  uint32_t ticks = 0;
  uint32_t scale = 0;
  if (getFrameDuration(&ticks, &scale) != 0 || ticks == 0) {
    return 0.0;
  }
  return static_cast<double>(scale) / static_cast<double>(ticks);
}

// Seconds across the chapters, which share one frame duration: 1500 frames at 30000/1001 last
// 50.05. The rate test also prevents a division by zero.
double QVMediaVideoSource::getDuration() {
  const double fps = getFrameRate();
  uint32_t frames = 0;
  if (getFrameCount(&frames) != 0 || !(fps > 0.0)) {
    return 0.0;
  }
  return frames / fps;
}

uint32_t QVMediaVideoSource::getAudioBytesPerFrame(uint32_t k, uint32_t* value) {
  return reader ? reader->getAudioBytesPerFrame(k, value) : 2;
}
uint32_t QVMediaVideoSource::getAudioBitsPerSample(uint32_t k, uint16_t* value) {
  return reader ? reader->getAudioBitsPerSample(k, value) : 2;
}
uint32_t QVMediaVideoSource::getAudioSamplesPerPacket(uint32_t k, uint32_t* value) {
  return reader ? reader->getAudioSamplesPerPacket(k, value) : 2;
}
uint32_t QVMediaVideoSource::getAudioChannelCount(uint32_t k, uint32_t* value) {
  return reader ? reader->getAudioChannelCount(k, value) : 2;
}
uint32_t QVMediaVideoSource::getAudioByteOrder(uint32_t k, uint32_t* order) {
  return reader ? reader->getAudioByteOrder(k, order) : 2;
}
