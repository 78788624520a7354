/*
 * Sorts media paths by extension, opens movie files and answers questions about their tracks, time
 * code and camera metadata. createVideoReader goes from path to type to open(), which parses the
 * file into the atom tree under file.movie; the getters then read that tree or ask file, so a
 * successful open() has to come first. Status results are 0 for success and non-zero otherwise,
 * mostly kFailed. Several getters hand out pointers into memory that the reader holds, and these
 * must not be freed by the caller or used after the reader is gone.
 */
#include "mediareader/QVMediaFileReaderMOV.h"

#include <cctype>
#include <cstring>
#include <new>

#include "quicktime64/MovieFileSupport.h"
#include "qvByteOrder.h"

using namespace LumagridQuickTime64Atom;

namespace {

// The general failure code. A few functions return 3 for a null argument or an unmatched path, and
// getCameraModelName returns 13 when there is no firmware text, so callers should test for
// non-zero rather than for 7.
constexpr uint32_t kFailed = 7;

// Accepts null so that a FindTrack result can be passed straight in: a missing track and a track
// without media information both come out as null. The pointer is borrowed from the track.
MediaInformationAtom* InfoOf(TrackAtom* track) {
  return track == nullptr ? nullptr : track->media.mediaInformation.get();
}

// Pairs a lower-case extension, dot included, with its media type number. createVideoReader goes
// on only with types 1 and 3.
struct Extension {
  const char* text;
  uint32_t type;
};

// Order matters because the first entry found wins, wherever it stands in the path. ".m2ts" has to
// precede ".m2t", which is its prefix: swapped, "clip.m2ts" would yield 4 instead of 6. Likewise
// "a.mp4/b.avi" yields 2, since ".avi" is tried before ".mp4".
const Extension kExtensions[] = {{".mov", 1},  {".avi", 2}, {".mp4", 3}, {".mxf", 7}, {".mts", 5},
                                 {".m2ts", 6}, {".m2t", 4}, {".jpg", 8}, {".jpeg", 8}};

// Walks the tracks of one kind by rising index until FindTrack returns null. A track without media
// information or samples is passed over and does not end the search, so an empty first track
// cannot hide a filled second one.
bool AnyTrackHasSamples(MovieAtom& movie, uint32_t kind) {
  for (uint32_t k = 0;; ++k) {
    TrackAtom* track = movie.FindTrack(kind, k);
    if (track == nullptr) {
      return false;
    }
    MediaInformationAtom* info = InfoOf(track);
    if (info != nullptr && info->HasSamples()) {
      return true;
    }
  }
}

}  // namespace

// Returns 0 with the type set, or 3 when type is null or no extension matches. In the no-match
// case *type is left at 0.
uint32_t getMediaTypeFromPath(const std::string& path, uint32_t* type) {
  if (type == nullptr) {
    return 3;
  }
  *type = 0;
  std::string lower(path);
  for (char& c : lower) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 become where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The first extension of the table found anywhere in the path: a partial
  // "clip.mov.tmp" is a movie too, and a folder named "x.mp4" classifies the
  // files inside it; whatever cannot be read as one then fails its open.
  for (const Extension& e : kExtensions) {
    if (lower.find(e.text) != std::string::npos) {
      *type = e.type;
      return 0;
    }
  }
  return 3;
}

// The caller owns the returned reader and must delete it. Null covers an unsupported type, failed
// allocation and failed open alike, with no way to tell them apart.
QVMediaFileReaderVideo* createVideoReader(const std::string& path) {
  uint32_t type = 0;
  if (getMediaTypeFromPath(path, &type) != 0 || (type != 1 && type != 3)) {
    return nullptr;
  }
  QVMediaFileReaderMOV* reader = new (std::nothrow) QVMediaFileReaderMOV();
  if (reader == nullptr) {
    return nullptr;
  }
  if (reader->open(path) != 0) {
    delete reader;
    return nullptr;
  }
  return reader;
}

QVMediaFileReaderMOV::~QVMediaFileReaderMOV() {
  close();
}

// Succeeds only when the file opens and its movie structure parses. The buffer lives just for the
// parse, and whatever code the lower layer gives is reduced to kFailed.
uint32_t QVMediaFileReaderMOV::open(const std::string& path) {
  if (file.reader.Open(path.c_str()) != 0) {
    return kFailed;
  }
  FileBuffer buffer;
  return file.ReadMovie(buffer) == 0 ? 0 : kFailed;
}

uint32_t QVMediaFileReaderMOV::open(FileIO* io) {
  if (io == nullptr || file.reader.Open(io) != 0) {
    return kFailed;
  }
  FileBuffer buffer;
  return file.ReadMovie(buffer) == 0 ? 0 : kFailed;
}

uint32_t QVMediaFileReaderMOV::close() {
  file.reader.Close();
  return 0;
}

bool QVMediaFileReaderMOV::hasVideo() {
  return AnyTrackHasSamples(file.movie, FourCC("vide"));
}

bool QVMediaFileReaderMOV::hasAudio() {
  return AnyTrackHasSamples(file.movie, FourCC("soun"));
}

// Treats the video as constant when its sample durations differ by at most one tick, which absorbs
// rounding: 30 fps at a time scale of 1000 needs a mix of 33 and 34 ticks and still counts as
// constant, while 33 and 35 do not. Without a video track or a readable duration range the answer
// is true.
bool QVMediaFileReaderMOV::isConstantFrameRate() {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("vide"), 0));
  if (info == nullptr) {
    return true;
  }
  uint32_t shortest = 0;
  uint32_t longest = 0xFFFFFFFFu;
  if (info->GetSampleDurationRange(&shortest, &longest) != 0) {
    return true;
  }
  // The subtraction is unsigned and relies on longest not being below shortest; otherwise it would
  // wrap to a large number and give false.
  return static_cast<uint32_t>(longest - shortest) <= 1;
}

uint32_t QVMediaFileReaderMOV::getVideoFormat(uint32_t* fourcc) {
  if (fourcc == nullptr) {
    return kFailed;
  }
  *fourcc = 0;
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("vide"), 0));
  if (info == nullptr || info->GetSampleDescriptionFormat(fourcc) != 0) {
    return kFailed;
  }
  return 0;
}

// Reads into locals first, so a failure leaves the caller's values alone. Either pointer may be
// null when that value is not wanted.
uint32_t QVMediaFileReaderMOV::getDimensions(uint32_t* width, uint32_t* height) {
  uint32_t w = 0;
  uint32_t h = 0;
  if (file.GetVideoDimensions(&w, &h) != 0) {
    return kFailed;
  }
  if (width != nullptr) {
    *width = w;
  }
  if (height != nullptr) {
    *height = h;
  }
  return 0;
}

// Gives the average sample duration of the first video track, in ticks of the media time scale.
// Integer division drops the remainder: a duration of 1000 over 3 samples gives 333.
uint32_t QVMediaFileReaderMOV::getFrameDuration(uint32_t* ticksPerFrame, uint32_t* timeScale) {
  TrackAtom* track = file.movie.FindTrack(FourCC("vide"), 0);
  MediaInformationAtom* info = InfoOf(track);
  uint32_t n = 0;
  // A count of zero is refused because it is the divisor below. A non-null info also proves that
  // track is non-null.
  if (info == nullptr || info->GetSampleCount(&n) != 0 || n == 0) {
    return kFailed;
  }
  if (ticksPerFrame != nullptr) {
    *ticksPerFrame = track->media.mediaHeader.Duration / n;
  }
  if (timeScale != nullptr) {
    *timeScale = track->media.mediaHeader.TimeScale;
  }
  return 0;
}

// Unlike getFrameDuration, this accepts a track with zero samples and reports 0 as a success.
uint32_t QVMediaFileReaderMOV::getFrameCount(uint32_t* count) {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("vide"), 0));
  uint32_t n = 0;
  if (count == nullptr || info == nullptr || info->GetSampleCount(&n) != 0) {
    return kFailed;
  }
  *count = n;
  return 0;
}

uint32_t QVMediaFileReaderMOV::getPixelAspectRatio(uint32_t* hSpacing, uint32_t* vSpacing) {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("vide"), 0));
  uint32_t h = 0;
  uint32_t v = 0;
  if (info == nullptr || info->GetPixelAspectRatio(&h, &v) != 0) {
    return kFailed;
  }
  if (hSpacing != nullptr) {
    *hSpacing = h;
  }
  if (vSpacing != nullptr) {
    *vSpacing = v;
  }
  return 0;
}

// Reports the count as stored, not limited to kSlots, so it can exceed the number of indexes that
// getKeymarkTime accepts.
uint32_t QVMediaFileReaderMOV::getKeymarkCount(uint32_t* count) {
  const UserDataAtom* user = file.movie.userData.get();
  if (user == nullptr || !user->keymarkTagAtom) {
    return kFailed;
  }
  if (count != nullptr) {
    *count = user->keymarkTagAtom->count;
  }
  return 0;
}

uint32_t QVMediaFileReaderMOV::getKeymarkTime(uint8_t index, uint32_t* ms) {
  if (ms == nullptr) {
    return kFailed;
  }
  *ms = 0;
  const UserDataAtom* user = file.movie.userData.get();
  if (user == nullptr || !user->keymarkTagAtom) {
    return kFailed;
  }
  const ZelkoKeymarkTagAtom& marks = *user->keymarkTagAtom;
  // The count comes from the file; the slots hold at most kSlots times.
  if (index >= marks.count || index >= ZelkoKeymarkTagAtom::kSlots) {
    return kFailed;
  }
  *ms = marks.tags[index];
  return 0;
}

// Fills the set with zero-based frame numbers of the first video track. A missing track, or a
// sample count that cannot be read, still returns 0 with an empty set, so callers must check the
// set and not just the result.
uint32_t QVMediaFileReaderMOV::getKeyFrames(std::set<uint32_t>* frames) {
  if (frames == nullptr) {
    return 3;
  }
  frames->clear();
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("vide"), 0));
  if (info == nullptr) {
    return 0;
  }
  std::set<uint32_t> sync;
  if (info->GetSyncSamples(&sync) == 0) {
    for (uint32_t n : sync) {
      // Sync samples are numbered from 1 and frames here from 0, so samples 1, 31 and 61 become
      // frames 0, 30 and 60.
      frames->insert(n - 1);
    }
    return 0;
  }
  // With no sync sample list to be had, every sample counts as a key frame, which is how QuickTime
  // defines a track without a sync sample table.
  uint32_t n = 0;
  if (info->GetSampleCount(&n) != 0) {
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The values rise, so hinting at the end makes each insertion constant time on average instead
    // of a search through the tree.
    frames->insert(frames->end(), i);
  }
  return 0;
}

// Computes frame count divided by frame rate for the first video track. With 300 frames, 1001
// ticks per frame and a time scale of 30000, the rate is about 29.97 and the result 10.01 seconds.
// Because getFrameDuration truncates, the result can fall slightly short: 1000 ticks over 3 frames
// at scale 1000 gives 0.999.
uint32_t QVMediaFileReaderMOV::getDuration(double* seconds) {
  if (seconds == nullptr) {
    return kFailed;
  }
  *seconds = 0.0;
  uint32_t ticks = 0;
  uint32_t scale = 0;
  uint32_t rc = getFrameDuration(&ticks, &scale);
  if (rc != 0) {
    return rc;
  }
  // Zero ticks would make the rate below a division by zero. It arises when the duration is
  // smaller than the sample count, and is reported as success with 0 seconds.
  if (ticks == 0) {
    return 0;
  }
  double fps = static_cast<double>(scale) / static_cast<double>(ticks);
  // A time scale of 0 gives a rate of 0; stopping here keeps the last division from producing
  // infinity.
  if (!(fps > 0.0)) {
    return 0;
  }
  uint32_t count = 0;
  rc = getFrameCount(&count);
  if (rc != 0) {
    return rc;
  }
  *seconds = count / fps;
  return 0;
}

// Lends a pointer into the atom's own bytes. Nothing here adds a terminator, so read the text
// together with its size. A missing atom is not an error: the result is still 0, with null text
// and size 0.
uint32_t QVMediaFileReaderMOV::getFieldOfView(const char** text, uint32_t* size) {
  const UserDataAtom* user = file.movie.userData.get();
  const ZelkoCameraFOVAtom* atom = user != nullptr ? user->cameraFOVAtom.get() : nullptr;
  if (text != nullptr) {
    *text =
        atom != nullptr && !atom->data.empty() ? reinterpret_cast<const char*>(atom->data.data()) : nullptr;
  }
  if (size != nullptr) {
    *size = atom != nullptr ? static_cast<uint32_t>(atom->data.size()) : 0;
  }
  return 0;
}

// The returned pointer refers to settingsBytes_, which each call clears and rebuilds, so a pointer
// from an earlier call must not be used after the next one. Missing or empty settings give null
// and 0 with a result of 0.
uint32_t QVMediaFileReaderMOV::getCameraSettings(const uint8_t** data, uint32_t* size) {
  const UserDataAtom* user = file.movie.userData.get();
  const ZelkoCameraSettingsAtom* atom = user != nullptr ? user->cameraSettingsAtom.get() : nullptr;
  settingsBytes_.clear();
  if (atom != nullptr) {
    // The atom library holds the payload as big-endian words; rebuild the
    // stored bytes so the caller sees them in file order.
    for (uint32_t word : atom->data) {
      // Takes the highest byte first, so the word 0x01020304 is stored as 01 02 03 04 whatever the
      // byte order of the machine.
      for (int shift = 24; shift >= 0; shift -= 8) {
        settingsBytes_.push_back(static_cast<char>((word >> shift) & 0xFF));
      }
    }
    // Whole words can carry padding after the payload: two words make 8 bytes, and a dataSize of 6
    // cuts the last two off.
    if (settingsBytes_.size() > atom->dataSize) {
      settingsBytes_.resize(atom->dataSize);
    }
  }
  const bool held = atom != nullptr && !settingsBytes_.empty();
  if (data != nullptr) {
    *data = held ? reinterpret_cast<const uint8_t*>(settingsBytes_.data()) : nullptr;
  }
  if (size != nullptr) {
    *size = held ? static_cast<uint32_t>(settingsBytes_.size()) : 0;
  }
  return 0;
}

uint32_t QVMediaFileReaderMOV::getCreationTime(uint32_t* time) {
  if (time != nullptr) {
    *time = file.movie.movieHeader.creationTime;
  }
  return 0;
}

// A missing firmware atom gives null text with a result of 0, so callers must test the pointer, as
// getCameraModelName does. The text belongs to the atom.
uint32_t QVMediaFileReaderMOV::getFirmwareVersion(const char** text) {
  const UserDataAtom* user = file.movie.userData.get();
  if (text != nullptr) {
    *text = user != nullptr && user->firmwareAtom ? user->firmwareAtom->firmwareVersion.CStr() : nullptr;
  }
  return 0;
}

uint32_t QVMediaFileReaderMOV::isZelkoFile(bool* isZelko) {
  if (isZelko == nullptr) {
    return kFailed;
  }
  *isZelko = false;
  return IsZelkoMovie(file.movie, isZelko) == 0 ? 0 : kFailed;
}

// Probes rising indexes until FindTrack returns null, which makes the valid k for the audio
// getters 0 to count - 1.
uint32_t QVMediaFileReaderMOV::getAudioTrackCount(uint32_t* count) {
  if (count == nullptr) {
    return kFailed;
  }
  uint32_t n = 0;
  while (file.movie.FindTrack(FourCC("soun"), n) != nullptr) {
    ++n;
  }
  *count = n;
  return 0;
}

uint32_t QVMediaFileReaderMOV::getAudioSampleRate(uint32_t k, uint32_t* rate) {
  double hz = 0.0;
  // Written as !(hz >= 0.0) so that NaN is refused as well as negatives. The upper bound matters
  // because converting a double beyond the uint32_t range is undefined. Fractions are dropped:
  // 44100.5 becomes 44100.
  if (rate == nullptr || file.movie.GetSoundSampleRate(k, &hz) != 0 || !(hz >= 0.0) || hz > 4294967295.0) {
    return kFailed;
  }
  *rate = static_cast<uint32_t>(hz);
  return 0;
}

// A null fourcc counts as nothing to do and returns 0 without looking for the track, unlike the
// neighbouring getters, which fail on null.
uint32_t QVMediaFileReaderMOV::getAudioFormat(uint32_t k, uint32_t* fourcc) {
  if (fourcc == nullptr) {
    return 0;
  }
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("soun"), k));
  uint32_t format = 0;
  if (info == nullptr || info->GetSampleDescriptionFormat(&format) != 0) {
    return kFailed;
  }
  *fourcc = format;
  return 0;
}

// The duration is in ticks of the track's own media time scale, not in seconds. It comes from the
// media header, so a track without media information can still answer.
uint32_t QVMediaFileReaderMOV::getAudioDuration(uint32_t k, uint32_t* duration) {
  TrackAtom* track = file.movie.FindTrack(FourCC("soun"), k);
  if (duration == nullptr || track == nullptr) {
    return kFailed;
  }
  *duration = track->media.mediaHeader.Duration;
  return 0;
}

namespace {

// Reduces any non-zero code from the atom layer to kFailed, so that its own codes do not reach
// callers.
uint32_t Ok(uint32_t rc) {
  return rc == 0 ? 0 : kFailed;
}

// Shared by the raw payload getters. An absent atom and an empty one look the same to the caller:
// null data and size 0. The pointer is borrowed from the atom.
void Blob(const ZelkoBlobAtom* atom, const uint8_t** data, uint32_t* size) {
  const bool held = atom != nullptr && !atom->data.empty();
  if (data != nullptr)
    *data = held ? atom->data.data() : nullptr;
  if (size != nullptr)
    *size = held ? static_cast<uint32_t>(atom->data.size()) : 0;
}

// Decodes a payload of three big-endian 32-bit words at bytes 0 to 11, then 16-bit values at 12
// and 14. The need argument is the sole bounds check: it must be at least 14, and at least 16 when
// b is non-null.
void MakerWords(const ZelkoBlobAtom* atom, size_t need, MakerAtomWords* id, uint16_t* a, uint16_t* b) {
  if (atom == nullptr || atom->data.size() < need) {
    // A zero word0 is what marks an absent or short payload; word1 and word2 keep whatever the
    // caller had in them.
    if (id != nullptr)
      id->word0 = 0;
    if (a != nullptr)
      *a = 0;
    if (b != nullptr)
      *b = 0;
    return;
  }
  const uint8_t* p = atom->data.data();
  if (id != nullptr) {
    id->word0 = qv_load_be32(p);
    id->word1 = qv_load_be32(p + 4);
    id->word2 = qv_load_be32(p + 8);
  }
  // Joins two bytes with the high one first: 0x12 and 0x34 give 0x1234.
  if (a != nullptr)
    *a = static_cast<uint16_t>(p[12] << 8 | p[13]);
  if (b != nullptr)
    *b = static_cast<uint16_t>(p[14] << 8 | p[15]);
}

// The maker's camera models by firmware family (characters 1-3) and model
// (characters 5-6). A deployment fills its rows.
struct CameraModelRow {
  const char* family;
  const char* model;
  const char* longName;
  const char* shortName;
};
const CameraModelRow kCameraModelRows[] = {{"", "", "", ""}};

}  // namespace

// Compares offsets 0 to 2 with the family and 4 to 5 with the model, ignoring offset 3: "ABC.12"
// is looked up as "ABC" and "12". The length check keeps those reads inside the string. The first
// matching row wins, and without a match the output strings are left untouched.
bool lookUpCameraModel(const char* firmware, std::string* longName, std::string* shortName) {
  if (firmware == nullptr || std::strlen(firmware) < 6) {
    return false;
  }
  for (const CameraModelRow& row : kCameraModelRows) {
    if (row.family[0] != '\0' && std::strncmp(firmware, row.family, 3) == 0 &&
        std::strncmp(firmware + 4, row.model, 2) == 0) {
      // strnlen caps each copied name at 29 characters.
      if (longName != nullptr)
        longName->assign(row.longName, strnlen(row.longName, 29));
      if (shortName != nullptr)
        shortName->assign(row.shortName, strnlen(row.shortName, 29));
      return true;
    }
  }
  return false;
}

uint32_t QVMediaFileReaderMOV::getVideoVendor(uint32_t* vendor) {
  uint32_t v = 0;
  if (file.GetVideoVendor(&v) != 0)
    return kFailed;
  if (vendor != nullptr)
    *vendor = v;
  return 0;
}

uint32_t QVMediaFileReaderMOV::getVideoVersion(uint32_t* version) {
  uint16_t v = 0;
  if (file.GetVideoVersion(&v) != 0)
    return kFailed;
  if (version != nullptr)
    *version = v;
  return 0;
}

// A non-null name must have room for 32 bytes, since the array parameter is really a pointer and
// its size is not checked. It is cleared up front, so a failure leaves an empty string.
uint32_t QVMediaFileReaderMOV::getCompressorName(char name[32]) {
  char held[32] = {0};
  if (name != nullptr)
    std::memset(name, 0, 32);
  if (file.GetVideoCompressorName(held) != 0)
    return kFailed;
  // Forces a terminator even if all 32 bytes were filled, leaving at most 31 characters.
  held[31] = '\0';
  if (name != nullptr)
    std::memcpy(name, held, 32);
  return 0;
}

// Reports the media time of the first edit entry; later entries are ignored. A track without an
// edit atom is a success with 0, while an edit atom whose list is missing or empty is a failure.
uint32_t QVMediaFileReaderMOV::getEditMediaTime(uint32_t* mediaTime) {
  if (mediaTime == nullptr)
    return kFailed;
  TrackAtom* track = file.movie.FindTrack(FourCC("vide"), 0);
  if (track == nullptr)
    return kFailed;
  *mediaTime = 0;
  if (!track->edit)
    return 0;
  const EditListAtom* list = track->edit->editList.get();
  if (list == nullptr || list->EditListTable.empty())
    return kFailed;
  *mediaTime = list->EditListTable[0].MediaTime;
  return 0;
}

uint32_t QVMediaFileReaderMOV::getColorInfo(uint16_t* primaries, uint16_t* transfer, uint16_t* matrix) {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("vide"), 0));
  uint16_t p = 0, t = 0, m = 0;
  if (info == nullptr || info->GetColorParameters(&p, &t, &m) != 0)
    return kFailed;
  if (primaries != nullptr)
    *primaries = p;
  if (transfer != nullptr)
    *transfer = t;
  if (matrix != nullptr)
    *matrix = m;
  return 0;
}

uint32_t QVMediaFileReaderMOV::getVideoDepth(uint16_t* depth) {
  uint16_t d = 0;
  if (file.GetVideoDepth(&d) != 0)
    return kFailed;
  if (depth != nullptr)
    *depth = d;
  return 0;
}

// A null buffer is passed on with a capacity of 0, whatever bufferSize says, so a stale size
// cannot go along with it. The size pointer is required.
uint32_t QVMediaFileReaderMOV::getVideoExtension(uint32_t type, void* buffer, uint64_t bufferSize,
                                                 uint64_t* size) {
  if (size == nullptr)
    return kFailed;
  return Ok(file.GetVideoSampleDescriptionExtension(type, static_cast<uint8_t*>(buffer),
                                                    buffer ? bufferSize : 0, size));
}

uint32_t QVMediaFileReaderMOV::getCameraId(const uint8_t** data, uint32_t* size) {
  const UserDataAtom* user = file.movie.userData.get();
  Blob(user != nullptr ? user->cameraIdAtom.get() : nullptr, data, size);
  return 0;
}

uint32_t QVMediaFileReaderMOV::getLensInfo(const uint8_t** data, uint32_t* size) {
  const UserDataAtom* user = file.movie.userData.get();
  const ZelkoBlobAtom* atom = nullptr;
  if (user != nullptr) {
    // cameraLensAtom takes precedence and cameraLENSAtom is the fallback. The casts give both
    // branches the same base pointer type, which the conditional operator needs.
    atom = user->cameraLensAtom ? static_cast<const ZelkoBlobAtom*>(user->cameraLensAtom.get())
                                : static_cast<const ZelkoBlobAtom*>(user->cameraLENSAtom.get());
  }
  Blob(atom, data, size);
  return 0;
}

// As in the next three getters, k counts audio tracks only, and a null value or a missing track
// fails before the atom is asked.
uint32_t QVMediaFileReaderMOV::getAudioBytesPerFrame(uint32_t k, uint32_t* value) {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("soun"), k));
  return value != nullptr && info != nullptr ? Ok(info->GetBytesPerFrame(value)) : kFailed;
}

uint32_t QVMediaFileReaderMOV::getAudioBitsPerSample(uint32_t k, uint16_t* value) {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("soun"), k));
  return value != nullptr && info != nullptr ? Ok(info->GetBitsPerSample(value)) : kFailed;
}

uint32_t QVMediaFileReaderMOV::getAudioSamplesPerPacket(uint32_t k, uint32_t* value) {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("soun"), k));
  return value != nullptr && info != nullptr ? Ok(info->GetSamplesPerPacket(value)) : kFailed;
}

uint32_t QVMediaFileReaderMOV::getAudioChannelCount(uint32_t k, uint32_t* value) {
  MediaInformationAtom* info = InfoOf(file.movie.FindTrack(FourCC("soun"), k));
  return value != nullptr && info != nullptr ? Ok(info->GetChannelCount(value)) : kFailed;
}

uint32_t QVMediaFileReaderMOV::getAudioByteOrder(uint32_t k, uint32_t* order) {
  if (order == nullptr)
    return 3;
  uint32_t format = 0;
  bool classIs2 = false;
  if (file.GetSoundFormat(k, &format, &classIs2) != 0)
    return kFailed;
  *order = classIs2 ? 2 : 1;
  return 0;
}

// Reads into a scratch object first, so a failed read leaves the caller's time code unchanged. A
// null timeCode still tells whether one can be read.
uint32_t QVMediaFileReaderMOV::getTimeCode(MediaTimeCode* timeCode, bool bigEndian) {
  QuickTimeTimeCode scratch;
  if (file.ReadTimeCode(&scratch, bigEndian) != 0)
    return kFailed;
  if (timeCode != nullptr) {
    timeCode->hours = scratch.hours;
    timeCode->minutes = scratch.minutes;
    timeCode->seconds = scratch.seconds;
    timeCode->frames = scratch.frames;
    timeCode->flags = scratch.flags;
    // The old name is released here, so it must be null or come from new[]; an uninitialised
    // pointer would be freed. Afterwards the caller owns the new copy.
    delete[] timeCode->name;
    timeCode->name = nullptr;
    if (scratch.name != nullptr) {
      const size_t n = std::strlen(scratch.name);
      // The extra byte holds the terminator, which the copy of n + 1 bytes brings along.
      timeCode->name = new char[n + 1];
      std::memcpy(timeCode->name, scratch.name, n + 1);
    }
  }
  return 0;
}

uint32_t QVMediaFileReaderMOV::getTimeCodeTimeScale(uint32_t* value) {
  return value != nullptr ? Ok(file.GetTimeCodeTimeScale(value)) : kFailed;
}

uint32_t QVMediaFileReaderMOV::getTimeCodeFrameDuration(uint32_t* value) {
  return value != nullptr ? Ok(file.GetTimeCodeFrameDuration(value)) : kFailed;
}

// Passes on the frame count stored with the time code; no rate is worked out from the time scale
// and frame duration.
uint32_t QVMediaFileReaderMOV::getTimeCodeFrameRate(uint8_t* value) {
  return value != nullptr ? Ok(file.GetTimeCodeFrameCount(value)) : kFailed;
}

uint32_t QVMediaFileReaderMOV::getTextTrackCount(uint32_t* count) {
  if (count == nullptr)
    return kFailed;
  uint32_t n = 0;
  while (file.movie.FindTrack(FourCC("text"), n) != nullptr)
    ++n;
  *count = n;
  return 0;
}

// The same truncated average as getFrameDuration, for a text track. Here k counts text tracks
// only, unlike in getTextSampleCount.
uint32_t QVMediaFileReaderMOV::getTextFrameDuration(uint32_t k, uint32_t* ticksPerFrame,
                                                    uint32_t* timeScale) {
  TrackAtom* track = file.movie.FindTrack(FourCC("text"), k);
  MediaInformationAtom* info = InfoOf(track);
  uint32_t n = 0;
  if (info == nullptr || info->GetSampleCount(&n) != 0 || n == 0)
    return kFailed;
  if (ticksPerFrame != nullptr)
    *ticksPerFrame = track->media.mediaHeader.Duration / n;
  if (timeScale != nullptr)
    *timeScale = track->media.mediaHeader.TimeScale;
  return 0;
}

// With tracks ordered video, audio, text, a k of 0, 1 or 2 reaches the same text track, and 3
// fails.
uint32_t QVMediaFileReaderMOV::getTextSampleCount(uint32_t k, uint32_t* count) {
  if (count == nullptr)
    return kFailed;
  // k counts positions among all tracks: the first text track at position k
  // or later answers (the k-th text track when the text tracks come first).
  for (size_t i = k; i < file.movie.tracks.size(); ++i) {
    TrackAtom& track = file.movie.tracks[i];
    if (track.media.handler && track.media.handler->ComponentSubype == FourCC("text")) {
      MediaInformationAtom* info = InfoOf(&track);
      // The first text track found settles the result; if it has no media information the call
      // fails without trying later ones.
      return info != nullptr ? Ok(info->GetSampleCount(count)) : kFailed;
    }
  }
  return kFailed;
}

// Needs 16 bytes because both 16-bit values are decoded. The result is 0 even without the atom, so
// test word0 of the id, or a and b, for zero.
uint32_t QVMediaFileReaderMOV::getZURI(MakerAtomWords* id, uint16_t* a, uint16_t* b) {
  const UserDataAtom* user = file.movie.userData.get();
  MakerWords(user != nullptr ? user->cameraZURIAtom.get() : nullptr, 16, id, a, b);
  return 0;
}

// Needs just 14 bytes, as the null b keeps MakerWords from reading bytes 14 and 15.
uint32_t QVMediaFileReaderMOV::getZUSI(MakerAtomWords* id, uint16_t* a) {
  const UserDataAtom* user = file.movie.userData.get();
  MakerWords(user != nullptr ? user->cameraZUSIAtom.get() : nullptr, 14, id, a, nullptr);
  return 0;
}

// Returns 13 when the file has no firmware text, which sets that case apart from an unknown model.
uint32_t QVMediaFileReaderMOV::getCameraModelName(std::string* name) {
  const char* firmware = nullptr;
  const uint32_t rc = getFirmwareVersion(&firmware);
  if (rc != 0)
    return rc;
  if (firmware == nullptr)
    return 13;
  std::string longName;
  // The lookup result is ignored on purpose of the contract: an unknown model leaves longName
  // empty, and the caller gets an empty name with a result of 0.
  lookUpCameraModel(firmware, &longName, nullptr);
  if (name != nullptr)
    *name = longName;
  return 0;
}
