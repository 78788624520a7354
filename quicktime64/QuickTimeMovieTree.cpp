// Reading, copying, sizing and writing of the containers of the movie tree:
// movie, track, media, edit and track reference, and the media information
// with its headers and data references.
#include <cstring>

#include "AtomIO.h"
#include "quicktime64/QuickTimeMovie.h"

namespace LumagridQuickTime64Atom {

namespace {

using io::CopyOf;
using io::Fail;
using io::SizeOf;
using io::WriteOptional;

// The data handler a media or media information gets when its file has none.
void SetDefaultHandler(HandlerReferenceAtom& handler) {
  handler.ComponentType = FourCC("mhlr");
  handler.ComponentSubype = FourCC("vide");
  handler.ComponentManufacturer = FourCC("appl");
}

// Serves as the starting object for an hdlr child about to be read. ReadOptional discards it when
// no such child is found, so the member is then null and does not hold these defaults.
std::unique_ptr<HandlerReferenceAtom> NewDefaultHandler() {
  std::unique_ptr<HandlerReferenceAtom> handler(new HandlerReferenceAtom());
  SetDefaultHandler(*handler);
  return handler;
}

void SetIdentity(int32_t (&matrix)[9]) {
  // The matrix mixes two fixed-point formats: 0x00010000 is 1.0 in 16.16, while the last element
  // is 2.30, where 1.0 is 0x40000000.
  const int32_t identity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  std::memcpy(matrix, identity, sizeof identity);
}

// A container's body as the children searches see it: where it starts and
// how many bytes it declares after the header.
struct Body {
  // First byte of the header, the place to return to on failure and the base for the seek to the
  // atom's end. An atom at 100 with size 60 and an 8-byte header gives atomStart 100, start 108
  // and limit 52.
  uint64_t atomStart = 0;
  uint64_t start = 0;
  uint64_t limit = 0;
};

// Reads the container header of `fourcc`; false (position back) on failure.
bool ReadContainerHeader(QuickTimeAtom& atom, FileBuffer& buffer, uint32_t fourcc, Body* body) {
  // Set before anything can fail, because callers pass body.atomStart to Fail even when this
  // function returns false.
  body->atomStart = buffer.position;
  // The qualified call runs the base ReadAs whatever the atom's real type is.
  // BaseMediaInformationAtom has a ReadAs of its own that calls this helper, and its second
  // argument means something else.
  if (atom.QuickTimeAtom::ReadAs(buffer, fourcc) != QuickTimeAtom::NoError) {
    io::SeekBack(buffer, body->atomStart);
    return false;
  }
  body->start = buffer.position;
  const uint64_t header = body->start - body->atomStart;
  // A declared size no larger than the header gives an empty body; a plain unsigned subtraction
  // would wrap to a huge limit.
  body->limit = atom.size > header ? atom.size - header : 0;
  return true;
}

// Puts the position on the body's first child of `fourcc`; false when there
// is none.
bool Find(FileBuffer& buffer, const Body& body, uint32_t fourcc) {
  // Starting each search at the body's first byte makes it independent of where the last child
  // read ended, so searched children may stand in any order in the file.
  io::SeekBack(buffer, body.start);
  return FindChildAtom(buffer, fourcc, body.limit) == QuickTimeAtom::NoError;
}

// A required child read into a member: false when missing or failing.
template <typename T>
bool ReadRequired(T& member, FileBuffer& buffer, const Body& body, uint32_t fourcc) {
  // Find has to run first, since it is what puts the position on the child that member.Read then
  // consumes.
  return Find(buffer, body, fourcc) && member.Read(buffer) == QuickTimeAtom::NoError;
}

// An optional owned child: the held one is dropped, a found one is read into
// `fresh` and kept when the read succeeds. False only for a failing read.
template <typename T>
bool ReadOptional(std::unique_ptr<T>& member, std::unique_ptr<T> fresh, FileBuffer& buffer, const Body& body,
                  uint32_t fourcc) {
  // Dropped before the search, so an object that is read a second time does not keep a child from
  // its first read when the new data has none or the read fails.
  member.reset();
  if (!Find(buffer, body, fourcc)) {
    return true;
  }
  if (fresh->Read(buffer) != QuickTimeAtom::NoError) {
    return false;
  }
  member = std::move(fresh);
  return true;
}

// Whether the bytes consumed since `start` are still below `size`; false as
// well when the position has not moved past `start`.
bool Inside(const FileBuffer& buffer, uint64_t start, uint64_t size) {
  // With start 100 and size 60, position 159 is inside and 160 is not. The first comparison must
  // come first to keep the subtraction from wrapping.
  return buffer.position >= start && buffer.position - start < size;
}

}  // namespace

QuickTimeAtom::Error DataReferenceAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (!io::ReadTableHeader(*this, buffer, FourCC("dref"), &NumberOfEntries)) {
    return NotEnoughData;
  }
  DataReferences.clear();
  // The count from the file drives this loop, not the atom's size. Nothing is reserved from that
  // count, so one larger than the data ends at the first entry that fails to read.
  for (uint32_t i = 0; i < NumberOfEntries; ++i) {
    DataReference entry;
    if (entry.Read(buffer) != NoError) {
      return Fail(buffer, at);
    }
    DataReferences.push_back(std::move(entry));
  }
  // Skips whatever the declared size still holds after the last counted entry.
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

QuickTimeAtom::Error DataReferenceAtom::Write(FileBuffer& buffer) {
  if (io::WriteTableHeader(*this, buffer, NumberOfEntries, DataReferences.size()) != NoError) {
    return NoRoom;
  }
  for (DataReference& entry : DataReferences) {
    if (entry.Write(buffer) != NoError) {
      return NoRoom;
    }
  }
  return NoError;
}

uint64_t DataReferenceAtom::Size() const {
  // The 8 bytes are the version and flags word and the entry count, four bytes each, which stand
  // before the entries.
  uint64_t total = HeaderLength() + 8;
  for (const DataReference& entry : DataReferences) {
    total += entry.Size();
  }
  return total;
}

QuickTimeAtom::Error DataReferenceAtom::AddDataReference(uint32_t kind, const uint8_t* data,
                                                         uint64_t length) {
  // kind is an index into the fourccs table, so it is checked before the lookup and before the
  // list or the count changes.
  if (kind > 3) {
    return OutOfRange;
  }
  DataReference entry;
  entry.type = DataReference::fourccs[kind];
  entry.version = 0;
  entry.flags[0] = 0;
  entry.flags[1] = 0;
  // The flag bytes run from high to low, so this makes the flags value 1, which in the QuickTime
  // format says that the media data is in the same file as the movie.
  entry.flags[2] = 1;
  // Null data or a zero length gives an entry with an empty payload; InitializeForTimeCode adds
  // its reference that way.
  if (data != nullptr && length != 0) {
    entry.data.assign(data, data + length);
  }
  DataReferences.push_back(std::move(entry));
  // The count is stored apart from the list and handed to the table header in Write, so it has to
  // grow with each added entry.
  ++NumberOfEntries;
  return NoError;
}

QuickTimeAtom::Error DataInformationAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  // The data reference is read right where the header ends, with no search, so it must be the
  // first child of the atom.
  if (QuickTimeAtom::ReadAs(buffer, FourCC("dinf")) != NoError || dataReference.Read(buffer) != NoError) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

QuickTimeAtom::Error DataInformationAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError || dataReference.Write(buffer) != NoError) {
    return NoRoom;
  }
  return NoError;
}

uint64_t DataInformationAtom::Size() const {
  return HeaderLength() + dataReference.Size();
}

// The time code handler is owned through a unique_ptr, so the copy gets an object of its own and
// the two headers can be changed or destroyed independently.
BaseMediaInformationHeaderAtom::BaseMediaInformationHeaderAtom(const BaseMediaInformationHeaderAtom& other)
    : QuickTimeAtom(other),
      baseMediaInfo(other.baseMediaInfo),
      timeCodeHandler(CopyOf(other.timeCodeHandler)) {}

BaseMediaInformationHeaderAtom& BaseMediaInformationHeaderAtom::operator=(
    const BaseMediaInformationHeaderAtom& other) {
  if (&other != this) {
    QuickTimeAtom::operator=(other);
    baseMediaInfo = other.baseMediaInfo;
    timeCodeHandler = CopyOf(other.timeCodeHandler);
  }
  return *this;
}

QuickTimeAtom::Error BaseMediaInformationHeaderAtom::Read(FileBuffer& buffer) {
  Body body;
  // baseMediaInfo is read directly after the header and so must be the first child. Only the time
  // code handler is searched for, and it may be absent.
  if (!ReadContainerHeader(*this, buffer, FourCC("gmhd"), &body) || baseMediaInfo.Read(buffer) != NoError) {
    return Fail(buffer, body.atomStart);
  }
  if (!ReadOptional(timeCodeHandler,
                    std::unique_ptr<TimeCodeMediaHandlerAtom>(new TimeCodeMediaHandlerAtom()), buffer, body,
                    FourCC("tmcd"))) {
    return Fail(buffer, body.atomStart);
  }
  // The search for the optional child can leave the position at some other place in the body, so
  // the end is worked out from the atom's start and size.
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error BaseMediaInformationHeaderAtom::Write(FileBuffer& buffer) {
  // baseMediaInfo has to be written first, because Read expects it directly behind the header.
  if (QuickTimeAtom::Write(buffer) != NoError || baseMediaInfo.Write(buffer) != NoError ||
      !WriteOptional(timeCodeHandler, buffer)) {
    return NoRoom;
  }
  return NoError;
}

uint64_t BaseMediaInformationHeaderAtom::Size() const {
  return HeaderLength() + baseMediaInfo.Size() + SizeOf(timeCodeHandler);
}

std::unique_ptr<MediaInformationAtom> MediaInformationAtom::Clone() const {
  // A kind that does not override this is copied by MediaAtom as having no media information, so a
  // new subclass needs its own Clone.
  return nullptr;
}

VideoMediaInformationAtom::VideoMediaInformationAtom(const VideoMediaInformationAtom& other)
    : MediaInformationAtom(other),
      videoHeader(other.videoHeader),
      handler(other.handler),
      dataInformation(CopyOf(other.dataInformation)),
      sampleTable(CopyOf(other.sampleTable)) {}

std::unique_ptr<MediaInformationAtom> VideoMediaInformationAtom::Clone() const {
  // Goes through the copy constructor, so the clone owns separate data information and sample
  // table objects while keeping its concrete type behind the base pointer.
  return std::unique_ptr<MediaInformationAtom>(new VideoMediaInformationAtom(*this));
}

QuickTimeAtom::Error VideoMediaInformationAtom::Read(FileBuffer& buffer) {
  Body body;
  // The chain stops at the first term that is true, meaning failed. vmhd is required. A missing
  // hdlr makes Find false, so its term is false and the handler keeps the value it had. dinf and
  // stbl become null when missing, and the new sample table is told that it belongs to video.
  if (!ReadContainerHeader(*this, buffer, FourCC("minf"), &body) ||
      !ReadRequired(videoHeader, buffer, body, FourCC("vmhd")) ||
      (Find(buffer, body, FourCC("hdlr")) && handler.Read(buffer) != NoError) ||
      !ReadOptional(dataInformation, std::unique_ptr<DataInformationAtom>(new DataInformationAtom()), buffer,
                    body, FourCC("dinf")) ||
      !ReadOptional(sampleTable, std::unique_ptr<SampleTableAtom>(new SampleTableAtom(FourCC("vide"))),
                    buffer, body, FourCC("stbl"))) {
    return Fail(buffer, body.atomStart);
  }
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error VideoMediaInformationAtom::Write(FileBuffer& buffer) {
  // The handler is a plain member here, so it is written even when the atom that was read had
  // none. Size counts it the same way, and the two must stay in step.
  if (QuickTimeAtom::Write(buffer) != NoError || videoHeader.Write(buffer) != NoError ||
      handler.Write(buffer) != NoError || !WriteOptional(dataInformation, buffer) ||
      !WriteOptional(sampleTable, buffer)) {
    return NoRoom;
  }
  return NoError;
}

uint64_t VideoMediaInformationAtom::Size() const {
  return HeaderLength() + videoHeader.Size() + handler.Size() + SizeOf(dataInformation) + SizeOf(sampleTable);
}

// The headers and handler are copied by value; the two owned children are duplicated so that the
// copy shares nothing with the source through them.
SoundMediaInformationAtom::SoundMediaInformationAtom(const SoundMediaInformationAtom& other)
    : MediaInformationAtom(other),
      soundHeader(other.soundHeader),
      handler(other.handler),
      dataInformation(CopyOf(other.dataInformation)),
      sampleTable(CopyOf(other.sampleTable)) {}

std::unique_ptr<MediaInformationAtom> SoundMediaInformationAtom::Clone() const {
  return std::unique_ptr<MediaInformationAtom>(new SoundMediaInformationAtom(*this));
}

QuickTimeAtom::Error SoundMediaInformationAtom::Read(FileBuffer& buffer) {
  Body body;
  // Follows the same rules as the video kind, with smhd as the required header and a sample table
  // created for sound. The optional hdlr keeps its former value when absent, but fails the whole
  // atom when present and unreadable.
  if (!ReadContainerHeader(*this, buffer, FourCC("minf"), &body) ||
      !ReadRequired(soundHeader, buffer, body, FourCC("smhd")) ||
      (Find(buffer, body, FourCC("hdlr")) && handler.Read(buffer) != NoError) ||
      !ReadOptional(dataInformation, std::unique_ptr<DataInformationAtom>(new DataInformationAtom()), buffer,
                    body, FourCC("dinf")) ||
      !ReadOptional(sampleTable, std::unique_ptr<SampleTableAtom>(new SampleTableAtom(FourCC("soun"))),
                    buffer, body, FourCC("stbl"))) {
    return Fail(buffer, body.atomStart);
  }
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error SoundMediaInformationAtom::Write(FileBuffer& buffer) {
  // Header, handler, data information and sample table go out in this order. Read searches for
  // each by type, so it does not depend on the order.
  if (QuickTimeAtom::Write(buffer) != NoError || soundHeader.Write(buffer) != NoError ||
      handler.Write(buffer) != NoError || !WriteOptional(dataInformation, buffer) ||
      !WriteOptional(sampleTable, buffer)) {
    return NoRoom;
  }
  return NoError;
}

uint64_t SoundMediaInformationAtom::Size() const {
  return HeaderLength() + soundHeader.Size() + handler.Size() + SizeOf(dataInformation) + SizeOf(sampleTable);
}

BaseMediaInformationAtom::BaseMediaInformationAtom(const BaseMediaInformationAtom& other)
    : MediaInformationAtom(other),
      baseHeader(other.baseHeader),
      handler(CopyOf(other.handler)),
      dataInformation(CopyOf(other.dataInformation)),
      sampleTable(CopyOf(other.sampleTable)) {}

std::unique_ptr<MediaInformationAtom> BaseMediaInformationAtom::Clone() const {
  return std::unique_ptr<MediaInformationAtom>(new BaseMediaInformationAtom(*this));
}

// One class serves several media types, so the caller passes the type on for the sample table.
// MediaAtom::Read gives it the handler's subtype, for example tmcd.
QuickTimeAtom::Error BaseMediaInformationAtom::ReadAs(FileBuffer& buffer, uint32_t mediaType) {
  Body body;
  // Even gmhd is optional here: without one, baseHeader stays as it was and the read goes on. A
  // gmhd that is present but fails to read fails the whole atom.
  if (!ReadContainerHeader(*this, buffer, FourCC("minf"), &body) ||
      (Find(buffer, body, FourCC("gmhd")) && baseHeader.Read(buffer) != NoError) ||
      !ReadOptional(handler, NewDefaultHandler(), buffer, body, FourCC("hdlr")) ||
      !ReadOptional(dataInformation, std::unique_ptr<DataInformationAtom>(new DataInformationAtom()), buffer,
                    body, FourCC("dinf")) ||
      !ReadOptional(sampleTable, std::unique_ptr<SampleTableAtom>(new SampleTableAtom(mediaType)), buffer,
                    body, FourCC("stbl"))) {
    return Fail(buffer, body.atomStart);
  }
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error BaseMediaInformationAtom::Write(FileBuffer& buffer) {
  // baseHeader is written whether or not a gmhd was read, while the other three children are
  // optional. Size adds up the same four parts.
  if (QuickTimeAtom::Write(buffer) != NoError || baseHeader.Write(buffer) != NoError ||
      !WriteOptional(handler, buffer) || !WriteOptional(dataInformation, buffer) ||
      !WriteOptional(sampleTable, buffer)) {
    return NoRoom;
  }
  return NoError;
}

uint64_t BaseMediaInformationAtom::Size() const {
  return HeaderLength() + baseHeader.Size() + SizeOf(handler) + SizeOf(dataInformation) + SizeOf(sampleTable);
}

QuickTimeAtom::Error BaseMediaInformationAtom::InitializeForTimeCode(uint32_t timeScale,
                                                                     uint32_t frameDuration,
                                                                     uint8_t numberOfFrames) {
  // Meant for a media information still without these children. If any of the three exists the
  // call returns WrongState before changing anything, and a time code handler already in place
  // gives NotAllowed.
  if (sampleTable || dataInformation || handler) {
    return WrongState;
  }
  if (baseHeader.timeCodeHandler) {
    return NotAllowed;
  }
  baseHeader.timeCodeHandler.reset(new TimeCodeMediaHandlerAtom());
  // The data information, handler and sample table are built in locals and moved into the members
  // at the end, so an error return on the way leaves those three members null.
  std::unique_ptr<DataInformationAtom> information(new DataInformationAtom());
  Error error = information->dataReference.AddDataReference(0, nullptr, 0);
  if (error != NoError) {
    return error;
  }
  std::unique_ptr<HandlerReferenceAtom> dataHandler = NewDefaultHandler();
  // Turns the default media handler into a data handler for an alias reference; the manufacturer
  // keeps its default value.
  dataHandler->ComponentType = FourCC("dhlr");
  dataHandler->ComponentSubype = FourCC("alis");
  std::unique_ptr<SampleTableAtom> table(new SampleTableAtom(FourCC("tmcd")));
  error = table->sampleDescriptionAtom.AddTimeCodeDescription(timeScale, frameDuration, numberOfFrames);
  if (error != NoError) {
    return error;
  }
  table->timeToSampleAtom.reset(new TimeToSampleAtom());
  // No step from here on can fail, so the three children appear together.
  dataInformation = std::move(information);
  handler = std::move(dataHandler);
  sampleTable = std::move(table);
  return NoError;
}

// Duplicates the edit list, so edits made to a copied track do not reach the source.
EditAtom::EditAtom(const EditAtom& other) : QuickTimeAtom(other), editList(CopyOf(other.editList)) {}

QuickTimeAtom::Error EditAtom::Read(FileBuffer& buffer) {
  Body body;
  if (!ReadContainerHeader(*this, buffer, FourCC("edts"), &body) ||
      !ReadOptional(editList, std::unique_ptr<EditListAtom>(new EditListAtom()), buffer, body,
                    FourCC("elst"))) {
    // When the header itself fails, ReadOptional never runs and an earlier list would still be
    // held. This clears it on both failure paths.
    editList.reset();
    return Fail(buffer, body.atomStart);
  }
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error EditAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError || !WriteOptional(editList, buffer)) {
    return NoRoom;
  }
  return NoError;
}

uint64_t EditAtom::Size() const {
  return HeaderLength() + SizeOf(editList);
}

// The children's types name the kinds of reference and are not fixed, so they are read one after
// another by position and not searched for by fourcc.
QuickTimeAtom::Error TrackReferenceAtom::Read(FileBuffer& buffer) {
  Body body;
  if (!ReadContainerHeader(*this, buffer, FourCC("tref"), &body)) {
    // ReadContainerHeader has already put the position back, so there is nothing left to undo.
    return NotEnoughData;
  }
  referenceTypes.clear();
  // Measured from the atom's start, because size includes the header. A tref at 200 with size 20
  // and one 12-byte child at 208 ends the loop at 220, as 20 is not below 20.
  while (Inside(buffer, body.atomStart, size)) {
    const uint64_t childStart = buffer.position;
    TrackReferenceTypeAtom reference;
    // A kind whose read does not move on (a size below its header) would
    // repeat for ever: it fails the reference.
    if (reference.Read(buffer) != NoError || buffer.position <= childStart) {
      return Fail(buffer, body.atomStart);
    }
    referenceTypes.push_back(std::move(reference));
  }
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error TrackReferenceAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError) {
    return NoRoom;
  }
  for (TrackReferenceTypeAtom& reference : referenceTypes) {
    if (reference.Write(buffer) != NoError) {
      return NoRoom;
    }
  }
  return NoError;
}

uint64_t TrackReferenceAtom::Size() const {
  // The total is built from the references held now, so it follows changes made since the atom was
  // read; the stored size plays no part.
  uint64_t total = HeaderLength();
  for (const TrackReferenceTypeAtom& reference : referenceTypes) {
    total += reference.Size();
  }
  return total;
}

// Builds a default media and then assigns, so the copying rules, including the clone of the media
// information, live in operator= alone.
MediaAtom::MediaAtom(const MediaAtom& other) : MediaAtom() {
  *this = other;
}

MediaAtom& MediaAtom::operator=(const MediaAtom& other) {
  if (&other == this) {
    return *this;
  }
  QuickTimeAtom::operator=(other);
  mediaHeader = other.mediaHeader;
  handler = CopyOf(other.handler);
  // The member points to a base class, so the copy is made by the virtual Clone, which keeps the
  // video, sound or base kind. No media information gives null in the copy.
  mediaInformation = other.mediaInformation ? other.mediaInformation->Clone() : nullptr;
  return *this;
}

QuickTimeAtom::Error MediaAtom::Read(FileBuffer& buffer) {
  Body body;
  if (!ReadContainerHeader(*this, buffer, FourCC("mdia"), &body) ||
      !ReadRequired(mediaHeader, buffer, body, FourCC("mdhd")) ||
      !ReadOptional(handler, NewDefaultHandler(), buffer, body, FourCC("hdlr"))) {
    // A failing header or mdhd ends the chain before ReadOptional could drop the old handler, so
    // it is dropped here.
    handler.reset();
    return Fail(buffer, body.atomStart);
  }
  // Cleared before the checks below, so a media without a handler or a minf ends with no media
  // information and not with that of an earlier read.
  mediaInformation.reset();
  // The handler's subtype decides which class can read minf, so the handler must be known first.
  // In the file minf may still come before hdlr, because Find starts again from the body's start.
  if (handler && Find(buffer, body, FourCC("minf"))) {
    const uint32_t subtype = handler->ComponentSubype;
    std::unique_ptr<MediaInformationAtom> information;
    Error error = NoError;
    switch (subtype) {
      case FourCC("vide"):
        information.reset(new VideoMediaInformationAtom());
        error = information->Read(buffer);
        break;
      case FourCC("soun"):
        information.reset(new SoundMediaInformationAtom());
        error = information->Read(buffer);
        break;
      case FourCC("text"):
      case FourCC("meta"):
      case FourCC("tmcd"):
        // These three types share one class and differ in the subtype handed to ReadAs, which
        // passes it to the sample table.
        information.reset(new BaseMediaInformationAtom());
        error = information->ReadAs(buffer, subtype);
        break;
      default:
        // Other subtypes are no error: information stays null, the media is accepted without it,
        // and the final seek passes over the minf.
        break;
    }
    if (error != NoError) {
      // The member is assigned only after this check, so a failed minf leaves mediaInformation
      // null; the partly read object is freed with the local pointer.
      return Fail(buffer, body.atomStart);
    }
    mediaInformation = std::move(information);
  }
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error MediaAtom::Write(FileBuffer& buffer) {
  // mediaHeader is always part of the output. The handler goes before the media information, the
  // same order in which Read depends on them.
  if (QuickTimeAtom::Write(buffer) != NoError || mediaHeader.Write(buffer) != NoError ||
      !WriteOptional(handler, buffer) || !WriteOptional(mediaInformation, buffer)) {
    return NoRoom;
  }
  return NoError;
}

uint64_t MediaAtom::Size() const {
  return HeaderLength() + mediaHeader.Size() + SizeOf(handler) + SizeOf(mediaInformation);
}

TrackAtom::TrackAtom(uint32_t trackID) : TrackAtom() {
  // The low four flag bits of a QuickTime track header mark the track as enabled and as used in
  // the movie, its preview and its poster; 0x0F sets all four.
  trackHeader.flags[2] = 0x0F;
  trackHeader.creationTime = CurrentTime1904();
  trackHeader.modificationTime = CurrentTime1904();
  trackHeader.TrackID = trackID;
  // Volume is 8.8 fixed point, so 0x0100 is 1.0, full volume.
  trackHeader.Volume = 0x0100;
  SetIdentity(trackHeader.Matrix);
  media.mediaHeader.creationTime = CurrentTime1904();
  media.mediaHeader.modificationTime = CurrentTime1904();
}

TrackAtom::TrackAtom(const TrackAtom& other)
    : QuickTimeAtom(other),
      trackHeader(other.trackHeader),
      media(other.media),
      edit(CopyOf(other.edit)),
      trackReference(CopyOf(other.trackReference)) {}

TrackAtom& TrackAtom::operator=(const TrackAtom& other) {
  if (&other != this) {
    QuickTimeAtom::operator=(other);
    trackHeader = other.trackHeader;
    media = other.media;
    edit = CopyOf(other.edit);
    trackReference = CopyOf(other.trackReference);
  }
  return *this;
}

QuickTimeAtom::Error TrackAtom::Read(FileBuffer& buffer) {
  Body body;
  // tkhd and mdia are required, so a track lacking either fails and the position returns to its
  // first byte. edts and tref may be missing and are then null. Each child is searched from the
  // body's start, so their order in the file does not matter.
  if (!ReadContainerHeader(*this, buffer, FourCC("trak"), &body) ||
      !ReadRequired(trackHeader, buffer, body, FourCC("tkhd")) ||
      !ReadRequired(media, buffer, body, FourCC("mdia")) ||
      !ReadOptional(edit, std::unique_ptr<EditAtom>(new EditAtom()), buffer, body, FourCC("edts")) ||
      !ReadOptional(trackReference, std::unique_ptr<TrackReferenceAtom>(new TrackReferenceAtom()), buffer,
                    body, FourCC("tref"))) {
    return Fail(buffer, body.atomStart);
  }
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error TrackAtom::Write(FileBuffer& buffer) {
  if (QuickTimeAtom::Write(buffer) != NoError || trackHeader.Write(buffer) != NoError ||
      media.Write(buffer) != NoError || !WriteOptional(edit, buffer)) {
    return NoRoom;
  }
  // The track reference is the last child. This call returns the track's final result, so NoRoom
  // from it fails the whole track.
  return WriteTrackReference(buffer);
}

QuickTimeAtom::Error TrackAtom::WriteTrackReference(FileBuffer& buffer) {
  return WriteOptional(trackReference, buffer) ? NoError : NoRoom;
}

uint64_t TrackAtom::Size() const {
  // Must name the same children as Write and WriteTrackReference together; a child added to one
  // side only would make the size disagree with the bytes written.
  return HeaderLength() + trackHeader.Size() + media.Size() + SizeOf(edit) + SizeOf(trackReference);
}

MovieAtom::MovieAtom() : QuickTimeAtom(FourCC("moov")) {
  movieHeader.creationTime = CurrentTime1904();
  movieHeader.modificationTime = CurrentTime1904();
  // 1.0 in 16.16 fixed point, normal speed; the volume below is 1.0 in 8.8.
  movieHeader.PreferredRate = 0x00010000;
  movieHeader.PreferredVolume = 0x0100;
  SetIdentity(movieHeader.Matrix);
  // QuickTime track ids start at 1, as zero is not a valid id, so this is the number for the first
  // track added.
  movieHeader.NextTrackNumber = 1;
}

QuickTimeAtom::Error MovieAtom::Read(FileBuffer& buffer) {
  Body body;
  if (!ReadContainerHeader(*this, buffer, FourCC("moov"), &body)) {
    return NotEnoughData;
  }
  tracks.clear();
  unparsedAtoms.clear();
  bool ended = false;
  // A single pass over the children, dispatched by type, so that several tracks and unknown atoms
  // are picked up in one go. mvhd may stand anywhere, and its absence is no error here:
  // movieHeader then keeps its values.
  while (!ended && Inside(buffer, body.atomStart, size)) {
    const uint64_t childStart = buffer.position;
    Error error = NoError;
    switch (PeekAtomType(buffer)) {
      case FourCC("trak"): {
        // Zero is a mere starting id. Since tkhd is required, a track that gets stored has had its
        // header read from the buffer.
        TrackAtom track(0);
        error = track.Read(buffer);
        if (error == NoError) {
          tracks.push_back(std::move(track));
        }
        break;
      }
      case FourCC("udta"):
        // A further udta replaces the one before it, so the last one in the movie is kept.
        userData.reset(new UserDataAtom());
        error = userData->Read(buffer);
        break;
      case FourCC("mvhd"):
        error = movieHeader.Read(buffer);
        break;
      default: {
        UnparsedAtom child;
        error = child.Read(buffer);
        // A child that reports ZeroSize closes the list: the walk stops, the child is not stored,
        // and the movie can still succeed. Setting ended also switches off the progress test
        // below, which this child need not pass.
        if (error == ZeroSize) {
          ended = true;
          error = NoError;
        } else if (error == NoError) {
          // Kept under its own type so that unknown children survive a read and a write. Write
          // puts them after the tracks and user data, wherever they stood before.
          unparsedAtoms.emplace(child.type, std::move(child));
        }
        break;
      }
    }
    // A child that does not move on (a size below its header) would be read
    // again and again: it fails the movie like any bad child.
    if (error != NoError || (!ended && buffer.position <= childStart)) {
      return Fail(buffer, body.atomStart);
    }
  }
  // A movie without tracks fails; the position stays after the last child
  // read, where the walk over the children left it.
  if (tracks.empty()) {
    return NotEnoughData;
  }
  // Also skips what follows a ZeroSize child inside the declared size.
  io::SeekToEnd(buffer, body.atomStart, size);
  return NoError;
}

QuickTimeAtom::Error MovieAtom::Write(FileBuffer& buffer) {
  // The output order is fixed: movie header, tracks, user data, then the unparsed atoms. Read
  // accepts any order, so a movie may come back with its children rearranged.
  if (QuickTimeAtom::Write(buffer) != NoError || movieHeader.Write(buffer) != NoError) {
    return NoRoom;
  }
  for (TrackAtom& track : tracks) {
    if (track.Write(buffer) != NoError) {
      return NoRoom;
    }
  }
  if (!WriteOptional(userData, buffer)) {
    return NoRoom;
  }
  for (auto& child : unparsedAtoms) {
    if (child.second.Write(buffer) != NoError) {
      return NoRoom;
    }
  }
  return NoError;
}

uint64_t MovieAtom::Size() const {
  // Sums the same children as Write, though in another order. The values come from the objects as
  // they are now, so adding or removing a track changes the result at once.
  uint64_t total = HeaderLength() + movieHeader.Size() + SizeOf(userData);
  for (const TrackAtom& track : tracks) {
    total += track.Size();
  }
  for (const auto& child : unparsedAtoms) {
    total += child.second.Size();
  }
  return total;
}

}  // namespace LumagridQuickTime64Atom
