// The machinery that track extraction and track merge share: the input
// information read from the source movies, the probe movies that measure the
// header, the slice planner and the strictly sequential copy.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QuickTimeFileWriter.h"
#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"

namespace movierebuild {

// Gathers the many small writes of a rebuild (one per sample) into blocks
// of kBlock bytes for the target. A failed write of the target is reported
// by the next write or by Flush; the owner flushes when the rebuild ends,
// after a failure too, so the output holds what a direct writer would have
// written.
class BufferedOutput : public FileIO {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  // The code of a failed write, as the writers report it.
  static constexpr uint32_t kWriteFailed = 0x20004;
  explicit BufferedOutput(FileIO* target) : target_(target) {}
  uint32_t write(const void* bytes, uint64_t length) override;
  uint32_t writeAt(const void* bytes, uint64_t length, uint64_t offset) override;
  bool canWrite() override { return target_->canWrite(); }
  // 0 once everything held reached the target, else the first failure's code.
  uint32_t Flush();

 private:
  FileIO* target_;
  std::vector<uint8_t> held_;
  uint32_t failed_ = 0;
};

using OutputWriter = CGIBinWriter<StdOutFileWriter>;

// What the output gets and where it comes from.
struct RebuildInput {
  bool video = false;
  bool sound = false;
  bool telemetry = false;
  bool timecode = false;
  // Extraction: both codec configurations are required with video or sound.
  bool esdsRequired = true;
  // Extraction refuses a probe whose header shrank, merge also one that did
  // not grow.
  bool growthMustBeStrict = false;
  std::string progressName = "outputFile";
  // Merge names its output path in the line of an output writer found open
  // (the progress name then holds that path); extraction does not.
  bool lineNamesOutput = false;

  QuickTimeFileReader* avSource = nullptr;
  QuickTimeFileReader* metaSource = nullptr;

  // Video.
  uint32_t frameDuration = 0;
  uint32_t videoTimeScale = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t horizontalSpacing = 0;
  uint32_t verticalSpacing = 0;
  uint16_t depth = 0;
  uint32_t videoFormat = 0;
  uint32_t vendor = 0;
  uint16_t version = 0;
  char compressorName[32] = {};
  std::string handlerName;
  uint32_t videoSamples = 0;
  uint32_t colorType = LumagridQuickTime64Atom::FourCC("nclx");
  bool makerFile = false;
  // Timecode.
  QuickTimeTimeCode timeCode;
  uint32_t timeCodeFrameDuration = 0;
  uint32_t timeCodeTimeScale = 0;
  uint8_t timeCodeFrames = 0;
  // Sound track 0.
  uint32_t sampleRate = 0;
  uint32_t samplesPerPacket = 1;
  uint32_t soundTracks = 0;
  uint32_t channels = 0;
  uint32_t bytesPerFrame = 0;
  uint16_t bitsPerSample = 0;
  uint32_t soundFormat = 0;
  bool endianIsTwo = false;
  uint32_t soundMediaDuration = 0;
  uint64_t soundPackets = 0;
  // Telemetry.
  uint32_t telemetryIndex = 0;
  uint32_t telemetryDuration = 0;
  uint32_t telemetryTimeScale = 0;
  uint32_t telemetryEditStart = 0;
  uint32_t telemetrySamples = 0;
  double telemetryEditSeconds = 0.0;
  // Codec configuration, user data and the video tables.
  std::unique_ptr<LumagridQuickTime64Atom::AVCCAtom> avcC;
  std::unique_ptr<LumagridQuickTime64Atom::GenericSoundCompressionAtom> esds;
  std::unique_ptr<LumagridQuickTime64Atom::UserDataAtom> userData;
  std::set<uint32_t> syncSamples;
  QuickTimeFile::CompositionOffsetEntries compositionOffsets;
  std::vector<uint8_t> sampleDependencies;
  QuickTimeFile::TimeToSampleEntries timeToSamples;

  // Progress state: samples planned and whether the copy reported completion.
  uint64_t planned = 0;
  bool completionReported = false;

  double FrameSeconds() const;
  double PacketSeconds() const;
};

// The start timecode as an output carries it: the input's, read back through
// the timecode formatter at the video's rate.
QuickTimeTimeCode OutputTimeCode(const RebuildInput& in);

// Reads the video information from `source` into `in`;
// false when a read other than the colour type failed. The maker-file test
// result counts as one of them.
bool ReadVideoInformation(QuickTimeFileReader& source, RebuildInput& in);
// The sound information of sound track 0; false when a read failed (also
// for a version-0 description or more than one packet duration).
bool ReadSoundInformation(QuickTimeFileReader& source, RebuildInput& in);
// The telemetry track: 0 and `found` set when there is exactly one and its
// values read; 0 without `found` when there is none or several; the failing
// code otherwise.
uint32_t ReadTelemetryInformation(QuickTimeFileReader& source, RebuildInput& in, bool* found);
// The start timecode and its track's values; false when any read failed.
bool ReadTimeCodeInformation(QuickTimeFileReader& source, RebuildInput& in);
// The payload of an extension atom of the video (or sound) description:
// 0 with the bytes, 5 for no memory, the lookup's code | 0x10000.
uint32_t ReadExtension(QuickTimeFileReader& source, bool video, uint32_t fourcc, std::vector<uint8_t>* bytes);
// The four video tables (results ignored).
void ReadVideoTables(QuickTimeFileReader& source, RebuildInput& in);

// Probes, plan, header and copy onto `output`; the result of the whole
// rebuild. The progress callback receives in.progressName after each slice.
uint32_t Rebuild(RebuildInput& in, OutputWriter& output,
                 QuickTime64FileUtilities::ExtractTracksProgressCallback progress);
// The report that ends every call: (n, n) with n the planned count, or
// (1, 1) when nothing was planned, unless the copy reported completion.
void FinalProgress(const RebuildInput& in, QuickTime64FileUtilities::ExtractTracksProgressCallback progress);

}  // namespace movierebuild
