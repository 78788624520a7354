/*
 * Prints the movie tree as indented text, and reads, writes and sizes the track id lists inside a
 * track reference. A dump started at the movie goes down through tracks, media and edits: a
 * container opens a named block, prints its base atom part, dumps its children one depth further
 * in and closes the block. Children held by pointer are tested first, so an absent one leaves no
 * trace in the text. Reading moves the buffer past the atom or puts it back on failure, and the
 * size comes from the ids held, not from the size last read.
 */
#include "quicktime64/QuickTimeMovie.h"

#include "AtomIO.h"

namespace LumagridQuickTime64Atom {

void EditListAtom::EditListTableEntry::Dump(DumpWriter& out) const {
  // MediaRate is 16.16 fixed point, so 0x00018000 prints as 1.500000. The casts fit the %d fields,
  // so a duration of 0xFFFFFFFF shows as -1.
  out.Format("%d, %d, %f  ", static_cast<int32_t>(TrackDuration), static_cast<int32_t>(MediaTime),
             static_cast<double>(static_cast<float>(MediaRate / 65536.0)));
}

void EditListAtom::EditListTableEntry::Print() const {
  DumpWriter out(stdout);
  Dump(out);
}

void EditListAtom::EditListTableEntry::PrintToString(std::string* text) const {
  if (text != nullptr) {
    DumpWriter out(text);
    Dump(out);
  }
}

void EditListAtom::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "EditListAtom");
  QuickTimeAtomStandardToFlags::Dump(out, d);
  out.Line(d, "NumberOfEntries In Edit List Table: %d", static_cast<int32_t>(NumberOfEntries));
  out.Line(d, "Edit List Table: (TrackDuration, MediaTime, MediaRate) ");
  // Rows are counted from the table itself, while the line above prints the stored
  // NumberOfEntries, so a dump can show the two disagreeing.
  DumpTableRows(
      out, depth, EditListTable.size(), [&](uint64_t i) { EditListTable[static_cast<size_t>(i)].Dump(out); },
      3);
  out.End(depth, "EditListAtom");
}

void EditAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "EditAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  if (editList) {
    editList->Dump(out, depth + 1);
  }
  out.End(depth, "EditAtom");
}

void TrackReferenceAtom::TrackReferenceTypeAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "TrackReferenceTypeAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  for (uint32_t id : TrackID) {
    out.Line(depth + 1, "TrackID: %d", static_cast<int32_t>(id));
  }
  out.End(depth, "TrackReferenceTypeAtom");
}

void TrackReferenceAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "TrackReferenceAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  for (const TrackReferenceTypeAtom& reference : referenceTypes) {
    reference.Dump(out, depth + 1);
  }
  out.End(depth, "TrackReferenceAtom");
}

void MediaAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "MediaAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  mediaHeader.Dump(out, depth + 1);
  if (handler) {
    handler->Dump(out, depth + 1);
  }
  if (mediaInformation) {
    mediaInformation->Dump(out, depth + 1);
  }
  out.End(depth, "MediaAtom");
}

void TrackAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "TrackAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  trackHeader.Dump(out, depth + 1);
  media.Dump(out, depth + 1);
  if (edit) {
    edit->Dump(out, depth + 1);
  }
  if (trackReference) {
    trackReference->Dump(out, depth + 1);
  }
  out.End(depth, "TrackAtom");
}

void MovieAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "MovieAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  movieHeader.Dump(out, depth + 1);
  for (const TrackAtom& track : tracks) {
    track.Dump(out, depth + 1);
  }
  if (userData) {
    userData->Dump(out, depth + 1);
  }
  for (const auto& child : unparsedAtoms) {
    child.second.Dump(out, depth + 1);
  }
  out.End(depth, "MovieAtom");
}

QuickTimeAtom::Error TrackReferenceAtom::TrackReferenceTypeAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::Read(buffer) != NoError) {
    io::SeekBack(buffer, at);
    return NotEnoughData;
  }
  TrackID.clear();
  // The declared size counts the header too, so the distance is taken from the atom's start: size
  // 16 with an 8-byte header gives two ids. The first test keeps the unsigned subtraction from
  // wrapping.
  while (buffer.position >= at && buffer.position - at < size) {
    uint32_t id = 0;
    if (!io::TakeU32(buffer, &id)) {
      io::SeekBack(buffer, at);
      return NotEnoughData;
    }
    TrackID.push_back(id);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

QuickTimeAtom::Error TrackReferenceAtom::TrackReferenceTypeAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  io::Writer out(buffer);
  for (uint32_t id : TrackID) {
    out.U32(id);
  }
  return out.Result();
}

uint64_t TrackReferenceAtom::TrackReferenceTypeAtom::Size() const {
  // Four bytes for each id, as Write emits them: three ids after an 8-byte header make 20.
  return HeaderLength() + 4 * uint64_t{TrackID.size()};
}

}  // namespace LumagridQuickTime64Atom
