#include "quicktime64/QuickTimeFileReader.h"

#include <algorithm>
#include <cstring>

#include "ResultCodes.h"
#include "qvByteOrder.h"

using namespace LumagridQuickTime64Atom;

namespace {

// The file reader's own code for a range the file does not hold.
constexpr uint32_t kPastEnd = 10;

bool AcceptedFirstAtom(uint32_t type) {
  return type == FourCC("moov") || type == FourCC("ftyp") || type == FourCC("free") ||
         type == FourCC("wide") || type == FourCC("mdat");
}

}  // namespace

QuickTimeFileReader::~QuickTimeFileReader() {
  reader.Close();
}

uint64_t QuickTimeFileReader::FileSize() {
  uint64_t size = 0;
  FileIO* file = reader.File();
  if (file == nullptr || file->getFileSize(&size) != 0)
    return UINT64_MAX;
  return size;
}

uint64_t QuickTimeFileReader::SizeFor(uint64_t position, uint64_t size) {
  if (knownSize_ == UINT64_MAX || position > knownSize_ || size > knownSize_ - position)
    knownSize_ = FileSize();
  return knownSize_;
}

void QuickTimeFileReader::ForgetFile() {
  knownSize_ = UINT64_MAX;
  for (ReadAhead& ahead : ahead_) {
    ahead.length = 0;
    ahead.next = 0;
  }
}

// A range read through the block reader, refused before any allocation when
// the file cannot hold it: sizes come from the file itself. With a read-ahead
// window, a small range is copied out of the window, which is refilled from
// the range's start when it does not hold the whole range.
uint32_t QuickTimeFileReader::ReadRange(uint64_t position, uint64_t size, FileBuffer& out, ReadAhead* ahead) {
  const uint64_t fileSize = SizeFor(position, size);
  if (position > static_cast<uint64_t>(INT64_MAX) ||
      (fileSize != UINT64_MAX && (position > fileSize || size > fileSize - position)))
    return kPastEnd;
  if (size > UINT32_MAX)
    return kPastEnd;
  if (ahead != nullptr && fileSize != UINT64_MAX && size <= kSmallRead) {
    auto holds = [&] {
      return ahead->length != 0 && position >= ahead->start && position - ahead->start <= ahead->length &&
             size <= ahead->length - (position - ahead->start);
    };
    if (!holds()) {
      // A read just past the window doubles the read-ahead; any other read
      // starts it small.
      const bool onward = ahead->length != 0 && position >= ahead->start &&
                          position - ahead->start <= ahead->length + kMaxAhead;
      ahead->next = onward ? std::min(ahead->next * 2, kMaxAhead) : kFirstAhead;
      const uint64_t length = std::min(std::max(ahead->next, size), fileSize - position);
      ahead->length = 0;
      if (reader.Read(ahead->window, static_cast<int64_t>(position), static_cast<size_t>(length)) == 0 &&
          reader.WaitForRead(ahead->window) == 0) {
        ahead->start = position;
        ahead->length = length;
      }
    }
    if (holds()) {
      if (out.Alloc(static_cast<size_t>(size), static_cast<int64_t>(position), 512) != GenericBuffer::NoError)
        return 6;
      if (size != 0) {
        std::memcpy(out.buffer + out.data_offset,
                    ahead->window.buffer + ahead->window.data_offset + (position - ahead->start),
                    static_cast<size_t>(size));
      }
      return 0;
    }
  }
  uint32_t result = reader.Read(out, static_cast<int64_t>(position), static_cast<size_t>(size));
  if (result != 0)
    return result;
  return reader.WaitForRead(out);
}

uint32_t QuickTimeFileReader::Open(const char* path) {
  if (reader.Open(path) != 0)
    return kModel + 1;
  FileBuffer buffer;
  uint32_t result = ReadMovie(buffer);
  buffer.GenericBuffer::Free();
  return result;
}

uint32_t QuickTimeFileReader::ReadMovie(FileBuffer& buffer) {
  ForgetFile();
  uint64_t position = 0;
  bool first = true;
  for (;;) {
    uint32_t size32 = 0, type = 0;
    uint64_t size64 = 0;
    {
      FileBuffer header;
      if (reader.Read(header, static_cast<int64_t>(position), 16) != 0 || reader.WaitForRead(header) != 0 ||
          header.remaining < 16)
        return 1;
      const uint8_t* bytes = header.Cursor();
      size32 = qv_load_be32(bytes);
      type = qv_load_be32(bytes + 4);
      size64 = static_cast<uint64_t>(qv_load_be32(bytes + 8)) << 32 | qv_load_be32(bytes + 12);
      header.GenericBuffer::Free();
    }
    const uint64_t atomSize = size32 == 1 ? size64 : size32;
    if (atomSize == 0)
      return 1;
    if (first && !AcceptedFirstAtom(type))
      return 1;
    first = false;
    if (type != FourCC("moov")) {
      if (atomSize > static_cast<uint64_t>(INT64_MAX) - position)
        return 1;
      position += atomSize;
      continue;
    }
    // The moov is read whole; one that claims more than 32 bits or more than
    // the file holds is refused before anything is allocated for it.
    if (atomSize > UINT32_MAX)
      return kModel + kPastEnd;
    uint32_t result = ReadRange(position, atomSize, buffer);
    if (result != 0)
      return kModel + result;
    result = movie.Read(buffer);
    if (result != 0)
      return kModel + result;
    moovPosition = position;
    return 0;
  }
}

uint32_t QuickTimeFileReader::ReadVideoSample(uint64_t sample, FileBuffer& out) {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t result = movie.GetVideoSampleLocation(sample, &offset, &size);
  if (result != 0)
    return kModel + result;
  result = ReadRange(offset, size, out, &ahead_[kVideoStream]);
  return result != 0 ? kModel + result : 0;
}

uint32_t QuickTimeFileReader::ReadCompressedSoundSample(uint32_t k, uint64_t sample, FileBuffer& out) {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t result = movie.GetCompressedSoundSampleLocation(k, sample, &offset, &size);
  if (result != 0)
    return kModel + result;
  result = ReadRange(offset, size, out, &ahead_[kSoundStream]);
  return result != 0 ? kModel + result : 0;
}

uint32_t QuickTimeFileReader::ReadMetadataSample(uint32_t k, uint64_t sample, FileBuffer& out) {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t result = movie.GetMetadataSampleLocation(k, sample, &offset, &size);
  if (result != 0)
    return kModel + result;
  result = ReadRange(offset, size, out, &ahead_[kMetadataStream]);
  return result != 0 ? kModel + result : 0;
}

uint32_t QuickTimeFileReader::ReadTimeCode(QuickTimeTimeCode* out, bool bigEndian) {
  if (out == nullptr)
    return 4;
  out->hours = out->minutes = out->seconds = out->frames = 0;
  out->flags = 0;
  out->ClearName();
  char name[1024] = {};

  TrackAtom* track = TimeCodeTrack();
  MediaInformationAtom* minf = MediaInformationOf(track);
  if (minf == nullptr)
    return kModel + 2;
  uint32_t timeScale = 0, frameDuration = 0;
  uint8_t fps = 0;
  // The copy leaves no terminator when the name fills what it is given: at
  // most 1023 characters, so the last byte stays 0.
  uint32_t result = minf->GetTimeCodeInfo(&timeScale, &frameDuration, &fps, name, sizeof name - 1);
  if (result != 0)
    return kModel + result;
  // A description without a frame rate cannot be split into fields.
  if (fps == 0)
    return kModel + 2;

  uint32_t index = 0;
  result = GetTimeCodeTrackIndex(&index);
  if (result != 0)
    return kModel + result;
  MediaInformationAtom* indexed = movie.tracks[index].media.mediaInformation.get();
  if (indexed == nullptr)
    return kModel + 2;
  uint64_t chunkOffset = 0, offsetInChunk = 0;
  uint32_t chunkBytes = 0, sampleSize = 0;
  result = indexed->GetFirstChunkInfo(&chunkOffset, &chunkBytes, &offsetInChunk, &sampleSize);
  if (result != 0)
    return kModel + result;
  if (offsetInChunk > UINT64_MAX - chunkOffset)
    return kModel + kPastEnd;

  // Only the first 4 bytes are used: a longer sample is checked against the
  // file but not loaded whole.
  const uint64_t where = chunkOffset + offsetInChunk;
  uint64_t fileSize = FileSize();
  if (fileSize != UINT64_MAX && (where > fileSize || sampleSize > fileSize - where))
    return kModel + kPastEnd;
  FileBuffer scratch;
  result = ReadRange(where, sampleSize < 4 ? sampleSize : 4, scratch);
  if (result != 0) {
    scratch.GenericBuffer::Free();
    return kModel + result;
  }
  if (sampleSize < 4 || scratch.remaining < 4) {
    scratch.GenericBuffer::Free();
    return kModel + 3;
  }
  uint32_t n = 0;
  if (bigEndian)
    n = qv_load_be32(scratch.Cursor());
  else
    std::memcpy(&n, scratch.Cursor(), 4);
  scratch.GenericBuffer::Free();

  const uint32_t f = fps;
  // A drop-frame track counts its frame numbers without the f / 15 numbers
  // skipped at the start of each minute but every tenth (29.97 and 59.94);
  // they are put back before the number is split into fields.
  uint32_t flags = 0;
  const TimeCodeSampleDescription* description = nullptr;
  if (auto* base = dynamic_cast<BaseMediaInformationAtom*>(minf)) {
    if (base->sampleTable != nullptr &&
        !base->sampleTable->sampleDescriptionAtom.SampleDescriptionTable.empty())
      description = dynamic_cast<const TimeCodeSampleDescription*>(
          base->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  }
  if (description != nullptr && (description->Flags & 1u) != 0 && f % 30 == 0) {
    const uint32_t dropped = f / 15;
    const uint32_t perTenMinutes = 600u * f - 9u * dropped;
    const uint32_t perMinute = 60u * f - dropped;
    const uint32_t tens = n / perTenMinutes;
    const uint32_t rest = n % perTenMinutes;
    n += 9u * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
    flags = 1;
  }
  uint8_t hours = static_cast<uint8_t>(n / (3600u * f));
  n -= hours * 3600u * f;
  uint8_t minutes = static_cast<uint8_t>(n / (60u * f));
  n -= minutes * 60u * f;
  uint8_t seconds = static_cast<uint8_t>(n / f);
  n -= seconds * f;
  uint8_t frames = static_cast<uint8_t>(n);
  out->Set(hours, minutes, seconds, frames, name, flags);
  out->frameCount = frames + f * (3600u * hours + 60u * minutes + seconds);
  return 0;
}
