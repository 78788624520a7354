// Fuzzes serialisation: the first byte picks the atom class that reads the
// rest (below, in this order; the sample-table classes come once per media
// kind). Whatever reads successfully must write exactly Size() bytes and read
// back from them; after the first write, reading and writing again must give
// the same bytes. Movies and sample
// tables are also asked for sample locations, so that the lookups meet
// whatever tables a file can hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "quicktime64/QuickTimeMovie.h"

using namespace LumagridQuickTime64Atom;

namespace {

// Names the property that failed before ending the run.
void CheckAt(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "serialise_fuzz.cpp:%d: property failed\n", line);
    std::abort();
  }
}
#define Check(condition) CheckAt((condition), __LINE__)

void CheckBuffer(const FileBuffer& buffer) {
  Check(buffer.valid_length >= 0);
  Check(buffer.position <= static_cast<uint64_t>(buffer.valid_length));
  Check(static_cast<int64_t>(buffer.position) + buffer.remaining == buffer.valid_length);
}

// The largest atom written back; inputs are far smaller than this.
constexpr uint64_t kMaxWritten = 1u << 24;

template <typename T>
bool WriteExactly(T& atom, std::vector<uint8_t>* out) {
  const uint64_t size = atom.Size();
  if (size > kMaxWritten) {
    return false;
  }
  out->assign(static_cast<size_t>(size), 0);
  FileBuffer buffer;
  buffer.Attach(out->data(), out->size());
  Check(atom.Write(buffer) == QuickTimeAtom::NoError);
  Check(buffer.position == size);
  return true;
}

void Probe(MovieAtom& movie) {
  for (uint64_t n = 0; n < 4; ++n) {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t bytes = 0;
    uint32_t packets = 0;
    std::vector<uint32_t> sizes;
    (void)movie.GetVideoSampleLocation(n, &offset, &size);
    (void)movie.GetVideoSampleInfoAtTime(n * 1000, &offset, &bytes, &offset, &size);
    (void)movie.GetMetadataSampleLocation(0, n, &offset, &size);
    (void)movie.GetSoundSampleLocation(0, n, &offset, &size);
    (void)movie.GetSoundChunkInfo(0, n, &offset, &bytes, &packets, &sizes);
    (void)movie.GetCompressedSoundSampleLocation(0, n, &offset, &size);
  }
  double rate = 0;
  (void)movie.GetSoundSampleRate(0, &rate);
}

void Probe(SampleTableAtom& table) {
  for (uint64_t n = 0; n < 4; ++n) {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t bytes = 0;
    uint32_t packets = 0;
    std::vector<uint32_t> sizes;
    (void)table.GetSampleInfo(n, &offset, &bytes, &offset, &size);
    (void)table.GetSampleLocationAtTime(n * 1000, &offset, &size);
    (void)table.GetSoundSampleInfo(n, &offset, &bytes, &offset, &size);
    (void)table.GetSoundChunkInfo(n, &offset, &bytes, &packets, &sizes);
    (void)table.GetCompressedSoundSampleLocation(n, &offset, &size);
  }
  char name[8];
  (void)table.GetTimeCodeInfo(nullptr, nullptr, nullptr, name, sizeof name);
}

template <typename T>
void Probe(T&) {}

template <typename T, typename Make, typename ReadFn>
void ReadAndWrite(std::vector<uint8_t>& bytes, Make make, ReadFn read, std::vector<uint8_t>* out) {
  T atom = make();
  FileBuffer buffer;
  buffer.Attach(bytes.data(), bytes.size());
  Check(read(atom, buffer) == QuickTimeAtom::NoError);
  Check(WriteExactly(atom, out));
}

// Whether a failed read may leave the position where it stopped: a sync-sample
// table that lists a number twice, and a movie whose children all read but
// hold no track.
template <typename T>
bool MayStopWhereItFailed(const T&) {
  return std::is_same<T, SyncSampleAtom>::value;
}
bool MayStopWhereItFailed(const MovieAtom& movie) {
  return movie.tracks.empty();
}

template <typename T, typename Make, typename ReadFn>
void RoundTrip(FileBuffer& buffer, Make make, ReadFn read) {
  T first = make();
  const uint64_t before = buffer.position;
  const uint32_t error = read(first, buffer);
  CheckBuffer(buffer);
  if (error != QuickTimeAtom::NoError) {
    // Every other failure puts the position back.
    Check(buffer.position == before || MayStopWhereItFailed(first));
    return;
  }
  Probe(first);
  std::vector<uint8_t> once;
  if (!WriteExactly(first, &once)) {
    return;
  }
  // The first write may still change the form of what was read (a 16-byte
  // header over a small size, children put in their fixed order); from then
  // on reading and writing again changes nothing.
  std::vector<uint8_t> twice;
  ReadAndWrite<T>(once, make, read, &twice);
  std::vector<uint8_t> thrice;
  ReadAndWrite<T>(twice, make, read, &thrice);
  Check(twice == thrice);
}

template <typename T>
void Plain(FileBuffer& buffer) {
  RoundTrip<T>(
      buffer, [] { return T(); }, [](T& atom, FileBuffer& in) { return atom.Read(in); });
}

template <uint32_t kMediaType>
void Table(FileBuffer& buffer) {
  RoundTrip<SampleTableAtom>(
      buffer, [] { return SampleTableAtom(kMediaType); },
      [](SampleTableAtom& atom, FileBuffer& in) { return atom.Read(in); });
}

template <uint32_t kMediaType>
void Descriptions(FileBuffer& buffer) {
  RoundTrip<SampleDescriptionAtom>(
      buffer,
      [] {
        SampleDescriptionAtom stsd;
        stsd.mediaType = kMediaType;
        return stsd;
      },
      [](SampleDescriptionAtom& atom, FileBuffer& in) { return atom.Read(in); });
}

template <uint32_t kMediaType>
void BaseInformation(FileBuffer& buffer) {
  RoundTrip<BaseMediaInformationAtom>(
      buffer, [] { return BaseMediaInformationAtom(); },
      [](BaseMediaInformationAtom& atom, FileBuffer& in) { return atom.ReadAs(in, kMediaType); });
}

using Reader = void (*)(FileBuffer&);

const Reader kReaders[] = {
    Plain<MovieAtom>,
    Plain<TrackAtom>,
    Plain<MediaAtom>,
    Plain<UserDataAtom>,
    Plain<EditAtom>,
    Plain<TrackReferenceAtom>,
    Plain<VideoMediaInformationAtom>,
    Plain<SoundMediaInformationAtom>,
    BaseInformation<FourCC("tmcd")>,
    BaseInformation<FourCC("meta")>,
    Plain<BaseMediaInformationHeaderAtom>,
    Plain<DataInformationAtom>,
    Plain<DataReferenceAtom>,
    Table<FourCC("vide")>,
    Table<FourCC("soun")>,
    Table<FourCC("tmcd")>,
    Table<FourCC("meta")>,
    Table<FourCC("text")>,
    Descriptions<FourCC("vide")>,
    Descriptions<FourCC("soun")>,
    Descriptions<FourCC("tmcd")>,
    Descriptions<FourCC("text")>,
    Plain<TimeToSampleAtom>,
    Plain<CompositionOffsetsAtom>,
    Plain<EditListAtom>,
    Plain<SyncSampleAtom>,
    Plain<SampleDependenciesAtom>,
    Plain<SampleToChunkAtom>,
    Plain<SampleSizeAtom>,
    Plain<ChunkOffsetAtom>,
    Plain<HandlerReferenceAtom>,
    Plain<MovieHeaderAtom>,
    Plain<TrackHeaderAtom>,
    Plain<TimeCodeMediaHandlerAtom>,
    Plain<ZelkoKeymarkTagAtom>,
    Plain<ZelkoCameraSettingsAtom>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // A copy of exactly the input's length, so that any read past it is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  FileBuffer buffer;
  buffer.Attach(bytes.data(), bytes.size());
  kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])](buffer);
  return 0;
}
