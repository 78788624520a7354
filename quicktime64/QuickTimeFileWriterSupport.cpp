// Writer members that the movie rebuilders call directly: further track
// builders, codec configuration atoms, the user data and raw buffer writes.
#include "QuickTimeFileWriter.h"
#include "ResultCodes.h"
#include "quicktime64/QuickTimeSampleDescription.h"

using namespace LumagridQuickTime64Atom;

namespace {

// Returned when something already in the movie has a media type or class other than the one asked
// for. The setters pass it on as it is, without adding kWriter or kModel.
constexpr uint32_t kWrongKind = 0x20002;
// Returned when the movie holds no track of the kind, because FirstDescription fills in what a
// track lacks but does not add the track itself.
constexpr uint32_t kNoTrackOfKind = 0x2000a;

// The first description of the first track of `kind`, created with its media
// information and sample table when missing. Info is the media information
// class of the kind, Description its sample description class.
template <class Info, class Description>
uint32_t FirstDescription(MovieAtom& movie, uint32_t kind, Description** out) {
  TrackAtom* track = movie.FindTrack(kind, 0);
  if (track == nullptr) {
    return kNoTrackOfKind;
  }
  auto& minf = track->media.mediaInformation;
  // Media information that is already there is kept, so it has to report `kind` itself; a mismatch
  // ends the call before anything is changed.
  if (minf) {
    if (minf->GetMediaType() != kind) {
      return kWrongKind;
    }
  } else {
    minf.reset(new Info());
  }
  // The media type is a stored value and the class is a separate matter, so both are checked. The
  // cast also gives access to sampleTable, which the members below need.
  Info* info = dynamic_cast<Info*>(minf.get());
  if (info == nullptr) {
    return kWrongKind;
  }
  if (!info->sampleTable) {
    info->sampleTable.reset(new SampleTableAtom(kind));
  }
  SampleDescriptionAtom& stsd = info->sampleTable->sampleDescriptionAtom;
  if (stsd.mediaType != kind) {
    return kWrongKind;
  }
  // One default description is added to an empty table and NumberOfEntries goes up with it, since
  // the count is kept apart from the vector. An existing first entry is reused, so repeated setter
  // calls edit the same description.
  if (stsd.SampleDescriptionTable.empty()) {
    stsd.SampleDescriptionTable.emplace_back(new Description());
    ++stsd.NumberOfEntries;
  }
  *out = dynamic_cast<Description*>(stsd.SampleDescriptionTable.front().get());
  // A first entry of another class leaves null in `*out` and gives kWrongKind, so the pointer may
  // be used only after a result of 0.
  return *out != nullptr ? 0 : kWrongKind;
}

// Builds a separate atom from the payload bytes, passing null with length 0 when there are none.
// The constructor receives only the payload, so size and start are carried over by hand.
template <class Atom>
std::unique_ptr<Atom> CopyConfiguration(const QuickTimeAtom& source, const std::vector<uint8_t>& payload) {
  std::unique_ptr<Atom> atom(new Atom(payload.empty() ? nullptr : payload.data(), payload.size()));
  atom->size = source.size;
  atom->start = source.start;
  return atom;
}

}  // namespace

// Adds `count` tracks with identical settings. hasSoundTrack is set only after the whole loop has
// succeeded, and from then on another call is refused with kWriter.
template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::AddSoundTrack(uint32_t count, uint16_t channels,
                                                            uint32_t bytesPerSample, uint16_t bitsPerSample,
                                                            uint32_t sampleRate, uint32_t format,
                                                            uint16_t endianness) {
  if (!isOpen || hasSoundTrack) {
    return kWriter;
  }
  for (uint32_t i = 0; i < count; ++i) {
    int index = 0;
    const uint32_t error =
        movie.AddSoundTrack(channels, bytesPerSample, bitsPerSample, sampleRate, format, endianness, &index);
    if (error != 0) {
      return error | kWriter;
    }
  }
  hasSoundTrack = true;
  return 0;
}

// The movie gets only the component name; the three timing values stay in the writer and are
// stored once the track has been accepted. A second call is refused, so they cannot change under
// an existing track.
template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::AddMetadataTrack(uint32_t sampleDuration, uint32_t timeScale,
                                                               uint32_t defaultSampleDuration) {
  if (!isOpen || hasMetadataTrack) {
    return kWriter;
  }
  const uint32_t error = movie.AddMetadataTrack(QuickTimeFile::ZelkoMetadataTelemetryComponentName);
  if (error != 0) {
    return error | kWriter;
  }
  metadataSampleDuration = sampleDuration;
  metadataTimeScale = timeScale;
  metadataDefaultSampleDuration = defaultSampleDuration;
  hasMetadataTrack = true;
  return 0;
}

// Stores a copy that replaces any earlier user data, so the caller keeps ownership of its own
// atom.
template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::SetUserData(const UserDataAtom& userData) {
  if (!isOpen) {
    return kWriter;
  }
  movie.userData.reset(new UserDataAtom(userData));
  return 0;
}

// Works only on the first video track. The video form changes a colour atom that its first
// description already has and does not create one; its error comes back combined with kModel.
template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::SetVideoColorParamType(uint32_t type) {
  TrackAtom* video = movie.FindTrack(FourCC("vide"), 0);
  if (video == nullptr || !video->media.mediaInformation) {
    return kModel | 2;
  }
  const uint32_t error = video->media.mediaInformation->SetColorParamType(type);
  return error != 0 ? error | kModel : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::SetSoundCompressionAtom(
    const GenericSoundCompressionAtom& esds) {
  if (!isOpen) {
    return kWriter;
  }
  SoundSampleDescription* description = nullptr;
  const uint32_t result = FirstDescription<SoundMediaInformationAtom, SoundSampleDescription>(
      movie, FourCC("soun"), &description);
  if (result != 0) {
    return result;
  }
  // Drops the raw form of the same atom, so the description does not hold an old "esds" payload
  // beside the typed compressionAtom set next.
  description->extensionAtoms.erase(FourCC("esds"));
  description->compressionAtom = CopyConfiguration<GenericSoundCompressionAtom>(esds, esds.data);
  return 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::SetVideoAvcCAtom(const AVCCAtom& avcC) {
  if (!isOpen) {
    return kWriter;
  }
  VideoSampleDescription* description = nullptr;
  const uint32_t result = FirstDescription<VideoMediaInformationAtom, VideoSampleDescription>(
      movie, FourCC("vide"), &description);
  if (result != 0) {
    return result;
  }
  // As with "esds" for sound, the unparsed copy has to go, or the description would carry two avcC
  // configurations.
  description->unparsedChildren.erase(FourCC("avcC"));
  description->avccAtom = CopyConfiguration<AVCCAtom>(avcC, avcC.data);
  return 0;
}

// Hands the packet sizes straight to the movie model, so a failure is marked kModel and not
// kWriter.
template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::AddCompressedSoundSampleEntries(
    uint32_t k, uint64_t chunkOffset, uint32_t duration, const std::vector<uint32_t>& packetSizes) {
  const uint32_t error = movie.AddCompressedSoundSamples(k, chunkOffset, duration, packetSizes);
  return error != 0 ? error | kModel : 0;
}

template <class Writer>
uint32_t QuickTimeFilePropertyWriter<Writer>::WriteBuffer(FileBuffer& buffer) {
  // Write takes a 32-bit count. A remaining of 4294967296 would be cast to 0, so such lengths are
  // refused, as are negative ones.
  if (buffer.remaining < 0 || static_cast<uint64_t>(buffer.remaining) > UINT32_MAX) {
    return kWriter | 4;
  }
  uint32_t error = writer.Write(buffer, static_cast<uint32_t>(buffer.remaining));
  // The wait happens only when Write itself succeeded; an error from either step is returned
  // combined with kWriter.
  if (error == 0) {
    error = writer.WaitForWrite();
  }
  return error != 0 ? error | kWriter : 0;
}

// The template bodies are in this source file, so other sources can link only to what is
// instantiated here. A new member, or another writer type, needs its own line in this list.
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::AddSoundTrack(uint32_t, uint16_t, uint32_t,
                                                                               uint16_t, uint32_t, uint32_t,
                                                                               uint16_t);
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::AddMetadataTrack(uint32_t, uint32_t,
                                                                                  uint32_t);
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::SetUserData(const UserDataAtom&);
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::SetVideoColorParamType(uint32_t);
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::SetSoundCompressionAtom(
    const GenericSoundCompressionAtom&);
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::SetVideoAvcCAtom(const AVCCAtom&);
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::AddCompressedSoundSampleEntries(
    uint32_t, uint64_t, uint32_t, const std::vector<uint32_t>&);
template uint32_t QuickTimeFilePropertyWriter<StdOutFileWriter>::WriteBuffer(FileBuffer&);
