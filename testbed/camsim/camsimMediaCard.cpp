/*
 * Turns the DCIM folders into a list of media and supports the work around it. scanCard() walks
 * the folders in name order and scanFolder() sorts each one's files by name pattern into singles,
 * chapters and numbered runs, which groupMedium() makes into one Medium each. Nothing is cached,
 * so a caller sees the card as it was at its own scan. The other functions find a medium's files
 * and companions, pick the newest medium, read scripted attributes and derive a medium's 16-byte
 * identifier from its key.
 */
#include "camsimMediaCard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "camsimCapture.h"

namespace camsim {

namespace {

// Media numbers have four digits; chapters two.
constexpr uint32_t kMaxChapter = 99;
// Bursts span at most this many numbers; longer photo runs are time-lapses.
constexpr uint32_t kMaxBurstSpan = 30;

// A string that ends before the range does gives false, so callers need not check the length
// first.
bool digits(const std::string& s, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i) {
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

// The base is fixed at 10, since a number such as "0012" would be octal if the base were left
// open.
uint32_t numberAt(const std::string& s, size_t from, size_t count) {
  return static_cast<uint32_t>(std::strtoul(s.substr(from, count).c_str(), nullptr, 10));
}

// "100ZELKO" passes; "099ZELKO" fails on its leading zero.
bool isMediaFolder(const std::string& name) {
  return name.size() == 8 && name[0] >= '1' && name[0] <= '9' && digits(name, 1, 2) &&
         name.compare(3, 5, "ZELKO") == 0;
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sorted because readdir gives names in no set order, and the scan's order rests on this one. A
// folder that cannot be opened counts as empty; names with a leading dot are left out.
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) {
    return names;
  }
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') {
      names.push_back(e->d_name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A group being collected: its numbers and files.
struct Run {
  char letter = 'Z';
  uint32_t group = 0;
  std::map<uint32_t, CardFile> members;
};

// Every key of `members` must lie in first..last, as it becomes an index into `present`. Members
// 3, 4 and 6 with first 3 and last 6 give present = {true, true, false, true} and three files.
Medium groupMedium(const std::string& dir, int32_t type, uint32_t group, uint32_t first, uint32_t last,
                   const std::map<uint32_t, CardFile>& members, const std::string& name) {
  Medium m;
  m.dir = dir;
  m.type = type;
  m.group = group;
  m.first = first;
  m.last = last;
  m.name = name;
  m.present.assign(last - first + 1, false);
  for (const auto& [n, f] : members) {
    m.present[n - first] = true;
    m.files.push_back(f);
    m.groupSize += f.size;
    if (f.name == name) {
      m.size = f.size;
      m.mtime = f.mtime;
    }
  }
  // The named file may not exist: a video with chapters 1 and 2 but no chapter 0 is still named
  // after chapter 0. Size and time then come from the first member there is.
  if (m.mtime == 0 && !m.files.empty()) {
    m.size = m.files.front().size;
    m.mtime = m.files.front().mtime;
  }
  return m;
}

// Works in two steps: each file goes into a map by its name pattern, then each map entry becomes a
// medium. The maps keep numbers in order, so the first and last keys bound a group.
void scanFolder(const std::string& dcim, const std::string& dir, std::vector<Medium>* out) {
  std::map<std::string, CardFile> files;
  for (const std::string& name : listDir(dcim + "/" + dir)) {
    struct stat st;
    // Every name matched below has eight characters, a dot and three more, so other lengths drop
    // out here and the fixed offsets that follow stay in range.
    if (name.size() != 12 || stat((dcim + "/" + dir + "/" + name).c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    files[name] = CardFile{name, static_cast<uint64_t>(st.st_size), static_cast<uint32_t>(st.st_mtime)};
  }

  std::vector<Medium> media;
  std::map<uint32_t, std::map<uint32_t, CardFile>> chapters;  // video number -> chapter -> file
  std::map<std::string, Run> photoRuns;                       // letter + group
  std::map<std::string, Run> loopRuns;
  for (const auto& [name, f] : files) {
    const std::string ext = name.substr(8);
    if (name.compare(0, 4, "ZELK") == 0 && digits(name, 4, 4) && name[8] == '.') {
      const uint32_t n = numberAt(name, 4, 4);
      if (ext == ".MP4") {
        // Chapter 0 is the plain ZELKnnnn.MP4 file. Whether the video is single or chaptered shows
        // once the whole folder has been sorted.
        chapters[n][0] = f;
      } else if (ext == ".JPG" || ext == ".SES" || ext == ".RAW") {
        Medium m;
        m.dir = dir;
        m.name = name;
        m.type = ext == ".JPG" ? kSinglePhoto : ext == ".SES" ? kSession : kRawPhoto;
        m.size = f.size;
        m.mtime = f.mtime;
        media.push_back(m);
      }
    } else if (name.compare(0, 2, "QV") == 0 && digits(name, 2, 6) && ext == ".MP4") {
      // QV020012.MP4 is chapter 2 of video 12. Chapter 00 is refused, as it would take the key of
      // the ZELK file.
      const uint32_t k = numberAt(name, 2, 2);
      if (k >= 1 && k <= kMaxChapter) {
        chapters[numberAt(name, 4, 4)][k] = f;
      }
    } else if (uint32_t group = 0, number = 0;
               (ext == ".JPG" || ext == ".MP4") && groupMemberName(name, &group, &number)) {
      // The extension picks the map, so photos and videos that share the first four characters
      // stay separate groups.
      Run& run = (ext == ".JPG" ? photoRuns : loopRuns)[name.substr(0, 4)];
      run.letter = name[0];
      run.group = group;
      run.members[number] = f;
    }
  }

  for (const auto& [n, parts] : chapters) {
    char lead[16];
    std::snprintf(lead, sizeof lead, "ZELK%04u.MP4", n);
    // A lone chapter with another number, say just QV010012.MP4, is not a single video: it becomes
    // a chaptered one whose chapter 0 is missing.
    if (parts.size() == 1 && parts.count(0) == 1) {
      Medium m;
      m.dir = dir;
      m.name = lead;
      m.type = kSingleVideo;
      m.size = parts.at(0).size;
      m.mtime = parts.at(0).mtime;
      media.push_back(m);
      continue;
    }
    // The range starts at 0 whatever exists, so lost chapters show as gaps: chapters 0 and 2 give
    // last = 2 and missing() = 1.
    media.push_back(groupMedium(dir, kChapteredVideo, n, 0, parts.rbegin()->first, parts, lead));
  }
  for (auto* runs : {&photoRuns, &loopRuns}) {
    for (const auto& [key, run] : *runs) {
      const uint32_t first = run.members.begin()->first;
      const uint32_t last = run.members.rbegin()->first;
      int32_t type = kLoopedVideo;
      if (runs == &photoRuns) {
        // The span decides, not how many files are left: numbers 1 to 30 are a burst, while 1 and
        // 31 alone are a time-lapse.
        type = last - first + 1 <= kMaxBurstSpan ? kBurstPhoto : kTimeLapsePhoto;
      }
      media.push_back(
          groupMedium(dir, type, run.group, first, last, run.members, run.members.begin()->second.name));
    }
  }
  // Video companions: the LRV of a video file has its name with ".LRV".
  for (Medium& m : media) {
    if (isVideoType(m.type)) {
      auto lrv = files.find(m.name.substr(0, 8) + ".LRV");
      if (lrv != files.end()) {
        m.lrvSize = lrv->second.size;
      }
    }
  }
  std::sort(media.begin(), media.end(), [](const Medium& a, const Medium& b) { return a.name < b.name; });
  out->insert(out->end(), media.begin(), media.end());
}

// Base 0 lets scripts write hex ("0x1F"), but also makes "010" octal 8. strtoull would accept a
// minus sign and wrap the value, hence the early refusal. *out is written on success alone.
bool parseNumber(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '-') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > 0xFFFFFFFFull) {
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// strtol skips blanks and takes signs, so the first character of each pair is checked apart; a bad
// second one, as in "4g", leaves `end` short of the terminator. On failure the leading bytes of
// `out` may already be overwritten.
bool parseHex16(const std::string& text, uint8_t out[16]) {
  if (text.size() != 32) {
    return false;
  }
  for (int i = 0; i < 16; ++i) {
    char byte[3] = {text[2 * i], text[2 * i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(byte, &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(byte[0]))) {
      return false;
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

uint64_t fnv1a(const std::string& text, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

// Rests on the four video types holding the values 0 to 3 in MediaType.
bool isVideoType(int32_t t) {
  return t >= 0 && t <= 3;
}
// Types 8 and 10 do not come from the scan; they reach this test through a scripted type.
bool isGroupType(int32_t t) {
  return t == 1 || t == 2 || t == 5 || t == 6 || t == 8 || t == 10;
}
bool isPhotoGroupType(int32_t t) {
  return t == 5 || t == 6 || t == 8 || t == 10;
}

uint32_t Medium::missing() const {
  return static_cast<uint32_t>(std::count(present.begin(), present.end(), false));
}

std::vector<Medium> scanCard(const std::string& dcim) {
  std::vector<Medium> media;
  for (const std::string& dir : listDir(dcim)) {
    if (isMediaFolder(dir)) {
      scanFolder(dcim, dir, &media);
    }
  }
  return media;
}

// A single file has an empty `files`, so its name stands in. A group goes by `files` alone,
// because its name may belong to a chapter that is not on the card.
std::vector<std::string> mediumFiles(const std::string& dcim, const Medium& m) {
  std::vector<std::string> own;
  if (m.files.empty()) {
    own.push_back(m.name);
  }
  for (const CardFile& f : m.files) {
    own.push_back(f.name);
  }
  std::vector<std::string> out;
  for (const std::string& name : own) {
    out.push_back(name);
    for (const std::string& companion : videoCompanions(dcim + "/" + m.dir, name)) {
      out.push_back(companion);
    }
  }
  return out;
}

std::vector<std::string> videoCompanions(const std::string& folder, const std::string& name) {
  std::vector<std::string> out;
  if (name.size() != 12 || name.compare(8, 4, ".MP4") != 0) {
    return out;
  }
  for (const char* companion : {".LRV", ".THM"}) {
    const std::string other = name.substr(0, 8) + companion;
    if (isFile(folder + "/" + other)) {
      out.push_back(other);
    }
  }
  return out;
}

std::vector<std::string> strayCompanions(const std::string& dcim) {
  std::vector<std::string> out;
  for (const std::string& dir : listDir(dcim)) {
    if (!isMediaFolder(dir)) {
      continue;
    }
    const std::string folder = dcim + "/" + dir;
    for (const std::string& name : listDir(folder)) {
      if (name.size() == 12 && (name.compare(8, 4, ".LRV") == 0 || name.compare(8, 4, ".THM") == 0) &&
          isFile(folder + "/" + name) && !isFile(folder + "/" + name.substr(0, 8) + ".MP4")) {
        out.push_back(dir + "/" + name);
      }
    }
  }
  return out;
}

const Medium* newestMedium(const std::vector<Medium>& media) {
  // A photo group and a looped video are numbered by their members; every
  // other medium by the number in its name (a chaptered video's chapters
  // share it).
  auto number = [](const Medium& m) {
    // A burst of 10 to 19 is named after member 10 but counts as 19, so it is newer than a single
    // photo 15.
    return m.type == kLoopedVideo || isPhotoGroupType(m.type) ? m.last : numberAt(m.name, 4, 4);
  };
  const Medium* newest = nullptr;
  for (const Medium& m : media) {
    // Folder names start with three digits, so comparing them as text orders them by number. Equal
    // numbers, such as a JPG and its RAW, go by time, and on a full tie the later entry wins.
    if (newest == nullptr || m.dir > newest->dir ||
        (m.dir == newest->dir &&
         std::make_pair(number(m), m.mtime) >= std::make_pair(number(*newest), newest->mtime))) {
      newest = &m;
    }
  }
  // Points into the caller's vector, and holds as long as that vector is unchanged.
  return newest;
}

// Words take effect one by one, so a failure leaves the earlier ones applied. A caller that wants
// all or nothing must pass a copy.
bool applyAttributes(const std::vector<std::string>& words, MediumAttributes* a, std::string* why) {
  for (const std::string& w : words) {
    size_t eq = w.find('=');
    if (eq == std::string::npos) {
      *why = "expected key=value: " + w;
      return false;
    }
    const std::string key = w.substr(0, eq);
    const std::string value = w.substr(eq + 1);
    uint32_t v = 0;
    bool ok = true;
    if (key == "type") {
      ok = parseNumber(value, &v) && v <= 11;
      a->hasType = ok;
      a->type = static_cast<int32_t>(v);
    } else if (key == "dur") {
      ok = parseNumber(value, &a->durationMs);
      a->hasDuration = ok;
    } else if (key == "tags") {
      a->tags.clear();
      a->hasTags = true;
      std::stringstream list(value);
      std::string item;
      // "tags=" yields no item and so leaves an empty list, while an empty item in the middle, as
      // in "1,,2", is refused.
      while (ok && std::getline(list, item, ',')) {
        ok = parseNumber(item, &v);
        a->tags.push_back(v);
      }
    } else if (key == "props") {
      ok = parseNumber(value, &a->properties);
    } else if (key == "clipped") {
      ok = parseNumber(value, &v) && v <= 1;
      a->clipped = v == 1;
    } else if (key == "confidence") {
      ok = parseNumber(value, &a->confidence);
    } else if (key == "us") {
      ok = parseNumber(value, &a->uploadStatus);
      a->hasUploadStatus = ok;
    } else if (key == "zumi") {
      ok = parseHex16(value, a->zumi);
      a->hasZumi = ok;
    } else if (key == "parent") {
      ok = parseHex16(value, a->parent);
      a->hasParent = ok;
    } else if (key == "w") {
      ok = parseNumber(value, &a->width);
    } else if (key == "h") {
      ok = parseNumber(value, &a->height);
    } else if (key == "fps") {
      size_t slash = value.find('/');
      // "30000/1001" gives fpsNum 30000 and fpsDen 1001; a rate without a slash is refused.
      ok = slash != std::string::npos && parseNumber(value.substr(0, slash), &a->fpsNum) &&
           parseNumber(value.substr(slash + 1), &a->fpsDen);
    } else if (key == "level") {
      ok = parseNumber(value, &a->avcLevel);
    } else if (key == "profile") {
      ok = parseNumber(value, &a->avcProfile);
    } else if (key == "created") {
      ok = parseNumber(value, &a->created);
      a->hasCreated = ok;
    } else {
      *why = "unknown attribute " + key;
      return false;
    }
    if (!ok) {
      *why = "bad value for " + key + ": " + value;
      return false;
    }
  }
  return true;
}

// Two FNV-1a hashes of the same text with different seeds fill eight bytes each, low byte first.
// Nothing random goes in, so a medium keeps its identifier over restarts as long as its key stays.
void zumiOf(const std::string& text, uint8_t out[16]) {
  uint64_t a = fnv1a(text, 0xcbf29ce484222325ull);
  uint64_t b = fnv1a(text, 0x84222325cbf29ce4ull);
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(a >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
}

}  // namespace camsim
