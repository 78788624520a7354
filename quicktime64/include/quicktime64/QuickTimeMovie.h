// The upper containers of a movie's atom tree: movie, track, media, edit (with
// its edit list) and track reference. Each container owns its children: members
// by value, optional children through owned pointers, sequences by value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeMediaInformation.h"
#include "quicktime64/QuickTimeUserData.h"

namespace LumagridQuickTime64Atom {

// "elst": the track's edits.
class EditListAtom : public QuickTimeAtomStandardToFlags {
 public:
  struct EditListTableEntry {
    uint32_t TrackDuration = 0;
    uint32_t MediaTime = 0;
    // Unsigned 16.16 fixed point.
    uint32_t MediaRate = 0x10000;
  };

  EditListAtom() : QuickTimeAtomStandardToFlags(FourCC("elst")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  uint32_t NumberOfEntries = 0;
  std::vector<EditListTableEntry> EditListTable;
};

// "edts".
class EditAtom : public QuickTimeAtom {
 public:
  EditAtom() : QuickTimeAtom(FourCC("edts")) {}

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

    void Dump(DumpWriter& out, uint32_t depth) const override;

    std::vector<uint32_t> TrackID;
  };

  TrackReferenceAtom() : QuickTimeAtom(FourCC("tref")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  std::vector<TrackReferenceTypeAtom> referenceTypes;
};

// "mdia": the media header, the handler, and the media information whose form
// the handler's subtype selects.
class MediaAtom : public QuickTimeAtom {
 public:
  MediaAtom() : QuickTimeAtom(FourCC("mdia")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  MediaHeaderAtom mediaHeader;
  std::unique_ptr<HandlerReferenceAtom> handler;
  std::unique_ptr<MediaInformationAtom> mediaInformation;
};

// "trak".
class TrackAtom : public QuickTimeAtom {
 public:
  TrackAtom() : QuickTimeAtom(FourCC("trak")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  TrackHeaderAtom trackHeader;
  MediaAtom media;
  std::unique_ptr<EditAtom> edit;
  std::unique_ptr<TrackReferenceAtom> trackReference;
};

// "moov": owns the whole tree below it.
class MovieAtom : public QuickTimeAtom {
 public:
  MovieAtom() : QuickTimeAtom(FourCC("moov")) {}

  void Dump(DumpWriter& out, uint32_t depth) const override;

  MovieHeaderAtom movieHeader;
  // In file order.
  std::vector<TrackAtom> tracks;
  // Every other child, one per fourcc (the first met), ascending.
  std::map<uint32_t, UnparsedAtom> unparsedAtoms;
  std::unique_ptr<UserDataAtom> userData;
};

}  // namespace LumagridQuickTime64Atom
