/*
 * Joins movies of one format into a single file by copying their samples behind a newly built
 * header. Run checks the inputs against the first, reads the format and tables, and estimates the
 * room the header needs from small probe headers. Plan then gives each sample a file offset behind
 * that room, and Copy writes the samples in the order planned, since the offsets in the header
 * depend on it. The header goes out before the samples, so its size must be settled first; when
 * the reservation is too small, planning starts again with a larger one.
 */
#include <algorithm>
#include <memory>

#include "MovieRebuild.h"
#include "ResultCodes.h"

using LumagridQuickTime64Atom::AVCCAtom;
using LumagridQuickTime64Atom::FileBuffer;
using LumagridQuickTime64Atom::FourCC;
using LumagridQuickTime64Atom::GenericSoundCompressionAtom;
using LumagridQuickTime64Atom::UserDataAtom;
using LumagridQuickTime64Atom::ZelkoKeymarkTagAtom;
using movierebuild::OutputWriter;
using movierebuild::RebuildInput;

namespace {

constexpr uint32_t kRefused = 4;
constexpr uint32_t kUnreadable = 6;
constexpr uint32_t kHeaderShrank = 0x20003;
constexpr uint32_t kTooLarge = 0x20001;
constexpr uint32_t kNoKeymarkAtom = 0x10003;

// One input's samples in one half-second step.
struct Slice {
  std::vector<uint64_t> video;
  std::vector<uint64_t> chunks;
  std::vector<uint64_t> telemetry;
};

// One input's counts and video tables. The sync numbers are already shifted to the output's
// numbering; the other tables are kept as read.
struct InputTables {
  uint64_t videoSamples = 0;
  uint64_t chunks = 0;
  uint64_t telemetrySamples = 0;
  std::set<uint32_t> sync;
  QuickTimeFile::CompositionOffsetEntries ctts;
  std::vector<uint8_t> sdtp;
  QuickTimeFile::TimeToSampleEntries stts;
};

class Join {
 public:
  Join(const std::vector<std::string>& inputs, const std::string& outputPath,
       QuickTime64FileUtilities::ConcatenationProgressCallback progress)
      : inputs_(inputs), outputPath_(outputPath), progress_(progress) {}

  uint32_t Run(FileIO* target);

 private:
  uint32_t ReadFormat();
  uint32_t ScanInputs();
  uint32_t BuildTracks(OutputWriter& w);
  uint32_t AddTables(OutputWriter& w, bool keymarks);
  uint32_t MeasureProbe(int probe, uint64_t* headerSize);
  uint32_t Plan(OutputWriter& w);
  uint32_t Copy(OutputWriter& w);

  // Held by reference, so the caller's vector and path must outlive the Join.
  const std::vector<std::string>& inputs_;
  const std::string& outputPath_;
  QuickTime64FileUtilities::ConcatenationProgressCallback progress_;
  std::vector<std::unique_ptr<QuickTimeFileReader>> readers_;
  RebuildInput format_;
  std::vector<InputTables> tables_;
  // Ordered and free of duplicates, so the marks of all inputs merge by plain insertion.
  std::set<uint32_t> keymarks_;
  uint64_t totalVideo_ = 0;
  uint64_t totalChunks_ = 0;
  uint64_t totalTelemetry_ = 0;
  uint64_t headerSize_ = 0;
  // File offset at which the next planned sample goes; when Plan has finished it is the end of the
  // output.
  uint64_t dataOffset_ = 0;
  uint64_t planned_ = 0;
  // Indexed by input, then by half-second step; Copy walks it in the same order.
  std::vector<std::vector<Slice>> plan_;
  QuickTimeTimeCode start_;
};

uint32_t Join::ReadFormat() {
  QuickTimeFileReader& first = *readers_[0];
  // All reads are made before any failure counts; video and sound are both
  // required.
  const bool video = movierebuild::ReadVideoInformation(first, format_);
  const bool sound = movierebuild::ReadSoundInformation(first, format_);
  if (!video || !sound) {
    return kUnreadable;
  }
  format_.video = true;
  format_.sound = true;
  bool found = false;
  // Telemetry and time code are optional: a failed read turns the feature off for the whole
  // output.
  format_.telemetry = movierebuild::ReadTelemetryInformation(first, format_, &found) == 0 && found;
  format_.timecode = movierebuild::ReadTimeCodeInformation(first, format_);

  std::vector<uint8_t> bytes;
  // The codec atoms come from the first input and describe the samples of all of them, so a failed
  // read ends the join.
  uint32_t result = movierebuild::ReadExtension(first, true, FourCC("avcC"), &bytes);
  if (result != 0)
    return result;
  format_.avcC.reset(new AVCCAtom(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
  if (format_.sound) {
    result = movierebuild::ReadExtension(first, false, FourCC("esds"), &bytes);
    if (result != 0)
      return result;
    format_.esds.reset(new GenericSoundCompressionAtom(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
  }
  format_.userData.reset(new UserDataAtom());
  if (first.GetUserData(format_.userData.get()) != 0) {
    format_.userData.reset();
  }
  return 0;
}

uint32_t Join::ScanInputs() {
  uint64_t videoBefore = 0;
  for (size_t i = 0; i < readers_.size(); ++i) {
    QuickTimeFileReader& input = *readers_[i];
    InputTables t;
    uint32_t count = 0;
    uint32_t result = input.GetVideoSampleCount(&count);
    if (result != 0)
      return result | kModel;
    t.videoSamples = count;
    if (format_.sound) {
      result = input.GetSoundChunkCount(0, &count);
      if (result != 0)
        return result | kModel;
      t.chunks = count;
    }
    std::set<uint32_t> tags;
    input.GetKeymarkTags(&tags);
    if (format_.telemetry) {
      std::vector<uint32_t> tracks;
      result = input.FindTracksByHandlerName(QuickTimeFile::ZelkoMetadataTelemetryComponentName, &tracks);
      if (result != 0)
        return result | kModel;
      if (tracks.size() != 1)
        return kUnreadable;
      result = input.GetMetadataSampleCount(tracks[0], &count);
      if (result != 0)
        return result | kModel;
      t.telemetrySamples = count;
    }
    std::set<uint32_t> sync;
    // These four results are not checked, so a table that cannot be read does not end the join;
    // AddTables skips the last three when they are empty.
    input.GetVideoSyncSamples(&sync);
    input.GetVideoCompositionOffsets(&t.ctts);
    input.GetVideoSampleDependencies(&t.sdtp);
    input.GetVideoTimeToSample(&t.stts);
    // After an input of 300 samples, sync samples 1 and 31 become 301 and 331.
    for (uint32_t s : sync)
      t.sync.insert(static_cast<uint32_t>(s + videoBefore));
    if (t.sync.size() != sync.size())
      return kUnreadable;
    // Marks are shifted by the play time so far in milliseconds. The division comes last so that
    // rounding happens once: 300 frames of 1001 at scale 30000 give 10010, and a tag of 2000
    // becomes 12010.
    const uint64_t startMs = videoBefore * format_.frameDuration * 1000 / format_.videoTimeScale;
    for (uint32_t tag : tags)
      keymarks_.insert(static_cast<uint32_t>(tag + (i == 0 ? 0 : startMs)));
    videoBefore += t.videoSamples;
    totalVideo_ += t.videoSamples;
    totalChunks_ += t.chunks;
    totalTelemetry_ += t.telemetrySamples;
    tables_.push_back(std::move(t));
  }
  return 0;
}

// Shared by the probes and the real output, so that both headers hold the same tracks; otherwise
// the estimate made from the probes would not fit.
uint32_t Join::BuildTracks(OutputWriter& w) {
  RebuildInput& f = format_;
  uint32_t result = w.AddVideoTrack(f.width, f.height, f.frameDuration, f.videoTimeScale, f.horizontalSpacing,
                                    f.verticalSpacing, f.depth, f.videoFormat, f.vendor, f.version,
                                    f.compressorName, f.handlerName.c_str(), f.frameDuration);
  if (result == 0 && f.sound) {
    result = w.AddSoundTrack(f.soundTracks, static_cast<uint16_t>(f.channels), f.bytesPerFrame,
                             f.bitsPerSample, f.sampleRate, f.soundFormat, f.endianIsTwo ? 2 : 1);
  }
  if (result == 0)
    result = w.SetVideoColorParamType(f.colorType);
  if (result == 0 && f.timecode) {
    result = w.AddTimeCodeTrack(f.timeCodeTimeScale, f.timeCodeFrameDuration, f.timeCodeFrames,
                                static_cast<float>(f.width), 16.0f, static_cast<float>(f.height) - 16.0f);
  }
  if (result == 0 && f.telemetry) {
    result = w.AddMetadataTrack(f.telemetryDuration, f.telemetryTimeScale, f.telemetryDuration);
  }
  return result;
}

// User data (with the merged keymarks on the output), the codec atoms and the
// video tables of every input.
uint32_t Join::AddTables(OutputWriter& w, bool keymarks) {
  uint32_t result = 0;
  if (format_.userData) {
    result = w.SetUserData(*format_.userData);
    if (result != 0)
      return result;
    // The tags that came with the first input's user data are cleared and replaced by the merged
    // ones in ascending order; those beyond kSlots are dropped.
    if (keymarks && !keymarks_.empty()) {
      ZelkoKeymarkTagAtom* kmmt = w.movie.userData ? w.movie.userData->keymarkTagAtom.get() : nullptr;
      if (kmmt == nullptr)
        return kNoKeymarkAtom;
      std::fill(std::begin(kmmt->tags), std::end(kmmt->tags), 0u);
      uint32_t slot = 0;
      for (uint32_t tag : keymarks_) {
        if (slot == ZelkoKeymarkTagAtom::kSlots)
          break;
        kmmt->tags[slot++] = tag;
      }
      kmmt->count = slot;
    }
  }
  result = w.SetVideoAvcCAtom(*format_.avcC);
  if (result == 0 && format_.sound)
    result = w.SetSoundCompressionAtom(*format_.esds);
  if (result != 0)
    return result;
  // The first input sets each table and the following ones append to it, so the loop must keep the
  // input order.
  for (size_t i = 0; i < tables_.size(); ++i) {
    InputTables& t = tables_[i];
    const bool first = i == 0;
    result = first ? w.SetVideoSyncSamples(&t.sync) : w.AppendVideoSyncSamples(&t.sync);
    if (result == 0 && !t.ctts.empty()) {
      result = first ? w.SetVideoCompositionOffsets(&t.ctts) : w.AppendVideoCompositionOffsets(&t.ctts);
    }
    if (result == 0 && !t.sdtp.empty()) {
      result = first ? w.SetVideoSampleDependencies(&t.sdtp) : w.AppendVideoSampleDependencies(&t.sdtp);
    }
    if (result == 0 && !t.stts.empty()) {
      result = first ? w.SetVideoTimeToSample(&t.stts) : w.AppendVideoTimeToSample(&t.stts);
    }
    if (result != 0)
      return result | kModel;
  }
  return 0;
}

// Builds the header of a tiny movie that is not written anywhere and returns its size. Probe 0
// holds two video samples, two chunks and two telemetry samples; probes 1, 2 and 3 hold a third
// video sample, chunk or telemetry sample respectively. Subtracting probe 0 gives the header bytes
// that one more entry costs.
uint32_t Join::MeasureProbe(int probe, uint64_t* headerSize) {
  static const std::vector<std::vector<uint32_t>> kVideo = {
      {1000, 1024}, {1000, 1024, 1056}, {1000, 1024}, {1000, 1024}};
  static const std::vector<std::vector<std::vector<uint32_t>>> kChunks = {
      {{300}, {350, 375}}, {{300}, {350, 375}}, {{300}, {350, 375}, {350, 375, 400}}, {{300}, {300, 350}}};
  static const std::vector<std::vector<uint32_t>> kTelemetry = {
      {1024, 1560}, {1024, 1560}, {1024, 1560}, {1024, 1560, 3002}};
  OutputWriter w(nullptr, nullptr);
  w.isOpen = true;
  uint32_t result = BuildTracks(w);
  uint64_t offset = 0;
  for (size_t i = 0; result == 0 && i < kVideo[probe].size(); ++i) {
    result = w.AddVideoSampleEntry(offset, kVideo[probe][i], 0);
    offset += kVideo[probe][i];
  }
  for (size_t i = 0; result == 0 && format_.sound && i < kChunks[probe].size(); ++i) {
    result = w.AddCompressedSoundSampleEntries(0, offset, 1024, kChunks[probe][i]);
    for (uint32_t size : kChunks[probe][i])
      offset += size;
  }
  for (size_t i = 0; result == 0 && format_.telemetry && i < kTelemetry[probe].size(); ++i) {
    result = w.AddMetadataSampleEntry(offset, kTelemetry[probe][i], 0);
    offset += kTelemetry[probe][i];
  }
  // The real tables of all inputs go into each probe, so the baseline already contains them and
  // they cancel out of the differences.
  if (result == 0)
    result = AddTables(w, false);
  if (result == 0 && format_.timecode)
    result = w.AddTimeCodeEntry(offset, &format_.timeCode);
  if (result != 0)
    return result;
  w.AddEditLists(1.0, 1.0, 1.0);
  if (!w.isFinalised)
    return 3;
  return w.GetHeaderSize(headerSize);
}

// Walks the inputs in steps of about half a second and interleaves their video, sound and
// telemetry, so samples that play together lie close together. For each sample or chunk it adds an
// entry to w, records the index in the slice and moves dataOffset_ on by the size; no sample data
// is copied yet.
uint32_t Join::Plan(OutputWriter& w) {
  const double f = format_.FrameSeconds();
  const double p = format_.PacketSeconds();
  double sliceEnd = 0.0;
  double telemetryTime = 0.0;
  // The 4-byte time code sample comes first in the data, and the other samples start behind it.
  dataOffset_ = headerSize_ + (format_.timecode ? 4 : 0);
  for (size_t i = 0; i < readers_.size(); ++i) {
    QuickTimeFileReader& input = *readers_[i];
    const InputTables& t = tables_[i];
    std::vector<Slice> slices;
    uint64_t v = 0, a = 0, m = 0;
    while (v < t.videoSamples || a < t.chunks || (format_.telemetry && m < t.telemetrySamples)) {
      Slice slice;
      uint32_t taken = 0;
      while (v < t.videoSamples) {
        uint64_t position = 0;
        uint32_t size = 0;
        uint32_t result = input.movie.GetVideoSampleLocation(v, &position, &size);
        if (result != 0)
          return result | kModel;
        result = w.AddVideoSampleEntry(dataOffset_, size, 0);
        if (result != 0)
          return result;
        slice.video.push_back(v++);
        dataOffset_ += size;
        ++planned_;
        // With f at 0.04 a step takes 13 frames, as 12 reach 0.48 and 13 reach 0.52.
        if (++taken * f >= 0.5)
          break;
      }
      uint64_t packets = 0;
      while (a < t.chunks) {
        uint64_t position = 0;
        uint32_t bytes = 0;
        uint32_t count = 0;
        std::vector<uint32_t> sizes;
        uint32_t result = input.movie.GetSoundChunkInfo(0, a, &position, &bytes, &count, &sizes);
        if (result != 0)
          return result | kModel;
        result = w.AddCompressedSoundSampleEntries(0, dataOffset_, format_.samplesPerPacket, sizes);
        if (result != 0)
          return result;
        slice.chunks.push_back(a++);
        dataOffset_ += bytes;
        ++planned_;
        packets += count;
        // Whole chunks are taken, so a step may overshoot: with p at 1024/48000 and 10 packets in
        // a chunk it takes three chunks, or 0.64 seconds.
        if (packets * p >= 0.5)
          break;
      }
      sliceEnd += 0.5;
      if (format_.telemetry) {
        uint64_t n = 0;
        // In the last step of an input the rest of its telemetry goes out, which also lets the
        // outer loop end.
        if (v >= t.videoSamples && a >= t.chunks) {
          n = t.telemetrySamples - m;
        } else if (telemetryTime + 1.0 <= sliceEnd) {
          // Telemetry is let out once at least a second is due. With duration and time scale both
          // 1000, the step ending at 0.5 takes none and the one ending at 1.0 takes one sample.
          const double due =
              (sliceEnd - telemetryTime) * format_.telemetryTimeScale / format_.telemetryDuration;
          // Clamped, because converting a double beyond the range of uint32_t is undefined.
          n = due >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(due);
        }
        for (uint64_t k = 0; k < n && m < t.telemetrySamples; ++k) {
          uint64_t position = 0;
          uint32_t size = 0;
          uint32_t result =
              input.movie.GetMetadataSampleLocation(format_.telemetryIndex, m, &position, &size);
          if (result != 0)
            return result | kModel;
          result = w.AddMetadataSampleEntry(dataOffset_, size, 0);
          if (result != 0)
            return result;
          slice.telemetry.push_back(m++);
          dataOffset_ += size;
          ++planned_;
        }
        // A time scale of 0 holds every sample back to the end of its input.
        if (format_.telemetryTimeScale != 0)
          telemetryTime += static_cast<double>(n) * format_.telemetryDuration / format_.telemetryTimeScale;
      }
      slices.push_back(std::move(slice));
      if (dataOffset_ > 0xFFFFFFFFull)
        return kTooLarge;
    }
    plan_.push_back(std::move(slices));
  }
  return 0;
}

// Reads each planned sample and hands it to the writer without an offset. A skipped or reordered
// sample would shift all that follow away from the offsets in the header, so the first failure
// ends the copy.
uint32_t Join::Copy(OutputWriter& w) {
  FileBuffer buffer;
  uint64_t done = 0;
  uint32_t result = 0;
  for (size_t i = 0; result == 0 && i < plan_.size() && i < readers_.size(); ++i) {
    QuickTimeFileReader& input = *readers_[i];
    for (const Slice& slice : plan_[i]) {
      for (uint64_t v : slice.video) {
        result = input.ReadVideoSample(v, buffer);
        if (result == 0)
          result = w.WriteVideoSample(buffer, 0);
        if (result != 0)
          break;
        ++done;
      }
      for (size_t k = 0; result == 0 && k < slice.chunks.size(); ++k) {
        uint64_t position = 0;
        uint32_t bytes = 0;
        uint32_t count = 0;
        std::vector<uint32_t> sizes;
        result = input.movie.GetSoundChunkInfo(0, slice.chunks[k], &position, &bytes, &count, &sizes);
        if (result == 0) {
          // Sound is copied as the raw bytes of a whole chunk; its packet sizes already stand in
          // the planned header.
          result = input.reader.Read(buffer, static_cast<int64_t>(position), bytes);
          if (result == 0)
            result = input.reader.WaitForRead(buffer);
        }
        if (result != 0) {
          result |= kModel;
          break;
        }
        if (!w.isOpen || !w.hasSoundTrack) {
          result = kWriter;
          break;
        }
        result = w.WriteBuffer(buffer);
        if (result == 0)
          ++done;
      }
      for (size_t k = 0; result == 0 && k < slice.telemetry.size(); ++k) {
        result = input.ReadMetadataSample(format_.telemetryIndex, slice.telemetry[k], buffer);
        if (result == 0)
          result = w.WriteZelkoMetadataTelemetrySample(buffer, 0);
        if (result == 0)
          ++done;
      }
      if (result != 0)
        break;
      if (progress_ != nullptr) {
        progress_(static_cast<double>(done), static_cast<double>(planned_), outputPath_);
      }
    }
  }
  buffer.Free();
  return result;
}

uint32_t Join::Run(FileIO* target) {
  // The check is for equal formats, so comparing each input with the first covers every pair.
  for (size_t i = 1; i < inputs_.size(); ++i) {
    if (QuickTime64FileUtilities::CanConcatenateMovies(inputs_[0], inputs_[i], 1) == 0)
      return kRefused;
  }
  for (const std::string& path : inputs_) {
    std::unique_ptr<QuickTimeFileReader> reader(new QuickTimeFileReader());
    if (reader->Open(path.c_str()) != 0)
      return kRefused;
    readers_.push_back(std::move(reader));
  }
  uint32_t result = ReadFormat();
  if (result == 0)
    result = ScanInputs();
  if (result != 0)
    return result;

  uint64_t h[4] = {};
  for (int probe = 0; probe < 4; ++probe) {
    result = MeasureProbe(probe, &h[probe]);
    if (result != 0)
      return result;
  }
  // The subtractions below are unsigned, so a probe no larger than probe 0 would wrap or add
  // nothing to the estimate.
  if (h[1] <= h[0] || (format_.sound && h[2] <= h[0]) || (format_.telemetry && h[3] <= h[0]))
    return kHeaderShrank;
  // Probe 0, plus the cost of the entries, plus 1024 spare bytes. If one video entry costs 4
  // bytes, 600 video samples add 2400.
  headerSize_ = h[0] + totalVideo_ * (h[1] - h[0]) + totalChunks_ * (h[2] - h[0]) +
                (format_.telemetry ? totalTelemetry_ * (h[3] - h[0]) : 0) + 1024;

  // The probes measure chunks of up to three packets; longer chunks make the
  // finished header larger than the estimate. The tables are then planned
  // again behind a reservation made from the measured header.
  for (int attempt = 0;; ++attempt) {
    // Each attempt fills a fresh writer, since the entries of the last one hold offsets for the
    // old reservation.
    std::unique_ptr<OutputWriter> output(new OutputWriter(nullptr, target));
    output->isOpen = true;
    planned_ = 0;
    plan_.clear();
    result = BuildTracks(*output);
    if (result == 0)
      result = Plan(*output);
    if (result != 0)
      return result;
    // The layout holds 32-bit chunk offsets and the 8-byte mdat header.
    if (dataOffset_ > 0xFFFFFFFFull)
      return kTooLarge;
    result = AddTables(*output, true);
    if (result != 0)
      return result;
    if (format_.timecode) {
      start_ = movierebuild::OutputTimeCode(format_);
      // Points at the 4 bytes that Plan left free directly behind the reservation.
      result = output->AddTimeCodeEntry(headerSize_, &start_);
      if (result != 0)
        return result;
    }
    result = output->AddEditLists(0.0, 0.0, format_.telemetryEditSeconds);
    if (result != 0)
      return result;
    uint64_t needed = 0;
    result = output->GetHeaderSize(&needed);
    if (result != 0)
      return result;
    // The header must be smaller than the reservation, not equal to it. At most three attempts are
    // made; if 5000 bytes are needed, the next one reserves 6024.
    if (needed >= headerSize_) {
      if (attempt == 2)
        return kTooLarge;
      headerSize_ = needed + 1024;
      continue;
    }
    result = output->WriteHeader(dataOffset_ - headerSize_, headerSize_, FourCC("avc1"));
    // The order of writing follows the planned offsets: header, time code, then samples.
    if (result == 0 && format_.timecode)
      result = output->WriteTimeCode(&start_);
    if (result == 0)
      result = Copy(*output);
    output->writer.Close();
    output->isOpen = false;
    return result;
  }
}

}  // namespace

uint32_t QuickTime64FileUtilities::ConcatenateMovies(const std::vector<std::string>& inputs,
                                                     const std::string& outputPath,
                                                     ConcatenationProgressCallback progress) {
  if (inputs.size() < 2 || outputPath.empty()) {
    return kRefused;
  }
  // The output is written in place: after a failure it keeps what was
  // written (nothing when the join ended before the header).
  FileIO output;
  if (output.openWrite(outputPath.c_str(), 1) != 0) {
    return kRefused;
  }
  uint32_t result = 0;
  {
    // The inner block ends the join and its buffer before the file under them is closed.
    movierebuild::BufferedOutput buffered(&output);
    Join join(inputs, outputPath, progress);
    result = join.Run(&buffered);
    // Flushed after a failed join as well, but a flush error is reported only when the join itself
    // succeeded, so the earlier cause is kept.
    if (buffered.Flush() != 0 && result == 0)
      result = movierebuild::BufferedOutput::kWriteFailed;
  }
  output.close();
  return result;
}
