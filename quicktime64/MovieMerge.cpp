/*
 * Merges the audio and video of one movie with the telemetry, user data and timecode of another
 * into a new file. MergeTracks checks the arguments, owns the readers, the buffered output and the
 * writer, and does the cleanup. Merge opens the inputs, gathers what the output needs in a
 * RebuildInput and hands it to the shared rebuild code. Whatever Merge returns, control comes back
 * through the same flush, close and final progress report.
 */
#include <cfloat>
#include <cstdio>

#include "MovieRebuild.h"
#include "qvLog.h"

using LumagridQuickTime64Atom::AVCCAtom;
using LumagridQuickTime64Atom::FourCC;
using LumagridQuickTime64Atom::GenericSoundCompressionAtom;
using LumagridQuickTime64Atom::UserDataAtom;
using movierebuild::RebuildInput;

namespace {

constexpr uint32_t kBadArgument = 4;
constexpr uint32_t kNotWholeMovie = 7;
constexpr uint32_t kNothingOrNoVideo = 6;

enum Kind { kTelemetryKind = 1, kUserDataKind = 2, kTimeCodeKind = 3 };

uint32_t Merge(const std::string& avPath, const std::string& metaPath, const std::set<int>& kinds,
               QuickTimeFileReader& av, QuickTimeFileReader& meta, movierebuild::OutputWriter& writer,
               RebuildInput& in, QuickTime64FileUtilities::ExtractTracksProgressCallback progress) {
  const bool haveAv = !avPath.empty();
  uint32_t result = 0;
  if (haveAv) {
    result = av.Open(avPath.c_str());
    if (result != 0) {
      std::printf("Failed to open the audio/video input file %s\n", qvLogEscape(avPath).c_str());
      return result;
    }
  }
  result = meta.Open(metaPath.c_str());
  if (result != 0) {
    std::printf("Failed to open the metadata input file %s\n", qvLogEscape(metaPath).c_str());
    return result;
  }
  // The planner dereferences avSource even when there is neither video nor sound, so without an
  // audio/video file it points to the metadata reader.
  in.avSource = haveAv ? &av : &meta;
  in.metaSource = &meta;
  in.esdsRequired = false;
  in.growthMustBeStrict = true;

  // Video is required once an audio/video path is given, while unreadable sound information just
  // leaves the sound track out.
  if (haveAv) {
    if (!movierebuild::ReadVideoInformation(av, in))
      return kNothingOrNoVideo;
    in.video = true;
    in.sound = movierebuild::ReadSoundInformation(av, in);
  }
  // A failed read and a missing track are treated alike: the merge goes on without telemetry.
  if (kinds.count(kTelemetryKind) != 0) {
    bool found = false;
    in.telemetry = movierebuild::ReadTelemetryInformation(meta, in, &found) == 0 && found;
  }
  // The timecode values come from the metadata file, but the track is built only beside a video
  // track.
  if (haveAv && kinds.count(kTimeCodeKind) != 0) {
    in.timecode = movierebuild::ReadTimeCodeInformation(meta, in);
  }
  if (haveAv) {
    std::vector<uint8_t> bytes;
    result = movierebuild::ReadExtension(av, true, FourCC("avcC"), &bytes);
    if (result != 0)
      return result;
    in.avcC.reset(new AVCCAtom(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
    if (in.sound) {
      uint64_t size = 0;
      // Asks for the size first, so a sound description without esds is accepted; once the atom is
      // known to exist, a failed read ends the merge.
      if (av.GetSoundSampleDescriptionExtension(FourCC("esds"), nullptr, 0, &size) == 0) {
        result = movierebuild::ReadExtension(av, false, FourCC("esds"), &bytes);
        if (result != 0)
          return result;
        in.esds.reset(new GenericSoundCompressionAtom(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
      }
    }
  }
  if (kinds.count(kUserDataKind) != 0) {
    in.userData.reset(new UserDataAtom());
    // After a failed read the pointer goes back to null, which makes the rebuild skip the user
    // data.
    if (meta.GetUserData(in.userData.get()) != 0) {
      in.userData.reset();
    } else if (!haveAv && !in.telemetry) {
      return kNothingOrNoVideo;
    }
  }
  if (haveAv) {
    movierebuild::ReadVideoTables(av, in);
  }
  return movierebuild::Rebuild(in, writer, progress);
}

}  // namespace

uint32_t QuickTime64FileUtilities::MergeTracks(const std::string& avPath, const std::string& metaPath,
                                               const std::string& outputPath, const std::set<int>& kinds,
                                               double start, double end,
                                               ExtractTracksProgressCallback progress) {
  if ((avPath.empty() && metaPath.empty()) || outputPath.empty() || kinds.empty()) {
    return kBadArgument;
  }
  // Just the full range, exactly 0.0 to DBL_MAX, is accepted.
  if (start != 0.0 || end != DBL_MAX) {
    return kNotWholeMovie;
  }
  // The output is written in place: after a failure it keeps what was
  // written (nothing when the merge ended before the header).
  FileIO output;
  if (output.openWrite(outputPath.c_str(), 1) != 0) {
    return kBadArgument;
  }
  uint32_t result = 0;
  {
    QuickTimeFileReader av;
    QuickTimeFileReader meta;
    movierebuild::BufferedOutput buffered(&output);
    movierebuild::OutputWriter writer(nullptr, &buffered);
    RebuildInput in;
    in.progressName = outputPath;
    in.lineNamesOutput = true;
    result = Merge(avPath, metaPath, kinds, av, meta, writer, in, progress);
    // Flushes after a failure too, and before the file is closed, so that held bytes are not lost.
    // An earlier error keeps precedence over a failed write.
    if (buffered.Flush() != 0 && result == 0)
      result = movierebuild::BufferedOutput::kWriteFailed;
    av.reader.Close();
    meta.reader.Close();
    writer.writer.Close();
    writer.isOpen = false;
    movierebuild::FinalProgress(in, progress);
  }
  output.close();
  return result;
}
