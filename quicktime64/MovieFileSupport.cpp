/*
 * Checks whether a movie carries the maker's marks, reads the video handler's name, copies raw
 * atom payloads and fills a one-entry edit list. The maker test and the name lookup both start
 * from the first 'vide' track and return 0 or a code for what was missing. The maker test may go
 * on to the user data and parse a metadata payload by hand. The QuickTimeFile functions at the end
 * forward to these two.
 */
#include "quicktime64/MovieFileSupport.h"

#include "quicktime64/QuickTimeFile.h"

#include <cstring>

namespace LumagridQuickTime64Atom {

const char* const kTelemetryComponentName = "Zelko MET";

namespace {

constexpr uint32_t kNoTrack = 0x10002;
constexpr uint32_t kNoName = 0x1000a;
const char kMakerName[] = "Zelko";

// Big-endian, as QuickTime stores numbers: 00 00 01 10 gives 272. There is no bounds check, so the
// caller makes sure that four bytes exist at `at`.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Finds the child of `type` among the atoms in [begin, end) by walking their
// sizes; on success [*childBegin, *childEnd) is the child, header included.
bool FindChild(const std::vector<uint8_t>& bytes, size_t begin, size_t end, uint32_t type, size_t* childBegin,
               size_t* childEnd) {
  size_t at = begin;
  while (at + 8 <= end) {
    const uint32_t size = ReadU32(bytes, at);
    // A size of 0 would keep the walk on the same atom for good, and one beyond `end` would leave
    // the parent. The subtraction cannot wrap, since the loop condition guarantees 8 bytes before
    // `end`.
    if (size < 8 || size > end - at) {
      return false;
    }
    if (ReadU32(bytes, at + 4) == type) {
      *childBegin = at;
      *childEnd = at + size;
      return true;
    }
    at += size;
  }
  return false;
}

// The metadata payload (after the meta header) names the maker as its encoding
// tool: hdlr of kind mdir, an ilst, its ©too item, and a UTF-8 data atom whose
// text is exactly the maker's name.
bool MetadataNamesMaker(const std::vector<uint8_t>& payload) {
  const size_t length = payload.size();
  if (length < 24 || ReadU32(payload, 8) != FourCC("hdlr") || ReadU32(payload, 20) != FourCC("mdir")) {
    return false;
  }
  size_t ilstType = 0;
  bool found = false;
  // Searches at every byte offset instead of walking sizes; the first match counts. An atom's size
  // sits in the four bytes before its type, hence the step back below.
  for (size_t at = 32; at + 4 <= length; ++at) {
    if (ReadU32(payload, at) == FourCC("ilst")) {
      ilstType = at;
      found = true;
      break;
    }
  }
  if (!found || ilstType < 4) {
    return false;
  }
  const size_t ilstBegin = ilstType - 4;
  const uint32_t ilstSize = ReadU32(payload, ilstBegin);
  if (ilstSize < 8 || ilstSize > length - ilstBegin) {
    return false;
  }
  size_t toolBegin = 0;
  size_t toolEnd = 0;
  const uint32_t toolType =
      0xA9u << 24 | static_cast<uint32_t>('t') << 16 | static_cast<uint32_t>('o') << 8 | 'o';
  if (!FindChild(payload, ilstBegin + 8, ilstBegin + ilstSize, toolType, &toolBegin, &toolEnd)) {
    return false;
  }
  size_t dataBegin = 0;
  size_t dataEnd = 0;
  if (!FindChild(payload, toolBegin + 8, toolEnd, FourCC("data"), &dataBegin, &dataEnd)) {
    return false;
  }
  // Header, type indicator and locale come before the text.
  if (dataEnd - dataBegin < 16 || ReadU32(payload, dataBegin + 8) != 1) {
    return false;
  }
  // Cannot wrap after the check above. A 21-byte atom leaves 5 bytes, the length of the maker's
  // name; a longer text that merely starts with it fails.
  const size_t textLength = dataEnd - dataBegin - 16;
  return textLength == std::strlen(kMakerName) &&
         std::memcmp(payload.data() + dataBegin + 16, kMakerName, textLength) == 0;
}

const HandlerReferenceAtom* VideoHandler(const MovieAtom& movie) {
  const TrackAtom* video = movie.FindTrack(FourCC("vide"), 0);
  return video != nullptr ? video->media.handler.get() : nullptr;
}

}  // namespace

uint32_t IsZelkoMovie(const MovieAtom& movie, bool* isMakerFile) {
  bool unused = false;
  // The local takes the writes when the caller passes null. Clearing the flag first means that an
  // error return leaves it false.
  bool& maker = isMakerFile != nullptr ? *isMakerFile : unused;
  maker = false;
  const HandlerReferenceAtom* handler = VideoHandler(movie);
  if (handler == nullptr) {
    return kNoTrack;
  }
  char name[64] = {};
  if (handler->ComponentName.IsNull()) {
    return kNoName;
  }
  // strncpy adds no terminator when the source is longer than the count; the last of the 64 zeroed
  // bytes serves as one.
  std::strncpy(name, handler->ComponentName.CStr(), 63);
  if (name[0] == '\0') {
    return kNoName;
  }
  if (std::strstr(name, kMakerName) != nullptr) {
    maker = true;
    return 0;
  }
  const UserDataAtom* userData = movie.userData.get();
  if (userData == nullptr) {
    return 0;
  }
  if (userData->firmwareAtom && !userData->firmwareAtom->firmwareVersion.IsNull()) {
    maker = true;
    return 0;
  }
  auto meta = userData->unparsedChildren.find(FourCC("meta"));
  if (meta != userData->unparsedChildren.end()) {
    maker = MetadataNamesMaker(meta->second.data);
  }
  return 0;
}

uint32_t VideoHandlerName(const MovieAtom& movie, std::string& name) {
  const TrackAtom* video = movie.FindTrack(FourCC("vide"), 0);
  if (video == nullptr) {
    return kNoTrack;
  }
  const HandlerReferenceAtom* handler = video->media.handler.get();
  if (handler == nullptr || handler->ComponentName.IsNull()) {
    return kNoName;
  }
  // 63 bytes at most. A name read from a file keeps its count byte first;
  // a name set by a builder (or a plain C string of an MP4 file) has none and
  // loses no character.
  const char* text = handler->ComponentName.CStr();
  const size_t length = handler->ComponentName.TextLength();
  // A count byte equals the number of bytes after it: 05 followed by "Zelko" has length 6 and 5 ==
  // 6 - 1, so the first byte is dropped. Plain "Zelko" starts with 90, not 4, and is kept whole.
  const bool counted = length != 0 && static_cast<uint8_t>(text[0]) == length - 1;
  const size_t stored = std::min<size_t>(length, 63);
  if (counted) {
    name.assign(stored > 1 ? text + 1 : "", stored > 1 ? stored - 1 : 0);
  } else {
    name.assign(text, std::min<size_t>(stored, 62));
  }
  return 0;
}

// Works in two steps: a null destination or zero capacity reports the size needed, and a second
// call with a large enough buffer copies. A buffer that is too small gives 1 and leaves *copied
// untouched.
uint32_t CopyUnparsedPayload(const uint8_t* const* data, const uint64_t* size, uint8_t* destination,
                             uint64_t capacity, uint64_t* copied) {
  if (copied == nullptr || size == nullptr) {
    return 1;
  }
  if (destination == nullptr || capacity == 0) {
    *copied = *size;
    return 0;
  }
  if (capacity < *size) {
    return 1;
  }
  if (*size != 0) {
    if (data == nullptr || *data == nullptr) {
      return 1;
    }
    std::memcpy(destination, *data, static_cast<size_t>(*size));
  }
  *copied = *size;
  return 0;
}

QuickTimeAtom::Error EditListAtom::SetSingleEdit(std::unique_ptr<EditListAtom>& elst,
                                                 uint32_t trackDuration) {
  if (!elst) {
    elst.reset(new EditListAtom());
  }
  // An existing edit is not replaced, so a second call on the same atom returns NotAllowed.
  if (!elst->EditListTable.empty() || elst->NumberOfEntries != 0) {
    return NotAllowed;
  }
  EditListTableEntry entry;
  entry.TrackDuration = trackDuration;
  entry.MediaTime = 0;
  // Normal speed: 1.0 in 16.16 fixed point.
  entry.MediaRate = 0x10000;
  elst->EditListTable.push_back(entry);
  elst->NumberOfEntries = 1;
  return NoError;
}

}  // namespace LumagridQuickTime64Atom

uint32_t QuickTimeFile::IsZelkoFile(const LumagridQuickTime64Atom::MovieAtom& movie, bool* isMakerFile) {
  return LumagridQuickTime64Atom::IsZelkoMovie(movie, isMakerFile);
}

uint32_t QuickTimeFile::GetVideoHandlerName(const LumagridQuickTime64Atom::MovieAtom& movie,
                                            std::string& name) {
  return LumagridQuickTime64Atom::VideoHandlerName(movie, name);
}
