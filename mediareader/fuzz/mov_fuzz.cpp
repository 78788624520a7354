// Fuzzes the movie reader of the media library on a file held in memory: the
// moov parse at open, then every answer the reader gives from the movie
// model (tracks, keymarks, maker atoms, timecode, text tracks). Reads must
// stay inside the file and every handed-out block inside its buffer.
#include <cstdint>
#include <set>

#include "mediareader/QVMediaFileReaderMOV.h"
#include "qvtest/memory_file.h"

namespace {

// A block the reader hands out must be readable to its last byte.
uint32_t touch(const uint8_t* data, uint32_t size) {
  uint32_t sum = 0;
  for (uint32_t i = 0; data != nullptr && i < size; ++i)
    sum += data[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvtest::MemoryFileIO file(data, size);
  QVMediaFileReaderMOV reader;
  if (reader.open(&file) != 0)
    return 0;
  uint32_t a = 0, b = 0;
  uint16_t p = 0, q = 0, r = 0;
  reader.hasVideo();
  reader.isConstantFrameRate();
  reader.getVideoFormat(&a);
  reader.getDimensions(&a, &b);
  reader.getFrameDuration(&a, &b);
  reader.getFrameCount(&a);
  reader.getPixelAspectRatio(&a, &b);
  uint32_t keymarks = 0;
  if (reader.getKeymarkCount(&keymarks) == 0) {
    for (uint32_t i = 0; i < keymarks && i < 256; ++i)
      reader.getKeymarkTime(static_cast<uint8_t>(i), &a);
  }
  std::set<uint32_t> frames;
  reader.getKeyFrames(&frames);
  double seconds = 0;
  reader.getDuration(&seconds);
  const char* text = nullptr;
  if (reader.getFieldOfView(&text, &a) == 0)
    touch(reinterpret_cast<const uint8_t*>(text), a);
  const uint8_t* block = nullptr;
  if (reader.getCameraSettings(&block, &a) == 0)
    touch(block, a);
  if (reader.getCameraId(&block, &a) == 0)
    touch(block, a);
  if (reader.getLensInfo(&block, &a) == 0)
    touch(block, a);
  reader.getCreationTime(&a);
  reader.getFirmwareVersion(&text);
  bool zelko = false;
  reader.isZelkoFile(&zelko);
  reader.hasAudio();
  uint32_t audio = 0;
  reader.getAudioTrackCount(&audio);
  for (uint32_t k = 0; k < audio + 1 && k < 4; ++k) {
    reader.getAudioSampleRate(k, &a);
    reader.getAudioFormat(k, &a);
    reader.getAudioDuration(k, &a);
    reader.getAudioBytesPerFrame(k, &a);
    reader.getAudioBitsPerSample(k, &p);
    reader.getAudioSamplesPerPacket(k, &a);
    reader.getAudioChannelCount(k, &a);
    reader.getAudioByteOrder(k, &a);
  }
  reader.getVideoVendor(&a);
  reader.getVideoVersion(&a);
  char name[32];
  reader.getCompressorName(name);
  reader.getEditMediaTime(&a);
  reader.getColorInfo(&p, &q, &r);
  reader.getVideoDepth(&p);
  uint8_t extension[256];
  uint64_t got = 0;
  for (uint32_t type : {0x636f6c72u, 0x70617370u, 0x61766343u, 0x68766343u, 0x66696572u}) {
    reader.getVideoExtension(type, extension, sizeof extension, &got);
  }
  MediaTimeCode timeCode;
  reader.getTimeCode(&timeCode, true);
  reader.getTimeCodeTimeScale(&a);
  reader.getTimeCodeFrameDuration(&a);
  uint8_t rate = 0;
  reader.getTimeCodeFrameRate(&rate);
  uint32_t texts = 0;
  reader.getTextTrackCount(&texts);
  for (uint32_t k = 0; k < texts + 1 && k < 4; ++k) {
    reader.getTextFrameDuration(k, &a, &b);
    reader.getTextSampleCount(k, &a);
  }
  reader.close();
  return 0;
}
