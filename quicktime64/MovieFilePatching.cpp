/*
 * Reads and patches a few fields of a movie file in place: its times, the video matrix with the
 * rotation derived from it, and the Keymark tags. The public methods run their work through
 * Locked, which holds one shared mutex, so that work may call the file-local helpers but not
 * another public method. Setters parse the movie to turn an atom's place into a file position,
 * then reopen the file through Patch and overwrite bytes there, so no atom changes size.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvByteOrder.h"

using LumagridQuickTime64Atom::FileBuffer;
using LumagridQuickTime64Atom::FourCC;
using LumagridQuickTime64Atom::QuickTimeAtom;
using LumagridQuickTime64Atom::TrackAtom;

int InitFileAccessLock(pthread_mutex_t* lock) {
  return lock != nullptr && pthread_mutex_init(lock, nullptr) == 0 ? 1 : 0;
}

pthread_mutex_t QuickTime64FileUtilities::fileAccessLock;
// Zero initialization makes this false at first, so a call from a static initializer that runs
// earlier gets kNoLock instead of using a mutex that is not yet set up.
bool QuickTime64FileUtilities::haveFileAccessLock =
    InitFileAccessLock(&QuickTime64FileUtilities::fileAccessLock) == 1;

namespace {

constexpr uint32_t kNoLock = 3;
constexpr uint32_t kNullOutput = 4;
constexpr uint32_t kNoMemory = 5;
constexpr uint32_t kUnknownRotation = 6;
constexpr uint32_t kNotFound = 0x10002;
constexpr uint32_t kNoKeymarks = 0x10008;
constexpr uint32_t kWriteFailed = 0x20003;
// Offsets after an atom's header (version-0 layouts).
constexpr uint64_t kCreationField = 4;
// The movie, track and media headers share both time offsets in version 0: four bytes of version
// and flags, then two 32-bit times.
constexpr uint64_t kModificationField = 8;
constexpr uint64_t kMatrixField = 40;

// Releases the mutex on every way out of a scope, exceptions included; a copy would unlock it
// twice, hence the deleted copy operations.
class LockGuard {
 public:
  LockGuard() { pthread_mutex_lock(&QuickTime64FileUtilities::fileAccessLock); }
  ~LockGuard() { pthread_mutex_unlock(&QuickTime64FileUtilities::fileAccessLock); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

// The result of `work`, done while holding the file access lock; kNoLock
// when the lock could not be made.
template <class Work>
uint32_t Locked(Work work) {
  if (!QuickTime64FileUtilities::haveFileAccessLock) {
    return kNoLock;
  }
  LockGuard lock;
  return work();
}

// A movie file parsed by a reader of its own.
struct ParsedMovie {
  QuickTimeFileReader file;
  uint32_t Open(const std::string& path) { return file.Open(path.c_str()); }
  // File position of the first byte after an atom's header; 0 when the atom
  // was never read (start 0) or carries a 64-bit layout that the fixed field
  // offsets do not describe.
  uint64_t BodyOf(const QuickTimeAtom& atom, uint8_t version) const {
    if (atom.start == 0 || version != 0) {
      return 0;
    }
    // atom.start counts from moovPosition: with moov at 1000, a start of 108 and an 8-byte header,
    // the body is at 1116.
    return file.moovPosition + atom.start + atom.HeaderLength();
  }
};

// A file opened for patching in place (no truncation).
class Patch {
 public:
  uint32_t Open(const std::string& path) { return file_.openWrite(path.c_str(), 2) == 0 ? 0 : kWriteFailed; }
  uint32_t Write(uint64_t position, const void* bytes, uint64_t length) {
    return file_.writeAt(bytes, length, position) == 0 ? 0 : kWriteFailed;
  }
  uint32_t Write32(uint64_t position, uint32_t value) {
    uint8_t bytes[4];
    qv_store_be32(bytes, value);
    return Write(position, bytes, 4);
  }
  ~Patch() { file_.close(); }

 private:
  FileIO file_;
};

const TrackAtom* VideoTrack(const QuickTimeFileReader& file) {
  return file.movie.FindTrack(FourCC("vide"), 0);
}

// Converts to fixed point, cutting toward zero: 0.5 at scale 65536 gives 32768. Out-of-range
// values are clamped, so 2.0 at scale 2^30 gives INT32_MAX.
int32_t ToFixed(float value, double scale) {
  const double scaled = static_cast<double>(value) * scale;
  // NaN would fail both range tests below and reach the cast, where converting it is undefined.
  if (std::isnan(scaled)) {
    return 0;
  }
  if (scaled >= 2147483647.0) {
    return INT32_MAX;
  }
  if (scaled <= -2147483648.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(scaled);
}

// The third column (2, 5, 8) is 2.30 fixed point and the others 16.16, so 1.0 is stored as
// 0x40000000 there and as 0x00010000 elsewhere.
double ScaleOf(int index) {
  return index == 2 || index == 5 || index == 8 ? 1073741824.0 : 65536.0;
}

uint32_t ReadMatrix(const std::string& path, float m[9]) {
  ParsedMovie parsed;
  uint32_t result = parsed.Open(path);
  if (result != 0) {
    return result;
  }
  const TrackAtom* video = VideoTrack(parsed.file);
  if (video == nullptr) {
    return kNotFound;
  }
  for (int i = 0; i < 9; ++i) {
    m[i] = static_cast<float>(video->trackHeader.Matrix[i] / ScaleOf(i));
  }
  return 0;
}

// Compares the upper-left 2x2 part exactly and ignores the rest. Equality works because a stored
// 65536 converts to precisely 1.0; a stored 65535 already yields kUnknownRotation. In that case
// the code is set to 0.
uint32_t RotationOf(const float m[9], uint32_t* code) {
  struct Known {
    float a, b, c, d;
    uint32_t code;
  } known[] = {{1, 0, 0, 1, 0}, {0, -1, 1, 0, 1}, {-1, 0, 0, -1, 3}, {0, 1, -1, 0, 4}};
  for (const Known& k : known) {
    if (m[0] == k.a && m[1] == k.b && m[3] == k.c && m[4] == k.d) {
      *code = k.code;
      return 0;
    }
  }
  *code = 0;
  return kUnknownRotation;
}

uint32_t ReadRotation(const std::string& path, uint32_t* code) {
  float m[9];
  uint32_t result = ReadMatrix(path, m);
  if (result != 0) {
    return result;
  }
  return RotationOf(m, code);
}

// Maps rotation codes 0, 1, 3 and 4 to orientations 0, 5, 3 and 2.
uint32_t OrientationOf(uint32_t rotation) {
  return rotation == 1 ? 5 : rotation == 4 ? 2 : rotation;
}

uint32_t WriteMatrix(const std::string& path, const float m[9]) {
  uint64_t position = 0;
  {
    // The reader is destroyed at the end of this block, before the same file is opened for
    // writing; only the position is carried out.
    ParsedMovie parsed;
    uint32_t result = parsed.Open(path);
    if (result != 0) {
      return result;
    }
    const TrackAtom* video = VideoTrack(parsed.file);
    if (video == nullptr) {
      return kNotFound;
    }
    position = parsed.BodyOf(video->trackHeader, video->trackHeader.version);
    if (position == 0) {
      return kNotFound;
    }
    position += kMatrixField;
  }
  uint8_t bytes[36];
  for (int i = 0; i < 9; ++i) {
    qv_store_be32(bytes + 4 * i, static_cast<uint32_t>(ToFixed(m[i], ScaleOf(i))));
  }
  Patch patch;
  uint32_t result = patch.Open(path);
  return result != 0 ? result : patch.Write(position, bytes, sizeof bytes);
}

// Takes rotation codes and orientations alike: 1 and 5 give one quarter turn, 2 and 4 the opposite
// one, and 0 and 3 mean the same in both. The whole matrix is replaced, so any translation becomes
// zero; an unknown code returns before the file is touched.
uint32_t WriteRotation(const std::string& path, uint32_t code) {
  float m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  switch (code) {
    case 0:
      m[0] = 1, m[4] = 1;
      break;
    case 1:
    case 5:
      m[1] = -1, m[3] = 1;
      break;
    case 2:
    case 4:
      m[1] = 1, m[3] = -1;
      break;
    case 3:
      m[0] = -1, m[4] = -1;
      break;
    default:
      return kUnknownRotation;
  }
  return WriteMatrix(path, m);
}

// Which of the two times a patch writes.
enum TimeFields { kCreation = 1, kModification = 2 };

// Stamps the movie header, then each track's header and media header with the same values. Writing
// stops at the first error, and fields already written keep their new values.
uint32_t WriteTimes(const std::string& path, int fields, uint32_t creation, uint32_t modification) {
  ParsedMovie parsed;
  uint32_t result = parsed.Open(path);
  if (result != 0) {
    return result;
  }
  // The parsed atoms stay in memory after the file is closed, and BodyOf needs them below.
  parsed.file.reader.Close();
  Patch patch;
  result = patch.Open(path);
  if (result != 0) {
    return result;
  }
  auto writeFields = [&](const QuickTimeAtom& atom, uint8_t version) -> uint32_t {
    const uint64_t body = parsed.BodyOf(atom, version);
    if (body == 0) {
      return kNotFound;
    }
    uint32_t written = 0;
    if ((fields & kCreation) != 0) {
      written = patch.Write32(body + kCreationField, creation);
    }
    if (written == 0 && (fields & kModification) != 0) {
      written = patch.Write32(body + kModificationField, modification);
    }
    return written;
  };
  const auto& movie = parsed.file.movie;
  result = writeFields(movie.movieHeader, movie.movieHeader.version);
  for (size_t i = 0; result == 0 && i < movie.tracks.size(); ++i) {
    const TrackAtom& track = movie.tracks[i];
    result = writeFields(track.trackHeader, track.trackHeader.version);
    if (result == 0) {
      result = writeFields(track.media.mediaHeader, track.media.mediaHeader.version);
    }
  }
  return result;
}

// Takes the times from the movie header alone; a null output is skipped, which lets the
// single-time getters share this method.
uint32_t ReadTimes(const std::string& path, uint32_t* creation, uint32_t* modification) {
  ParsedMovie parsed;
  uint32_t result = parsed.Open(path);
  if (result != 0) {
    return result;
  }
  if (creation != nullptr) {
    *creation = parsed.file.movie.movieHeader.creationTime;
  }
  if (modification != nullptr) {
    *modification = parsed.file.movie.movieHeader.modificationTime;
  }
  return 0;
}

// Writes `times` into the slots of the Keymark tag atom, as many as fit,
// and their count.
uint32_t WriteKeymarkTags(const std::string& path, const std::set<uint32_t>& times) {
  uint64_t countPosition = 0;
  uint64_t slots = 0;
  {
    ParsedMovie parsed;
    uint32_t result = parsed.Open(path);
    if (result != 0) {
      return result;
    }
    const auto* userData = parsed.file.movie.userData.get();
    if (userData == nullptr || !userData->keymarkTagAtom) {
      return kNoKeymarks;
    }
    const auto& kmmt = *userData->keymarkTagAtom;
    if (kmmt.start == 0) {
      return kNotFound;
    }
    const uint64_t header = kmmt.HeaderLength();
    countPosition = parsed.file.moovPosition + kmmt.start + header;
    // A 4-byte count comes before the 4-byte slots: size 28 with an 8-byte header gives (28 - 8 -
    // 4) / 4 = 4 slots. The size test keeps a smaller atom from wrapping the unsigned subtraction.
    slots = kmmt.size >= header + 4 ? (kmmt.size - header - 4) / 4 : 0;
  }
  std::vector<uint8_t> area;
  if (slots > SIZE_MAX / 4) {
    return kNoMemory;
  }
  try {
    // The whole area is written later, so the zeros clear slots left from a longer earlier list.
    // Allocating before the file is opened for writing means that running out of memory leaves it
    // unchanged.
    area.assign(static_cast<size_t>(slots * 4), 0);
  } catch (const std::exception&) {
    return kNoMemory;
  }
  size_t slot = 0;
  // The set iterates in ascending order, so when slots run out the latest times are left out.
  for (uint32_t tag : times) {
    if (slot == slots) {
      break;
    }
    qv_store_be32(area.data() + 4 * slot++, tag);
  }
  Patch patch;
  uint32_t result = patch.Open(path);
  if (result == 0) {
    result = patch.Write32(countPosition, static_cast<uint32_t>(times.size()));
  }
  if (result == 0 && !area.empty()) {
    result = patch.Write(countPosition + 4, area.data(), area.size());
  }
  return result;
}

}  // namespace

uint32_t QuickTime64FileUtilities::GetModificationTime(const std::string& path, uint32_t* time) {
  return Locked([&] { return ReadTimes(path, nullptr, time); });
}

uint32_t QuickTime64FileUtilities::GetCreationTime(const std::string& path, uint32_t* time) {
  return Locked([&] { return ReadTimes(path, time, nullptr); });
}

uint32_t QuickTime64FileUtilities::GetCreationAndModificationTimes(const std::string& path,
                                                                   uint32_t* creation,
                                                                   uint32_t* modification) {
  return Locked([&] { return ReadTimes(path, creation, modification); });
}

uint32_t QuickTime64FileUtilities::GetVideoMatrix(const std::string& path, float m[9]) {
  if (m == nullptr) {
    return kNullOutput;
  }
  return Locked([&] { return ReadMatrix(path, m); });
}

uint32_t QuickTime64FileUtilities::GetVideoRotation(const std::string& path, uint32_t* code) {
  if (code == nullptr) {
    return kNullOutput;
  }
  return Locked([&] { return ReadRotation(path, code); });
}

uint32_t QuickTime64FileUtilities::GetVideoOrientation(const std::string& path, uint32_t* code) {
  if (code == nullptr) {
    return kNullOutput;
  }
  return Locked([&] {
    // This is 0 after any error, so the caller's code becomes 0 along with the error result.
    uint32_t rotation = 0;
    uint32_t result = ReadRotation(path, &rotation);
    *code = OrientationOf(rotation);
    return result;
  });
}

uint32_t QuickTime64FileUtilities::SetVideoMatrix(const std::string& path, const float m[9]) {
  return Locked([&] { return m == nullptr ? kNullOutput : WriteMatrix(path, m); });
}

uint32_t QuickTime64FileUtilities::SetVideoRotation(const std::string& path, uint32_t code) {
  return Locked([&] { return WriteRotation(path, code); });
}

uint32_t QuickTime64FileUtilities::RotateVideoCounterClockwise(const std::string& path) {
  // The read and the write happen under one hold of the lock.
  return Locked([&] {
    uint32_t code = 0;
    uint32_t result = ReadRotation(path, &code);
    if (result != 0) {
      return result;
    }
    // Indexed by rotation code; RotationOf never yields 2, so that entry is only a filler.
    static const uint32_t next[] = {1, 3, 0, 4, 0};  // 0->1, 1->3, 3->4, 4->0
    return WriteRotation(path, next[code]);
  });
}

uint32_t QuickTime64FileUtilities::RotateVideoClockwise(const std::string& path) {
  return Locked([&] {
    uint32_t rotation = 0;
    uint32_t result = ReadRotation(path, &rotation);
    if (result != 0) {
      return result;
    }
    // Orientation 0 -> 2 -> 3 -> 5 -> 0.
    const uint32_t orientation = OrientationOf(rotation);
    // In rotation codes this is 0 -> 4 -> 3 -> 1 -> 0, the reverse of the counterclockwise order;
    // WriteRotation understands orientations, so next needs no conversion.
    const uint32_t next = orientation == 0 ? 2 : orientation == 2 ? 3 : orientation == 3 ? 5 : 0;
    return WriteRotation(path, next);
  });
}

uint32_t QuickTime64FileUtilities::SetCreationTime(const std::string& path, uint32_t time) {
  // The 0 is not written, because the flag selects the creation field alone.
  return Locked([&] { return WriteTimes(path, kCreation, time, 0); });
}

uint32_t QuickTime64FileUtilities::SetModificationTime(const std::string& path, uint32_t time) {
  return Locked([&] { return WriteTimes(path, kModification, 0, time); });
}

uint32_t QuickTime64FileUtilities::SetCreationAndModificationTimes(const std::string& path, uint32_t creation,
                                                                   uint32_t modification) {
  return Locked([&] { return WriteTimes(path, kCreation | kModification, creation, modification); });
}

uint32_t QuickTime64FileUtilities::SetKeymarkTags(const std::string& path, const std::set<uint32_t>& times) {
  // An empty set is valid: it writes a count of 0 and zeroes the slots.
  return Locked([&] { return WriteKeymarkTags(path, times); });
}
