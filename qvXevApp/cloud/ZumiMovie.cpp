#include <cstring>
#include <memory>
#include <string>

#include "cloud/ZumiExtractors.h"
#include "quicktime64/FileIO.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvByteOrder.h"

using namespace LumagridQuickTime64Atom;

namespace {

constexpr uint32_t kModelBase = 0x10000;
constexpr uint32_t kSamplePrefix = 1024;
constexpr uint32_t kSoundBytes = 1024;
constexpr uint64_t kMiddleSample = 300;
constexpr uint32_t kHeadSize = 36;
// Telemetry samples taken from each end of the track.
constexpr uint32_t kEndSamples = 5;
// Handler names are looked at up to this many characters.
constexpr size_t kHandlerNameLimit = 511;

uint32_t Subtype(const TrackAtom& track) {
  return track.media.handler ? track.media.handler->ComponentSubype : 0;
}

const TrackAtom* FirstTrackOf(const MovieAtom& movie, uint32_t subtype) {
  for (const TrackAtom& track : movie.tracks) {
    if (Subtype(track) == subtype) {
      return &track;
    }
  }
  return nullptr;
}

uint32_t MuidLength(const MovieAtom& movie) {
  if (!movie.userData || !movie.userData->mediaUniqueIdAtom) {
    return 0;
  }
  return static_cast<uint32_t>(movie.userData->mediaUniqueIdAtom->data.size());
}

// Opens the movie reader on the caller's file, or on the path with a file
// of its own, and reads the movie's structure; a movie-layer code.
uint32_t ReadStructure(QuickTimeFileReader& movie, FileIO* file, const std::string* path) {
  const uint32_t opened = file != nullptr ? movie.reader.Open(file) : movie.reader.Open(path->c_str());
  if (opened != 0) {
    return opened + kModelBase;
  }
  FileBuffer moov;
  return movie.ReadMovie(moov);
}

// Copies up to `wanted` bytes of the first sound track's chunks, in chunk
// order, into `destination` (nothing is copied when it is null); returns the
// count. Only the bytes still wanted are read of each chunk. A failed chunk
// look-up or read, or an empty chunk, ends the walk.
uint32_t SoundBytes(QuickTimeFileReader& movie, uint8_t* destination, uint32_t wanted) {
  uint32_t copied = 0;
  for (uint64_t chunk = 0; copied < wanted; ++chunk) {
    uint64_t offset = 0;
    uint32_t bytes = 0;
    if (movie.movie.GetSoundChunkInfo(0, chunk, &offset, &bytes, nullptr, nullptr) != 0 || bytes == 0) {
      break;
    }
    const uint32_t take = bytes < wanted - copied ? bytes : wanted - copied;
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
      break;
    }
    FileBuffer window;
    if (movie.reader.Read(window, static_cast<int64_t>(offset), take) != 0 ||
        movie.reader.WaitForRead(window) != 0 || window.remaining < static_cast<int64_t>(take)) {
      break;
    }
    if (destination != nullptr) {
      std::memcpy(destination + copied, window.Cursor(), take);
    }
    copied += take;
  }
  return copied;
}

}  // namespace

uint32_t MP4MediaExtractor::extract(const std::string& path, ZumiBuffer** out) {
  if (out == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  std::unique_ptr<FileIO> file(new FileIO());
  if (file->openRead(path.c_str()) != 0) {
    return kZumiMovieOpen;
  }
  QuickTimeFileReader movie;
  const uint32_t read = ReadStructure(movie, nullptr, &path);
  if (read != 0) {
    return ZumiMovieResult(read);
  }
  const uint32_t result = collect(movie, file.get(), out);
  file->close();
  return result;
}

uint32_t MP4MediaExtractor::extract(FileIO* file, ZumiBuffer** out) {
  if (out == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  if (file == nullptr) {
    return kZumiMovieOpen;
  }
  QuickTimeFileReader movie;
  const uint32_t read = ReadStructure(movie, file, nullptr);
  if (read != 0) {
    return ZumiMovieResult(read);
  }
  return collect(movie, file, out);
}

uint32_t MP4MediaExtractor::collect(QuickTimeFileReader& reader, FileIO* file, ZumiBuffer** out) {
  if (out == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  if (file == nullptr) {
    return kZumiMovieOpen;
  }
  MovieAtom& movie = reader.movie;
  const TrackAtom* video = FirstTrackOf(movie, FourCC("vide"));
  if (video == nullptr || !video->media.mediaInformation) {
    return kZumiMovieData;
  }
  uint32_t count = 0;
  const uint32_t counted = video->media.mediaInformation->GetSampleCount(&count);
  if (counted != 0) {
    return ZumiMovieResult(counted + kModelBase);
  }
  if (count == 0) {
    return kZumiMovieData;
  }
  // Where samples 0, 300 (with more than 300 samples) and the last lie,
  // and how big they are.
  const bool middle = count > kMiddleSample;
  const uint64_t samples[3] = {0, kMiddleSample, count - 1ull};
  uint64_t offsets[3] = {0, 0, 0};
  uint32_t sizes[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i == 1 && !middle) {
      continue;
    }
    const uint32_t found = movie.GetVideoSampleLocation(samples[i], &offsets[i], &sizes[i]);
    if (found != 0) {
      return ZumiMovieResult(found + kModelBase);
    }
  }

  // The sound bytes are counted first, without copying, and read a second
  // time into the buffer once it has its final size.
  const TrackAtom* sound = FirstTrackOf(movie, FourCC("soun"));
  const uint32_t soundDuration = sound != nullptr ? sound->media.mediaHeader.Duration : 0;
  uint32_t soundCount = 0;
  if (soundDuration != 0) {
    soundCount = SoundBytes(reader, nullptr, kSoundBytes);
    if (soundCount == 0) {
      return kZumiNoSound;
    }
  }
  const uint64_t mdatSize = ZumiTopLevelMdatSize(file);
  const uint32_t muid = MuidLength(movie);

  uint32_t prefixes[3];
  uint64_t total = kHeadSize + soundCount + static_cast<uint64_t>(muid);
  for (int i = 0; i < 3; ++i) {
    prefixes[i] = sizes[i] < kSamplePrefix ? sizes[i] : kSamplePrefix;
    total += prefixes[i];
  }
  if (total > UINT32_MAX) {
    return kZumiMovieData;
  }
  std::unique_ptr<ZumiBuffer> buffer(new ZumiBuffer(static_cast<uint32_t>(total)));
  uint8_t* head = buffer->data;
  qv_store_be32(head + 0, movie.movieHeader.creationTime);
  qv_store_be32(head + 4, video->media.mediaHeader.Duration);
  qv_store_be32(head + 8, video->media.mediaHeader.TimeScale);
  qv_store_be32(head + 12, sizes[0]);
  qv_store_be32(head + 16, sizes[1]);
  qv_store_be32(head + 20, sizes[2]);
  qv_store_be32(head + 24, soundDuration);
  qv_store_be32(head + 28, static_cast<uint32_t>(mdatSize >> 32));
  qv_store_be32(head + 32, static_cast<uint32_t>(mdatSize));

  // Each prefix goes right after what the previous read delivered; a short
  // read leaves zero bytes at the end of the buffer.
  uint64_t at = kHeadSize;
  for (int i = 0; i < 3; ++i) {
    if (i == 1 && !middle) {
      continue;
    }
    uint64_t got = 0;
    file->read(buffer->data + at, prefixes[i], &got, offsets[i]);
    // A failed read reports -1 as its count.
    at += got <= prefixes[i] ? got : 0;
  }
  if (soundCount != 0) {
    if (SoundBytes(reader, buffer->data + at, soundCount) < soundCount) {
      return kZumiNoSound;
    }
    at += soundCount;
  }
  if (muid != 0) {
    std::memcpy(buffer->data + at, movie.userData->mediaUniqueIdAtom->data.data(), muid);
  }
  *out = buffer.release();
  return kZumiOk;
}

uint32_t SessionFileMediaExtractor::extract(const std::string& path, ZumiBuffer** out) {
  if (out == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  std::unique_ptr<FileIO> file(new FileIO());
  if (file->openRead(path.c_str()) != 0) {
    return kZumiMovieData;
  }
  const uint32_t result = extract(file.get(), out);
  file->close();
  return result;
}

uint32_t SessionFileMediaExtractor::extract(FileIO* file, ZumiBuffer** out) {
  if (out == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  if (file == nullptr) {
    return kZumiMovieData;
  }
  QuickTimeFileReader movie;
  const uint32_t read = ReadStructure(movie, file, nullptr);
  if (read != 0) {
    return ZumiMovieResult(read);
  }
  return collect(movie, out);
}

uint32_t SessionFileMediaExtractor::collect(QuickTimeFileReader& reader, ZumiBuffer** out) {
  if (out == nullptr) {
    return kZumiNoOutput;
  }
  *out = nullptr;
  MovieAtom& movie = reader.movie;
  // The telemetry track: the first metadata track whose handler is named
  // with "Zelko MET"; k counts the metadata tracks before it.
  const TrackAtom* telemetry = nullptr;
  uint32_t k = 0;
  for (const TrackAtom& track : movie.tracks) {
    if (Subtype(track) != FourCC("meta")) {
      continue;
    }
    const char* name = track.media.handler->ComponentName.CStr();
    if (name != nullptr) {
      const std::string text(name, strnlen(name, kHandlerNameLimit));
      if (text.find("Zelko MET") != std::string::npos) {
        telemetry = &track;
        break;
      }
    }
    ++k;
  }
  if (telemetry == nullptr) {
    return kZumiNoTelemetry;
  }
  if (!telemetry->media.mediaInformation) {
    return kZumiMovieData;
  }
  uint32_t count = 0;
  const uint32_t counted = telemetry->media.mediaInformation->GetSampleCount(&count);
  if (counted != 0) {
    return ZumiMovieResult(counted + kModelBase);
  }
  if (reader.reader.File() == nullptr) {
    return kZumiMovieData;
  }
  const uint64_t mdatSize = ZumiTopLevelMdatSize(reader.reader.File());

  ZumiDataCollector collector;
  collector.addUInt32BE(movie.movieHeader.creationTime);
  collector.addUInt32BE(count);
  collector.addUInt32BE(static_cast<uint32_t>(mdatSize >> 32));
  collector.addUInt32BE(static_cast<uint32_t>(mdatSize));
  // Samples 0-4, and the last five when they do not overlap the first.
  auto addSample = [&](uint32_t index) {
    FileBuffer sample;
    const uint32_t read = reader.ReadMetadataSample(k, index, sample);
    if (read != 0) {
      return read;
    }
    collector.addBytes(sample.Cursor(), static_cast<uint32_t>(sample.remaining));
    return 0u;
  };
  const uint32_t first = count < kEndSamples ? count : kEndSamples;
  for (uint32_t i = 0; i < first; ++i) {
    const uint32_t read = addSample(i);
    if (read != 0) {
      return ZumiMovieResult(read);
    }
  }
  if (count > 2 * kEndSamples - 1) {
    for (uint32_t i = count - kEndSamples; i < count; ++i) {
      const uint32_t read = addSample(i);
      if (read != 0) {
        return ZumiMovieResult(read);
      }
    }
  }
  const uint32_t muid = MuidLength(movie);
  if (muid != 0) {
    collector.addBytes(movie.userData->mediaUniqueIdAtom->data.data(), muid);
  }
  const uint64_t total = collector.totalSize();
  if (total > UINT32_MAX) {
    return kZumiMovieData;
  }
  std::unique_ptr<ZumiBuffer> buffer(new ZumiBuffer(static_cast<uint32_t>(total)));
  collector.copyTo(buffer->data);
  *out = buffer.release();
  return kZumiOk;
}
