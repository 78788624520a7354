/*
 * Decides whether two movies can be joined by reading the same set of properties from both and
 * comparing them. CanConcatenateMovies opens the files, ReadFormat fills one MovieFormat for each,
 * and SameFormat compares the two; the answer is 1 only when all of that succeeds and checkLevel
 * is 1. Video and sound properties are required, whereas telemetry and time code are optional but
 * must be found in both movies or in neither. Failures along the way also give 0, so a caller
 * cannot tell an unreadable movie from a different one.
 */
#include <cstring>
#include <string>
#include <vector>

#include "MovieRebuild.h"
#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"

namespace {

// The properties that a join copies from its first input into the output's
// headers and descriptions.
struct MovieFormat {
  uint32_t frameDuration = 0;
  uint32_t videoTimeScale = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t paspHorizontal = 0;
  uint32_t paspVertical = 0;
  uint16_t depth = 0;
  uint32_t videoFormat = 0;
  uint32_t vendor = 0;
  uint16_t version = 0;
  char compressorName[32] = {};
  std::string handlerName;
  bool makerFile = false;
  uint32_t soundRate = 0;
  uint32_t soundTracks = 0;
  uint32_t soundSampleDuration = 0;
  uint32_t channels = 0;
  uint32_t bytesPerFrame = 0;
  uint16_t bitsPerSample = 0;
  uint32_t soundFormat = 0;
  bool endianIsTwo = false;
  uint32_t colorType = 0;
  bool telemetry = false;
  uint32_t telemetryTrack = 0;
  uint32_t telemetrySampleDuration = 0;
  uint32_t telemetryTimeScale = 0;
  bool timecode = false;
  uint32_t timecodeFrameDuration = 0;
  uint32_t timecodeTimeScale = 0;
  uint8_t timecodeFrames = 0;
};

// Reads the format; false when any required property cannot be read.
bool ReadFormat(QuickTimeFileReader& file, uint32_t defaultTelemetryIndex, MovieFormat* format) {
  MovieFormat& f = *format;
  uint32_t width = 0;
  uint32_t height = 0;
  // The chain stops at the first failed call and the later fields keep their defaults; the caller
  // drops the format in that case.
  bool ok = file.GetVideoSampleTiming(&f.frameDuration, &f.videoTimeScale) == 0 &&
            file.GetVideoDimensions(&width, &height) == 0 &&
            file.GetVideoPixelAspectRatio(&f.paspHorizontal, &f.paspVertical) == 0 &&
            file.GetVideoDepth(&f.depth) == 0 && file.GetVideoFormat(&f.videoFormat) == 0 &&
            file.GetVideoVendor(&f.vendor) == 0 && file.GetVideoVersion(&f.version) == 0 &&
            file.GetVideoCompressorName(f.compressorName) == 0 &&
            QuickTimeFile::GetVideoHandlerName(file.movie, f.handlerName) == 0 &&
            QuickTimeFile::IsZelkoFile(file.movie, &f.makerFile) == 0 &&
            file.GetSoundTrackCount(&f.soundTracks) == 0;
  // Sound is required, with one packet duration and a version-1
  // description: a movie without it is no movie to join.
  uint32_t soundIndex = 0;
  ok = ok && file.GetSoundSampleRate(0, &f.soundRate) == 0 &&
       file.GetSoundSampleDuration(0, &f.soundSampleDuration) == 0 &&
       file.GetSoundChannelCount(0, &f.channels) == 0 &&
       file.GetSoundBytesPerFrame(0, &f.bytesPerFrame) == 0 &&
       file.GetSoundBitsPerSample(0, &f.bitsPerSample) == 0 &&
       file.GetSoundFormat(0, &f.soundFormat, &f.endianIsTwo) == 0 &&
       file.movie.GetSoundTrackIndex(0, &soundIndex) == 0;
  if (!ok) {
    return false;
  }
  f.width = static_cast<uint16_t>(width);
  f.height = static_cast<uint16_t>(height);
  // The result is not checked, so a movie whose colour type cannot be read is still compared.
  file.GetVideoColorParameterType(&f.colorType);

  std::vector<uint32_t> tracks;
  // The fallback index differs between the two files, 0 and 1, which does no harm because
  // SameFormat compares it only when telemetry was found.
  f.telemetryTrack = defaultTelemetryIndex;
  // Exactly one track of that name counts; none or several leave telemetry off. The edit start and
  // the sample count only have to be readable, their values are not kept.
  if (file.FindTracksByHandlerName(QuickTimeFile::ZelkoMetadataTelemetryComponentName, &tracks) == 0 &&
      tracks.size() == 1) {
    uint32_t editStart = 0;
    uint32_t count = 0;
    if (file.GetMetadataSampleTiming(tracks[0], &f.telemetrySampleDuration, &f.telemetryTimeScale) == 0 &&
        file.GetMetadataEditMediaTime(tracks[0], &editStart) == 0 &&
        file.GetMetadataSampleCount(tracks[0], &count) == 0 && f.telemetrySampleDuration != 0) {
      f.telemetry = true;
      f.telemetryTrack = tracks[0];
    }
  }

  // The time code itself goes into a scratch object, as movies that start at different times may
  // still be joined; its rate and frame count are what is kept.
  QuickTimeTimeCode scratch;
  f.timecode = file.ReadTimeCode(&scratch, true) == 0 &&
               file.GetTimeCodeFrameDuration(&f.timecodeFrameDuration) == 0 &&
               file.GetTimeCodeTimeScale(&f.timecodeTimeScale) == 0 &&
               file.GetTimeCodeFrameCount(&f.timecodeFrames) == 0;
  return true;
}

bool SameFormat(const MovieFormat& a, const MovieFormat& b) {
  if (a.frameDuration != b.frameDuration || a.videoTimeScale != b.videoTimeScale || a.width != b.width ||
      a.height != b.height || a.paspHorizontal != b.paspHorizontal || a.paspVertical != b.paspVertical ||
      a.depth != b.depth || a.videoFormat != b.videoFormat || a.vendor != b.vendor ||
      a.version != b.version) {
    return false;
  }
  // Bounded by the field size, so a name that fills all 32 bytes without a terminator is not read
  // past its end.
  if (std::strncmp(a.compressorName, b.compressorName, sizeof a.compressorName) != 0 ||
      a.handlerName != b.handlerName) {
    return false;
  }
  if (a.makerFile != b.makerFile || a.soundRate != b.soundRate) {
    return false;
  }
  if (a.soundTracks != b.soundTracks || a.soundSampleDuration != b.soundSampleDuration ||
      a.channels != b.channels || a.bytesPerFrame != b.bytesPerFrame || a.bitsPerSample != b.bitsPerSample ||
      a.soundFormat != b.soundFormat || a.endianIsTwo != b.endianIsTwo || a.colorType != b.colorType) {
    return false;
  }
  // The timing fields may be half filled when telemetry is off, so they count only when both
  // movies have it.
  if (a.telemetry != b.telemetry || (a.telemetry && (a.telemetryTrack != b.telemetryTrack ||
                                                     a.telemetrySampleDuration != b.telemetrySampleDuration ||
                                                     a.telemetryTimeScale != b.telemetryTimeScale))) {
    return false;
  }
  return a.timecode == b.timecode && (!a.timecode || (a.timecodeFrameDuration == b.timecodeFrameDuration &&
                                                      a.timecodeTimeScale == b.timecodeTimeScale &&
                                                      a.timecodeFrames == b.timecodeFrames));
}

}  // namespace

int QuickTime64FileUtilities::CanConcatenateMovies(const std::string& firstPath,
                                                   const std::string& secondPath, const int& checkLevel) {
  QuickTimeFileReader first;
  QuickTimeFileReader second;
  int result = 0;
  if (first.reader.Open(firstPath.c_str()) == 0) {
    LumagridQuickTime64Atom::FileBuffer buffer;
    const uint32_t parsed = first.ReadMovie(buffer);
    buffer.Free();
    MovieFormat a;
    MovieFormat b;
    // The tests run from left to right, so the second file is not opened unless the first one
    // parsed.
    if (parsed == 0 && second.Open(secondPath.c_str()) == 0 && ReadFormat(first, 0, &a) &&
        ReadFormat(second, 1, &b)) {
      result = checkLevel == 1 && SameFormat(a, b) ? 1 : 0;
    }
  }
  // Both readers are closed on every path, including the one where an open failed.
  first.reader.Close();
  second.reader.Close();
  return result;
}
