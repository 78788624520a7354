/*
 * Writes a plain fixture movie, parses its moov into atoms, edits those in memory and writes the
 * moov back over the old one. WriteMakerMovie drives these steps and calls InsertTextTrack once
 * for each requested text track. The file keeps the plain movie until the last step, so a failed
 * edit returns false and leaves that movie on disk. Since the moov is the tail of the file, it can
 * grow without moving the media bytes that the chunk offsets point to.
 */
#include "maker_movie.h"

#include <fstream>

#include "quicktime64/QuickTimeFileBuffer.h"
#include "quicktime64/QuickTimeSampleDescription.h"
#include "quicktime64/QuickTimeSampleTable.h"

using namespace LumagridQuickTime64Atom;

namespace makermovie {
namespace {

// A "text" track as a subtitle track is laid out: mhlr handler, gmhd media
// information, one text description, one chunk per sample.
bool InsertTextTrack(MovieAtom& movie, const TextTrack& text, uint64_t sampleOffset) {
  // Taking the number and raising it in one step keeps track IDs unique, whatever place in the
  // list the track gets later.
  TrackAtom track(movie.movieHeader.NextTrackNumber++);
  track.media.handler.reset(new HandlerReferenceAtom());
  track.media.handler->ComponentType = FourCC("mhlr");
  track.media.handler->ComponentSubype = FourCC("text");
  track.media.mediaHeader.TimeScale = text.timeScale;
  // Counted in timeScale units: 3 samples of 1001 at 30000 give 3003, about a tenth of a second.
  track.media.mediaHeader.Duration = text.samples * text.duration;
  std::unique_ptr<BaseMediaInformationAtom> information(new BaseMediaInformationAtom());
  information->dataInformation.reset(new DataInformationAtom());
  if (information->dataInformation->dataReference.AddDataReference(0, nullptr, 0) != 0)
    return false;
  information->sampleTable.reset(new SampleTableAtom(FourCC("text")));
  SampleTableAtom& table = *information->sampleTable;
  std::unique_ptr<TextSampleDescription> description(new TextSampleDescription());
  description->DataFormat = FourCC("text");
  table.sampleDescriptionAtom.SampleDescriptionTable.push_back(std::move(description));
  // The count is a field apart from the vector, so it has to be raised by hand for each entry
  // pushed.
  ++table.sampleDescriptionAtom.NumberOfEntries;
  table.timeToSampleAtom.reset(new TimeToSampleAtom());
  for (uint32_t i = 0; i < text.samples; ++i) {
    // Every sample gets the same offset and a size of 2 bytes, so the track needs no media bytes
    // of its own.
    if (table.AddMetadataSamples(sampleOffset, 2, text.duration) != 0)
      return false;
  }
  track.media.mediaInformation = std::move(information);
  // A position past the end is cut to the list's size: 9 in a list of 4 tracks becomes 4, which
  // appends.
  const size_t at = text.position < movie.tracks.size() ? text.position : movie.tracks.size();
  movie.tracks.insert(movie.tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
  return true;
}

}  // namespace

bool WriteMakerMovie(const std::string& path, const qtmovie::MovieRecipe& recipe, const MakerAtoms& atoms) {
  if (!qtmovie::WriteMovie(path, recipe))
    return false;
  std::vector<uint8_t> bytes = qtmovie::FileBytes(path);
  MovieAtom movie;
  uint64_t moovAt = 0;
  if (!qtmovie::ParseMovie(bytes, &movie, &moovAt))
    return false;
  // A recipe may leave the movie without user data, yet the atoms below need a parent to hang on.
  if (!movie.userData)
    movie.userData.reset(new UserDataAtom());
  UserDataAtom& user = *movie.userData;
  if (!atoms.settings.empty()) {
    user.cameraSettingsAtom.reset(new ZelkoCameraSettingsAtom());
    std::vector<uint8_t> padded = atoms.settings;
    // Rounds up to whole 4-byte words with zeros, as the atom stores words: 6 bytes become 8.
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < padded.size(); i += 4) {
      // The first byte goes to the top of the word, so bytes 4, 1, 0, 0 become 0x04010000.
      user.cameraSettingsAtom->data.push_back(static_cast<uint32_t>(padded[i]) << 24 | padded[i + 1] << 16 |
                                              padded[i + 2] << 8 | padded[i + 3]);
    }
    // Keeps the length before padding, so a payload of 6 bytes still counts as 6 although two
    // words are stored.
    user.cameraSettingsAtom->dataSize = static_cast<uint32_t>(atoms.settings.size());
  }
  if (!atoms.fieldOfView.empty()) {
    user.cameraFOVAtom.reset(new ZelkoCameraFOVAtom());
    user.cameraFOVAtom->data.assign(atoms.fieldOfView.begin(), atoms.fieldOfView.end());
  }
  if (!atoms.zuri.empty()) {
    user.cameraZURIAtom.reset(new ZelkoCameraZURIAtom());
    user.cameraZURIAtom->data = atoms.zuri;
  }
  if (!atoms.lens.empty()) {
    user.cameraLensAtom.reset(new ZelkoCameraLensAtom());
    user.cameraLensAtom->data = atoms.lens;
  }
  if (!atoms.lensUpper.empty()) {
    user.cameraLENSAtom.reset(new ZelkoCameraLENSAtom());
    user.cameraLENSAtom->data = atoms.lensUpper;
  }
  // Needs a recipe that writes a timecode track; without one, or with another kind of description
  // in it, the call fails.
  if (atoms.dropFrameTimeCode) {
    TrackAtom* timecode = movie.FindTimeCodeTrack();
    auto* base =
        timecode ? dynamic_cast<BaseMediaInformationAtom*>(timecode->media.mediaInformation.get()) : nullptr;
    if (base == nullptr || base->sampleTable == nullptr ||
        base->sampleTable->sampleDescriptionAtom.SampleDescriptionTable.empty())
      return false;
    auto* description = dynamic_cast<TimeCodeSampleDescription*>(
        base->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
    if (description == nullptr)
      return false;
    // Bit 0 is the drop-frame flag of a QuickTime timecode description; the other flags stay as
    // they were.
    description->Flags |= 1u;
  }
  // Tracks go in one after another, so a later position counts the text tracks already inserted.
  for (const TextTrack& text : atoms.textTracks) {
    // Bytes near the file's start stand for the text samples: the tests
    // count them and never read them.
    if (!InsertTextTrack(movie, text, 24))
      return false;
  }
  // Measured only now, because each edit above changes the size.
  std::vector<uint8_t> moov(static_cast<size_t>(movie.Size()));
  FileBuffer buffer;
  buffer.Attach(moov.data(), moov.size());
  if (movie.Write(buffer) != 0)
    return false;
  // Cuts the old moov off at its start and leaves the bytes before it as they were.
  bytes.resize(static_cast<size_t>(moovAt));
  bytes.insert(bytes.end(), moov.begin(), moov.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

}  // namespace makermovie
