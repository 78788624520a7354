// The media on the simulated card as the real-time side's database sees
// them: the DCIM folders and their files, grouped into media by the
// camera's naming rules (README.md, "Media database").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace camsim {

// Content types of the database.
enum MediaType : int32_t {
  kSingleVideo = 0,
  kLoopedVideo = 1,
  kChapteredVideo = 2,
  kTimeLapseVideo = 3,
  kSinglePhoto = 4,
  kBurstPhoto = 5,
  kTimeLapsePhoto = 6,
  kSession = 7,
  kNightLapsePhoto = 8,
  kNightPhoto = 9,
  kContinuousPhoto = 10,
  kRawPhoto = 11,
};
bool isVideoType(int32_t type);
bool isGroupType(int32_t type);
bool isPhotoGroupType(int32_t type);

struct CardFile {
  std::string name;
  uint64_t size = 0;
  uint32_t mtime = 0;
};

// One medium: a single file, or a numbered run of files (a group).
struct Medium {
  std::string dir;   // "100ZELKO"
  std::string name;  // the medium's file name: the single file, or the group's first
  int32_t type = kSinglePhoto;
  uint64_t size = 0;  // of the file named
  uint32_t mtime = 0;
  uint64_t lrvSize = 0;  // the low-resolution companion of a video
  // Groups: the numbers first..last, which of them exist, and their files.
  uint32_t group = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  std::vector<bool> present;
  std::vector<CardFile> files;  // existing members in number order
  uint64_t groupSize = 0;
  // A list page without video grouping shows each file of a video group as
  // an entry of its own: the file it shows, when not `name`.
  std::string listedName;

  // The medium's attributes and upload state are kept under this key.
  std::string key() const { return dir + "/" + name; }
  const std::string& shownName() const { return listedName.empty() ? name : listedName; }
  uint32_t missing() const;
};

// Scans "<dcim>/<NNN>ZELKO/" folders in ascending order. Media of a folder
// come in the order of their names.
std::vector<Medium> scanCard(const std::string& dcim);

// The files of a medium on the card, in its folder: the medium's own (a
// single file, every member of a group, every chapter of a video), each
// video file followed by its low-resolution companion (.LRV) and its
// thumbnail (.THM) where the card holds them.
std::vector<std::string> mediumFiles(const std::string& dcim, const Medium& m);

// The companions of a video file (an ".MP4") in the folder at `folder`:
// its name with ".LRV" and with ".THM", where the folder holds them. None
// for any other file.
std::vector<std::string> videoCompanions(const std::string& folder, const std::string& name);

// Video companions (".LRV", ".THM") in the card's media folders whose video
// file is not there, as "FOLDER/NAME" in order.
std::vector<std::string> strayCompanions(const std::string& dcim);

// The newest medium of the card: in the last folder that holds media, the
// one with the highest DCF number (a group's last member's); null when the
// card holds none.
const Medium* newestMedium(const std::vector<Medium>& media);

// Things the files cannot tell, set by script per medium (or per member
// file of a video group, for its duration): "key=value" words.
struct MediumAttributes {
  bool hasType = false;
  int32_t type = 0;
  // Without a scripted duration a video's is read from its movie file,
  // and is this when the file cannot tell.
  bool hasDuration = false;
  uint32_t durationMs = 10000;
  std::vector<uint32_t> tags;  // Keymark times (videos) or numbers (photo groups)
  bool hasTags = false;
  uint32_t properties = 0;
  bool clipped = false;
  uint32_t confidence = 0;
  bool hasUploadStatus = false;
  uint32_t uploadStatus = 0;
  bool hasZumi = false;
  uint8_t zumi[16] = {};
  bool hasParent = false;
  uint8_t parent[16] = {};
  // The picture size, frame rate and H.264 level and profile: 0 (a rate
  // with denominator 0) for what the file tells.
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fpsNum = 0;
  uint32_t fpsDen = 0;
  uint32_t avcLevel = 0;
  uint32_t avcProfile = 0;
  bool hasCreated = false;
  uint32_t created = 0;
};

// Applies "key=value" words; false with the reason for one not understood.
// Keys: type, dur, tags (comma list, "" for none), props, clipped,
// confidence, us, zumi, parent (32 hex digits), w, h, fps (n/d), level,
// profile, created.
bool applyAttributes(const std::vector<std::string>& words, MediumAttributes* attrs, std::string* why);

// The 16 bytes of a ZUMI derived from a text (the medium's key).
void zumiOf(const std::string& text, uint8_t out[16]);

}  // namespace camsim
