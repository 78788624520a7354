/*
 * Turns samples into a QuickTime movie by pairing a movie model, which holds the sample tables,
 * with a file writer that takes the bytes. The base class sends a sample first and then records it
 * at the position the output had before the send. The derived class splits these steps: entries go
 * in at offsets the caller supplies, AddEditLists settles durations, WriteHeader emits the atoms
 * as one block, and the write calls then send bytes without touching the tables. Both share the
 * open and track flags, which gate the calls, and the time scales, which reach the atoms at
 * finalisation.
 */
#include "QuickTimeFileWriter.h"

#include <cmath>

#include "ResultCodes.h"

using namespace LumagridQuickTime64Atom;

namespace {

constexpr uint32_t kVide = FourCC("vide");
constexpr uint32_t kTmcd = FourCC("tmcd");
// 1.0 in 16.16 fixed point, so the edit plays at normal speed.
constexpr uint32_t kUnityRate = 0x00010000;

// Seconds into a media as a media time: toward zero, saturating at the ends
// of the signed 32-bit field.
uint32_t MediaTimeOf(double seconds, uint32_t timeScale) {
  // 1.5 seconds at a time scale of 24000 gives 36000 units.
  double units = seconds * static_cast<double>(timeScale);
  int32_t value;
  // NaN fails both range comparisons below and would reach the cast, where converting it is
  // undefined. An infinite start with a zero time scale produces one.
  if (std::isnan(units))
    value = 0;
  else if (units >= 2147483647.0)
    value = INT32_MAX;
  else if (units <= -2147483648.0)
    value = INT32_MIN;
  else
    value = static_cast<int32_t>(units);
  // A negative time keeps its two's complement bits, so -2 is stored in the unsigned field as
  // 0xFFFFFFFE.
  return static_cast<uint32_t>(value);
}

// A duration that does not fit the headers' 32-bit fields.
constexpr uint32_t kTooLong = 12;

// How long a track's samples play: the sum of its time-to-sample deltas,
// which a table copied from another movie need not keep equal (59.94 fps in
// 15360 units alternates 256 and 257). A track without a table counts its
// samples at the default duration.
uint32_t TrackLength(const MediaInformationAtom& minf, uint32_t defaultDuration, uint64_t* length) {
  std::vector<TimeToSampleAtom::TimeToSampleTableEntry> runs;
  // A table that cannot be read is treated like an empty one: both fall through to the sample
  // count.
  if (minf.GetTimeToSample(&runs) == QuickTimeAtom::NoError && !runs.empty()) {
    uint64_t total = 0;
    // The count is widened before the multiplication so that a long run cannot wrap at 32 bits.
    // Five samples of 256 and five of 257 add up to 2565.
    for (const auto& run : runs)
      total += static_cast<uint64_t>(run.SampleCount) * run.SampleDuration;
    *length = total;
    return 0;
  }
  uint32_t n = 0;
  uint32_t result = minf.GetSampleCount(&n);
  if (result != 0)
    return result;
  *length = static_cast<uint64_t>(n) * defaultDuration;
  return 0;
}

// Adds the one edit a finalised track has; 8 when its list has entries.
uint32_t AddSingleEdit(TrackAtom& track, uint32_t duration, uint32_t mediaTime) {
  // Tracks may arrive without an edit atom or list, so whichever is absent is created here and
  // owned by the track.
  if (track.edit == nullptr)
    track.edit.reset(new EditAtom());
  if (track.edit->editList == nullptr)
    track.edit->editList.reset(new EditListAtom());
  EditListAtom& list = *track.edit->editList;
  // An existing list is refused, not extended or replaced. A second attempt to finalise the same
  // track therefore ends here.
  if (!list.EditListTable.empty())
    return 8;
  EditListAtom::EditListTableEntry entry;
  entry.TrackDuration = duration;
  entry.MediaTime = mediaTime;
  entry.MediaRate = kUnityRate;
  list.EditListTable.push_back(entry);
  // The count field is taken from the table so that the two agree.
  list.NumberOfEntries = static_cast<uint32_t>(list.EditListTable.size());
  return 0;
}

// The timecode sample: the frame number of a record, big-endian. Drop-frame
// records skip f / 15 frame numbers a minute (2 at 29.97, 4 at 59.94) except
// on the tenth minutes; at rates that are not a multiple of 30 there is
// nothing to drop and the record counts straight on.
uint32_t FrameNumber(const QuickTimeTimeCode& tc, uint32_t f) {
  uint32_t h = tc.hours, m = tc.minutes, s = tc.seconds, fr = tc.frames;
  // Gives 2 for 30 and 4 for 60; 24, 25 and 0 give 0 and so use the straight count below.
  const uint32_t dropped = f != 0 && f % 30 == 0 ? f / 15 : 0;
  if ((tc.flags & 1u) == 0 || dropped == 0)
    return fr + f * (3600u * h + 60u * m + s);
  // 54 is the number of minutes in an hour that drop, 60 less the six tenth ones, and m - m / 10
  // is the same count within the current hour. At f = 30, 00:01:00:02 gives 2 + 1800 - 2 = 1800,
  // directly after 00:00:59:29 at 1799, and 00:10:00:00 gives 18000 - 18 = 17982.
  return fr + f * (60u * m + s) + (3600u * f - 54u * dropped) * h - dropped * (m - m / 10);
}

}  // namespace

template <class Writer>
QuickTimeFilePropertyWriter<Writer>::QuickTimeFilePropertyWriter(GenericBufferAllocator* bufferAllocator,
                                                                 FileIO* output)
    : allocator(bufferAllocator) {
  writer.SetFileIO(output);
}

template <class Writer>
QuickTimeFilePropertyWriter<Writer>::~QuickTimeFilePropertyWriter() = default;

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::Open(const char* path) {
  if (isOpen)
    return kWriter;
  // The open flag is set only after success, so a failed Open can be tried again.
  uint32_t result = writer.Open(path);
  if (result != 0)
    return kWriter + result;
  isOpen = true;
  return 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::AddVideoTrack(
    uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale, uint32_t horizontalSpacing,
    uint32_t verticalSpacing, uint16_t depth, uint32_t format, uint32_t vendor, uint16_t version,
    const char* compressorName, const char* handlerName, uint32_t defaultSampleDuration) {
  if (!isOpen || hasVideoTrack)
    return kWriter;
  uint32_t result = movie.AddVideoTrack(width, height, horizontalSpacing, verticalSpacing, depth, format,
                                        vendor, version, compressorName, handlerName);
  if (result != 0)
    return kWriter + result;
  // The model is not given these timing values. They are kept here for the sample calls and for
  // finalisation, which copies the time scale into the movie and media headers.
  videoSampleDuration = sampleDuration;
  videoTimeScale = timeScale;
  videoDefaultSampleDuration = defaultSampleDuration;
  hasVideoTrack = true;
  return 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::AddTimeCodeTrack(uint32_t timeScale, uint32_t frameDuration,
                                                               uint8_t framesPerSecond, float trackWidth,
                                                               float trackHeight, float verticalOffset) {
  // The video track has to exist first, because finalisation takes the timecode track's duration
  // from it.
  if (!isOpen || !hasVideoTrack || hasTimeCodeTrack)
    return kWriter;
  uint32_t result = movie.AddTimeCodeTrack(timeScale, frameDuration, framesPerSecond, trackWidth, trackHeight,
                                           verticalOffset);
  if (result != 0)
    return kWriter + result;
  hasTimeCodeTrack = true;
  return 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::SendSample(QuickTimeMediaSampleBuffer& buffer,
                                                         uint64_t* position) {
  *position = writer.Tell();
  // Checks the count before it is narrowed to 32 bits: it must not be negative, exceed the valid
  // bytes or be above 0xFFFFFFFF. On refusal nothing is sent, though *position has already been
  // set.
  if (buffer.remaining < 0 || buffer.remaining > buffer.valid_length ||
      buffer.remaining > INT64_C(0xFFFFFFFF))
    return kWriter + 4;
  // Does not wait for completion; callers that need it follow up with WaitForWrite.
  uint32_t result = writer.Write(buffer, static_cast<uint32_t>(buffer.remaining));
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::SendTimeCode(const QuickTimeTimeCode& timeCode) {
  TrackAtom* track = TimeCodeTrack();
  MediaInformationAtom* minf = MediaInformationOf(track);
  if (minf == nullptr)
    return kWriter + 2;
  // The rate comes from the track's own timecode description, not from the record, so the number
  // sent matches what the track declares.
  uint8_t framesPerSecond = 0;
  uint32_t result = minf->GetTimeCodeInfo(nullptr, nullptr, &framesPerSecond, nullptr, 0);
  if (result != 0)
    return kWriter + result;
  const uint32_t n = FrameNumber(timeCode, framesPerSecond);
  // Most significant byte first: frame 1800, which is 0x708, becomes 00 00 07 08.
  const uint8_t bytes[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  FileBuffer sample;
  if (sample.GenericBuffer::Alloc(4, 512, nullptr) != GenericBuffer::NoError)
    return kWriter + 1;
  // The buffer's window has to cover the four bytes before WriteBytes fills them.
  sample.data_offset = 0;
  sample.position = 0;
  sample.remaining = 4;
  sample.valid_length = 4;
  result = sample.WriteBytes(bytes, 4);
  if (result == 0)
    result = writer.Write(sample, 4);
  sample.GenericBuffer::Free();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::TelemetryTrack(uint32_t* k) {
  // Lookup is by handler name among the movie's tracks. A failed search, no match and several
  // matches all give 3, and *k is then left untouched.
  std::vector<uint32_t> found;
  if (FindTracksByHandlerName(ZelkoMetadataTelemetryComponentName, &found) != 0 || found.size() != 1)
    return 3;
  *k = found.front();
  return 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteVideoSample(QuickTimeMediaSampleBuffer& buffer,
                                                               uint32_t duration) {
  // The sample is already recorded in the tables when the wait begins, so an error from the wait
  // does not mean that the entry is absent.
  uint32_t result = WriteVideoSampleAsync(buffer, duration);
  if (result != 0)
    return result;
  result = writer.WaitForWrite();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteVideoSampleAsync(QuickTimeMediaSampleBuffer& buffer,
                                                                    uint32_t duration) {
  if (!isOpen || !hasVideoTrack || !VideoDurationUsable(duration))
    return kWriter;
  uint64_t position = 0;
  uint32_t result = SendSample(buffer, &position);
  if (result != 0)
    return result;
  // The count is read again after the send, so the recorded size relies on the file writer leaving
  // it unchanged.
  uint32_t size = static_cast<uint32_t>(buffer.remaining);
  // A nonzero default duration overrides the argument: with a default of 1001, a call passing 500
  // records 1001. With no default, the argument must be nonzero, which the check at the top
  // ensures.
  result = movie.AddVideoSamples(position, 1, &size,
                                 videoDefaultSampleDuration != 0 ? videoDefaultSampleDuration : duration);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteAudioFrames(QuickTimeMediaSampleBuffer& buffer, int32_t k,
                                                               uint32_t frameCount) {
  uint32_t result = WriteAudioFramesAsync(buffer, k, frameCount);
  if (result != 0)
    return result;
  result = writer.WaitForWrite();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteAudioFramesAsync(QuickTimeMediaSampleBuffer& buffer,
                                                                    int32_t k, uint32_t frameCount) {
  if (!isOpen || !hasSoundTrack)
    return kWriter;
  uint64_t position = 0;
  uint32_t result = SendSample(buffer, &position);
  if (result != 0)
    return result;
  // The tables receive a frame count here, not a byte size; only the position ties the entry to
  // the bytes just sent.
  result = movie.AddSoundSamples(static_cast<uint32_t>(k), position, frameCount);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteCompressedAudioFrames(QuickTimeMediaSampleBuffer& buffer,
                                                                         int32_t k, uint32_t packetDuration) {
  uint32_t result = WriteCompressedAudioFramesAsync(buffer, k, packetDuration);
  if (result != 0)
    return result;
  result = writer.WaitForWrite();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteCompressedAudioFramesAsync(
    QuickTimeMediaSampleBuffer& buffer, int32_t k, uint32_t packetDuration) {
  if (!isOpen || !hasSoundTrack)
    return kWriter;
  uint64_t position = 0;
  uint32_t result = SendSample(buffer, &position);
  if (result != 0)
    return result;
  // The model takes a list of packet sizes, so a single packet is passed as a list of one.
  std::vector<uint32_t> sizes(1, static_cast<uint32_t>(buffer.remaining));
  result = movie.AddCompressedSoundSamples(static_cast<uint32_t>(k), position, packetDuration, sizes);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteTimeCode(const QuickTimeTimeCode* timeCode) {
  // Only one timecode sample is accepted per movie. A movie without a timecode track is caught by
  // SendTimeCode, which returns code 2 before sending anything.
  if (!isOpen || timeCodeWritten)
    return kWriter;
  if (timeCode == nullptr)
    return 4;
  // Must be read before the send, since the sample is recorded at the place where its four bytes
  // start.
  const uint64_t position = writer.Tell();
  uint32_t result = SendTimeCode(*timeCode);
  if (result != 0)
    return result;
  result = movie.AddTimeCodeSample(position, 4);
  if (result != 0)
    return kModel + result;
  result = SetTimeCodeName(timeCode->name);
  if (result != 0)
    return kModel + result;
  // FrameNumber tests the same bit, so the track's drop-frame flag and the counting used for the
  // sample agree.
  if (timeCode->flags & 1u)
    SetTimeCodeDropFrame();
  else
    ClearTimeCodeDropFrame();
  // Set last, so a call that failed part way does not block another attempt.
  timeCodeWritten = true;
  return 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteZelkoMetadataTelemetrySample(
    QuickTimeMediaSampleBuffer& buffer, uint32_t duration) {
  uint32_t result = WriteZelkoMetadataTelemetrySampleAsync(buffer, duration);
  if (result != 0)
    return result;
  result = writer.WaitForWrite();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteZelkoMetadataTelemetrySampleAsync(
    QuickTimeMediaSampleBuffer& buffer, uint32_t duration) {
  if (!isOpen || !hasMetadataTrack || !MetadataDurationUsable(duration))
    return kWriter;
  uint64_t position = 0;
  uint32_t result = SendSample(buffer, &position);
  if (result != 0)
    return result;
  uint32_t k = 0;
  if (TelemetryTrack(&k) != 0)
    return 3;
  // The default duration takes precedence over the argument, as it does for video.
  result =
      movie.AddMetadataSamples(k, position, static_cast<uint32_t>(buffer.remaining),
                               metadataDefaultSampleDuration != 0 ? metadataDefaultSampleDuration : duration);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
CGIBinWriter<Writer>::CGIBinWriter(GenericBufferAllocator* bufferAllocator, FileIO* output)
    : QuickTimeFilePropertyWriter<Writer>(bufferAllocator, output) {}

template <class Writer>
CGIBinWriter<Writer>::~CGIBinWriter() {
  // The result is dropped because a destructor cannot report it. A caller that must know whether
  // closing worked calls Close beforehand.
  this->writer.Close();
  this->isOpen = false;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::WriteVideoSample(QuickTimeMediaSampleBuffer& buffer, uint32_t duration) {
  // The duration is checked but not recorded. The test matches the one in AddVideoSampleEntry, so
  // a sample refused there for its duration is refused here too.
  if (!this->isOpen || !this->hasVideoTrack || !this->VideoDurationUsable(duration))
    return kWriter;
  // SendSample needs somewhere to put the position, but the value is not used: the offset was
  // fixed when the entry was added. Bytes sent in another order would leave the tables pointing at
  // the wrong data.
  uint64_t position = 0;
  uint32_t result = this->SendSample(buffer, &position);
  if (result != 0)
    return result;
  result = this->writer.WaitForWrite();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::WriteCompressedAudioFrames(QuickTimeMediaSampleBuffer& buffer, int32_t,
                                                          uint32_t) {
  // The track number and duration are unnamed because they only matter to the tables; they remain
  // in the signature to match the virtual method.
  if (!this->isOpen || !this->hasSoundTrack)
    return kWriter;
  uint64_t position = 0;
  uint32_t result = this->SendSample(buffer, &position);
  if (result != 0)
    return result;
  result = this->writer.WaitForWrite();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::WriteTimeCode(const QuickTimeTimeCode* timeCode) {
  if (!this->isOpen || !this->hasTimeCodeTrack)
    return kWriter;
  if (timeCode == nullptr)
    return 4;
  // Neither tests nor sets a written flag, so repeated calls go through. The single table entry
  // comes from AddTimeCodeEntry.
  return this->SendTimeCode(*timeCode);
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::WriteZelkoMetadataTelemetrySample(QuickTimeMediaSampleBuffer& buffer,
                                                                 uint32_t duration) {
  if (!this->isOpen || !this->hasMetadataTrack || !this->MetadataDurationUsable(duration))
    return kWriter;
  uint64_t position = 0;
  uint32_t result = this->SendSample(buffer, &position);
  if (result != 0)
    return result;
  result = this->writer.WaitForWrite();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::AddVideoSampleEntry(uint64_t fileOffset, uint32_t size, uint32_t duration) {
  if (!this->isOpen || !this->hasVideoTrack || !this->VideoDurationUsable(duration))
    return kWriter;
  // The offset counts from the start of the output, header included. With a header of 4096 bytes
  // and a first sample of 1000, the entries go at 4096 and 5096.
  uint32_t result = this->movie.AddVideoSamples(
      fileOffset, 1, &size,
      this->videoDefaultSampleDuration != 0 ? this->videoDefaultSampleDuration : duration);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::AddCompressedAudioPacketEntry(int32_t k, uint64_t fileOffset, uint32_t size,
                                                             uint32_t packetDuration) {
  if (!this->isOpen || !this->hasSoundTrack)
    return kWriter;
  std::vector<uint32_t> sizes(1, size);
  uint32_t result =
      this->movie.AddCompressedSoundSamples(static_cast<uint32_t>(k), fileOffset, packetDuration, sizes);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::AddCompressedAudioEntries(int32_t k, uint64_t fileOffset,
                                                         uint32_t packetDuration,
                                                         const std::vector<uint32_t>* packetSizes) {
  if (!this->isOpen || !this->hasSoundTrack)
    return kWriter;
  // No packets is no chunk: the model would record an empty chunk.
  if (packetSizes == nullptr || packetSizes->empty())
    return kModel + 10;
  // One offset serves the whole list, so the packets must lie back to back in the output. Sizes of
  // 300 and 320 at offset 5000 put the second packet at 5300.
  uint32_t result = this->movie.AddCompressedSoundSamples(static_cast<uint32_t>(k), fileOffset,
                                                          packetDuration, *packetSizes);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::AddTimeCodeEntry(uint64_t fileOffset, const QuickTimeTimeCode* timeCode) {
  if (!this->isOpen || !this->hasTimeCodeTrack || this->timeCodeEntryAdded)
    return kWriter;
  if (timeCode == nullptr)
    return 4;
  // 4 is the length of the frame number that SendTimeCode emits; caller offsets must allow for the
  // same four bytes.
  uint32_t result = this->movie.AddTimeCodeSample(fileOffset, 4);
  if (result != 0)
    return kModel + result;
  result = this->SetTimeCodeName(timeCode->name);
  if (result != 0)
    return kModel + result;
  if (timeCode->flags & 1u)
    this->SetTimeCodeDropFrame();
  else
    this->ClearTimeCodeDropFrame();
  this->timeCodeEntryAdded = true;
  return 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::AddMetadataSampleEntry(uint64_t fileOffset, uint32_t size, uint32_t duration) {
  if (!this->isOpen || !this->hasMetadataTrack || !this->MetadataDurationUsable(duration))
    return kWriter;
  // The track is looked up before anything is recorded, so a result of 3 leaves the tables as they
  // were.
  uint32_t k = 0;
  if (this->TelemetryTrack(&k) != 0)
    return 3;
  uint32_t result = this->movie.AddMetadataSamples(
      k, fileOffset, size,
      this->metadataDefaultSampleDuration != 0 ? this->metadataDefaultSampleDuration : duration);
  return result != 0 ? kModel + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::FinaliseVideo(double videoStart) {
  TrackAtom* track = this->FirstTrack(kVide);
  if (track == nullptr)
    return kWriter + 10;
  MediaInformationAtom* minf = track->media.mediaInformation.get();
  if (minf == nullptr)
    return kWriter + 2;
  uint64_t total = 0;
  uint32_t result = TrackLength(*minf, this->videoSampleDuration, &total);
  if (result != 0)
    return kWriter + result;
  // A length beyond 32 bits is refused, not cut, and this happens before any atom is changed.
  if (total > 0xFFFFFFFFull)
    return kWriter + kTooLong;
  const uint32_t duration = static_cast<uint32_t>(total);
  const uint32_t mediaTime = videoStart == 0.0 ? 0 : MediaTimeOf(videoStart, this->videoTimeScale);
  // Comes before the header assignments, so a refused edit leaves the durations and time scales
  // unchanged.
  result = AddSingleEdit(*track, duration, mediaTime);
  if (result != 0)
    return kWriter + result;
  // The movie adopts the video's time scale, so one number serves the media, track, movie and edit
  // durations. For example, 300 samples of 1001 at 30000 give 300300 in all of them.
  track->media.mediaHeader.Duration = duration;
  track->trackHeader.Duration = duration;
  track->media.mediaHeader.TimeScale = this->videoTimeScale;
  this->movie.movieHeader.TimeScale = this->videoTimeScale;
  this->movie.movieHeader.Duration = duration;
  return 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::FinaliseTimeCode() {
  TrackAtom* video = this->FirstTrack(kVide);
  TrackAtom* track = this->TimeCodeTrack();
  if (video == nullptr || track == nullptr)
    return kWriter + 2;
  // Valid only after FinaliseVideo has filled in this header.
  const uint32_t duration = video->media.mediaHeader.Duration;
  if (track->media.handler == nullptr || track->media.handler->ComponentSubype != kTmcd)
    return kWriter + 8;
  uint32_t result = AddSingleEdit(*track, duration, 0);
  if (result != 0)
    return kWriter + result;
  // The sample table is reached through the derived type. A null media information pointer also
  // casts to null, so it ends in the same code 10.
  auto* base = dynamic_cast<BaseMediaInformationAtom*>(track->media.mediaInformation.get());
  if (base == nullptr || base->sampleTable == nullptr || base->sampleTable->timeToSampleAtom == nullptr)
    return kWriter + 10;
  // AddTimeCodeSample was given no duration. The one sample gets it here and spans the whole
  // length of the video.
  result = base->sampleTable->timeToSampleAtom->AddSamples(1, duration);
  if (result != 0)
    return kWriter + result;
  track->trackHeader.Duration = duration;
  track->media.mediaHeader.Duration = duration;
  // The duration was copied from the video, so it must be read in the video's time scale.
  track->media.mediaHeader.TimeScale = this->videoTimeScale;
  return 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::FinaliseMetadata(double metadataStart) {
  uint32_t k = 0;
  if (this->TelemetryTrack(&k) != 0)
    return 3;
  TrackAtom* track = this->KthTrack(FourCC("meta"), k);
  if (track == nullptr)
    return kWriter + 2;
  MediaInformationAtom* minf = track->media.mediaInformation.get();
  if (minf == nullptr)
    return kWriter + 2;
  uint32_t n = 0;
  uint32_t result = minf->GetSampleCount(&n);
  if (result != 0)
    return kWriter + result;
  // The length is the sample count times the track's fixed sample duration; the time-to-sample
  // table is not summed as it is for video.
  const uint32_t duration = n * this->metadataSampleDuration;
  MovieHeaderAtom& header = this->movie.movieHeader;
  uint32_t movieScale = header.TimeScale;
  // When telemetry is the first track and the movie header has no scale or duration yet, the
  // header takes them from this track. Otherwise the values set by FinaliseVideo stand.
  if (track == &this->movie.tracks.front() && (movieScale == 0 || header.Duration == 0)) {
    movieScale = this->metadataTimeScale;
    header.TimeScale = movieScale;
    header.Duration = duration;
  }
  // The edit's duration is counted in the movie's time scale, as every
  // edit is (and as the sound's edit has it): in the media's own scale it
  // would cut the track to its scale's share of the movie's.
  const uint32_t mediaTime = metadataStart == 0.0 ? 0 : MediaTimeOf(metadataStart, this->metadataTimeScale);
  uint32_t editDuration = duration;
  if (movieScale != 0 && this->metadataTimeScale != 0) {
    // Adding 0.5 rounds to the nearest unit. A duration of 100100 at 30000, in a movie scale of
    // 24000, becomes 80080.
    const double scaled = static_cast<double>(duration) * movieScale / this->metadataTimeScale + 0.5;
    editDuration = scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
  }
  result = AddSingleEdit(*track, editDuration, mediaTime);
  if (result != 0)
    return kWriter + result;
  track->media.mediaHeader.Duration = duration;
  track->media.mediaHeader.TimeScale = this->metadataTimeScale;
  // Stays 0 when the metadata time scale is 0, which avoids the division.
  double trackDuration = 0.0;
  if (this->metadataTimeScale != 0)
    trackDuration = static_cast<double>(n) *
                    (static_cast<double>(this->metadataSampleDuration) / this->metadataTimeScale) *
                    movieScale;
  // Truncates where the edit duration rounds, so the two can differ by one: 100 samples of 1001 at
  // 30000 in a movie scale of 1000 make 3336.67, giving 3336 here and 3337 in the edit. The upper
  // bound is tested first because an out-of-range cast is undefined.
  track->trackHeader.Duration = trackDuration >= 4294967295.0 ? 0xFFFFFFFFu
                                : trackDuration > 0.0         ? static_cast<uint32_t>(trackDuration)
                                                              : 0u;
  return 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::AddEditLists(double videoStart, double soundStart, double metadataStart) {
  if (this->isFinalised)
    return 3;
  uint32_t result = 0;
  // Video goes first because it sets the movie's time scale and duration. The timecode step copies
  // the video duration, and the metadata step converts into the movie scale.
  if (this->hasVideoTrack && (result = FinaliseVideo(videoStart)) != 0)
    return result;
  if (this->hasSoundTrack) {
    result = this->movie.AddEditLists(soundStart);
    if (result != 0)
      return kWriter + result;
  }
  if (this->hasTimeCodeTrack && (result = FinaliseTimeCode()) != 0)
    return result;
  if (this->hasMetadataTrack && (result = FinaliseMetadata(metadataStart)) != 0)
    return result;
  // Set only when every step has succeeded. If a later step fails, the video edit stays in place,
  // and calling again returns code 8 from that track.
  this->isFinalised = true;
  return 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::GetHeaderSize(uint64_t* headerSize) {
  if (headerSize == nullptr)
    return 4;
  // The edit lists are part of the moov size, so measuring has to wait for them. The 48 is 32 for
  // ftyp plus 16 for the longer mdat header. A moov of 1000 reports 1048, but WriteHeader needs at
  // least 1049 with an 8-byte mdat header and 1057 with a 16-byte one.
  if (!this->isFinalised)
    return 3;
  *headerSize = this->movie.Size() + 48;
  return 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::WriteHeader(uint64_t mdatPayloadSize, uint64_t headerSize, uint32_t brand) {
  if (!this->isOpen)
    return 0;
  if (!this->isFinalised)
    return 3;

  FtypAtom ftyp;
  // The same 32 is counted in used below, so the two must change together.
  ftyp.size = 32;
  ftyp.MajorBrand = brand != 0 ? brand : FourCC("qt  ");
  ftyp.MinorVersion = 1;
  ftyp.CompatibleBrand = ftyp.MajorBrand;

  MdatAtomPrefix mdat;
  uint64_t mdatHeader = 8;
  if (mdatPayloadSize > 8) {
    // Keeps the additions below from wrapping around 64 bits.
    if (mdatPayloadSize > UINT64_MAX - 16)
      return kWriter + 12;
    // An atom's size includes its own header. A payload of 4294967287 still fits the 32-bit form,
    // at exactly 4294967295; one byte more needs the 16-byte header with a 64-bit size.
    if (mdatPayloadSize + 8 > 0xFFFFFFFFull) {
      mdat.size = mdatPayloadSize + 16;
      mdatHeader = 16;
    } else {
      mdat.size = mdatPayloadSize + 8;
    }
  }

  // The free atom fills what the reserved room leaves; it needs a payload.
  const uint64_t moovSize = this->movie.Size();
  const uint64_t used = 32 + moovSize + mdatHeader;
  // headerSize is compared with used before the subtraction, which would otherwise wrap. The upper
  // limit exists because the file writer takes a 32-bit count.
  if (headerSize < 8 || headerSize < used || headerSize - used <= 8 || headerSize > 0xFFFFFFFFull)
    return kWriter + 1;
  const uint64_t freeSize = headerSize - used;

  FileBuffer header;
  header.allocator = this->allocator;
  if (header.GenericBuffer::Alloc(static_cast<size_t>(headerSize), 512, nullptr) != GenericBuffer::NoError) {
    header.GenericBuffer::Free();
    return kWriter + 1;
  }
  // Opens the window over the whole block, so the serialisers below can fill it from the start to
  // the last reserved byte.
  header.data_offset = 0;
  header.position = 0;
  header.remaining = static_cast<int64_t>(headerSize);
  header.valid_length = static_cast<int64_t>(headerSize);

  FreeAtom free(freeSize);
  // The mdat prefix must come last: its payload then begins exactly at headerSize, where the
  // recorded offsets expect the first sample. Each step runs only if the previous one succeeded,
  // so no bytes are sent unless every atom was serialised.
  uint32_t result = ftyp.Write(header);
  if (result == 0)
    result = this->movie.Write(header);
  if (result == 0)
    result = free.Write(header);
  if (result == 0)
    result = mdat.Write(header);
  if (result == 0)
    result = this->writer.Write(header, static_cast<uint32_t>(headerSize));
  // Waits before the buffer is freed, since the pending write may still be reading from it.
  if (result == 0)
    result = this->writer.WaitForWrite();
  header.GenericBuffer::Free();
  return result != 0 ? kWriter + result : 0;
}

template <class Writer>
uint32_t CGIBinWriter<Writer>::Close() {
  uint32_t result = this->writer.Close();
  // Cleared even when closing fails, so the sample and entry calls are refused from here on.
  this->isOpen = false;
  return result != 0 ? kWriter + result : 0;
}

// The template bodies live in this source file, and the header declares these two instantiations
// extern. Using another writer type needs a matching pair here, or its members will not link.
template class QuickTimeFilePropertyWriter<StdOutFileWriter>;
template class CGIBinWriter<StdOutFileWriter>;
