/*
 * Rebuilds a movie as a header followed by interleaved media data. The Read functions fill a
 * RebuildInput from the source movies; Rebuild then measures small probe movies to reserve header
 * space, builds the tracks, plans where each sample goes, writes the header and copies the
 * samples. Since the header holds sample offsets before any sample is written, the copy has to
 * follow the planned slices exactly. BufferedOutput sits below the writer and joins small writes
 * into larger blocks without changing their order.
 */
#include "MovieRebuild.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "ResultCodes.h"
#include "qvLog.h"

using LumagridQuickTime64Atom::AVCCAtom;
using LumagridQuickTime64Atom::FileBuffer;
using LumagridQuickTime64Atom::FourCC;
using LumagridQuickTime64Atom::GenericSoundCompressionAtom;

namespace movierebuild {
namespace {

constexpr uint32_t kHeaderShrank = 0x20003;
// The output layout holds 32-bit chunk offsets and the 8-byte mdat header.
constexpr uint32_t kTooLarge = 0x20001;
// Spare bytes added on top of the estimated header size.
constexpr uint64_t kSlack = 1024;

// One planner step: indices of input samples, written video first, then
// sound, then telemetry.
struct Slice {
  std::vector<uint64_t> video;
  std::vector<uint64_t> sound;
  std::vector<uint64_t> telemetry;
};

// Runs for the probes and for the real output alike, so both headers describe the same set of
// tracks. It marks the writer as open itself, which is why Rebuild has to test isOpen before
// calling it.
uint32_t BuildTracks(RebuildInput& in, OutputWriter& w) {
  w.isOpen = true;
  uint32_t result = 0;
  if (in.video) {
    result = w.AddVideoTrack(in.width, in.height, in.frameDuration, in.videoTimeScale, in.horizontalSpacing,
                             in.verticalSpacing, in.depth, in.videoFormat, in.vendor, in.version,
                             in.compressorName, in.handlerName.c_str(), in.frameDuration);
    if (result == 0)
      result = w.SetVideoColorParamType(in.colorType);
    if (result == 0 && in.timecode) {
      result = w.AddTimeCodeTrack(in.timeCodeTimeScale, in.timeCodeFrameDuration, in.timeCodeFrames,
                                  static_cast<float>(in.width), 16.0f, static_cast<float>(in.height) - 16.0f);
    }
  }
  if (result == 0 && in.sound) {
    result = w.AddSoundTrack(in.soundTracks, static_cast<uint16_t>(in.channels), in.bytesPerFrame,
                             in.bitsPerSample, in.sampleRate, in.soundFormat, in.endianIsTwo ? 2 : 1);
  }
  if (result == 0 && in.telemetry) {
    result = w.AddMetadataTrack(in.telemetryDuration, in.telemetryTimeScale, in.telemetryDuration);
  }
  return result;
}

// User data, avcC and the video tables, and esds: the same on the probes and
// on the output.
uint32_t Finish(RebuildInput& in, OutputWriter& w) {
  // The order is fixed and the first failure ends it. Failures of the video tables are returned
  // with kModel set, those of the other steps unchanged.
  uint32_t result = 0;
  if (in.userData) {
    result = w.SetUserData(*in.userData);
    if (result != 0)
      return result;
  }
  if (in.video) {
    if (in.avcC) {
      result = w.SetVideoAvcCAtom(*in.avcC);
      if (result != 0)
        return result;
    }
    // The sync samples are handed over even when the set is empty; the three tables below are
    // passed on just when they have entries.
    result = w.SetVideoSyncSamples(&in.syncSamples);
    if (result == 0 && !in.compositionOffsets.empty())
      result = w.SetVideoCompositionOffsets(&in.compositionOffsets);
    if (result == 0 && !in.sampleDependencies.empty())
      result = w.SetVideoSampleDependencies(&in.sampleDependencies);
    if (result == 0 && !in.timeToSamples.empty())
      result = w.SetVideoTimeToSample(&in.timeToSamples);
    if (result != 0)
      return result | kModel;
  }
  if (in.sound && in.esds) {
    result = w.SetSoundCompressionAtom(*in.esds);
  }
  return result;
}

// Measures one probe movie: the tracks, a few dummy entries, the finishing
// steps and the edit lists.
uint32_t MeasureProbe(RebuildInput& in, int probe, uint64_t* headerSize) {
  // Probe 0 is the baseline. Probe 1 adds one video sample, probe 2 one sound chunk of three
  // packets and probe 3 one telemetry sample, so the difference from probe 0 shows what an
  // addition costs in the header. Keep the number of entries of the other tracks equal to the
  // baseline when changing these tables, or the differences mix.
  static const std::vector<std::vector<uint32_t>> kVideo = {
      {1000, 1024}, {1000, 1024, 1056}, {1000, 1024}, {1000, 1024}};
  static const std::vector<std::vector<std::vector<uint32_t>>> kSound = {
      {{300}, {350, 375}}, {{300}, {350, 375}}, {{300}, {350, 375}, {350, 375, 400}}, {{300}, {300, 350}}};
  static const std::vector<std::vector<uint32_t>> kTelemetry = {
      {1024, 1560}, {1024, 1560}, {1024, 1560}, {1024, 1560, 3002}};
  // With null targets the probe writes no file; just the header size is wanted.
  OutputWriter w(nullptr, nullptr);
  uint32_t result = BuildTracks(in, w);
  if (result != 0)
    return result;
  uint64_t offset = 0;
  if (in.video) {
    for (uint32_t size : kVideo[probe]) {
      result = w.AddVideoSampleEntry(offset, size, 0);
      if (result != 0)
        return result;
      offset += size;
    }
  }
  if (in.sound) {
    for (const auto& chunk : kSound[probe]) {
      result = w.AddCompressedSoundSampleEntries(0, offset, 1024, chunk);
      if (result != 0)
        return result;
      for (uint32_t size : chunk)
        offset += size;
    }
  }
  if (in.telemetry) {
    for (uint32_t size : kTelemetry[probe]) {
      result = w.AddMetadataSampleEntry(offset, size, 0);
      if (result != 0)
        return result;
      offset += size;
    }
  }
  result = Finish(in, w);
  if (result != 0)
    return result;
  // The probe gets a timecode entry under the same condition as the output, so that its header
  // space is measured too.
  if (in.video && in.timecode) {
    result = w.AddTimeCodeEntry(offset, &in.timeCode);
    if (result != 0)
      return result;
  }
  w.AddEditLists(1.0, 1.0, 1.0);
  if (!w.isFinalised)
    return 3;
  return w.GetHeaderSize(headerSize);
}

// Turns the four probe sizes into the bytes to reserve before the media data. With a baseline of
// 2000 bytes, 2012 after one more video sample and 100 video samples alone, the result is 2000 +
// 101 * 12 + 1024 = 4236.
uint32_t Estimate(RebuildInput& in, uint64_t* reservation) {
  uint64_t h[4] = {};
  for (int probe = 0; probe < 4; ++probe) {
    const uint32_t result = MeasureProbe(in, probe, &h[probe]);
    if (result != 0)
      return result;
  }
  // Besides reporting an implausible probe, this keeps the unsigned differences below from
  // wrapping. In the strict mode a header of equal size is refused as well.
  auto shrank = [&](uint64_t hk) { return in.growthMustBeStrict ? hk <= h[0] : hk < h[0]; };
  if ((in.video && shrank(h[1])) || (in.sound && shrank(h[2])) || (in.telemetry && shrank(h[3]))) {
    return kHeaderShrank;
  }
  // Sound is charged the cost of a whole three-packet chunk for each packet. The sample counts are
  // widened to 64 bits before 1 is added, so the largest 32-bit count does not wrap to 0.
  uint64_t estimate = h[0];
  if (in.video)
    estimate += (uint64_t{in.videoSamples} + 1) * (h[1] - h[0]);
  if (in.sound)
    estimate += (in.soundPackets + 1) * (h[2] - h[0]);
  if (in.telemetry)
    estimate += (uint64_t{in.telemetrySamples} + 1) * (h[3] - h[0]);
  *reservation = estimate + kSlack;
  return 0;
}

// Plans every slice and records its entries on the output writer.
uint32_t Plan(RebuildInput& in, OutputWriter& w, uint64_t* offset, std::vector<Slice>* slices) {
  QuickTimeFileReader& av = *in.avSource;
  const uint64_t videoCount = in.video ? in.videoSamples : 0;
  const uint64_t packetCount = in.sound ? in.soundPackets : 0;
  const uint64_t telemetryCount = in.telemetry ? in.telemetrySamples : 0;
  const double frameSeconds = in.FrameSeconds();
  const double packetSeconds = in.PacketSeconds();
  uint64_t v = 0;
  uint64_t p = 0;
  uint64_t m = 0;
  double sliceTime = 0.0;
  double telemetryTime = 0.0;
  // The loop ends because a pass takes at least one frame while video is left, then at least one
  // packet while sound is left, and finally all remaining telemetry.
  while (v < videoCount || p < packetCount || m < telemetryCount) {
    Slice slice;
    uint32_t taken = 0;
    // Takes frames until they cover half a second. At 25 frames a second 12 frames make 0.48 s, so
    // a 13th is taken and the slice holds 0.52 s.
    while (v < videoCount && (taken == 0 || taken * frameSeconds < 0.5)) {
      uint64_t position = 0;
      uint32_t size = 0;
      uint32_t result = av.movie.GetVideoSampleLocation(v, &position, &size);
      ++in.planned;
      ++taken;
      // A sample that cannot be located is tolerated if it is the last one. It gets no entry and
      // no place in the slice, so Copy does not look for it, yet it still counts as planned. The
      // sound and telemetry loops follow the same rule.
      if (result != 0) {
        if (v + 1 != videoCount)
          return result | kModel;
      } else {
        result = w.AddVideoSampleEntry(*offset, size, 0);
        if (result != 0)
          return result;
        slice.video.push_back(v);
        *offset += size;
      }
      ++v;
    }
    taken = 0;
    const bool videoLeft = v < videoCount;
    // While video is left, sound catches up with the frames planned so far: at 48000 Hz a packet
    // lasts 0.0213 s, so 13 frames at 25 a second (0.52 s) bring in 25 packets. Once the video is
    // used up, sound advances in half-second steps of its own, 24 packets at that rate.
    while (p < packetCount &&
           (videoLeft ? p * packetSeconds < v * frameSeconds : (taken == 0 || taken * packetSeconds < 0.5))) {
      uint64_t position = 0;
      uint32_t size = 0;
      uint32_t result = av.movie.GetCompressedSoundSampleLocation(0, p, &position, &size);
      ++in.planned;
      ++taken;
      if (result != 0) {
        if (p + 1 != packetCount)
          return result | kModel;
      } else {
        result = w.AddCompressedAudioPacketEntry(0, *offset, size, in.samplesPerPacket);
        if (result != 0)
          return result;
        slice.sound.push_back(p);
        *offset += size;
      }
      ++p;
    }
    // A nominal clock of half a second per slice, whatever the slice really covers; it just paces
    // the telemetry.
    sliceTime += 0.5;
    if (in.telemetry) {
      uint64_t n = 0;
      if (v < videoCount || p < packetCount) {
        // Telemetry waits until the clock is a full second ahead of it. With a duration of 400 at
        // time scale 1000, the second slice reaches 1.0 s, 2.5 samples are due, 2 are taken and
        // telemetryTime moves to 0.8, so the fraction carries over to a later slice.
        if (sliceTime >= telemetryTime + 1.0) {
          const double due = (sliceTime - telemetryTime) * in.telemetryTimeScale / in.telemetryDuration;
          // The clamp comes before the cast because converting a double too large for the integer
          // type is undefined. A time scale of 0 gives n = 0, which also avoids dividing by it
          // below.
          n = due >= 4294967295.0 ? UINT32_MAX : static_cast<uint64_t>(due);
          if (n != 0)
            telemetryTime += static_cast<double>(n) * in.telemetryDuration / in.telemetryTimeScale;
        }
      } else {
        // Video and sound are used up, so no later slice could carry the rest.
        n = telemetryCount - m;
      }
      for (uint64_t i = 0; i < n && m < telemetryCount; ++i, ++m) {
        uint64_t position = 0;
        uint32_t size = 0;
        uint32_t result =
            in.metaSource->movie.GetMetadataSampleLocation(in.telemetryIndex, m, &position, &size);
        ++in.planned;
        if (result != 0) {
          if (m + 1 != telemetryCount)
            return result | kModel;
          continue;
        }
        result = w.AddMetadataSampleEntry(*offset, size, 0);
        if (result != 0)
          return result;
        slice.telemetry.push_back(m);
        *offset += size;
      }
    }
    slices->push_back(std::move(slice));
    // Past 4 GiB the layout cannot hold the offsets: stop planning early.
    if (*offset > 0xFFFFFFFFull)
      return kTooLarge;
  }
  return 0;
}

// Repeats the plan slice by slice. No offset is passed to the writes: a sample lands where the
// header says because the order and the sizes match the plan, so an error has to stop the copy at
// once.
uint32_t Copy(RebuildInput& in, OutputWriter& w, const std::vector<Slice>& slices,
              QuickTime64FileUtilities::ExtractTracksProgressCallback progress) {
  FileBuffer buffer;
  uint64_t copied = 0;
  for (const Slice& slice : slices) {
    for (uint64_t v : slice.video) {
      uint32_t result = in.avSource->ReadVideoSample(v, buffer);
      if (result == 0)
        result = w.WriteVideoSample(buffer, 0);
      if (result != 0)
        return result;
      ++copied;
    }
    for (uint64_t p : slice.sound) {
      uint32_t result = in.avSource->ReadCompressedSoundSample(0, p, buffer);
      if (result != 0)
        return result;
      // Sound goes out through the general buffer write, so the writer's state is checked here
      // first.
      if (!w.isOpen || !w.hasSoundTrack)
        return kWriter;
      result = w.WriteBuffer(buffer);
      if (result != 0)
        return result;
      ++copied;
    }
    for (uint64_t m : slice.telemetry) {
      uint32_t result = in.metaSource->ReadMetadataSample(in.telemetryIndex, m, buffer);
      if (result == 0)
        result = w.WriteZelkoMetadataTelemetrySample(buffer, 0);
      if (result != 0)
        return result;
      ++copied;
    }
    if (progress != nullptr) {
      progress(static_cast<double>(copied), static_cast<double>(in.planned), in.progressName);
      // If the planner skipped an unlocatable last sample, copied stays below planned, and
      // FinalProgress sends the closing report instead.
      if (in.planned != 0 && copied == in.planned)
        in.completionReported = true;
    }
  }
  return 0;
}

}  // namespace

// The start timecode as the output carries it: the input's, read back through
// the formatter at the video's rate.
QuickTimeTimeCode OutputTimeCode(const RebuildInput& in) {
  const QuickTimeTimeCode& tc = in.timeCode;
  // The ':' separator is passed so that the text fits the sscanf pattern below.
  const std::string text = FormatTimeCode(in.frameDuration, in.videoTimeScale, 0, (tc.flags & 1u) != 0,
                                          tc.hours, tc.minutes, tc.seconds, tc.frames, ':');
  int h = tc.hours, m = tc.minutes, s = tc.seconds, f = tc.frames;
  // sscanf may have overwritten some of the values before it failed, so all four are restored from
  // the input.
  if (std::sscanf(text.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) {
    h = tc.hours, m = tc.minutes, s = tc.seconds, f = tc.frames;
  }
  QuickTimeTimeCode out;
  out.Set(static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s), static_cast<uint8_t>(f),
          tc.name, tc.flags);
  return out;
}

// Small writes are collected and larger ones go straight through. With 200 KiB held and 100 KiB
// arriving, the 200 KiB are flushed and the 100 KiB held. A write of a whole block or more finds
// the buffer empty, because any held byte would have pushed the sum over the limit and caused a
// flush; this keeps the bytes in order.
uint32_t BufferedOutput::write(const void* bytes, uint64_t length) {
  if (failed_ != 0)
    return failed_;
  if (held_.size() + length > kBlock && Flush() != 0)
    return failed_;
  if (length >= kBlock) {
    failed_ = target_->write(bytes, length);
    return failed_;
  }
  const auto* begin = static_cast<const uint8_t*>(bytes);
  held_.insert(held_.end(), begin, begin + length);
  return 0;
}

// Held bytes go out first, since they were written before this call and belong at the target's
// current position. After an earlier failure the positioned write is not tried.
uint32_t BufferedOutput::writeAt(const void* bytes, uint64_t length, uint64_t offset) {
  if (Flush() != 0)
    return failed_;
  failed_ = target_->writeAt(bytes, length, offset);
  return failed_;
}

uint32_t BufferedOutput::Flush() {
  if (failed_ == 0 && !held_.empty())
    failed_ = target_->write(held_.data(), held_.size());
  // Cleared after a failure too: the first error code sticks, and bytes held from then on are
  // dropped instead of being written behind a gap.
  held_.clear();
  return failed_;
}

double RebuildInput::FrameSeconds() const {
  return videoTimeScale == 0 ? 0.0 : static_cast<double>(frameDuration) / videoTimeScale;
}

// Planning time for the interleaving, at a fixed 1024 samples a packet: about 0.0213 s at 48000
// Hz.
double RebuildInput::PacketSeconds() const {
  return sampleRate == 0 ? 0.0 : 1024.0 / sampleRate;
}

bool ReadVideoInformation(QuickTimeFileReader& source, RebuildInput& in) {
  // `&& ok` stands last in the lines that follow so that each read still runs after one has failed
  // and fills in what it can.
  bool ok = QuickTimeFile::IsZelkoFile(source.movie, &in.makerFile) == 0;
  ok = source.GetVideoSampleTiming(&in.frameDuration, &in.videoTimeScale) == 0 && ok;
  ok = source.GetVideoDimensions(&in.width, &in.height) == 0 && ok;
  ok = source.GetVideoPixelAspectRatio(&in.horizontalSpacing, &in.verticalSpacing) == 0 && ok;
  ok = source.GetVideoDepth(&in.depth) == 0 && ok;
  ok = source.GetVideoFormat(&in.videoFormat) == 0 && ok;
  ok = source.GetVideoVendor(&in.vendor) == 0 && ok;
  ok = source.GetVideoVersion(&in.version) == 0 && ok;
  ok = source.GetVideoCompressorName(in.compressorName) == 0 && ok;
  ok = QuickTimeFile::GetVideoHandlerName(source.movie, in.handlerName) == 0 && ok;
  ok = source.GetVideoSampleCount(&in.videoSamples) == 0 && ok;
  source.GetVideoColorParameterType(&in.colorType);
  if (in.makerFile) {
    // The buffer is cleared first because strncpy stops one byte short of its end; that last byte
    // has to be the terminator.
    std::memset(in.compressorName, 0, sizeof in.compressorName);
    std::strncpy(in.compressorName, "Zelko AVC encoder", sizeof in.compressorName - 1);
    in.handlerName = "Zelko AVC";
  }
  // A media without time scale has frames of no finite length: the planner
  // could not place them, nor a join its keymarks. A frame duration of 0
  // (a media shorter than its frame count) puts every frame in one slice.
  return ok && in.videoTimeScale != 0;
}

bool ReadSoundInformation(QuickTimeFileReader& source, RebuildInput& in) {
  bool ok = source.GetSoundSampleRate(0, &in.sampleRate) == 0;
  // The one duration of the time-to-sample table, and the bytes per frame of
  // a version-1 description: a table of several durations (a shorter last
  // packet) or a version-0 description fails the reads.
  ok = source.GetSoundSampleDuration(0, &in.samplesPerPacket) == 0 && ok;
  ok = source.GetSoundTrackCount(&in.soundTracks) == 0 && ok;
  ok = source.GetSoundChannelCount(0, &in.channels) == 0 && ok;
  ok = source.GetSoundBytesPerFrame(0, &in.bytesPerFrame) == 0 && ok;
  ok = source.GetSoundBitsPerSample(0, &in.bitsPerSample) == 0 && ok;
  ok = source.GetSoundFormat(0, &in.soundFormat, &in.endianIsTwo) == 0 && ok;
  ok = source.GetSoundMediaDuration(0, &in.soundMediaDuration) == 0 && ok;
  // Without a rate or a packet duration the packets have no time to plan by.
  if (!ok || in.sampleRate == 0 || in.samplesPerPacket == 0) {
    return false;
  }
  // Whole packets only: a duration of 480000 with 1024 per packet gives 468, and the remaining 768
  // samples are not counted. The division relies on the zero test above.
  in.soundPackets = in.soundMediaDuration / in.samplesPerPacket;
  return true;
}

uint32_t ReadTelemetryInformation(QuickTimeFileReader& source, RebuildInput& in, bool* found) {
  *found = false;
  std::vector<uint32_t> tracks;
  uint32_t result =
      source.FindTracksByHandlerName(QuickTimeFile::ZelkoMetadataTelemetryComponentName, &tracks);
  if (result != 0)
    return result;
  // The choice would be ambiguous with several tracks, so these count as no telemetry rather than
  // as an error.
  if (tracks.size() != 1)
    return 0;
  in.telemetryIndex = tracks[0];
  result = source.GetMetadataSampleTiming(in.telemetryIndex, &in.telemetryDuration, &in.telemetryTimeScale);
  if (result == 0)
    result = source.GetMetadataEditMediaTime(in.telemetryIndex, &in.telemetryEditStart);
  if (result == 0)
    result = source.GetMetadataSampleCount(in.telemetryIndex, &in.telemetrySamples);
  // Samples of no duration could never be planned; a time scale of 0 only
  // holds them back until the other tracks are used up.
  if (result == 0 && in.telemetryDuration == 0)
    result = 2;
  if (result != 0)
    return result;
  // An edit starting at 500 with time scale 1000 gives 0.5 s, which Rebuild passes on to the
  // telemetry edit list.
  in.telemetryEditSeconds =
      in.telemetryTimeScale == 0 ? 0.0 : static_cast<double>(in.telemetryEditStart) / in.telemetryTimeScale;
  *found = true;
  return 0;
}

bool ReadTimeCodeInformation(QuickTimeFileReader& source, RebuildInput& in) {
  // Stops at the first failure and may leave some fields already set, so the caller goes by the
  // result, not by the fields.
  return source.ReadTimeCode(&in.timeCode, true) == 0 &&
         source.GetTimeCodeFrameDuration(&in.timeCodeFrameDuration) == 0 &&
         source.GetTimeCodeTimeScale(&in.timeCodeTimeScale) == 0 &&
         source.GetTimeCodeFrameCount(&in.timeCodeFrames) == 0;
}

uint32_t ReadExtension(QuickTimeFileReader& source, bool video, uint32_t fourcc,
                       std::vector<uint8_t>* bytes) {
  auto lookup = [&](uint8_t* destination, uint64_t capacity, uint64_t* size) {
    return video ? source.GetVideoSampleDescriptionExtension(fourcc, destination, capacity, size)
                 : source.GetSoundSampleDescriptionExtension(fourcc, destination, capacity, size);
  };
  uint64_t size = 0;
  // The first call asks for the size alone; the second one, below, fetches the bytes into a buffer
  // of that size.
  uint32_t result = lookup(nullptr, 0, &size);
  if (result != 0)
    return result | kModel;
  try {
    // The size comes from the movie, so an absurd value can make the allocation fail; both
    // exceptions become code 5 instead of leaving the function.
    bytes->assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return 5;
  } catch (const std::length_error&) {
    return 5;
  }
  // With no bytes to fetch, data() may be null, so the second lookup is left out.
  if (size == 0)
    return 0;
  result = lookup(bytes->data(), size, &size);
  return result != 0 ? result | kModel : 0;
}

void ReadVideoTables(QuickTimeFileReader& source, RebuildInput& in) {
  source.GetVideoSyncSamples(&in.syncSamples);
  source.GetVideoCompositionOffsets(&in.compositionOffsets);
  source.GetVideoSampleDependencies(&in.sampleDependencies);
  source.GetVideoTimeToSample(&in.timeToSamples);
}

uint32_t Rebuild(RebuildInput& in, OutputWriter& output,
                 QuickTime64FileUtilities::ExtractTracksProgressCallback progress) {
  // The reservation has to be known before planning, because the sample offsets start behind it
  // and the header is written ahead of the samples.
  uint64_t reservation = 0;
  uint32_t result = Estimate(in, &reservation);
  if (result != 0)
    return result;
  // BuildTracks sets isOpen without looking, so a writer that is already in use has to be refused
  // here.
  if (output.isOpen) {
    if (in.lineNamesOutput)
      std::printf("Failed to open the output file %s\n", qvLogEscape(in.progressName).c_str());
    else
      std::printf("Failed to open the output file\n");
    return kWriter;
  }
  result = BuildTracks(in, output);
  if (result != 0)
    return result;
  const bool timecode = in.video && in.timecode;
  // The timecode sample takes the first 4 bytes of the media data. With a reservation of 4236 it
  // sits at 4236 and the first planned sample at 4240.
  uint64_t offset = reservation + (timecode ? 4 : 0);
  std::vector<Slice> slices;
  result = Plan(in, output, &offset, &slices);
  if (result != 0)
    return result;
  // Every offset must fit the 32-bit tables and the 8-byte mdat header that
  // the reservation was measured with.
  if (offset > 0xFFFFFFFFull)
    return kTooLarge;
  result = Finish(in, output);
  if (result != 0)
    return result;
  QuickTimeTimeCode start;
  if (timecode) {
    // The same value goes into the timecode entry and, after the header, into the media data, so
    // the two agree.
    start = OutputTimeCode(in);
    result = output.AddTimeCodeEntry(reservation, &start);
    if (result != 0)
      return result;
  }
  // Only the telemetry edit gets a start other than zero, the one read from its source track.
  result = output.AddEditLists(0.0, 0.0, in.telemetryEditSeconds);
  if (result != 0)
    return result;
  if (!output.isFinalised)
    return 3;
  // The tracks, entries and edit lists must be complete by now, as the header is written from
  // them. The first argument is the size of the media data, including the 4 timecode bytes.
  result = output.WriteHeader(offset - reservation, reservation, FourCC("avc1"));
  if (result != 0)
    return result;
  // Must come between the header and the samples, because its entry points to the first media
  // byte.
  if (timecode) {
    result = output.WriteTimeCode(&start);
    if (result != 0)
      return result;
  }
  return Copy(in, output, slices, progress);
}

void FinalProgress(const RebuildInput& in, QuickTime64FileUtilities::ExtractTracksProgressCallback progress) {
  if (progress == nullptr || in.completionReported)
    return;
  // Equal values mark completion; 1.0 takes the place of a planned count of 0, so a callback that
  // divides gets 1 and not 0 / 0.
  const double n = in.planned != 0 ? static_cast<double>(in.planned) : 1.0;
  progress(n, n, in.progressName);
}

}  // namespace movierebuild
