/*
 * Answers queries about a QuickTime movie held in memory and edits a few of its fields. A query
 * picks a track by its handler subtype, goes down through the media information atom to the sample
 * table or first sample description, and then copies a field or forwards to the atom's own method.
 * Results are status codes with 0 for success, and some groups of queries add kModel to a failing
 * code. The helpers pass borrowed pointers into the movie. FormatTimeCode uses no movie state and
 * turns a frame number into timecode text.
 */
#include "quicktime64/QuickTimeFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ResultCodes.h"

using namespace LumagridQuickTime64Atom;

namespace {

constexpr uint32_t kVide = FourCC("vide");
constexpr uint32_t kSoun = FourCC("soun");
constexpr uint32_t kMeta = FourCC("meta");
constexpr uint32_t kTmcd = FourCC("tmcd");

// Keeps the numeric value, so atom results and the literal codes used here share one return type.
uint32_t Code(QuickTimeAtom::Error error) {
  return error;
}

// A track without a handler gives 0, which equals none of the four codes above. A match with one
// of them therefore proves that the handler exists.
uint32_t SubtypeOf(const TrackAtom& track) {
  return track.media.handler ? track.media.handler->ComponentSubype : 0;
}

// Looks at the first entry only. Null means no table, an empty table or an entry of another class;
// otherwise the table still owns what is returned.
template <typename Entry>
Entry* FirstDescription(SampleTableAtom* table) {
  if (table == nullptr || table->sampleDescriptionAtom.SampleDescriptionTable.empty())
    return nullptr;
  return dynamic_cast<Entry*>(table->sampleDescriptionAtom.SampleDescriptionTable.front().get());
}

// Sample description 1 of a video media whose tables are all "vide"; null
// when any check of the video description queries fails.
VideoSampleDescription* VideoDescription(MediaInformationAtom* minf) {
  // The type is checked on the media information atom and again on its sample table, because the
  // two are separate fields and may disagree.
  if (minf == nullptr || minf->GetMediaType() != kVide)
    return nullptr;
  auto* video = dynamic_cast<VideoMediaInformationAtom*>(minf);
  if (video == nullptr || video->sampleTable == nullptr || video->sampleTable->mediaType != kVide)
    return nullptr;
  return FirstDescription<VideoSampleDescription>(video->sampleTable.get());
}

// The copy rule of the description extensions.
uint32_t CopyPayload(const std::vector<uint8_t>& payload, uint8_t* destination, uint64_t capacity,
                     uint64_t* size) {
  // The size is mandatory because a call without a destination or with capacity 0 is a size query.
  // For a 40-byte payload such a call reports 40, a capacity of 39 returns 1 with nothing written,
  // and 40 copies the bytes and reports 40.
  if (size == nullptr)
    return 1;
  if (destination == nullptr || capacity == 0) {
    *size = payload.size();
    return 0;
  }
  if (capacity < payload.size())
    return 1;
  if (!payload.empty())
    std::memcpy(destination, payload.data(), payload.size());
  *size = payload.size();
  return 0;
}

// The timecode sample description of the timecode track, for the setters.
TimeCodeSampleDescription* TimeCodeDescription(MediaInformationAtom* minf) {
  // The cast of a null pointer is null, so a track without media information needs no check of its
  // own.
  auto* base = dynamic_cast<BaseMediaInformationAtom*>(minf);
  if (base == nullptr || base->sampleTable == nullptr || base->sampleTable->mediaType != kTmcd)
    return nullptr;
  return FirstDescription<TimeCodeSampleDescription>(base->sampleTable.get());
}

}  // namespace

const std::string QuickTimeFile::ZelkoMetadataTelemetryComponentName = "Zelko MET";

QuickTimeTimeCode::QuickTimeTimeCode(const QuickTimeTimeCode& other)
    : hours(other.hours),
      minutes(other.minutes),
      seconds(other.seconds),
      frames(other.frames),
      flags(other.flags),
      frameCount(other.frameCount) {
  // Set frees the name held so far, so this constructor depends on name already being null when
  // its body starts. The name is copied, since both destructors delete their own.
  Set(hours, minutes, seconds, frames, other.name, flags);
}

QuickTimeTimeCode& QuickTimeTimeCode::operator=(const QuickTimeTimeCode& other) {
  if (this != &other) {
    Set(other.hours, other.minutes, other.seconds, other.frames, other.name, other.flags);
    // Set does not touch frameCount, so it has to be carried over separately.
    frameCount = other.frameCount;
  }
  return *this;
}

QuickTimeTimeCode::~QuickTimeTimeCode() {
  ClearName();
}

void QuickTimeTimeCode::ClearName() {
  delete[] name;
  // Nulling the pointer lets the destructor or a later Set call this again without deleting the
  // array twice.
  name = nullptr;
}

void QuickTimeTimeCode::Set(uint8_t h, uint8_t m, uint8_t s, uint8_t f, const char* newName,
                            uint32_t newFlags) {
  hours = h;
  minutes = m;
  seconds = s;
  frames = f;
  flags = newFlags;
  // The new name is copied before the old one is freed, so newName may point at this object's own
  // name. A null newName leaves the object without a name.
  char* copy = nullptr;
  if (newName != nullptr) {
    size_t length = std::strlen(newName);
    copy = new char[length + 1];
    std::memcpy(copy, newName, length + 1);
  }
  ClearName();
  name = copy;
}

TrackAtom* QuickTimeFile::FirstTrack(uint32_t subtype) {
  return KthTrack(subtype, 0);
}

// k counts from zero over the matching tracks alone. With tracks vide, soun, meta, soun, asking
// for soun with k = 1 gives the fourth track. The pointer refers to an element of movie.tracks and
// is good only while that container is not resized.
TrackAtom* QuickTimeFile::KthTrack(uint32_t subtype, uint32_t k) {
  for (TrackAtom& track : movie.tracks) {
    if (SubtypeOf(track) != subtype)
      continue;
    if (k == 0)
      return &track;
    --k;
  }
  return nullptr;
}

MediaInformationAtom* QuickTimeFile::MediaInformationOf(TrackAtom* track) {
  return track != nullptr ? track->media.mediaInformation.get() : nullptr;
}

// The index is the position among all tracks of the movie, not among timecode tracks, and comes
// from the pointer's distance to the first element. It is left unwritten when there is no timecode
// track.
TrackAtom* QuickTimeFile::TimeCodeTrack(uint32_t* index) {
  TrackAtom* track = movie.FindTimeCodeTrack();
  if (track != nullptr && index != nullptr)
    *index = static_cast<uint32_t>(track - movie.tracks.data());
  return track;
}

// Video sample tables.

#define QT_VIDEO_TABLE(member, operation, Argument)                     \
  uint32_t QuickTimeFile::member(Argument argument) {                   \
    MediaInformationAtom* minf = MediaInformationOf(FirstTrack(kVide)); \
    return minf != nullptr ? Code(minf->operation(argument)) : 0;       \
  }

// In this group a movie without a video track or media information returns 0 and leaves the
// argument untouched, whereas the queries further down return 2. A caller that must tell the cases
// apart has to check for the track itself.
QT_VIDEO_TABLE(GetVideoSyncSamples, GetSyncSamples, std::set<uint32_t>*)
QT_VIDEO_TABLE(SetVideoSyncSamples, SetSyncSamples, const std::set<uint32_t>*)
QT_VIDEO_TABLE(AppendVideoSyncSamples, AppendSyncSamples, const std::set<uint32_t>*)
QT_VIDEO_TABLE(GetVideoCompositionOffsets, GetCompositionOffsets, CompositionOffsetEntries*)
QT_VIDEO_TABLE(SetVideoCompositionOffsets, SetCompositionOffsets, const CompositionOffsetEntries*)
QT_VIDEO_TABLE(AppendVideoCompositionOffsets, AppendCompositionOffsets, const CompositionOffsetEntries*)
QT_VIDEO_TABLE(GetVideoSampleDependencies, GetSampleDependencies, std::vector<uint8_t>*)
QT_VIDEO_TABLE(SetVideoSampleDependencies, SetSampleDependencies, const std::vector<uint8_t>*)
QT_VIDEO_TABLE(AppendVideoSampleDependencies, AppendSampleDependencies, const std::vector<uint8_t>*)
QT_VIDEO_TABLE(GetVideoTimeToSample, GetTimeToSample, TimeToSampleEntries*)
QT_VIDEO_TABLE(SetVideoTimeToSample, SetTimeToSample, const TimeToSampleEntries*)
QT_VIDEO_TABLE(AppendVideoTimeToSample, AppendTimeToSample, const TimeToSampleEntries*)

#undef QT_VIDEO_TABLE

// Video description queries.

uint32_t QuickTimeFile::GetVideoDimensions(uint32_t* width, uint32_t* height) {
  VideoSampleDescription* video = VideoDescription(MediaInformationOf(FirstTrack(kVide)));
  // Each output is optional, and on failure none is written.
  if (video == nullptr)
    return 2;
  if (width != nullptr)
    *width = video->Width;
  if (height != nullptr)
    *height = video->Height;
  return 0;
}

uint32_t QuickTimeFile::GetVideoDepth(uint16_t* depth) {
  VideoSampleDescription* video = VideoDescription(MediaInformationOf(FirstTrack(kVide)));
  if (video == nullptr)
    return 2;
  if (depth != nullptr)
    *depth = video->Depth;
  return 0;
}

uint32_t QuickTimeFile::GetVideoColorParameterType(uint32_t* type) {
  MediaInformationAtom* minf = MediaInformationOf(FirstTrack(kVide));
  return minf != nullptr ? Code(minf->GetColorParamType(type)) : 2;
}

uint32_t QuickTimeFile::GetVideoPixelAspectRatio(uint32_t* horizontal, uint32_t* vertical) {
  MediaInformationAtom* minf = MediaInformationOf(FirstTrack(kVide));
  return minf != nullptr ? Code(minf->GetPixelAspectRatio(horizontal, vertical)) : 2;
}

uint32_t QuickTimeFile::GetVideoSampleCount(uint32_t* count) {
  MediaInformationAtom* minf = MediaInformationOf(FirstTrack(kVide));
  return minf != nullptr ? Code(minf->GetSampleCount(count)) : 2;
}

namespace {

// Gives the average sample duration in units of the media time scale, as media duration divided by
// sample count. A duration of 3003 with 3 samples gives 1001; the division drops any remainder, so
// 1000 over 3 gives 333.
uint32_t SampleTiming(TrackAtom* track, uint32_t* sampleDuration, uint32_t* timeScale) {
  MediaInformationAtom* minf = track != nullptr ? track->media.mediaInformation.get() : nullptr;
  if (minf == nullptr)
    return 2;
  uint32_t count = 0;
  uint32_t result = minf->GetSampleCount(&count);
  if (result != 0)
    return result;
  // An empty track is refused here, before the count is used as a divisor.
  if (count == 0)
    return 2;
  if (sampleDuration != nullptr)
    *sampleDuration = track->media.mediaHeader.Duration / count;
  if (timeScale != nullptr)
    *timeScale = track->media.mediaHeader.TimeScale;
  return 0;
}

}  // namespace

uint32_t QuickTimeFile::GetVideoSampleTiming(uint32_t* sampleDuration, uint32_t* timeScale) {
  return SampleTiming(FirstTrack(kVide), sampleDuration, timeScale);
}

uint32_t QuickTimeFile::GetVideoFormat(uint32_t* format) {
  // Cleared before the lookup, so a caller that ignores the result reads 0 when there is no video
  // track.
  if (format != nullptr)
    *format = 0;
  MediaInformationAtom* minf = MediaInformationOf(FirstTrack(kVide));
  if (minf == nullptr)
    return kModel + 2;
  uint32_t result = minf->GetSampleDescriptionFormat(format);
  return result != 0 ? kModel + result : 0;
}

namespace {

// The checks of GetVideoVendor and its siblings: 0x1000A without a video
// media information atom, 0x10002 when the description does not fit.
uint32_t VendorDescription(TrackAtom* track, VideoSampleDescription** out) {
  if (track == nullptr)
    return kModel + 2;
  // A track with no media information atom also ends here, because the cast of null is null.
  auto* video = dynamic_cast<VideoMediaInformationAtom*>(track->media.mediaInformation.get());
  if (video == nullptr)
    return kModel + 10;
  // All callers pass the first video track, so the subtype compared here is "vide".
  if (video->sampleTable == nullptr || video->sampleTable->mediaType != SubtypeOf(*track))
    return kModel + 2;
  *out = FirstDescription<VideoSampleDescription>(video->sampleTable.get());
  return *out != nullptr ? 0 : kModel + 2;
}

}  // namespace

uint32_t QuickTimeFile::GetVideoVendor(uint32_t* vendor) {
  VideoSampleDescription* video = nullptr;
  uint32_t result = VendorDescription(FirstTrack(kVide), &video);
  if (result != 0)
    return result;
  if (vendor != nullptr)
    *vendor = video->Vendor;
  return 0;
}

uint32_t QuickTimeFile::GetVideoVersion(uint16_t* version) {
  VideoSampleDescription* video = nullptr;
  uint32_t result = VendorDescription(FirstTrack(kVide), &video);
  if (result != 0)
    return result;
  if (version != nullptr)
    *version = video->Version;
  return 0;
}

uint32_t QuickTimeFile::GetVideoCompressorName(char* name) {
  // With nowhere to put the name the call succeeds without looking for a video track.
  if (name == nullptr)
    return 0;
  VideoSampleDescription* video = nullptr;
  uint32_t result = VendorDescription(FirstTrack(kVide), &video);
  if (result != 0)
    return result;
  // The caller must supply at least 32 bytes. At most 31 characters are copied over the zeros, so
  // the result is terminated even when the count byte says 40.
  std::memset(name, 0, 32);
  // The count byte may claim more than the 31 characters the field holds.
  size_t length = video->CompressorName[0] < 31 ? video->CompressorName[0] : 31;
  // The first byte of the field is the count, so the text starts one byte in.
  std::memcpy(name, video->CompressorName + 1, length);
  return 0;
}

uint32_t QuickTimeFile::GetVideoSampleDescriptionExtension(uint32_t fourcc, uint8_t* destination,
                                                           uint64_t capacity, uint64_t* size) {
  // Code 2 means there is no usable video description. Code 1 covers an absent extension as well
  // as a null size or a capacity that is too small, so a size query first helps to tell these
  // apart.
  VideoSampleDescription* video = VideoDescription(MediaInformationOf(FirstTrack(kVide)));
  if (video == nullptr)
    return 2;
  // Only the child atoms read with the description answer: a configuration
  // set on a built movie is held as an atom of its own, which is not one.
  auto child = video->unparsedChildren.find(fourcc);
  if (child != video->unparsedChildren.end())
    return CopyPayload(child->second.data, destination, capacity, size);
  return 1;
}

// Timecode track.

uint32_t QuickTimeFile::GetTimeCodeTrackIndex(uint32_t* index) {
  return TimeCodeTrack(index) != nullptr ? 0 : 2;
}

uint32_t QuickTimeFile::GetTimeCodeTimeScale(uint32_t* timeScale) {
  // These three queries return 2 without a timecode track or its media information; other codes
  // come from the atom.
  MediaInformationAtom* minf = MediaInformationOf(TimeCodeTrack());
  return minf != nullptr ? Code(minf->GetTimeCodeTimeScale(timeScale)) : 2;
}

uint32_t QuickTimeFile::GetTimeCodeFrameDuration(uint32_t* frameDuration) {
  MediaInformationAtom* minf = MediaInformationOf(TimeCodeTrack());
  return minf != nullptr ? Code(minf->GetTimeCodeFrameDuration(frameDuration)) : 2;
}

uint32_t QuickTimeFile::GetTimeCodeFrameCount(uint8_t* framesPerSecond) {
  MediaInformationAtom* minf = MediaInformationOf(TimeCodeTrack());
  return minf != nullptr ? Code(minf->GetTimeCodeNumberOfFrames(framesPerSecond)) : 2;
}

uint32_t QuickTimeFile::SetTimeCodeName(const char* name) {
  TrackAtom* track = TimeCodeTrack();
  if (track == nullptr)
    return 2;
  TimeCodeSampleDescription* description = TimeCodeDescription(MediaInformationOf(track));
  if (description == nullptr)
    return 10;
  // The old name atom is replaced before the new text is set. A null name therefore leaves a fresh
  // atom with no text set, and the previous name is gone even if SetName fails.
  description->nameAtom.reset(new TimeCodeSampleDescription::NameAtom());
  return name != nullptr ? Code(description->nameAtom->SetName(name)) : 0;
}

uint32_t QuickTimeFile::SetTimeCodeDropFrame() {
  TrackAtom* track = TimeCodeTrack();
  if (track == nullptr)
    return 2;
  TimeCodeSampleDescription* description = TimeCodeDescription(MediaInformationOf(track));
  // Code 10 separates a timecode track without a usable description from a movie without such a
  // track, which gives 2.
  if (description == nullptr)
    return 10;
  // Bit 0 marks drop-frame counting, and ReadTimeCode tests the same bit before it splits a frame
  // number. The other flag bits are kept.
  description->Flags |= 1u;
  return 0;
}

uint32_t QuickTimeFile::ClearTimeCodeDropFrame() {
  TrackAtom* track = TimeCodeTrack();
  if (track == nullptr)
    return 2;
  TimeCodeSampleDescription* description = TimeCodeDescription(MediaInformationOf(track));
  if (description == nullptr)
    return 10;
  description->Flags &= ~1u;
  return 0;
}

// Metadata tracks.

uint32_t QuickTimeFile::FindTracksByHandlerName(const std::string& name, std::vector<uint32_t>* tracks) {
  // The numbers returned count metadata tracks only, so they can be passed as k to the metadata
  // queries below. With tracks vide, meta, meta where only the last one matches, the result holds
  // 1, not 2.
  if (tracks == nullptr)
    return 1;
  tracks->clear();
  uint32_t k = 0;
  for (const TrackAtom& track : movie.tracks) {
    if (SubtypeOf(track) != kMeta)
      continue;
    // The handler can be used without a null check because SubtypeOf has just matched a nonzero
    // code.
    const char* text = track.media.handler->ComponentName.CStr();
    // At most 511 characters of the name take part in the search.
    std::string componentName = text != nullptr ? std::string(text, strnlen(text, 511)) : std::string();
    // This is a substring match, so an empty search name matches every metadata track.
    if (componentName.find(name) != std::string::npos)
      tracks->push_back(k);
    ++k;
  }
  return 0;
}

uint32_t QuickTimeFile::GetMetadataSampleTiming(uint32_t k, uint32_t* sampleDuration, uint32_t* timeScale) {
  // Fewer than k + 1 metadata tracks gives a null track, which SampleTiming answers with 2.
  return SampleTiming(KthTrack(kMeta, k), sampleDuration, timeScale);
}

uint32_t QuickTimeFile::GetMetadataSampleCount(uint32_t k, uint32_t* count) {
  TrackAtom* track = KthTrack(kMeta, k);
  if (track == nullptr)
    return 2;
  MediaInformationAtom* minf = MediaInformationOf(track);
  return minf != nullptr ? Code(minf->GetSampleCount(count)) : 2;
}

uint32_t QuickTimeFile::GetMetadataEditMediaTime(uint32_t k, uint32_t* mediaTime) {
  TrackAtom* track = KthTrack(kMeta, k);
  if (track == nullptr || mediaTime == nullptr)
    return 2;
  *mediaTime = 0;
  // A track without an edit atom is a normal case and reports media time 0. An edit atom without a
  // list gives 2 and an empty list gives 1; the output has been zeroed by then.
  if (track->edit == nullptr)
    return 0;
  if (track->edit->editList == nullptr)
    return 2;
  if (track->edit->editList->EditListTable.empty())
    return 1;
  *mediaTime = track->edit->editList->EditListTable.front().MediaTime;
  return 0;
}

// Sound tracks.

uint32_t QuickTimeFile::GetSoundTrackCount(uint32_t* count) {
  if (count == nullptr)
    return 1;
  uint32_t n = 0;
  for (const TrackAtom& track : movie.tracks)
    n += SubtypeOf(track) == kSoun ? 1 : 0;
  *count = n;
  return 0;
}

uint32_t QuickTimeFile::GetSoundSampleRate(uint32_t k, uint32_t* rate) {
  // The movie reports the rate as a double, so 44100.9 ends up as 44100. The later test is written
  // as "not greater than zero" so that NaN gives 0 too, instead of reaching the cast.
  double value = 0.0;
  uint32_t result = movie.GetSoundSampleRate(k, rate != nullptr ? &value : nullptr);
  if (result != 0)
    return kModel + result;
  // Toward zero, saturating for values the field cannot hold.
  *rate = !(value > 0.0) ? 0u : value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  return 0;
}

uint32_t QuickTimeFile::GetSoundSampleDescriptionExtension(uint32_t fourcc, uint8_t* destination,
                                                           uint64_t capacity, uint64_t* size) {
  // Only the first sound track is consulted; there is no k here as in the other sound queries.
  MediaInformationAtom* minf = MediaInformationOf(FirstTrack(kSoun));
  if (minf == nullptr || minf->GetMediaType() != kSoun)
    return 2;
  auto* sound = dynamic_cast<SoundMediaInformationAtom*>(minf);
  if (sound == nullptr || sound->sampleTable == nullptr ||
      FirstDescription<SoundSampleDescription>(sound->sampleTable.get()) == nullptr)
    return 2;
  if (size == nullptr)
    return 1;
  // A capacity of 0 is forwarded as a null destination, so a request without room reaches the atom
  // in one form only.
  return sound->GetSoundSampleDescriptionExtension(fourcc, capacity == 0 ? nullptr : destination, capacity,
                                                   size);
}

uint32_t QuickTimeFile::GetSoundMediaDuration(uint32_t k, uint32_t* duration) {
  TrackAtom* track = KthTrack(kSoun, k);
  if (track == nullptr || duration == nullptr)
    return 1;
  *duration = track->media.mediaHeader.Duration;
  return 0;
}

// Generates the sound queries that differ only in the atom method they forward to. Code 1 means
// there is no k-th sound track and 2 that the track has no media information.
#define QT_SOUND_QUERY(member, operation, Output)               \
  uint32_t QuickTimeFile::member(uint32_t k, Output output) {   \
    TrackAtom* track = KthTrack(kSoun, k);                      \
    if (track == nullptr)                                       \
      return 1;                                                 \
    MediaInformationAtom* minf = MediaInformationOf(track);     \
    return minf != nullptr ? Code(minf->operation(output)) : 2; \
  }

QT_SOUND_QUERY(GetSoundChannelCount, GetChannelCount, uint32_t*)
QT_SOUND_QUERY(GetSoundBytesPerFrame, GetBytesPerFrame, uint32_t*)
QT_SOUND_QUERY(GetSoundBitsPerSample, GetBitsPerSample, uint16_t*)
QT_SOUND_QUERY(GetSoundSampleDuration, GetConstantSampleDuration, uint32_t*)
QT_SOUND_QUERY(GetSoundChunkCount, GetChunkCount, uint32_t*)

#undef QT_SOUND_QUERY

uint32_t QuickTimeFile::GetSoundFormat(uint32_t k, uint32_t* format, bool* classIs2) {
  // The two outputs are worked out one after the other, and a null pointer skips its half. The
  // format may already be written when the second half fails.
  if (format != nullptr) {
    TrackAtom* track = KthTrack(kSoun, k);
    if (track == nullptr)
      return kModel + 1;
    MediaInformationAtom* minf = MediaInformationOf(track);
    if (minf == nullptr)
      return kModel + 2;
    uint32_t result = minf->GetSampleDescriptionFormat(format);
    if (result != 0)
      return kModel + result;
  }
  if (classIs2 == nullptr)
    return 0;
  uint32_t index = 0;
  // The class lookup goes through the movie's own index of sound tracks, which is a position in
  // movie.tracks.
  uint32_t result = movie.GetSoundTrackIndex(k, &index);
  if (result != 0)
    return kModel + result;
  MediaInformationAtom* minf = MediaInformationOf(&movie.tracks[index]);
  if (minf == nullptr)
    return kModel + 2;
  uint16_t formatClass = 0;
  result = minf->GetSoundEndianness(&formatClass);
  if (result != 0)
    return kModel + result;
  *classIs2 = formatClass == 2;
  return 0;
}

// User data.

uint32_t QuickTimeFile::GetUserData(UserDataAtom* out) {
  if (out == nullptr)
    return kModel + 1;
  // Missing user data is reported as kModel + 8, and the caller's atom keeps its content.
  if (movie.userData == nullptr)
    return kModel + 8;
  *out = *movie.userData;
  return 0;
}

uint32_t QuickTimeFile::GetKeymarkTags(std::set<uint32_t>* tags) {
  if (tags == nullptr)
    return kModel + 1;
  if (movie.userData == nullptr || movie.userData->keymarkTagAtom == nullptr)
    return kModel + 3;
  const ZelkoKeymarkTagAtom& keymarks = *movie.userData->keymarkTagAtom;
  // The stored count is limited to the number of slots, so a larger value cannot lead the loop
  // past the tags array. The tags are added to what the set already holds, and duplicates
  // collapse.
  uint32_t count =
      keymarks.count < ZelkoKeymarkTagAtom::kSlots ? keymarks.count : ZelkoKeymarkTagAtom::kSlots;
  for (uint32_t i = 0; i < count; ++i)
    tags->insert(keymarks.tags[i]);
  return 0;
}

// Timecode arithmetic.

std::string FormatTimeCode(uint32_t frameDuration, uint32_t timeScale, uint32_t frameOffset, bool dropFrame,
                           uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames,
                           char separator) {
  // A zero in either value leaves no usable rate, and the result is an empty string.
  if (frameDuration == 0 || timeScale == 0)
    return std::string();
  const double rate = static_cast<double>(timeScale) / static_cast<double>(frameDuration);
  struct Row {
    double upper;
    uint32_t R;
    double phi;
  };
  // Each row has an exclusive upper rate, the frames counted per second and a scale for the frame
  // number. The extra 0.01 lets exact rates match: 30000/1001 and 30 both take the 30 row. Above
  // 60 the count is scaled down to 60 per second, so at 120 frame 240 becomes 120 and shows as 2
  // seconds.
  static const Row kRows[] = {
      {12.01, 12, 1.0},   {15.01, 15, 1.0},
      {24.01, 24, 1.0},   {25.01, 25, 1.0},
      {30.01, 30, 1.0},   {48.01, 48, 1.0},
      {50.01, 50, 1.0},   {60.01, 60, 1.0},
      {80.01, 60, 0.75},  {90.01, 60, 0.6666666666666666},
      {100.01, 60, 0.6},  {120.01, 60, 0.5},
      {240.01, 60, 0.25},
  };
  // These values apply to rates beyond the table. The rate is rounded up to c and scaled to 60 per
  // second, so 300 gives a scale of 0.2.
  uint32_t R = 60;
  uint32_t c = (timeScale + frameDuration - 1) / frameDuration;
  // The rounding sum above would wrap in 32 bits here, so the quotient plus one is used instead.
  if (timeScale > UINT32_MAX - (frameDuration - 1))
    c = timeScale / frameDuration + 1;
  double phi = 60.0 / static_cast<double>(c);
  for (const Row& row : kRows) {
    if (rate < row.upper) {
      R = row.R;
      phi = row.phi;
      break;
    }
  }
  const uint32_t base = frames + (60u * minutes + seconds) * R;
  // Drop-frame counting exists for the NTSC rates only: 2 frame numbers are
  // skipped per minute at 29.97, 4 at 59.94, none on the tenth minutes. Other
  // rates have no frames to drop and count straight on.
  const uint32_t dropped = R % 30 == 0 ? R / 15 : 0;
  // Numbers are skipped in 54 of the 60 minutes of an hour. At 30 that leaves 108000 - 108 =
  // 107892 frames.
  const uint32_t perHour = R * 3600u - 54u * dropped;
  uint32_t H, M, S, F;
  if (!dropFrame || dropped == 0) {
    // At 25 frames per second, a start of 00:00:01:00 and an offset of 50 give n = 75, which
    // prints as 00:00:03:00. Hours wrap at 24 in this branch.
    uint32_t n = frameOffset + R * 3600u * hours + base;
    double scaled = static_cast<double>(n) * phi;
    uint32_t total = scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
    F = total % R;
    uint32_t x = total / R;
    S = x % 60;
    M = (x / 60) % 60;
    H = (x / 3600) % 24;
  } else {
    // The start time is turned into a count of real frames by taking out the skipped numbers. A
    // start of 00:10:00:00 at 30 gives 18000 - 2 * 9 = 17982.
    uint32_t n = frameOffset + perHour * hours - dropped * (minutes - minutes / 10) + base;
    double scaled = static_cast<double>(n) * phi;
    uint32_t total = scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
    H = total / perHour;
    uint32_t r = total % perHour;
    F = r % R;
    uint32_t x = r / R;
    S = x % 60;
    M = (x / 60) % 60;
    // Puts the skipped numbers back, using the minute found so far. Frame 1800 at 30 gives minute
    // 1 and frame 0, which becomes 00:01:00:02.
    F += dropped * (M - M / 10);
    while (F >= R) {
      F -= R;
      S += 1;
      if (S == 60) {
        S = 0;
        M += 1;
        // The carry can enter a new minute, which skips numbers of its own unless it is a tenth
        // one. Frame 3598 first gives 1:59 with frame 28 + 2 = 30, carries to 2:00 with frame 0,
        // and ends at frame 2. Frame 17982 carries into minute 10 and stays at frame 0.
        if (M % 10 != 0)
          F += dropped;
      }
    }
    // Hours are not wrapped in the drop-frame branch; 25 or more yield an empty string.
    if (H > 24 || M > 60)
      return std::string();
  }
  char text[64];
  snprintf(text, sizeof text, "%02d%c%02d%c%02d%c%02d", static_cast<int>(H), separator, static_cast<int>(M),
           separator, static_cast<int>(S), separator, static_cast<int>(F));
  return text;
}
