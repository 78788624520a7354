// Fuzzes the atom reads. The first byte picks what reads the rest: one atom or
// sample description class (below, in this order), or, for any larger value,
// the checked walk over a whole movie's atoms. Every read must leave the
// buffer consistent, and a failed read must leave the position where it began.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QuickTimeAtomFactory.h"
#include "atom_tree_walk.h"
#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeMediaInformation.h"
#include "quicktime64/QuickTimeSampleDescription.h"
#include "quicktime64/QuickTimeUserData.h"

using namespace LumagridQuickTime64Atom;

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void CheckBuffer(const FileBuffer& buffer) {
  Check(buffer.valid_length >= 0);
  Check(buffer.position <= static_cast<uint64_t>(buffer.valid_length));
  Check(static_cast<int64_t>(buffer.position) + buffer.remaining == buffer.valid_length);
}

// Reads twice (the second read replaces what the first left), dumps, sizes.
template <typename T>
void ReadOne(FileBuffer& buffer) {
  T object;
  for (int round = 0; round < 2; ++round) {
    const uint64_t before = buffer.position;
    const uint32_t error = object.Read(buffer);
    CheckBuffer(buffer);
    if (error != QuickTimeAtom::NoError) {
      Check(buffer.position == before);
      break;
    }
  }
  std::string text;
  object.PrintToString(&text, 1);
  (void)object.Size();
}

void CreateFromFactory(FileBuffer& buffer, uint32_t parent) {
  std::unique_ptr<QuickTimeAtom> atom;
  const uint32_t error =
      AtomFactory::CreateAtom(buffer, parent, static_cast<uint64_t>(buffer.valid_length), 0, &atom);
  CheckBuffer(buffer);
  if (error != QuickTimeAtom::NoError) {
    Check(buffer.position == 0 && atom == nullptr);
    return;
  }
  std::string text;
  atom->PrintToString(&text, 0);
}

using Reader = void (*)(FileBuffer&);

const Reader kReaders[] = {
    ReadOne<QuickTimeAtom>,
    ReadOne<QuickTimeAtomStandardToFlags>,
    ReadOne<QuickTimeAtomStandardToModificationTime>,
    ReadOne<UnparsedAtom>,
    ReadOne<AVCCAtom>,
    ReadOne<GenericSoundCompressionAtom>,
    ReadOne<MovieHeaderAtom>,
    ReadOne<TrackHeaderAtom>,
    ReadOne<MediaHeaderAtom>,
    ReadOne<HandlerReferenceAtom>,
    ReadOne<BaseMediaInfoAtom>,
    ReadOne<TimeCodeMediaInformationAtom>,
    ReadOne<TimeCodeMediaHandlerAtom>,
    ReadOne<VideoMediaInformationHeaderAtom>,
    ReadOne<SoundMediaInformationHeaderAtom>,
    ReadOne<DataReferenceAtom::DataReference>,
    ReadOne<VideoSampleDescription::PixelAspectAtom>,
    ReadOne<VideoSampleDescription::GammaAtom>,
    ReadOne<VideoSampleDescription::ColorAtom>,
    ReadOne<VideoSampleDescription::FieldsAtom>,
    ReadOne<VideoSampleDescription::ClearApertureAtom>,
    ReadOne<SoundSampleDescription::WaveAtom>,
    ReadOne<SoundSampleDescription::WaveAtom::FormatAtom>,
    ReadOne<SoundSampleDescription::WaveAtom::EndianAtom>,
    ReadOne<TimeCodeSampleDescription::NameAtom>,
    ReadOne<ZelkoFirmwareAtom>,
    ReadOne<ZelkoQVMFAtom>,
    ReadOne<ZelkoCameraIDAtom>,
    ReadOne<ZelkoCameraSettingsAtom>,
    ReadOne<ZelkoCameraLensAtom>,
    ReadOne<ZelkoCameraLENSAtom>,
    ReadOne<ZelkoCameraFOVAtom>,
    ReadOne<ZelkoCameraZURIAtom>,
    ReadOne<ZelkoCameraZUSIAtom>,
    ReadOne<ZelkoMediaUniqueIdAtom>,
    ReadOne<ZelkoKeymarkTagAtom>,
    ReadOne<SampleDescriptionCF>,
    ReadOne<TextSampleDescription>,
    ReadOne<ZelkoMetadataSampleDescription>,
    [](FileBuffer& buffer) { CreateFromFactory(buffer, FourCC("udta")); },
    [](FileBuffer& buffer) { CreateFromFactory(buffer, FourCC("vide")); },
    [](FileBuffer& buffer) { CreateFromFactory(buffer, 0); },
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
  const size_t selector = data[0];
  if (selector < sizeof kReaders / sizeof kReaders[0]) {
    kReaders[selector](buffer);
    return 0;
  }
  qttest::AtomTreeWalk walk;
  const uint32_t error = walk.Walk(buffer, bytes.size());
  CheckBuffer(buffer);
  Check(error != QuickTimeAtom::NoError ? buffer.position == 0 : buffer.position == bytes.size());
  (void)walk.DumpAll();
  return 0;
}
