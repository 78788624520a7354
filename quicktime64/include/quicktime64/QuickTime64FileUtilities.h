// Movie-file utilities: track extraction into a new movie streamed front to
// back, the compatibility check and concatenation of movies, and utilities
// that read or patch fields of a movie file in place (times, the video
// track's display matrix and rotation, Keymark tags).
//
// Results follow the movie-file convention: the atom library's own codes,
// atom-library and reader failures or-ed with 0x10000, writer and file
// failures or-ed with 0x20000.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "quicktime64/FileIO.h"

// Initialises the mutex: 1 on success, 0 when it fails or the pointer is null.
int InitFileAccessLock(pthread_mutex_t* lock);

class QuickTime64FileUtilities {
 public:
  // Track mask bits of ExtractTracks.
  enum : uint32_t { kVideoTrack = 1, kSoundTrack = 2, kTelemetryTrack = 4 };

  // (done, total, name); the result is ignored.
  using ExtractTracksProgressCallback = void (*)(double done, double total, const std::string& name);
  using ConcatenationProgressCallback = void (*)(double done, double total, const std::string& outputPath);

  // The path-based patching utilities serialise on this lock; each answers 3
  // without touching the file when the lock could not be initialised.
  static pthread_mutex_t fileAccessLock;
  static bool haveFileAccessLock;

  // Times are seconds since 1904-01-01 as the movie header keeps them.
  static uint32_t GetModificationTime(const std::string& path, uint32_t* time);
  static uint32_t GetCreationTime(const std::string& path, uint32_t* time);
  static uint32_t GetCreationAndModificationTimes(const std::string& path, uint32_t* creation,
                                                  uint32_t* modification);
  // The first video track's display matrix a, b, u, c, d, v, x, y, w as
  // floats (u, v, w from 2.30, the others from 16.16 fixed point).
  static uint32_t GetVideoMatrix(const std::string& path, float m[9]);
  // Rotation codes 0 (identity), 1 (0,-1,1,0), 3 (-1,0,0,-1), 4 (0,1,-1,0);
  // the orientation numbering names them 0, 5, 3, 2. 6 for another matrix.
  static uint32_t GetVideoRotation(const std::string& path, uint32_t* code);
  static uint32_t GetVideoOrientation(const std::string& path, uint32_t* code);
  static uint32_t SetVideoMatrix(const std::string& path, const float m[9]);
  // Accepts both numberings; 6 and nothing written for another code.
  static uint32_t SetVideoRotation(const std::string& path, uint32_t code);
  static uint32_t RotateVideoCounterClockwise(const std::string& path);
  static uint32_t RotateVideoClockwise(const std::string& path);
  // The movie header, then every track's header and media header.
  static uint32_t SetCreationTime(const std::string& path, uint32_t time);
  static uint32_t SetModificationTime(const std::string& path, uint32_t time);
  static uint32_t SetCreationAndModificationTimes(const std::string& path, uint32_t creation,
                                                  uint32_t modification);
  // Rewrites the KMMT atom's count and slots: the count of tags, then the
  // smallest tags ascending and zeros in the remaining slots.
  static uint32_t SetKeymarkTags(const std::string& path, const std::set<uint32_t>& times);

  // Copies the tracks the mask selects (kVideoTrack with its timecode track,
  // kSoundTrack, kTelemetryTrack) of the input movie into a new movie written
  // front to back onto the output, which is never sought or read: ftyp,
  // moov, a free atom filling the reserved room, the mdat header, then the
  // samples in half-second slices. Neither file object is opened or closed.
  // 4 for a null file or an empty mask; 0x60001 to 0x60004 when the input
  // information of no known track, the video, the sound or the telemetry
  // cannot be read; otherwise reader, atom (| 0x10000) and writer
  // (| 0x20000) codes. The progress callback gets (done, total,
  // "outputFile") after every slice and once more at the end unless the copy
  // reported completion.
  static uint32_t ExtractTracks(FileIO* input, FileIO* output, uint32_t tracks,
                                ExtractTracksProgressCallback progress);
  // The same between two paths. The output is written to a temporary file
  // that replaces the path only on success. 0x10000 when the input cannot be
  // opened, 0x20000 when the output cannot be created, 0x20003 when it cannot
  // be put in place.
  static uint32_t ExtractTracks(const std::string& inputPath, const std::string& outputPath, uint32_t tracks,
                                ExtractTracksProgressCallback progress);

  // Writes a new movie from the video and sound of an audio/video movie
  // (which may be left out) and, as `kinds` selects, the telemetry track (1),
  // the user data (2) and the timecode (3, with an audio/video movie) of a
  // metadata movie, in the layout of ExtractTracks. Only the whole movie can
  // be taken: start 0.0 and end DBL_MAX, else 7. 4 for empty paths or kinds
  // or an output that cannot be created; 6 for unreadable video or nothing
  // to copy. The output replaces outputPath only on success.
  static uint32_t MergeTracks(const std::string& avPath, const std::string& metaPath,
                              const std::string& outputPath, const std::set<int>& kinds, double start,
                              double end, ExtractTracksProgressCallback progress);

  // Joins two or more movies of one format (each further input must pass
  // CanConcatenateMovies against the first) into a new file: the first
  // input's tracks and descriptions, every input's samples in order, the
  // sync samples shifted and the Keymark tags of all inputs merged. The file
  // is written to a temporary file that replaces outputPath only on success.
  // 4 for fewer than two inputs, an empty or unwritable output path, an
  // incompatible or unreadable input; 5 no memory; 6 a property of the first
  // input cannot be read; otherwise atom (| 0x10000) and writer (| 0x20000)
  // codes. The progress callback gets (done, total, outputPath) per slice.
  static uint32_t ConcatenateMovies(const std::vector<std::string>& inputs, const std::string& outputPath,
                                    ConcatenationProgressCallback progress);

  // 1 when the two movies can be joined by copying their samples behind the
  // first one's header (same video, sound, telemetry and timecode formats;
  // two movies without sound compare on the rest); 0 otherwise, also for any file that cannot be opened,
  // parsed or read. checkLevel must be 1.
  static int CanConcatenateMovies(const std::string& firstPath, const std::string& secondPath,
                                  const int& checkLevel);
};
