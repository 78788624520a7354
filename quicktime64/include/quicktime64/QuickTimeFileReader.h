// Opens a QuickTime/MP4 movie file, finds its "moov" by walking the top-level
// atoms, parses it into the movie model, and reads single samples and the
// video track's timecode straight from the file on demand. It never writes.
//
// Results: 0 success; 1 not a movie (a short or failed header read, an atom
// size of 0, a first atom other than moov, ftyp, free, wide or mdat, no moov);
// 4 a null timecode record; 0x10001 the file cannot be opened; 0x10002 no
// timecode to read; 0x10003 a timecode sample under 4 bytes; otherwise
// 0x10000 + the code of the file reader or of the movie model.
#pragma once

#include <cstdint>

#include "quicktime64/FileReader.h"
#include "quicktime64/QuickTimeFile.h"

class QuickTimeFileReader : public QuickTimeFile {
 public:
  QuickTimeFileReader() = default;
  // Closes the file reader (an owned file is closed and deleted) before the
  // movie goes.
  ~QuickTimeFileReader();
  QuickTimeFileReader(const QuickTimeFileReader&) = delete;
  QuickTimeFileReader& operator=(const QuickTimeFileReader&) = delete;

  // Opens the path through the file reader and runs ReadMovie.
  uint32_t Open(const char* path);
  // Walks the opened file from offset 0 and parses the first moov; `buffer`
  // receives the moov's bytes.
  uint32_t ReadMovie(LumagridQuickTime64Atom::FileBuffer& buffer);
  // Sample indices count from 0; k counts the tracks of one handler subtype.
  // On success `out` stands on the sample's first byte with its size remaining.
  uint32_t ReadVideoSample(uint64_t sample, LumagridQuickTime64Atom::FileBuffer& out);
  uint32_t ReadCompressedSoundSample(uint32_t k, uint64_t sample, LumagridQuickTime64Atom::FileBuffer& out);
  uint32_t ReadMetadataSample(uint32_t k, uint64_t sample, LumagridQuickTime64Atom::FileBuffer& out);
  // The timecode of the first video track's timecode track; flags are 0.
  uint32_t ReadTimeCode(QuickTimeTimeCode* out, bool bigEndian);

  LumagridQuickTime64Atom::SyncFileReader reader;
  // Where the parsed moov starts in the file.
  uint64_t moovPosition = 0;

 private:
  // Samples are small and read in file order: each kind of sample is served
  // from a window of the file read ahead, which grows while the reads go
  // forward (up to kMaxAhead) and starts small again after a jump back.
  struct ReadAhead {
    LumagridQuickTime64Atom::FileBuffer window;
    uint64_t start = 0;
    uint64_t length = 0;  // 0: holds nothing
    uint64_t next = 0;    // the read-ahead of the next refill
  };
  enum Stream { kVideoStream, kSoundStream, kMetadataStream, kStreams };
  static constexpr uint64_t kSmallRead = 64 * 1024;
  static constexpr uint64_t kFirstAhead = 16 * 1024;
  static constexpr uint64_t kMaxAhead = 512 * 1024;

  // The file's size, or UINT64_MAX when it cannot be had.
  uint64_t FileSize();
  // The size to check a read against: the one last seen while the read fits
  // in it, else asked again (a file may grow while it is read).
  uint64_t SizeFor(uint64_t position, uint64_t size);
  uint32_t ReadRange(uint64_t position, uint64_t size, LumagridQuickTime64Atom::FileBuffer& out,
                     ReadAhead* ahead = nullptr);
  // Forgets the windows and the size: a new file is being read.
  void ForgetFile();

  ReadAhead ahead_[kStreams];
  uint64_t knownSize_ = UINT64_MAX;
};
