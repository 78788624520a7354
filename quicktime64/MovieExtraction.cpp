/*
 * Copies chosen tracks of one movie into a new movie file. The path overload opens both files and
 * hands them to the FileIO overload, which turns away null files and an empty track mask before it
 * runs Extract. Extract gathers what each requested track needs in one RebuildInput and stops at
 * the first required read that fails; Rebuild then writes the output. Buffered output must be
 * flushed before the writer is closed, and the final progress call comes last, after failures too.
 */
#include <cstdio>

#include "MovieRebuild.h"

using LumagridQuickTime64Atom::AVCCAtom;
using LumagridQuickTime64Atom::FileBuffer;
using LumagridQuickTime64Atom::FourCC;
using LumagridQuickTime64Atom::GenericSoundCompressionAtom;
using LumagridQuickTime64Atom::UserDataAtom;
using movierebuild::RebuildInput;

namespace {

constexpr uint32_t kBadArgument = 4;
constexpr uint32_t kNoKnownTrack = 0x60001;
constexpr uint32_t kVideoUnreadable = 0x60002;
constexpr uint32_t kSoundUnreadable = 0x60003;
constexpr uint32_t kTelemetryUnreadable = 0x60004;

uint32_t Extract(QuickTimeFileReader& reader, movierebuild::OutputWriter& writer, FileIO* input,
                 uint32_t tracks, RebuildInput& in,
                 QuickTime64FileUtilities::ExtractTracksProgressCallback progress) {
  uint32_t result = reader.reader.Open(input);
  if (result != 0) {
    // Marks an error from opening, so a code of 5 is returned as 0x10005; codes from ReadMovie
    // pass unchanged.
    result |= 0x10000;
  } else {
    FileBuffer buffer;
    result = reader.ReadMovie(buffer);
  }
  if (result != 0) {
    std::printf("Failed to open the input file (%d)\n", static_cast<int>(result));
    return result;
  }
  const bool video = (tracks & QuickTime64FileUtilities::kVideoTrack) != 0;
  const bool sound = (tracks & QuickTime64FileUtilities::kSoundTrack) != 0;
  const bool telemetry = (tracks & QuickTime64FileUtilities::kTelemetryTrack) != 0;
  // Both sources are borrowed pointers to the same reader, which has to stay alive until Rebuild
  // returns.
  in.avSource = &reader;
  in.metaSource = &reader;
  in.video = video;
  in.sound = sound;
  in.telemetry = telemetry;

  bool maker = false;
  const bool makerKnown = QuickTimeFile::IsZelkoFile(reader.movie, &maker) == 0;
  if (video && !movierebuild::ReadVideoInformation(reader, in)) {
    return kVideoUnreadable;
  }
  // Without video the maker-file test counts among the sound reads: a movie
  // without a video track, or whose video handler has no name, fails it.
  if (sound && (!movierebuild::ReadSoundInformation(reader, in) || (!video && !makerKnown))) {
    return kSoundUnreadable;
  }
  if (telemetry) {
    bool found = false;
    if (movierebuild::ReadTelemetryInformation(reader, in, &found) != 0) {
      return kTelemetryUnreadable;
    }
  }
  if (video) {
    in.timecode = movierebuild::ReadTimeCodeInformation(reader, in);
  }
  // Each codec configuration is needed only for its own track: a movie
  // without sound still yields its video, and the reverse.
  std::vector<uint8_t> bytes;
  if (video) {
    result = movierebuild::ReadExtension(reader, true, FourCC("avcC"), &bytes);
    if (result != 0)
      return result;
    // data() of an empty vector need not be null, so an empty extension is passed as an explicit
    // null with size 0.
    in.avcC.reset(new AVCCAtom(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
  }
  if (sound) {
    result = movierebuild::ReadExtension(reader, false, FourCC("esds"), &bytes);
    if (result != 0)
      return result;
    in.esds.reset(new GenericSoundCompressionAtom(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
  }
  in.userData.reset(new UserDataAtom());
  // User data is optional: if it cannot be read, the atom is dropped and the rebuild goes on
  // without it.
  if (reader.GetUserData(in.userData.get()) != 0) {
    in.userData.reset();
  } else if (!video && !sound && !telemetry) {
    // A nonzero mask with none of the three known bits passes the caller's zero test and ends
    // here.
    return kNoKnownTrack;
  }
  // Sound needs this call as well, despite the method's name; a request for telemetry alone skips
  // it.
  if (video || sound) {
    movierebuild::ReadVideoTables(reader, in);
  }
  return movierebuild::Rebuild(in, writer, progress);
}

}  // namespace

uint32_t QuickTime64FileUtilities::ExtractTracks(FileIO* input, FileIO* output, uint32_t tracks,
                                                 ExtractTracksProgressCallback progress) {
  if (input == nullptr || output == nullptr || tracks == 0) {
    return kBadArgument;
  }
  QuickTimeFileReader reader;
  movierebuild::BufferedOutput buffered(output);
  movierebuild::OutputWriter writer(nullptr, &buffered);
  // Declared after reader and so destroyed before it, since it holds pointers to the reader.
  RebuildInput in;
  uint32_t result = Extract(reader, writer, input, tracks, in, progress);
  // A flush failure is reported only if the extraction succeeded, so the earlier error wins.
  if (buffered.Flush() != 0 && result == 0)
    result = movierebuild::BufferedOutput::kWriteFailed;
  reader.reader.Close();
  writer.writer.Close();
  writer.isOpen = false;
  movierebuild::FinalProgress(in, progress);
  return result;
}

uint32_t QuickTime64FileUtilities::ExtractTracks(const std::string& inputPath, const std::string& outputPath,
                                                 uint32_t tracks, ExtractTracksProgressCallback progress) {
  FileIO input;
  // The input is opened first, so a missing input leaves the output path untouched.
  if (input.openRead(inputPath.c_str()) != 0) {
    std::fprintf(stderr, "WHOA\n");
    return 0x10000;
  }
  // The output is written in place: after a failure it keeps what was
  // written (nothing when the extraction ended before the header).
  FileIO output;
  if (output.openWrite(outputPath.c_str(), 1) != 0) {
    return 0x20000;
  }
  uint32_t result = ExtractTracks(&input, &output, tracks, progress);
  input.close();
  output.close();
  return result;
}
