/*
 * Walks a tree of atoms recursively, descending into containers and having AtomFactory create the
 * other atoms. Walk starts at depth 0; WalkChildren hands the payload of stsd to WalkEntries,
 * which returns to WalkChildren for the atoms inside an entry. The two share mediaType_, taken
 * from the hdlr under mdia, so that atom has to come before the stsd it describes. Results collect
 * in atoms and entries, from which DumpAll builds its text.
 */
#include "atom_tree_walk.h"

#include "quicktime64/QuickTimeAtom.h"

namespace qttest {

namespace {

bool IsContainer(uint32_t type) {
  static const uint32_t kContainers[] = {FourCC("moov"), FourCC("trak"), FourCC("mdia"), FourCC("minf"),
                                         FourCC("dinf"), FourCC("stbl"), FourCC("udta"), FourCC("edts"),
                                         FourCC("gmhd"), FourCC("dref"), FourCC("stsd"), FourCC("tref")};
  for (uint32_t container : kContainers) {
    if (container == type) {
      return true;
    }
  }
  return false;
}

// Bytes of a container's payload before its children: version, flags and
// entry count of "dref" and "stsd".
uint64_t ChildrenOffset(uint32_t type) {
  return type == FourCC("dref") || type == FourCC("stsd") ? 8 : 0;
}

uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Where the child atoms of an entry start, counted from the entry's start;
// 0 when the media's entries have none.
uint64_t EntryChildrenOffset(uint32_t mediaType, const FileBuffer& buffer, const AtomHeader& entry) {
  if (mediaType == FourCC("vide")) {
    return 86;
  }
  if (mediaType == FourCC("tmcd")) {
    return 34;
  }
  // The version occupies bytes 16 and 17 of the entry, hence the minimum of 18. The cursor must
  // still stand at the entry's start.
  if (mediaType == FourCC("soun") && entry.size >= 18) {
    switch (LoadU16(buffer.Cursor() + 16)) {
      case 0:
        return 36;
      case 1:
        return 52;
      case 2:
        return 72;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace

QuickTimeAtom::Error AtomTreeWalk::Walk(FileBuffer& buffer, uint64_t end) {
  return WalkChildren(buffer, 0, end, 0);
}

QuickTimeAtom::Error AtomTreeWalk::WalkChildren(FileBuffer& buffer, uint32_t parent, uint64_t end,
                                                uint32_t depth) {
  return AtomFactory::ForEachChild(buffer, end, depth, [&](FileBuffer& b, const AtomHeader& child) {
    if (IsContainer(child.type)) {
      const uint64_t offset = ChildrenOffset(child.type);
      // Checked before the seek: an stsd of size 12 with an 8-byte header is refused, since its
      // children would start at 16, beyond its end.
      if (child.size < child.headerLength + offset) {
        return QuickTimeAtom::BadSize;
      }
      b.Seek(static_cast<int64_t>(child.PayloadStart() + offset));
      if (child.type == FourCC("stsd")) {
        return WalkEntries(b, child.End(), depth + 1);
      }
      return WalkChildren(b, child.type, child.End(), depth + 1);
    }
    std::unique_ptr<QuickTimeAtom> atom;
    QuickTimeAtom::Error error = AtomFactory::CreateAtom(b, parent, child.End(), depth, &atom);
    if (error != QuickTimeAtom::NoError) {
      return error;
    }
    // Only the handler under mdia names the media type; one under another parent, such as minf,
    // must not replace it. The cast relies on the factory creating a HandlerReferenceAtom for this
    // pair.
    if (parent == FourCC("mdia") && atom->GetType() == FourCC("hdlr")) {
      mediaType_ = static_cast<HandlerReferenceAtom&>(*atom).ComponentSubype;
    }
    atoms.push_back(WalkedAtom{depth, parent, std::move(atom)});
    return QuickTimeAtom::NoError;
  });
}

QuickTimeAtom::Error AtomTreeWalk::WalkEntries(FileBuffer& buffer, uint64_t end, uint32_t depth) {
  return AtomFactory::ForEachChild(buffer, end, depth, [&](FileBuffer& b, const AtomHeader& child) {
    std::unique_ptr<SampleDescriptionCF> entry;
    if (mediaType_ == FourCC("text")) {
      entry.reset(new TextSampleDescription());
    } else if (mediaType_ == FourCC("meta")) {
      entry.reset(new ZelkoMetadataSampleDescription());
    } else {
      entry.reset(new SampleDescriptionCF());
    }
    // Has to be computed before Read, which moves the cursor that the sound case looks through.
    const uint64_t childrenOffset = EntryChildrenOffset(mediaType_, b, child);
    QuickTimeAtom::Error error = entry->Read(b);
    if (error != QuickTimeAtom::NoError) {
      return error;
    }
    entries.push_back(std::move(entry));
    // A video entry of exactly 86 bytes has no room for children and ends here.
    if (childrenOffset == 0 || child.size <= childrenOffset) {
      return QuickTimeAtom::NoError;
    }
    b.Seek(static_cast<int64_t>(child.start + childrenOffset));
    // The media type stands in as the parent, as the factory chooses classes such as the pixel
    // aspect by it.
    return WalkChildren(b, mediaType_, child.End(), depth + 1);
  });
}

std::string AtomTreeWalk::DumpAll() const {
  std::string text;
  for (const WalkedAtom& walked : atoms) {
    walked.atom->PrintToString(&text, walked.depth);
  }
  // Entries follow after all atoms and at depth 0, so the text is not in file order.
  for (const auto& entry : entries) {
    entry->PrintToString(&text, 0);
  }
  return text;
}

}  // namespace qttest
