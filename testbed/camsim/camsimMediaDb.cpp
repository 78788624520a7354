/*
 * Answers the binary requests to the camera's media database. reply() rescans the card, looks up
 * scripted attributes and upload states under the medium's "DIR/FILE" key and builds the answer
 * from content, video, group and further records. answer() runs reply() first and then alters the
 * finished bytes by at most one fault rule. command() takes the script lines that set the
 * attributes, states, rules and session counter. Upload states carry the size and time of their
 * file and are saved whole when they change, so that keepUploadStates() can take back those whose
 * file is still the same.
 */
#include "camsimMediaDb.h"

#include "camsimCapture.h"
#include "camsimFiles.h"
#include "qvByteOrder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace camsim {

namespace {

// Record sizes and option bits of the wire format.
constexpr size_t kRequestHeader = 12;
constexpr size_t kReplyHeader = 20;
// The reply header and five more words: start, options, query, total at offset 32 and session at
// offset 36. answer() patches the last two in place.
constexpr size_t kListHeader = 40;
// The size contentRecord() writes: type 4, folder 8, file 12, five words 20, file size 8 and two
// words 8 make 60.
constexpr size_t kContent = 60;
// The fixed part of a video record, six words; the tag times that follow it come on top.
constexpr size_t kVideo = 24;
constexpr size_t kGroup = 24;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSortOrder = 1;
constexpr uint32_t kVideoGrouping = 2;
constexpr uint32_t kIncludeZumi = 4;
constexpr uint32_t kIncludeMoreInfo = 8;
constexpr uint32_t kStatusNotFound = 4;
constexpr uint32_t kStatusBadRequest = 5;
constexpr size_t kOversize = 1600;
// The camera records H.264 Constrained Baseline (profile_idc 66 with the
// constraint_set1 flag) at level 3.1: what a video whose file cannot tell
// is answered with.
constexpr uint32_t kCameraAvcProfile = 66;
constexpr uint32_t kCameraAvcLevel = 31;
// The first line of the upload states' file; a file without it is not one.
constexpr const char* kStatesHeader = "camsim upload states 1";
// Far more than the states of a full card: a longer file is damaged.
constexpr size_t kStatesMax = 4 << 20;

// Low byte first, whatever the host's own order.
void putU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

// Overwrites four bytes that must already exist. header() writes 20, so offsets 4, 8 and 16 are
// there in every reply.
void setU32(std::vector<uint8_t>* out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    (*out)[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

void putU64(std::vector<uint8_t>* out, uint64_t v) {
  putU32(out, static_cast<uint32_t>(v));
  putU32(out, static_cast<uint32_t>(v >> 32));
}

// A fixed-width name, NUL-padded, unterminated when full.
void putName(std::vector<uint8_t>* out, const std::string& name, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    out->push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  }
}

// The field has no terminator when the name fills it, so the width bounds the search.
std::string nameAt(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) {
    ++n;
  }
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::vector<uint8_t> header(uint32_t command, uint32_t status, uint32_t count, uint32_t token) {
  std::vector<uint8_t> out;
  putU32(&out, command);
  putU32(&out, status);
  putU32(&out, count);
  putU32(&out, kVersion);
  putU32(&out, token);
  return out;
}

// Bitmap words of a group, MSB first; `set` tells which bits are set.
template <typename Fn>
void putBitmap(std::vector<uint8_t>* out, const Medium& m, Fn set) {
  const uint32_t span = m.last - m.first;
  // One 32-bit word for each 32 numbers begun: a span of 31 (32 numbers) takes 4 bytes, a span of
  // 32 takes 8.
  const size_t bytes = ((span >> 5) + 1) * 4;
  std::vector<uint8_t> map(bytes, 0);
  for (uint32_t i = 0; i <= span; ++i) {
    if (set(m.first + i)) {
      // The number first + 9 lands in byte 1 (9 >> 3) under mask 0x40 (0x80 >> 1).
      map[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }
  }
  out->insert(out->end(), map.begin(), map.end());
}

// Bits 8 to 11 of the query each ask for one kind: videos, photos, sessions, raw photos. With none
// of them set everything matches, and a type without a bit of its own counts as a photo.
bool selected(int32_t type, uint32_t query) {
  if ((query & 0xF00) == 0) {
    return true;
  }
  if (isVideoType(type)) {
    return (query & 0x100) != 0;
  }
  if (type == kSession) {
    return (query & 0x400) != 0;
  }
  if (type == kRawPhoto) {
    return (query & 0x800) != 0;
  }
  return (query & 0x200) != 0;
}

// A '#' starts a comment, and the words before it still count.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line.substr(0, line.find('#')));
  std::string w;
  while (in >> w) {
    out.push_back(w);
  }
  return out;
}

// Base 0 takes decimal, hex and octal. *out keeps its value when the text is not a number or lies
// outside lo..hi.
bool wordNumber(const std::string& text, long long lo, long long hi, long long* out) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || errno != 0 || *end != '\0' || v < lo || v > hi) {
    return false;
  }
  *out = v;
  return true;
}

// The media of the card as a list page sees them: video groups as one entry
// each, or as one entry per file.
std::vector<Medium> asListed(const std::vector<Medium>& media, bool grouped) {
  if (grouped) {
    return media;
  }
  std::vector<Medium> out;
  for (const Medium& m : media) {
    if (m.type != kLoopedVideo && m.type != kChapteredVideo) {
      out.push_back(m);
      continue;
    }
    for (const CardFile& f : m.files) {
      // The copy keeps the group's `name`, so its key, and with it the attributes and upload
      // state, are still those of the whole video.
      Medium one = m;
      one.listedName = f.name;
      one.size = f.size;
      one.mtime = f.mtime;
      out.push_back(one);
    }
  }
  return out;
}

// The medium a file belongs to, and the file's own size and time.
const Medium* findFile(const std::vector<Medium>& media, const std::string& dir, const std::string& file,
                       CardFile* own) {
  for (const Medium& m : media) {
    if (m.dir != dir) {
      continue;
    }
    // The medium's name comes before its members, so a chaptered video without chapter 0 is still
    // found by its own name, with the size and time groupMedium() fell back to.
    if (m.name == file) {
      *own = CardFile{file, m.size, m.mtime};
      return &m;
    }
    for (const CardFile& f : m.files) {
      if (f.name == file) {
        *own = f;
        return &m;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Gives a reference into the map, or to shared defaults when nothing is scripted. An entry's
// reference ends when the entry is erased.
const MediumAttributes& MediaDb::attrs(const std::string& key) const {
  static const MediumAttributes kDefaults;
  auto it = attrs_.find(key);
  return it == attrs_.end() ? kDefaults : it->second;
}

uint32_t MediaDb::uploadStatus(const Medium& m) const {
  auto it = status_.find(m.key());
  return it == status_.end() ? 0 : it->second.value;
}

// Scripts can also set attributes on single member files, such as a chapter's duration, so those
// keys go too. Otherwise a later file of the same name would inherit them.
void MediaDb::forget(const Medium& m) {
  std::vector<std::string> keys = {m.key()};
  for (const CardFile& f : m.files) {
    keys.push_back(m.dir + "/" + f.name);
  }
  for (const std::string& key : keys) {
    attrs_.erase(key);
  }
  eraseStatus(keys);
}

// The key doubles as the path below the DCIM folder. The size and time taken here let a later
// start tell whether the file is still the one the state was set for.
MediaDb::Status MediaDb::fileStatus(const std::string& key, uint32_t value) const {
  Status s;
  s.value = value;
  struct stat st;
  if (stat((dcim_ + "/" + key).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    s.onCard = true;
    s.size = st.st_size;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
  }
  return s;
}

void MediaDb::setStatus(const std::string& key, uint32_t value) {
  const Status s = fileStatus(key, value);
  auto it = status_.find(key);
  // A repeated value for an unchanged file costs no write. If the file has changed since, the same
  // value is stored again with the new size and time.
  if (it != status_.end() && it->second == s) {
    return;
  }
  status_[key] = s;
  saveStates();
}

void MediaDb::eraseStatus(const std::vector<std::string>& keys) {
  bool changed = false;
  for (const std::string& key : keys) {
    // The erase stands first on purpose: with `changed` in front, the short circuit would skip
    // every key after the first one found.
    changed = status_.erase(key) != 0 || changed;
  }
  if (changed) {
    saveStates();
  }
}

namespace {

// "KEY STATE SIZE SECONDS NANOSECONDS": one line of the states' file.
bool parseStatus(const std::string& line, std::string* key, uint32_t* value, long long* size, long long* sec,
                 long long* nsec) {
  std::vector<std::string> w = words(line);
  long long v = 0;
  // words() would silently drop what follows a '#', so a line that holds one is refused outright.
  // Seconds may be negative, for file times before 1970.
  if (w.size() != 5 || line.find('#') != std::string::npos || !wordNumber(w[1], 0, 0xFFFFFFFFll, &v) ||
      !wordNumber(w[2], 0, INT64_MAX, size) || !wordNumber(w[3], INT64_MIN, INT64_MAX, sec) ||
      !wordNumber(w[4], 0, 999999999, nsec)) {
    return false;
  }
  *key = w[0];
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// The path and the log are set before the read, so a missing or damaged file still leaves later
// changes being saved there, over the old contents.
void MediaDb::keepUploadStates(std::string path, Log log) {
  statesFile_ = std::move(path);
  log_ = std::move(log);
  std::string text;
  std::string why;
  if (!readWholeFile(statesFile_, kStatesMax, &text, &why)) {
    log_("camsim DB upload states none kept: " + why);
    return;
  }
  // The whole file or nothing: a damaged file gives no states, as a camera
  // whose database cannot be read starts with every medium new.
  std::map<std::string, Status> read;
  size_t at = 0;
  for (size_t number = 1; at < text.size(); ++number) {
    const size_t end = text.find('\n', at);
    // saveStates() ends each line with a newline, so a last line without one means the file was
    // cut short.
    if (end == std::string::npos) {
      log_("camsim DB upload states none kept: " + statesFile_ + ": line " + std::to_string(number) +
           " does not end");
      return;
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (number == 1) {
      if (line != kStatesHeader) {
        log_("camsim DB upload states none kept: " + statesFile_ + ": not a file of upload states");
        return;
      }
      continue;
    }
    std::string key;
    uint32_t value = 0;
    long long size = 0;
    long long sec = 0;
    long long nsec = 0;
    if (!parseStatus(line, &key, &value, &size, &sec, &nsec)) {
      log_("camsim DB upload states none kept: " + statesFile_ + ": line " + std::to_string(number) +
           " not understood");
      return;
    }
    Status s;
    s.value = value;
    // saveStates() writes states of files on the card and no others. Marking the entry so makes
    // the comparison below fail when the file is gone.
    s.onCard = true;
    s.size = static_cast<off_t>(size);
    s.mtimeSec = sec;
    s.mtimeNsec = static_cast<long>(nsec);
    // A key that appears twice keeps the state of its last line.
    read[key] = s;
  }
  // An empty text never enters the loop, where the first line is checked, so it needs this test of
  // its own.
  if (text.empty()) {
    log_("camsim DB upload states none kept: " + statesFile_ + ": empty");
    return;
  }
  // A state applies to the file it was set for: one deleted, or changed,
  // or written anew under its name while the camera was off is new.
  size_t kept = 0;
  for (const auto& [key, s] : read) {
    // Builds the Status the file would get now and keeps the entry if the two are equal.
    if (fileStatus(key, s.value) == s) {
      status_[key] = s;
      ++kept;
    } else {
      log_("camsim DB upload state of " + key + " not kept: the file is not on the card as it was");
    }
  }
  log_("camsim DB upload states read from " + statesFile_ + ": " + std::to_string(kept) + " of " +
       std::to_string(read.size()) + " kept");
}

void MediaDb::saveStates() {
  // Without a file name the states live in memory for this run.
  if (statesFile_.empty()) {
    return;
  }
  std::string text = std::string(kStatesHeader) + "\n";
  for (const auto& [key, s] : status_) {
    // A state set for a file not on the card has nothing to apply to at
    // the next start.
    if (s.onCard) {
      text += key + " " + std::to_string(s.value) + " " + std::to_string(s.size) + " " +
              std::to_string(s.mtimeSec) + " " + std::to_string(s.mtimeNsec) + "\n";
    }
  }
  std::string why;
  // A failed save is logged and goes no further: the state in memory stands, and the next change
  // tries again.
  if (!replaceFile(statesFile_, text, &why) && log_) {
    log_("camsim DB upload states not kept: " + why);
  }
}

// A 32-bit FNV-1a over the media's keys in scan order, started from generation_. Adding or
// removing a medium alters it, as does the script's "session"; new contents under an old name do
// not. The '|' keeps neighbouring keys from running together.
uint32_t MediaDb::sessionId(const std::vector<Medium>& media) const {
  uint32_t h = 2166136261u ^ generation_;
  for (const Medium& m : media) {
    for (unsigned char c : m.key()) {
      h = (h ^ c) * 16777619u;
    }
    h = (h ^ '|') * 16777619u;
  }
  return h;
}

void MediaDb::zumis(const Medium& m, uint8_t zumi[16], uint8_t parent[16]) const {
  const MediumAttributes& a = attrs(m.key());
  if (a.hasZumi) {
    std::memcpy(zumi, a.zumi, 16);
  } else {
    zumiOf(m.key(), zumi);
  }
  // The parent stays all zero unless the medium is marked clipped. A clip without a scripted
  // parent gets one hashed from its key with a prefix, so it stays the same from reply to reply.
  std::memset(parent, 0, 16);
  if (a.clipped) {
    if (a.hasParent) {
      std::memcpy(parent, a.parent, 16);
    } else {
      zumiOf("parent:" + m.key(), parent);
    }
  }
}

// Attributes, times and upload state are the medium's, while fileName and size are the caller's. A
// chapter is thus shown under its own name and size with the state of its whole video.
void MediaDb::contentRecord(const Medium& m, const std::string& fileName, uint64_t size,
                            std::vector<uint8_t>* out) const {
  const MediumAttributes& a = attrs(m.key());
  putU32(out, static_cast<uint32_t>(a.hasType ? a.type : m.type));
  putName(out, m.dir, 8);
  putName(out, fileName, 12);
  putU32(out, a.hasCreated ? a.created : m.mtime);
  putU32(out, m.mtime);
  putU32(out, static_cast<uint32_t>(a.tags.size()));
  // Being clipped is also bit 0 of the properties, so scripted props=4 with clipped=1 is sent as
  // 5.
  putU32(out, a.properties | (a.clipped ? 1u : 0u));
  putU32(out, uploadStatus(m));
  putU64(out, size);
  putU32(out, a.confidence);
  putU32(out, 0);
}

void MediaDb::videoRecord(const Medium& m, const std::string& fileName, std::vector<uint8_t>* out) const {
  const MediumAttributes& a = attrs(m.key());
  auto own = attrs_.find(m.dir + "/" + fileName);
  // What the file says of itself; a script's values win.
  MovieInfo file;
  const bool movie = readMovieInfo(dcim_ + "/" + m.dir + "/" + fileName, &file);
  // The file's own scripted duration wins, then the medium's, then the movie's, then the default.
  // With dur=5000 on the video and dur=2000 on one chapter, that chapter answers 2000 and the
  // others 5000.
  uint32_t duration = a.durationMs;
  if (own != attrs_.end() && own->second.hasDuration) {
    duration = own->second.durationMs;
  } else if (!a.hasDuration && movie) {
    duration = file.durationMs;
  }
  // Profile and level from the file are used as a pair; if either is 0, both fall back to the
  // camera's values.
  const bool fileProfile = file.avcProfile != 0 && file.avcLevel != 0;
  // lrvSize was measured for the file the medium is named after, so other chapters report 0.
  putU32(out, fileName == m.name ? static_cast<uint32_t>(m.lrvSize) : 0);
  putU32(out, duration);
  putU32(out, a.avcLevel != 0 ? a.avcLevel : fileProfile ? file.avcLevel : kCameraAvcLevel);
  putU32(out, a.avcProfile != 0 ? a.avcProfile : fileProfile ? file.avcProfile : kCameraAvcProfile);
  putU32(out, static_cast<uint32_t>(a.tags.size()));
  putU32(out, a.clipped ? 1 : 0);
  for (uint32_t t : a.tags) {
    putU32(out, t);
  }
}

void MediaDb::groupRecord(const Medium& m, bool keymarks, std::vector<uint8_t>* out) const {
  const MediumAttributes& a = attrs(m.key());
  putU32(out, m.group);
  putU32(out, m.first);
  putU32(out, m.last);
  putU32(out, m.missing());
  putU64(out, m.groupSize);
  // A single file scripted to a group type has no member map. It stops at the fixed 24 bytes,
  // since the bitmaps below would index an empty vector.
  if (m.present.empty()) {
    return;
  }
  // Sent when there are gaps and left out otherwise. The missing count just before it tells the
  // receiver which.
  if (m.missing() != 0) {
    putBitmap(out, m, [&](uint32_t n) { return m.present[n - m.first]; });
  }
  if (keymarks && !a.tags.empty()) {
    // A clear bit marks a member with a Keymark.
    putBitmap(out, m, [&](uint32_t n) { return std::find(a.tags.begin(), a.tags.end(), n) == a.tags.end(); });
  }
}

void MediaDb::moreInfoRecord(const Medium& m, std::vector<uint8_t>* out) const {
  const MediumAttributes& a = attrs(m.key());
  const bool video = isVideoType(a.hasType ? a.type : m.type);
  // What the file says of itself, as the camera recorded it; a file that
  // cannot tell gets the camera's usual values. A script's values win.
  MovieInfo file;
  // Goes by the medium's name even when the list shows one of its chapters, so all entries of a
  // video report the same picture size and rate.
  const std::string path = dcim_ + "/" + m.dir + "/" + m.name;
  if (video) {
    readMovieInfo(path, &file);
  } else {
    readPictureSize(path, &file.width, &file.height);
  }
  // The file's width and height count as a pair, but a scripted one replaces its own side alone:
  // w=1280 over a 1920 by 1080 file gives 1280 by 1080.
  const bool fileSize = file.width != 0 && file.height != 0;
  const bool fileRate = video && file.fpsNum != 0 && file.fpsDen != 0;
  putU32(out, a.width != 0 ? a.width : fileSize ? file.width : video ? 1920 : 4000);
  putU32(out, a.height != 0 ? a.height : fileSize ? file.height : video ? 1080 : 3000);
  // Both halves of the rate hang on the denominator, so a numerator is never joined with a
  // denominator from another source.
  putU32(out, a.fpsDen != 0 ? a.fpsNum : fileRate ? file.fpsNum : video ? 30 : 0);
  putU32(out, a.fpsDen != 0 ? a.fpsDen : fileRate ? file.fpsDen : video ? 1 : 0);
  putU32(out, 1);
  putU32(out, 0);
  putU32(out, 0);
}

// Reads offsets 4 and 8 before its own length check, so the caller must have checked for 12 bytes;
// reply() does.
std::vector<uint8_t> MediaDb::listPage(const uint8_t* req, size_t length, const std::vector<Medium>& card) {
  const uint32_t count = qv_load_le32(req + 4);
  const uint32_t token = qv_load_le32(req + 8);
  if (length < 24) {
    return header(0, kStatusBadRequest, 0, token);
  }
  const uint32_t start = qv_load_le32(req + 12);
  const uint32_t options = qv_load_le32(req + 16);
  const uint32_t query = qv_load_le32(req + 20);
  const bool grouped = (options & kVideoGrouping) != 0;
  std::vector<Medium> list;
  // Filtering comes before paging: `start` and the total count entries that match the query, not
  // media on the card.
  for (const Medium& m : asListed(card, grouped)) {
    const MediumAttributes& a = attrs(m.key());
    if (selected(a.hasType ? a.type : m.type, query)) {
      list.push_back(m);
    }
  }
  // The scan ascends by folder and name, so the reversed list starts with the last folder's
  // highest name.
  if (options & kSortOrder) {
    std::reverse(list.begin(), list.end());
  }
  std::vector<uint8_t> out = header(0, 0, 0, token);
  putU32(&out, start);
  putU32(&out, options);
  putU32(&out, query);
  putU32(&out, static_cast<uint32_t>(list.size()));
  // Hashed over the whole card rather than the filtered list, so pages fetched with different
  // queries carry the same session.
  putU32(&out, sessionId(card));
  uint32_t returned = 0;
  // A start past the end gives a page with no entries whose total is still right.
  for (size_t i = start; i < list.size() && returned < count; ++i) {
    const Medium& m = list[i];
    const MediumAttributes& a = attrs(m.key());
    const int32_t type = a.hasType ? a.type : m.type;
    // Built apart from the page so that an entry that does not fit is left out whole. The page
    // then ends early, and the client can go on from start + returned.
    std::vector<uint8_t> entry;
    contentRecord(m, m.shownName(), m.size, &entry);
    if (options & kIncludeZumi) {
      uint8_t zumi[16];
      uint8_t parent[16];
      zumis(m, zumi, parent);
      entry.insert(entry.end(), zumi, zumi + 16);
      // The parent is sent for clips alone here, so entry lengths differ; command 7 sends it
      // always.
      if (a.clipped) {
        entry.insert(entry.end(), parent, parent + 16);
      }
    }
    const bool videoGroup = type == kLoopedVideo || type == kChapteredVideo;
    // The scripted type, where there is one, picks the record that follows. Without video grouping
    // each file of a video group gets a video record, as each is an entry of its own.
    if (type == kSingleVideo || type == kTimeLapseVideo || (videoGroup && !grouped)) {
      videoRecord(m, m.shownName(), &entry);
    } else if (isPhotoGroupType(type) || videoGroup) {
      groupRecord(m, isPhotoGroupType(type), &entry);
    }
    if (options & kIncludeMoreInfo) {
      moreInfoRecord(m, &entry);
    }
    if (out.size() + entry.size() > kMediaDbReplyMax) {
      break;
    }
    out.insert(out.end(), entry.begin(), entry.end());
    ++returned;
  }
  // The header went out with a count of 0, as the number that fits was not known until the loop
  // ended.
  setU32(&out, 8, returned);
  return out;
}

std::vector<uint8_t> MediaDb::reply(const uint8_t* req, size_t length) {
  // Too short for a token, so 0 is sent in its place; the command is echoed if at least its four
  // bytes came.
  if (length < kRequestHeader) {
    return header(length >= 4 ? qv_load_le32(req) : 0, kStatusBadRequest, 0, 0);
  }
  const uint32_t command = qv_load_le32(req);
  const uint32_t token = qv_load_le32(req + 8);
  // Scanned anew for each request, so files added or deleted show in the very next reply.
  const std::vector<Medium> card = scanCard(dcim_);
  if (command == 0) {
    return listPage(req, length, card);
  }
  // Counts media by upload state, 0 to 31; a higher state is left out. A medium without a state
  // counts under 0.
  if (command == 10) {
    uint32_t counters[32] = {};
    for (const Medium& m : card) {
      uint32_t s = uploadStatus(m);
      if (s < 32) {
        ++counters[s];
      }
    }
    std::vector<uint8_t> out = header(command, 0, 1, token);
    for (uint32_t c : counters) {
      putU32(&out, c);
    }
    return out;
  }
  // Looks a medium up by its 16-byte identifier at offset 12, which is why 28 bytes are needed.
  // The first match in scan order is answered.
  if (command == 6) {
    if (length < 28) {
      return header(command, kStatusBadRequest, 0, token);
    }
    for (const Medium& m : card) {
      uint8_t zumi[16];
      uint8_t parent[16];
      zumis(m, zumi, parent);
      if (std::memcmp(zumi, req + 12, 16) == 0) {
        std::vector<uint8_t> out = header(command, 0, 1, token);
        putName(&out, m.dir, 8);
        putName(&out, m.name, 12);
        return out;
      }
    }
    return header(command, kStatusNotFound, 0, token);
  }
  // The remaining commands name a file: 8 bytes of folder at offset 12 and 12 bytes of file at
  // offset 20, so 32 bytes in all.
  if (command < 2 || command > 9 || command == 5 || length < 32) {
    return header(command, kStatusBadRequest, 0, token);
  }
  const std::string dir = nameAt(req + 12, 8);
  const std::string file = nameAt(req + 20, 12);
  CardFile own;
  const Medium* m = findFile(card, dir, file, &own);
  if (m == nullptr) {
    if (command == 2 || command == 4 || command == 7) {
      // No such file: a record whose content type is -1.
      std::vector<uint8_t> out = header(command, 0, 1, token);
      putU32(&out, 0xFFFFFFFFu);
      putName(&out, dir, 8);
      putName(&out, file, 12);
      // Fills up to header plus content record, 80 bytes, with zeros after the names.
      out.resize(kReplyHeader + kContent, 0);
      return out;
    }
    return header(command, kStatusNotFound, 0, token);
  }
  const MediumAttributes& a = attrs(m->key());
  const int32_t type = a.hasType ? a.type : m->type;
  std::vector<uint8_t> out = header(command, 0, 1, token);
  switch (command) {
    case 2:
      contentRecord(*m, file, own.size, &out);
      break;
    case 3:
      contentRecord(*m, file, own.size, &out);
      if (isGroupType(type)) {
        groupRecord(*m, true, &out);
      } else {
        // Zeros take the place of the group record, so the client can read the fixed 104 bytes
        // whatever the type.
        out.resize(out.size() + kGroup, 0);
      }
      break;
    case 4:
      contentRecord(*m, file, own.size, &out);
      if (isVideoType(type)) {
        videoRecord(*m, file, &out);
      } else {
        out.resize(out.size() + kVideo, 0);
      }
      break;
    case 7: {
      contentRecord(*m, file, own.size, &out);
      uint8_t zumi[16];
      uint8_t parent[16];
      zumis(*m, zumi, parent);
      out.insert(out.end(), zumi, zumi + 16);
      out.insert(out.end(), parent, parent + 16);
      break;
    }
    case 8:
      moreInfoRecord(*m, &out);
      break;
    case 9:
      // The new state is the word at offset 32. An unknown file has been answered as not found by
      // now, even in a request too short for this.
      if (length < 36) {
        return header(command, kStatusBadRequest, 0, token);
      }
      // Stored under the medium's key: a state sent for one chapter holds for the whole video. The
      // answer is the bare header.
      setStatus(m->key(), qv_load_le32(req + 32));
      break;
    default:
      return header(command, kStatusBadRequest, 0, token);
  }
  return out;
}

// The first pass looks for a rule for this very command, the second for one with command -1, so a
// particular rule beats a general one. A positive `remaining` counts down and the rule goes at 0;
// the fault is copied out before that.
bool MediaDb::takeFault(int command, DbFault* out) {
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if ((pass == 0 && it->command != command) || (pass == 1 && it->command != -1)) {
        continue;
      }
      *out = it->fault;
      if (it->remaining > 0 && --it->remaining == 0) {
        rules_.erase(it);
      }
      return true;
    }
  }
  return false;
}

DbReply MediaDb::answer(const uint8_t* request, size_t length) {
  DbReply r;
  // The request is carried out before any fault applies, so a state set by command 9 stays set
  // even when its answer is held back.
  r.bytes = reply(request, length);
  const int command = length >= 4 ? static_cast<int>(qv_load_le32(request)) : -1;
  DbFault f;
  if (!takeFault(command, &f)) {
    return r;
  }
  r.send = !f.silent && !f.close;
  r.close = f.close;
  r.delayMs = f.delayMs;
  if (f.hasStatus) {
    setU32(&r.bytes, 4, f.status);
  }
  if (f.hasReturned) {
    setU32(&r.bytes, 8, f.returned);
  }
  if (f.wrongToken) {
    setU32(&r.bytes, 16, qv_load_le32(r.bytes.data() + 16) + 1);
  }
  // Total and session exist in a list page alone. A bad-request reply to command 0 has 20 bytes,
  // and patching offset 32 would write past its end.
  if (r.bytes.size() >= kListHeader && command == 0) {
    if (f.hasTotal) {
      setU32(&r.bytes, 32, f.total);
    }
    if (f.hasSession) {
      setU32(&r.bytes, 36, f.session);
    }
  }
  if (f.oversize) {
    r.bytes.resize(kOversize, 0);
  }
  // Cutting comes last, because the patches above need their bytes in place. With both "big" and
  // "short 100" the result is 100 bytes.
  if (f.cut >= 0 && static_cast<size_t>(f.cut) < r.bytes.size()) {
    r.bytes.resize(static_cast<size_t>(f.cut));
  }
  return r;
}

bool MediaDb::command(const std::string& args, std::string* output) {
  std::vector<std::string> w = words(args);
  if (w.empty()) {
    *output = "db: what?";
    return false;
  }
  const std::string& verb = w[0];
  if ((verb == "set" || verb == "unset" || verb == "get") && w.size() < 2) {
    *output = "db " + verb + ": which DIR/FILE?";
    return false;
  }
  if (verb == "set") {
    // Works on a copy, so a bad word leaves the stored attributes as they were. Starting from the
    // stored ones lets several "set" lines add up.
    MediumAttributes a = attrs(w[1]);
    if (!applyAttributes(std::vector<std::string>(w.begin() + 2, w.end()), &a, output)) {
      return false;
    }
    attrs_[w[1]] = a;
    if (a.hasUploadStatus) {
      setStatus(w[1], a.uploadStatus);
    }
    return true;
  }
  if (verb == "unset") {
    attrs_.erase(w[1]);
    eraseStatus({w[1]});
    return true;
  }
  if (verb == "get") {
    const size_t slash = w[1].find('/');
    CardFile own;
    const std::vector<Medium> card = scanCard(dcim_);
    const Medium* m = slash == std::string::npos
                          ? nullptr
                          : findFile(card, w[1].substr(0, slash), w[1].substr(slash + 1), &own);
    if (m == nullptr) {
      *output = "no such medium " + w[1];
      return false;
    }
    const MediumAttributes& a = attrs(m->key());
    *output =
        "type=" + std::to_string(a.hasType ? a.type : m->type) + " us=" + std::to_string(uploadStatus(*m));
    return true;
  }
  if (verb == "session") {
    // Gives the next list page another session although the card is the same.
    ++generation_;
    return true;
  }
  if (verb == "clear") {
    *output = "cleared " + std::to_string(rules_.size());
    rules_.clear();
    return true;
  }
  if (verb != "fault" || w.size() < 3) {
    *output = "db: unknown command " + args;
    return false;
  }
  Rule rule;
  long long v = 0;
  if (w[1] != "any") {
    if (!wordNumber(w[1], 0, 255, &v)) {
      *output = "db fault: bad command " + w[1];
      return false;
    }
    rule.command = static_cast<int>(v);
  }
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& a = w[i];
    // A keyword with a missing or out-of-range value matches no branch and ends in the error
    // below, which names the keyword.
    const bool hasValue = i + 1 < w.size();
    if (a == "none") {
      rule.fault.silent = true;
    } else if (a == "close") {
      rule.fault.close = true;
    } else if (a == "token") {
      rule.fault.wrongToken = true;
    } else if (a == "big") {
      rule.fault.oversize = true;
    } else if (hasValue && (a == "status" || a == "returned" || a == "total" || a == "session") &&
               wordNumber(w[i + 1], 0, 0xFFFFFFFFll, &v)) {
      const uint32_t value = static_cast<uint32_t>(v);
      if (a == "status") {
        rule.fault.hasStatus = true;
        rule.fault.status = value;
      } else if (a == "returned") {
        rule.fault.hasReturned = true;
        rule.fault.returned = value;
      } else if (a == "total") {
        rule.fault.hasTotal = true;
        rule.fault.total = value;
      } else {
        rule.fault.hasSession = true;
        rule.fault.session = value;
      }
      // Steps over the value, which would otherwise be read as the next keyword.
      ++i;
    } else if (hasValue && a == "short" && wordNumber(w[i + 1], 0, 1600, &v)) {
      rule.fault.cut = static_cast<int>(v);
      ++i;
    } else if (hasValue && a == "delay" && wordNumber(w[i + 1], 0, 600000, &v)) {
      rule.fault.delayMs = static_cast<int>(v);
      ++i;
    } else if (hasValue && a == "count" && wordNumber(w[i + 1], 1, 1000000, &v)) {
      rule.remaining = static_cast<int>(v);
      ++i;
    } else {
      *output = "db fault: not understood: " + a;
      return false;
    }
  }
  // A new rule for a command replaces the old one.
  rules_.erase(
      std::remove_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.command == rule.command; }),
      rules_.end());
  // Reached once every word has been understood, so a faulty line leaves the rules in force
  // untouched.
  rules_.push_back(rule);
  return true;
}

}  // namespace camsim
