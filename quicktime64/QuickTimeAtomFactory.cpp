/*
 * Turns the bytes of a parent atom into child objects, choosing each class by parent and type from
 * a table. ForEachChild() checks a child's header with PeekHeader(), narrows the buffer to that
 * child and calls a visitor; ReadChildren() passes a visitor that calls CreateAtom(), which makes
 * the object and has it read itself. The buffer's position and valid length are the state they
 * share, and a Window lowers and restores the valid length around each read. ScanTopLevelAtoms()
 * uses the same header checks on a file, through a read callback and without a buffer.
 */
#include "QuickTimeAtomFactory.h"

#include <iterator>

#include "AtomIO.h"
#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeMediaInformation.h"
#include "quicktime64/QuickTimeSampleDescription.h"
#include "quicktime64/QuickTimeUserData.h"
#include "qvByteOrder.h"

namespace LumagridQuickTime64Atom {

namespace {

using Maker = std::unique_ptr<QuickTimeAtom> (*)();

// Gives each class a function of one common signature, so the table can hold plain pointers. T
// needs a default constructor and has to derive from QuickTimeAtom.
template <typename T>
std::unique_ptr<QuickTimeAtom> Make() {
  return std::unique_ptr<QuickTimeAtom>(new T());
}

// Matches whatever the parent is. 0 could not serve for this, as it already stands for the top
// level.
constexpr uint32_t kAnyParent = 0xFFFFFFFFu;

struct AtomClass {
  // The parent's fourcc (0 for the top level of a file); the sample
  // description entries of a track are the parent of their children under the
  // track's media type ("vide", "soun", "tmcd").
  uint32_t parent;
  // Matched together with `parent`, since one fourcc can mean different classes: "tmcd" is a row
  // under "gmhd" and is itself the parent of "tcmi" and "name".
  uint32_t type;
  Maker make;
};

// The classes whose reads take a child from the bytes of its parent. Every
// other atom is kept byte for byte; "avcC", "esds", "ftyp" and "wide" among
// them, since their classes do not hold what a file stores in them.
const AtomClass kAtomClasses[] = {
    {0, FourCC("mdat"), Make<MdatAtomPrefix>},
    {kAnyParent, FourCC("free"), Make<FreeAtom>},
    {FourCC("moov"), FourCC("mvhd"), Make<MovieHeaderAtom>},
    {FourCC("trak"), FourCC("tkhd"), Make<TrackHeaderAtom>},
    {FourCC("mdia"), FourCC("mdhd"), Make<MediaHeaderAtom>},
    {FourCC("mdia"), FourCC("hdlr"), Make<HandlerReferenceAtom>},
    {FourCC("minf"), FourCC("hdlr"), Make<HandlerReferenceAtom>},
    {FourCC("minf"), FourCC("vmhd"), Make<VideoMediaInformationHeaderAtom>},
    {FourCC("minf"), FourCC("smhd"), Make<SoundMediaInformationHeaderAtom>},
    {FourCC("gmhd"), FourCC("gmin"), Make<BaseMediaInfoAtom>},
    {FourCC("gmhd"), FourCC("tmcd"), Make<TimeCodeMediaHandlerAtom>},
    {FourCC("tmcd"), FourCC("tcmi"), Make<TimeCodeMediaInformationAtom>},
    {FourCC("dref"), FourCC("alis"), Make<DataReferenceAtom::DataReference>},
    {FourCC("dref"), FourCC("rsrc"), Make<DataReferenceAtom::DataReference>},
    {FourCC("dref"), FourCC("url "), Make<DataReferenceAtom::DataReference>},
    {FourCC("dref"), FourCC("cios"), Make<DataReferenceAtom::DataReference>},
    {FourCC("vide"), FourCC("pasp"), Make<VideoSampleDescription::PixelAspectAtom>},
    {FourCC("vide"), FourCC("gama"), Make<VideoSampleDescription::GammaAtom>},
    {FourCC("vide"), FourCC("colr"), Make<VideoSampleDescription::ColorAtom>},
    {FourCC("vide"), FourCC("fiel"), Make<VideoSampleDescription::FieldsAtom>},
    {FourCC("vide"), FourCC("clap"), Make<VideoSampleDescription::ClearApertureAtom>},
    {FourCC("soun"), FourCC("wave"), Make<SoundSampleDescription::WaveAtom>},
    {FourCC("wave"), FourCC("frma"), Make<SoundSampleDescription::WaveAtom::FormatAtom>},
    {FourCC("wave"), FourCC("enda"), Make<SoundSampleDescription::WaveAtom::EndianAtom>},
    {FourCC("tmcd"), FourCC("name"), Make<TimeCodeSampleDescription::NameAtom>},
    {FourCC("udta"), FourCC("FIRM"), Make<ZelkoFirmwareAtom>},
    {FourCC("udta"), FourCC("QVMF"), Make<ZelkoQVMFAtom>},
    {FourCC("udta"), FourCC("CAME"), Make<ZelkoCameraIDAtom>},
    {FourCC("udta"), FourCC("SETT"), Make<ZelkoCameraSettingsAtom>},
    {FourCC("udta"), FourCC("Lens"), Make<ZelkoCameraLensAtom>},
    {FourCC("udta"), FourCC("LENS"), Make<ZelkoCameraLENSAtom>},
    {FourCC("udta"), FourCC("FOV"), Make<ZelkoCameraFOVAtom>},
    {FourCC("udta"), FourCC("ZURI"), Make<ZelkoCameraZURIAtom>},
    {FourCC("udta"), FourCC("ZUSI"), Make<ZelkoCameraZUSIAtom>},
    {FourCC("udta"), FourCC("KMMT"), Make<ZelkoKeymarkTagAtom>},
    {FourCC("udta"), FourCC("MUID"), Make<ZelkoMediaUniqueIdAtom>},
};

// The first matching row wins. A known type under another parent falls through to UnparsedAtom, as
// "mdat" inside "moov" does.
std::unique_ptr<QuickTimeAtom> MakeAtom(uint32_t parent, uint32_t type) {
  for (const AtomClass& entry : kAtomClasses) {
    if (entry.type == type && (entry.parent == parent || entry.parent == kAnyParent)) {
      return entry.make();
    }
  }
  return Make<UnparsedAtom>();
}

// The end of what the buffer holds below `end`.
uint64_t Limit(const FileBuffer& buffer, uint64_t end) {
  // A negative valid length counts as 0, because the cast alone would make it a huge limit.
  const uint64_t valid = buffer.valid_length < 0 ? 0 : static_cast<uint64_t>(buffer.valid_length);
  return end < valid ? end : valid;
}

// Lets the reads between construction and destruction see no byte past `end`:
// the buffer's valid length is lowered for that time and then put back.
class Window {
 public:
  // Can narrow the range but not widen it, so windows may be nested.
  Window(FileBuffer& buffer, uint64_t end) : buffer_(buffer), validLength_(buffer.valid_length) {
    if (validLength_ >= 0 && end < static_cast<uint64_t>(validLength_)) {
      buffer_.valid_length = static_cast<int64_t>(end);
      // `remaining` has to follow the valid length. With 1000 valid bytes, a position of 200 and
      // an end of 300, it drops from 800 to 100.
      buffer_.remaining = buffer_.valid_length - static_cast<int64_t>(buffer_.position);
    }
  }
  // `remaining` is worked out afresh, since the reads in between have moved the position: at 300
  // of 1000 bytes it becomes 700.
  ~Window() {
    buffer_.valid_length = validLength_;
    buffer_.remaining = validLength_ - static_cast<int64_t>(buffer_.position);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

 private:
  FileBuffer& buffer_;
  int64_t validLength_;
};

// `bytes` must hold 8 bytes, and 16 when the size field is 1 and `available` is at least 16. Start
// and type are filled in before any error is returned, which ScanTopLevelAtoms() relies on for
// ZeroSize.
QuickTimeAtom::Error ParseHeader(const uint8_t* bytes, uint64_t available, uint64_t start,
                                 AtomHeader* header) {
  const uint32_t size32 = qv_load_be32(bytes);
  header->start = start;
  header->type = qv_load_be32(bytes + 4);
  if (size32 == 0) {
    return QuickTimeAtom::ZeroSize;
  }
  if (size32 == 1) {
    if (available < 16) {
      return QuickTimeAtom::NotEnoughData;
    }
    header->size = qv_load_be64(bytes + 8);
    header->headerLength = 16;
  } else {
    header->size = size32;
    header->headerLength = 8;
  }
  // Keeps size - headerLength from wrapping and makes every accepted atom move a walk forward. A
  // long-form size of 12 fails here, being less than 16.
  if (header->size < header->headerLength) {
    return QuickTimeAtom::BadSize;
  }
  // Once this holds, End() lies within the parent and start + size cannot overflow.
  if (header->size > available) {
    return QuickTimeAtom::NotEnoughData;
  }
  return QuickTimeAtom::NoError;
}

}  // namespace

QuickTimeAtom::Error AtomFactory::PeekHeader(const FileBuffer& buffer, uint64_t end, AtomHeader* header) {
  const uint64_t limit = Limit(buffer, end);
  // The position is compared first, because the unsigned subtraction would wrap if it were already
  // past the limit.
  if (buffer.position > limit || limit - buffer.position < 8) {
    return QuickTimeAtom::NotEnoughData;
  }
  return ParseHeader(buffer.Cursor(), limit - buffer.position, buffer.position, header);
}

QuickTimeAtom::Error AtomFactory::CreateAtom(FileBuffer& buffer, uint32_t parentType, uint64_t end,
                                             uint32_t depth, std::unique_ptr<QuickTimeAtom>* atom) {
  if (depth > kMaxDepth) {
    return QuickTimeAtom::TooDeep;
  }
  AtomHeader header;
  QuickTimeAtom::Error error = PeekHeader(buffer, end, &header);
  if (error != QuickTimeAtom::NoError) {
    return error;
  }
  std::unique_ptr<QuickTimeAtom> child = MakeAtom(parentType, header.type);
  {
    // The inner block closes the window before the position is set below, so the buffer has its
    // full range back by then.
    Window window(buffer, header.End());
    error = child->Read(buffer);
  }
  if (error != QuickTimeAtom::NoError) {
    io::SeekBack(buffer, header.start);
    return error;
  }
  // The cast holds because the table gives FreeAtom for "free" under any parent. An atom of 116
  // bytes with the 16-byte header has a payload of 100.
  if (header.type == FourCC("free")) {
    // Free space is held as its length only.
    static_cast<FreeAtom&>(*child).payloadSize = header.size - header.headerLength;
  }
  // Goes by the declared end, however much of the atom the child's read took.
  buffer.Seek(static_cast<int64_t>(header.End()));
  *atom = std::move(child);
  return QuickTimeAtom::NoError;
}

QuickTimeAtom::Error AtomFactory::ForEachChild(FileBuffer& buffer, uint64_t end, uint32_t depth,
                                               const ChildVisitor& visit) {
  if (depth > kMaxDepth) {
    return QuickTimeAtom::TooDeep;
  }
  const uint64_t walkStart = buffer.position;
  const uint64_t limit = Limit(buffer, end);
  if (walkStart > limit) {
    return QuickTimeAtom::NotEnoughData;
  }
  uint32_t visited = 0;
  // The position cannot pass `limit`, as PeekHeader() refuses a child that would, so the
  // subtraction does not wrap. With 100 bytes and children of 40 and 56, the 4 left over end the
  // loop.
  while (limit - buffer.position >= 8) {
    AtomHeader header;
    QuickTimeAtom::Error error = PeekHeader(buffer, limit, &header);
    if (error == QuickTimeAtom::ZeroSize) {
      break;
    }
    // Counts only children whose header is valid; kMaxChildren of them are visited and the next
    // one is refused.
    if (error == QuickTimeAtom::NoError && ++visited > kMaxChildren) {
      error = QuickTimeAtom::TooManyAtoms;
    }
    if (error == QuickTimeAtom::NoError) {
      // Ends with this block, before the position is moved back or on to the next child.
      Window window(buffer, header.End());
      error = visit(buffer, header);
    }
    if (error != QuickTimeAtom::NoError) {
      io::SeekBack(buffer, walkStart);
      return error;
    }
    buffer.Seek(static_cast<int64_t>(header.End()));
  }
  // A terminator, or fewer bytes than a header, end the children; the rest of
  // the parent is skipped.
  buffer.Seek(static_cast<int64_t>(limit));
  return QuickTimeAtom::NoError;
}

QuickTimeAtom::Error AtomFactory::ReadChildren(FileBuffer& buffer, uint32_t parentType, uint64_t end,
                                               uint32_t depth,
                                               std::vector<std::unique_ptr<QuickTimeAtom>>* children) {
  // Children gather here first, so a failure part way drops them and leaves the caller's list
  // untouched.
  std::vector<std::unique_ptr<QuickTimeAtom>> read;
  QuickTimeAtom::Error error = ForEachChild(buffer, end, depth, [&](FileBuffer& b, const AtomHeader& child) {
    std::unique_ptr<QuickTimeAtom> atom;
    // The walk has already narrowed the buffer to child.End(), so the window that CreateAtom()
    // opens changes nothing further.
    QuickTimeAtom::Error childError = CreateAtom(b, parentType, child.End(), depth, &atom);
    if (childError == QuickTimeAtom::NoError) {
      read.push_back(std::move(atom));
    }
    return childError;
  });
  if (error != QuickTimeAtom::NoError) {
    return error;
  }
  // Appends to what the list already holds. The pointers have to be moved, since a unique_ptr
  // cannot be copied.
  children->insert(children->end(), std::make_move_iterator(read.begin()),
                   std::make_move_iterator(read.end()));
  return QuickTimeAtom::NoError;
}

QuickTimeAtom::Error ScanTopLevelAtoms(const ReadAtFunction& readAt, uint64_t fileSize,
                                       std::vector<AtomHeader>* atoms) {
  atoms->clear();
  uint64_t offset = 0;
  while (offset < fileSize) {
    const uint64_t available = fileSize - offset;
    if (available < 8) {
      // Fewer bytes than a header after the last atom: nothing more to list.
      break;
    }
    // Tested before the read, so a list of exactly kMaxChildren atoms is accepted if the file ends
    // there.
    if (atoms->size() >= AtomFactory::kMaxChildren) {
      return QuickTimeAtom::TooManyAtoms;
    }
    uint8_t bytes[16];
    if (!readAt(offset, bytes, 8)) {
      return QuickTimeAtom::NotEnoughData;
    }
    // The second half is read only for the long form: a short last atom may have fewer than 16
    // bytes left in the file.
    if (qv_load_be32(bytes) == 1 && (available < 16 || !readAt(offset + 8, bytes + 8, 8))) {
      return QuickTimeAtom::NotEnoughData;
    }
    AtomHeader header;
    QuickTimeAtom::Error error = ParseHeader(bytes, available, offset, &header);
    // ParseHeader() has already set start and type. At offset 200 of a 1000-byte file the size
    // becomes 800, which takes the offset to the end and stops the loop.
    if (error == QuickTimeAtom::ZeroSize) {
      // The last atom of a file may run to its end.
      header.size = available;
      header.headerLength = 8;
      error = QuickTimeAtom::NoError;
    }
    if (error != QuickTimeAtom::NoError) {
      return error;
    }
    atoms->push_back(header);
    // The size is at least 8 and at most `available`, so the offset always advances and never
    // passes `fileSize`.
    offset += header.size;
  }
  return QuickTimeAtom::NoError;
}

}  // namespace LumagridQuickTime64Atom
