// What the shutter leaves on the simulated card, in the camera's own form:
// a video is ZELKnnnn.MP4 (H.264, AAC, the telemetry track and the maker's
// user-data atoms) with its ZELKnnnn.LRV and ZELKnnnn.THM, both movies
// stamped with the recording's start in every movie, track and media
// header (UTC); a photo is ZELKnnnn.JPG with the maker's EXIF, its capture
// time (local) in DateTime, DateTimeOriginal and CreateDate, and a
// screennail; a multi-shot series is a group Zgggnnnn.JPG, each of its
// photos made as a photo is. Names follow the DCF rules in the newest
// "NNNZELKO" folder. The media are made by ffmpeg and exiftool in a child
// process, so the camera answers at once; a file shows under its name only
// when it is complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camsimModel.h"
#include "camsimState.h"
#include "qvCsiKeys.h"

namespace camsim {

struct CaptureConfig {
  std::string dcim = "/tmp/fuse_d/DCIM";
  std::string firmware;  // the FIRM atom and the EXIF "Software"
  std::string serial;    // the CAME atom and the EXIF "SerialNumber"
  std::string modelName;
};

class Capture {
 public:
  explicit Capture(CaptureConfig config);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Compares the camera's state before and after a command: recording
  // starts and stops, photos taken, series ended. Returns the CSI keys the
  // camera sets for it (the recording state).
  std::vector<CsiValue> observe(const CameraState& before, const CameraState& after, int64_t nowMs);

  // Collects writers that have finished; returns how many still run.
  int reap();

  // Waits until every writer has finished (renamed its files into place),
  // at most limitMs; returns how many still run then. Without writers it
  // returns at once.
  int finish(int64_t limitMs);

  // Ends the writers that still run, with the programs they run (each
  // writer leads a process group of its own), and removes what every
  // writer left unfinished on the card (removeUnfinished): a medium not
  // finished is not kept. Returns how many writers were ended; *removed
  // gets the files removed.
  int abandon(std::vector<std::string>* removed);

 private:
  // A video and a series carry the moment their recording started (ms
  // since 1970 by the real-time clock), a photo the moment it is taken.
  void writeVideo(uint32_t durationMs, int64_t startedAtMs);
  void writePhoto();
  void writeGroup(int count, int64_t startedAtMs);
  std::vector<std::string> exifArgs(int64_t ms, const std::string& folder,
                                    const std::string& thumbnail) const;
  void spawn(const std::vector<std::vector<std::string>>& steps, const std::vector<std::string>& finish,
             const std::string& kind);
  uint32_t takeNumber(std::string* folder);

  CaptureConfig config_;
  int64_t recordingSinceMs_ = -1;
  int64_t recordingStartedAtMs_ = -1;  // the real-time clock at the start
  uint32_t lastNumber_ = 0;
  uint32_t lastGroup_ = 0;
  std::vector<pid_t> writers_;
};

// Removes what the shutter's writers left unfinished in the card's media
// folders ("<dcim>/NNNZELKO"): the hidden files of a medium being made,
// ".ZELKnnnn.EXT.part" and a series' ".Zgggnnnn.EXT.part" (EXT one of
// MP4, LRV, THM, JPG, SN, TN), and the scratch copies made beside them
// (".part.new", and exiftool's ".part_exiftool_tmp"). No other file is
// touched. Returns the files removed, as "FOLDER/NAME" in order. Only for
// a card no writer works on (at start, or once abandon has ended them).
std::vector<std::string> removeUnfinished(const std::string& dcim);

// The names in a folder (with "." and ".."), sorted; none when it cannot be
// read.
std::vector<std::string> listFolder(const std::string& path);

// A member of a group, "Xgggnnnn.EXT": X a letter the camera names groups
// with ('Z' in its own folders, 'L' and 'R' in the left and right folders
// of a 3D pair), then the group number ggg and the member's DCF number
// nnnn, both decimal. The extension is not looked at.
bool groupMemberName(const std::string& name, uint32_t* group, uint32_t* number);

// What a movie file says of itself: its duration from the "mvhd" atom, and
// from its first video track the picture size ("tkhd"), the frame rate
// (the media's time scale over its first sample duration, reduced) and the
// H.264 profile and level (profile_idc and level_idc, as the decoder
// configuration "avcC" of its first sample entry repeats them from the
// sequence parameter set: 66 and 31 for Constrained Baseline 3.1); fields
// a file does not tell stay 0.
struct MovieInfo {
  uint32_t durationMs = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fpsNum = 0;
  uint32_t fpsDen = 0;
  uint32_t avcProfile = 0;
  uint32_t avcLevel = 0;
};
// False, leaving *info, when the file is not a movie with a duration. Reads
// are bounded.
bool readMovieInfo(const std::string& path, MovieInfo* info);

// The duration of a movie from its "mvhd" atom, in milliseconds; false
// when the file is not a movie that can be read. Reads are bounded.
bool movieDurationMs(const std::string& path, uint32_t* durationMs);

// The picture size of a JPEG from its frame header; false when the file is
// not a JPEG with one before its scan.
bool readPictureSize(const std::string& path, uint32_t* width, uint32_t* height);

// Adds the maker's user-data atoms (FIRM, QVMF, CAME, MUID) to a movie
// whose "moov" atom is the file's last top-level atom.
bool addMakerAtoms(const std::string& path, const std::string& firmware, const std::string& serial,
                   std::string* why);

// Adds a Multi-Picture Format APP2 segment after the EXIF segment of a JPEG
// and the screennail JPEG at the end of the file, where that segment points.
bool addScreennail(const std::string& photo, const std::string& screennail, std::string* why);

}  // namespace camsim
