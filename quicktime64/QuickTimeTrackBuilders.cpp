// Building the tracks of a new movie: video, sound, timecode and telemetry
// tracks with empty sample tables, and the edit lists of the sound tracks.
#include <cstdint>
#include <cstring>

#include "quicktime64/QuickTimeMovie.h"

namespace LumagridQuickTime64Atom {

namespace {

// A track without a handler gives 0, which equals none of the media types compared here, so
// callers need no null check of their own.
uint32_t KindOf(const TrackAtom& track) {
  return track.media.handler ? track.media.handler->ComponentSubype : 0;
}

// The component name is left as constructed; callers that want one set it afterwards.
std::unique_ptr<HandlerReferenceAtom> NewMediaHandler(uint32_t subtype) {
  std::unique_ptr<HandlerReferenceAtom> handler(new HandlerReferenceAtom());
  handler->ComponentType = FourCC("mhlr");
  handler->ComponentSubype = subtype;
  handler->ComponentManufacturer = FourCC("appl");
  return handler;
}

// 16.16 fixed point of a float, truncated to a signed 32-bit value (held
// within its range).
int32_t Fixed16(double value) {
  // Converting a double outside the range of int32_t is undefined in C++, so the limits are tested
  // before the cast. 1.5 becomes 98304, or 0x00018000.
  const double fixed = value * 65536.0;
  // The negated comparison is also true for NaN. The self-comparison then separates the two cases:
  // NaN gives 0, a value that is too low gives INT32_MIN.
  if (!(fixed > -2147483648.0)) {
    return fixed == fixed ? INT32_MIN : 0;
  }
  return fixed >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(fixed);
}

// A non-negative double truncated to u32, held within its range.
uint32_t ToU32(double value) {
  // Written as a negation so that NaN ends here too, together with zero and negative values.
  if (!(value > 0.0)) {
    return 0;
  }
  return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

}  // namespace

// Works only on an atom that is still empty. The parts are built in locals and moved in at the
// end, so a failure leaves the atom as it was and the call can be repeated.
QuickTimeAtom::Error BaseMediaInformationAtom::InitializeForMetadata() {
  if (handler || dataInformation || sampleTable) {
    return WrongState;
  }
  std::unique_ptr<DataInformationAtom> information(new DataInformationAtom());
  std::unique_ptr<SampleTableAtom> table(new SampleTableAtom(FourCC("meta")));
  Error error = information->dataReference.AddDataReference(0, nullptr, 0);
  if (error == NoError) {
    error = table->sampleDescriptionAtom.AddMetadataDescription();
  }
  if (error != NoError) {
    return error;
  }
  table->timeToSampleAtom.reset(new TimeToSampleAtom());
  dataInformation = std::move(information);
  sampleTable = std::move(table);
  return NoError;
}

// The old media information is replaced only once the new one is complete.
QuickTimeAtom::Error MediaAtom::CreateMetadataMediaInformation() {
  std::unique_ptr<BaseMediaInformationAtom> information(new BaseMediaInformationAtom());
  const Error error = information->InitializeForMetadata();
  if (error != NoError) {
    return error;
  }
  mediaInformation = std::move(information);
  return NoError;
}

// A movie takes one video track; a second request gives OutOfRange. The track is assembled in a
// local and joins the movie in the last steps, so an early return changes neither the track list
// nor the next track number.
QuickTimeAtom::Error MovieAtom::AddVideoTrack(uint32_t width, uint32_t height, uint32_t horizontalSpacing,
                                              uint32_t verticalSpacing, uint16_t depth, uint32_t format,
                                              uint32_t vendor, uint16_t version, const char* compressorName,
                                              const char* handlerName) {
  for (const TrackAtom& track : tracks) {
    if (KindOf(track) == FourCC("vide")) {
      return OutOfRange;
    }
  }
  // The number is only borrowed here. It is used up by the increment after the track has been
  // added, so a failed call leaves no gap in the numbering.
  TrackAtom track(movieHeader.NextTrackNumber);
  track.media.handler = NewMediaHandler(FourCC("vide"));
  if (handlerName != nullptr) {
    track.media.handler->SetComponentName(handlerName);
  }
  std::unique_ptr<VideoMediaInformationAtom> information(new VideoMediaInformationAtom());
  information->dataInformation.reset(new DataInformationAtom());
  information->sampleTable.reset(new SampleTableAtom(FourCC("vide")));
  Error error = information->dataInformation->dataReference.AddDataReference(0, nullptr, 0);
  if (error != NoError) {
    return error;
  }
  SampleTableAtom& table = *information->sampleTable;
  if (table.sampleDescriptionAtom.mediaType != FourCC("vide") ||
      !table.sampleDescriptionAtom.SampleDescriptionTable.empty()) {
    return WrongState;
  }
  std::unique_ptr<VideoSampleDescription> entry(new VideoSampleDescription());
  entry->gammaAtom.reset(new VideoSampleDescription::GammaAtom());
  // As 16.16 fixed point this is about 2.2: 2 plus 0x3333 / 65536.
  entry->gammaAtom->Gamma = 0x00023333;
  entry->pixelAspectAtom.reset(new VideoSampleDescription::PixelAspectAtom());
  entry->colorAtom.reset(new VideoSampleDescription::ColorAtom());
  entry->fieldsAtom.reset(new VideoSampleDescription::FieldsAtom());
  entry->clearApertureAtom.reset(new VideoSampleDescription::ClearApertureAtom());
  entry->Width = static_cast<uint16_t>(width);
  entry->Height = static_cast<uint16_t>(height);
  entry->Depth = depth;
  entry->clearApertureAtom->WidthN = static_cast<uint16_t>(width);
  entry->clearApertureAtom->HeightN = static_cast<uint16_t>(height);
  entry->Vendor = vendor;
  entry->DataFormat = format;
  entry->Version = version;
  std::memset(entry->CompressorName, 0, sizeof entry->CompressorName);
  const size_t nameLength = compressorName ? std::strlen(compressorName) : 0;
  // The name is stored as a Pascal string: a count byte, then at most 31 characters. A name of 40
  // characters is cut to 31, and a null name gives a count of 0.
  const size_t stored = nameLength < 31 ? nameLength : 31;
  // Skipping the copy for an empty name also keeps a null compressorName away from memcpy.
  if (stored != 0) {
    std::memcpy(entry->CompressorName + 1, compressorName, stored);
  }
  entry->CompressorName[0] = static_cast<uint8_t>(stored);
  entry->pixelAspectAtom->Width = horizontalSpacing;
  entry->pixelAspectAtom->Height = verticalSpacing;
  table.sampleDescriptionAtom.SampleDescriptionTable.push_back(std::move(entry));
  // The entry count is held apart from the vector and has to be raised with each entry added.
  ++table.sampleDescriptionAtom.NumberOfEntries;
  table.timeToSampleAtom.reset(new TimeToSampleAtom());
  // The display width follows the pixel aspect; a vertical spacing of 0 has
  // no display size.
  if (verticalSpacing == 0) {
    return OutOfRange;
  }
  // The division is done in integers and drops the fraction before the value becomes a float: 720
  // pixels with a spacing of 32 to 27 give 23040 / 27, shown as 853.
  const float displayWidth =
      static_cast<float>(static_cast<uint32_t>(width * horizontalSpacing) / verticalSpacing);
  const float displayHeight = static_cast<float>(height);
  // A width can come to 0 through the division as well, as when 1 pixel at 1 to 2 gives 0.
  if (displayWidth == 0.0f || displayHeight == 0.0f) {
    return OutOfRange;
  }
  track.trackHeader.Volume = 0;
  // A display width of 1920 is stored as 0x07800000.
  track.trackHeader.Width = Fixed16(displayWidth);
  track.trackHeader.Height = Fixed16(displayHeight);
  track.media.mediaInformation = std::move(information);
  tracks.push_back(std::move(track));
  ++movieHeader.NextTrackNumber;
  return NoError;
}

// A movie may hold several sound tracks, so there is no search for an existing one. As with video,
// the track is added only after every step that can fail.
QuickTimeAtom::Error MovieAtom::AddSoundTrack(uint16_t channels, uint32_t bytesPerSample,
                                              uint16_t bitsPerSample, uint32_t sampleRate, uint32_t format,
                                              uint16_t endianness, int* soundTrackIndex) {
  TrackAtom track(movieHeader.NextTrackNumber);
  // With the sample rate as time scale, 48000 media ticks are one second of 48 kHz sound.
  // AddEditLists relies on this scale being set and not 0.
  track.media.mediaHeader.TimeScale = sampleRate;
  track.media.handler = NewMediaHandler(FourCC("soun"));
  std::unique_ptr<SoundMediaInformationAtom> information(new SoundMediaInformationAtom());
  information->dataInformation.reset(new DataInformationAtom());
  information->sampleTable.reset(new SampleTableAtom(FourCC("soun")));
  Error error = information->dataInformation->dataReference.AddDataReference(0, nullptr, 0);
  if (error != NoError) {
    return error;
  }
  information->handler.ComponentType = FourCC("mhlr");
  information->handler.ComponentSubype = FourCC("soun");
  SampleTableAtom& table = *information->sampleTable;
  if (table.mediaType != FourCC("soun")) {
    return WrongState;
  }
  error = table.sampleDescriptionAtom.AddSoundDescription(channels, bytesPerSample, bitsPerSample, sampleRate,
                                                          format, endianness);
  if (error != NoError) {
    return error;
  }
  table.timeToSampleAtom.reset(new TimeToSampleAtom());
  track.media.mediaInformation = std::move(information);
  tracks.push_back(std::move(track));
  ++movieHeader.NextTrackNumber;
  // The index counts sound tracks only, not positions in the track list: after video, sound, and
  // this new sound track it is 1. The track is already in the list, so the count is at least 1.
  if (soundTrackIndex != nullptr) {
    int sound = 0;
    for (const TrackAtom& each : tracks) {
      sound += KindOf(each) == FourCC("soun") ? 1 : 0;
    }
    *soundTrackIndex = sound - 1;
  }
  return NoError;
}

// Needs a video track, which is made to refer to the new timecode track by its number. A video
// track that already names a timecode track gives NotApplicable.
QuickTimeAtom::Error MovieAtom::AddTimeCodeTrack(uint32_t timeScale, uint32_t frameDuration,
                                                 uint8_t numberOfFrames, float width, float height,
                                                 float verticalOffset) {
  const TrackAtom* video = FindTrack(FourCC("vide"), 0);
  if (video == nullptr) {
    return OutOfRange;
  }
  if (video->trackReference) {
    for (const auto& reference : video->trackReference->referenceTypes) {
      // A reference of this type with no track numbers does not count as a timecode track; it is
      // filled further down.
      if (reference.type == FourCC("tmcd") && !reference.TrackID.empty()) {
        return NotApplicable;
      }
    }
  }
  // Kept in a local because the video track's reference needs it after NextTrackNumber has moved
  // on.
  const uint32_t id = movieHeader.NextTrackNumber;
  TrackAtom track(id);
  track.media.handler = NewMediaHandler(FourCC("tmcd"));
  std::unique_ptr<BaseMediaInformationAtom> information(new BaseMediaInformationAtom());
  const Error error = information->InitializeForTimeCode(timeScale, frameDuration, numberOfFrames);
  if (error != NoError) {
    return error;
  }
  track.trackHeader.flags[2] = 0x0E;
  track.trackHeader.Volume = 0;
  track.trackHeader.Width = Fixed16(width);
  track.trackHeader.Height = Fixed16(height);
  // Element 7 of the track matrix is the vertical shift, held in 16.16 like the width and height.
  track.trackHeader.Matrix[7] = Fixed16(verticalOffset);
  track.media.mediaInformation = std::move(information);
  // Adding a track may move the vector's storage and leave `video` dangling, so its index is taken
  // first and the track is looked up again afterwards.
  const size_t videoIndex = static_cast<size_t>(video - tracks.data());
  tracks.push_back(std::move(track));
  ++movieHeader.NextTrackNumber;
  TrackAtom& videoTrack = tracks[videoIndex];
  if (!videoTrack.trackReference) {
    videoTrack.trackReference.reset(new TrackReferenceAtom());
  }
  auto& references = videoTrack.trackReference->referenceTypes;
  TrackReferenceAtom::TrackReferenceTypeAtom* timecode = nullptr;
  for (auto& reference : references) {
    if (reference.type == FourCC("tmcd")) {
      timecode = &reference;
      break;
    }
  }
  if (timecode == nullptr) {
    references.emplace_back(FourCC("tmcd"));
    // Taken after the list has grown, since growing it could move the entries.
    timecode = &references.back();
  }
  timecode->TrackID.push_back(id);
  return NoError;
}

// Several metadata tracks may exist as long as their names differ enough. The test is for a
// substring: "GPS" is refused when "GPS Data" exists, but "GPS Data" is accepted beside "GPS". An
// empty name is found in every name, so it is accepted only as the first metadata track.
QuickTimeAtom::Error MovieAtom::AddMetadataTrack(const std::string& name) {
  for (const TrackAtom& track : tracks) {
    if (KindOf(track) != FourCC("meta")) {
      continue;
    }
    // The handler cannot be null here, because KindOf gives "meta" only for a track that has one.
    const HeldText& held = track.media.handler->ComponentName;
    const std::string existing = held.IsNull() ? std::string() : std::string(held.CStr()).substr(0, 511);
    if (existing.find(name) != std::string::npos) {
      return OutOfRange;
    }
  }
  TrackAtom track(movieHeader.NextTrackNumber);
  if (track.media.handler || track.media.mediaInformation) {
    return WrongState;
  }
  track.media.handler = NewMediaHandler(FourCC("meta"));
  Error error = track.media.handler->SetComponentName(name.c_str());
  if (error == NoError) {
    error = track.media.CreateMetadataMediaInformation();
  }
  if (error != NoError) {
    return error;
  }
  tracks.push_back(std::move(track));
  ++movieHeader.NextTrackNumber;
  return NoError;
}

// Gives each sound track its durations and a single edit that starts soundOffset seconds into the
// media. Sound tracks without samples are removed on the way.
QuickTimeAtom::Error MovieAtom::AddEditLists(double soundOffset) {
  const uint32_t movieScale = movieHeader.TimeScale;
  size_t i = 0;
  while (i < tracks.size()) {
    TrackAtom& track = tracks[i];
    if (KindOf(track) != FourCC("soun")) {
      ++i;
      continue;
    }
    MediaInformationAtom* information = track.media.mediaInformation.get();
    uint32_t samples = 0;
    if (information == nullptr || information->GetSampleCount(&samples) != NoError || samples == 0) {
      // Erasing moves the next track into position i, so the index stays put; raising it would
      // skip that track.
      tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    uint32_t duration = 0;
    const Error error = information->GetConstantSampleDuration(&duration);
    if (error != NoError) {
      return error;
    }
    const uint32_t mediaDuration = samples * duration;
    track.media.mediaHeader.Duration = mediaDuration;
    const uint32_t mediaScale = track.media.mediaHeader.TimeScale;
    // The scale is a divisor just below, so it has to be checked first.
    if (mediaScale == 0) {
      return NoTimeScale;
    }
    // Converts media ticks to movie ticks, rounding to the nearest: 480000 ticks at 48000 with a
    // movie scale of 600 give 6000. A movie without a scale keeps the media ticks, which suits the
    // scale it may take from the first sound track at the end.
    const uint32_t trackDuration =
        movieScale == 0 ? mediaDuration
                        : ToU32(static_cast<double>(mediaDuration) * movieScale / mediaScale + 0.5);
    track.trackHeader.Duration = trackDuration;
    if (!track.edit) {
      track.edit.reset(new EditAtom());
    }
    if (!track.edit->editList) {
      track.edit->editList.reset(new EditListAtom());
    }
    if (!track.edit->editList->EditListTable.empty()) {
      track.edit.reset();
      return NotAllowed;
    }
    uint32_t mediaTime = 0;
    if (soundOffset != 0.0) {
      // Half a second at 48000 gives a media time of 24000. A negative offset ends at 0 through
      // ToU32.
      mediaTime = ToU32(soundOffset * mediaScale + 0.5);
    }
    EditListAtom::EditListTableEntry entry;
    entry.TrackDuration = trackDuration;
    entry.MediaTime = mediaTime;
    // A rate of 1.0 in 16.16 fixed point, which is normal speed.
    entry.MediaRate = 0x00010000;
    track.edit->editList->EditListTable.push_back(entry);
    ++track.edit->editList->NumberOfEntries;
    ++i;
  }
  uint32_t first = 0;
  // Looked up only after the loop, because the removals shift the positions of the remaining
  // tracks.
  const Error error = GetSoundTrackIndex(0, &first);
  if (error != NoError) {
    return error;
  }
  // A movie that already has a duration keeps its own scale; otherwise scale and duration are
  // taken together from one track, so that they agree.
  if (movieHeader.Duration == 0) {
    movieHeader.TimeScale = tracks[first].media.mediaHeader.TimeScale;
    movieHeader.Duration = tracks[first].media.mediaHeader.Duration;
  }
  return NoError;
}

}  // namespace LumagridQuickTime64Atom
