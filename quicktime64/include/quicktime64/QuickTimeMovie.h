// The upper containers of a movie's atom tree: movie, track, media, edit (with
// its edit list) and track reference. Each container owns its children: members
// by value, optional children through owned pointers, sequences by value;
// copies are deep. The movie also answers sample lookups by track kind,
// appends written samples and builds new tracks.
//
// Containers find each child by searching their body from its start (the
// first child of a fourcc wins, children may stand in any order) and write
// their children in a fixed order, then the children they keep unknown in
// ascending fourcc order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeMediaInformation.h"
#include "quicktime64/QuickTimeUserData.h"

namespace LumagridQuickTime64Atom {

// "elst": the track's edits.
class EditListAtom : public QuickTimeAtomStandardToFlags {
 public:
  struct EditListTableEntry {
    // Each field only when its 4 bytes remain; 4 with the position back at
    // the entry's start otherwise.
    Error Read(FileBuffer& buffer);
    Error Write(FileBuffer& buffer) const;
    uint64_t Size() const { return 12; }
    // One entry in its dump form, without indentation or line end.
    void Print() const;
    void PrintToString(std::string* text) const;
    void Dump(DumpWriter& out) const;

    uint32_t TrackDuration = 0;
    uint32_t MediaTime = 0;
    // Unsigned 16.16 fixed point.
    uint32_t MediaRate = 0x10000;
  };

  EditListAtom() : QuickTimeAtomStandardToFlags(FourCC("elst")) {}

  // Gives a track its single edit over the whole track: creates an empty
  // list when there is none; 8 and nothing added when it holds entries.
  static Error SetSingleEdit(std::unique_ptr<EditListAtom>& elst, uint32_t trackDuration);

  // The table rules of the sample tables: 4 with the position back at the
  // start when the header or an entry is short; the count is checked against
  // the buffer, not against the atom's size.
  Error Read(FileBuffer& buffer) override;
  // 5 before anything is written when NumberOfEntries differs from the table.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t NumberOfEntries = 0;
  std::vector<EditListTableEntry> EditListTable;
};

// "edts".
class EditAtom : public QuickTimeAtom {
 public:
  EditAtom() : QuickTimeAtom(FourCC("edts")) {}
  EditAtom(const EditAtom& other);
  EditAtom(EditAtom&&) = default;

  // An optional "elst" child.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::unique_ptr<EditListAtom> editList;
};

// "tref": references to other tracks, one child per kind of reference.
class TrackReferenceAtom : public QuickTimeAtom {
 public:
  // A kind of reference (its fourcc, for example "tmcd") and the track IDs.
  class TrackReferenceTypeAtom : public QuickTimeAtom {
   public:
    TrackReferenceTypeAtom() = default;
    explicit TrackReferenceTypeAtom(uint32_t fourcc) : QuickTimeAtom(fourcc) {}

    // A header of any fourcc, then track IDs up to the atom's end; 4 with the
    // position back at the start when the buffer ends first.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t Size() const override;
    void Dump(DumpWriter& out, uint32_t depth) const override;

    std::vector<uint32_t> TrackID;
  };

  TrackReferenceAtom() : QuickTimeAtom(FourCC("tref")) {}

  // The reference kinds one after another up to the declared end.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::vector<TrackReferenceTypeAtom> referenceTypes;
};

// "mdia": the media header, the handler, and the media information whose form
// the handler's subtype selects.
class MediaAtom : public QuickTimeAtom {
 public:
  MediaAtom() : QuickTimeAtom(FourCC("mdia")) {}
  MediaAtom(const MediaAtom& other);
  MediaAtom(MediaAtom&&) = default;
  MediaAtom& operator=(MediaAtom&&) = default;
  // A deep copy of the header, handler and media information.
  MediaAtom& operator=(const MediaAtom& other);

  // "mdhd" is required; "hdlr" optional; "minf" is read only with a handler
  // whose subtype names one of the five media kinds.
  Error Read(FileBuffer& buffer) override;
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  // Gives the media the media information of a telemetry track.
  Error CreateMetadataMediaInformation();
  void Dump(DumpWriter& out, uint32_t depth) const override;

  MediaHeaderAtom mediaHeader;
  std::unique_ptr<HandlerReferenceAtom> handler;
  std::unique_ptr<MediaInformationAtom> mediaInformation;
};

// "trak".
class TrackAtom : public QuickTimeAtom {
 public:
  TrackAtom() : QuickTimeAtom(FourCC("trak")) {}
  // A new track: tkhd enabled, in movie, preview and poster, volume 1.0, the
  // identity matrix, the times now; mdhd with the times now.
  explicit TrackAtom(uint32_t trackID);
  TrackAtom(const TrackAtom& other);
  TrackAtom(TrackAtom&&) = default;
  TrackAtom& operator=(const TrackAtom& other);
  TrackAtom& operator=(TrackAtom&&) = default;

  // "tkhd" and "mdia" are required; "edts" and "tref" optional.
  Error Read(FileBuffer& buffer) override;
  // tkhd, mdia, edts, then the track reference last.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  // Writes the track reference when the track has one.
  Error WriteTrackReference(FileBuffer& buffer);
  void Dump(DumpWriter& out, uint32_t depth) const override;

  TrackHeaderAtom trackHeader;
  MediaAtom media;
  std::unique_ptr<EditAtom> edit;
  std::unique_ptr<TrackReferenceAtom> trackReference;
};

// "moov": owns the whole tree below it.
class MovieAtom : public QuickTimeAtom {
 public:
  // A new movie: no tracks, a movie header with the times now, rate and
  // volume 1.0, the identity matrix and next track number 1.
  MovieAtom();

  // The children in file order: tracks appended, the last "mvhd" and "udta"
  // kept, every other child kept once per fourcc. A child whose size field
  // is 0 ends the children. 4 for a failing child or a movie without tracks.
  Error Read(FileBuffer& buffer) override;
  // mvhd, the tracks, udta, then the other children by fourcc.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Sample access by track: the video track is the first of kind "vide";
  // `k` counts the tracks of a kind from 0 (a track without handler has no
  // kind). Without the track: 2 (video, text, metadata) or 1 (sound); a track
  // without media information: 2. Otherwise the media information's answer.
  Error GetVideoSampleInfoAtTime(uint64_t time, uint64_t* chunkOffset, uint32_t* chunkBytes,
                                 uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  Error GetVideoSampleLocationAtTime(uint64_t time, uint64_t* fileOffset, uint32_t* sampleSize) const;
  Error GetVideoSampleInfo(uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                           uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  Error GetVideoSampleLocation(uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  Error GetTextSampleInfo(uint32_t k, uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                          uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  Error GetTextSampleLocation(uint32_t k, uint64_t sample, uint64_t* fileOffset, uint32_t* sampleSize) const;
  Error GetMetadataSampleInfo(uint32_t k, uint64_t sample, uint64_t* chunkOffset, uint32_t* chunkBytes,
                              uint64_t* offsetInChunk, uint32_t* sampleSize) const;
  Error GetMetadataSampleLocation(uint32_t k, uint64_t sample, uint64_t* fileOffset,
                                  uint32_t* sampleSize) const;
  Error GetSoundSampleInfo(uint32_t k, uint64_t frame, uint64_t* chunkOffset, uint32_t* chunkBytes,
                           uint64_t* offsetInChunk, uint32_t* bytesPerFrame) const;
  Error GetSoundSampleLocation(uint32_t k, uint64_t frame, uint64_t* fileOffset,
                               uint32_t* bytesPerFrame) const;
  Error GetSoundChunkInfo(uint32_t k, uint64_t chunkIndex, uint64_t* chunkOffset, uint32_t* chunkBytes,
                          uint32_t* packetCount, std::vector<uint32_t>* packetSizes);
  Error GetCompressedSoundSampleLocation(uint32_t k, uint64_t packet, uint64_t* fileOffset,
                                         uint32_t* packetSize);
  // The k-th sound track's rate in Hz (single precision); 1 for a null output.
  Error GetSoundSampleRate(uint32_t k, double* rate) const;
  // The position in `tracks` of the k-th sound track; 1 without it.
  Error GetSoundTrackIndex(uint32_t k, uint32_t* index) const;

  // Appending one chunk to a track's sample table: 2 (video, timecode) or 1
  // (sound, metadata) without the track, 10 when its media information is of
  // another form or has no sample table. The timecode track is the one whose
  // track header ID the first video track's "tmcd" reference names.
  Error AddVideoSamples(uint64_t chunkOffset, uint32_t count, const uint32_t* sizes, uint32_t duration);
  Error AddVideoSamplesWithDurations(uint64_t chunkOffset, uint32_t count, const uint32_t* sizes,
                                     const uint32_t* durations);
  Error AddSoundSamples(uint32_t k, uint64_t chunkOffset, uint32_t frames);
  Error AddCompressedSoundSamples(uint32_t k, uint64_t chunkOffset, uint32_t duration,
                                  const std::vector<uint32_t>& packetSizes);
  Error AddMetadataSamples(uint32_t k, uint64_t chunkOffset, uint32_t size, uint32_t duration);
  Error AddTimeCodeSample(uint64_t chunkOffset, uint32_t size);

  // The track builders: each appends a complete track with empty sample
  // tables, numbered with NextTrackNumber, which then grows by one; a failing
  // builder leaves the movie as it was.
  //
  // One video track (1 when there is one already, or for a display size of
  // 0 or a vertical spacing of 0).
  Error AddVideoTrack(uint32_t width, uint32_t height, uint32_t horizontalSpacing, uint32_t verticalSpacing,
                      uint16_t depth, uint32_t format, uint32_t vendor, uint16_t version,
                      const char* compressorName, const char* handlerName);
  // Any number of sound tracks; `soundTrackIndex` (when given) receives the
  // new track's index among the sound tracks. 1 for an unsupported format.
  Error AddSoundTrack(uint16_t channels, uint32_t bytesPerSample, uint16_t bitsPerSample, uint32_t sampleRate,
                      uint32_t format, uint16_t endianness, int* soundTrackIndex);
  // The timecode track of the video track, referenced from it: 1 without a
  // video track, 2 when it has a timecode reference already.
  Error AddTimeCodeTrack(uint32_t timeScale, uint32_t frameDuration, uint8_t numberOfFrames, float width,
                         float height, float verticalOffset);
  // The telemetry track with handler name `name`: 1 when a telemetry track's
  // name contains it already.
  Error AddMetadataTrack(const std::string& name);
  // Durations and one edit of every sound track, starting `soundOffset`
  // seconds into its media; sound tracks without samples are removed. 8 for a
  // track with an edit already (its edit is dropped) or without one constant
  // sample duration, 13 for a media without time scale, 1 when no sound
  // track is left.
  Error AddEditLists(double soundOffset);

  // The track of a kind: the first video track, the k-th track of `kind`, or
  // the timecode track (the one whose track header ID the first video
  // track's "tmcd" reference names); null when there is none.
  const TrackAtom* FindTrack(uint32_t kind, uint32_t k) const;
  TrackAtom* FindTrack(uint32_t kind, uint32_t k);
  TrackAtom* FindTimeCodeTrack();

  MovieHeaderAtom movieHeader;
  // In file order.
  std::vector<TrackAtom> tracks;
  // Every other child, one per fourcc (the first met), ascending.
  std::map<uint32_t, UnparsedAtom> unparsedAtoms;
  std::unique_ptr<UserDataAtom> userData;
};

}  // namespace LumagridQuickTime64Atom
