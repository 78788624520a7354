// Checked reading of child atoms from outside bytes.
//
// The factory knows the bytes available to each child: it refuses a declared
// size smaller than the header it came with (BadSize) and one larger than what
// is left of the parent (NotEnoughData), lets a child's read see nothing past
// the child's own end, and after every child puts the position at the child's
// start + size, so that a bad child cannot shift its siblings. Atoms it has no
// class for are kept byte for byte as UnparsedAtom; media data ("mdat") is
// never loaded, only its header and place. Nesting is capped at kMaxDepth.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"

namespace LumagridQuickTime64Atom {

// Where an atom lies: offsets and sizes are 64-bit, for files over 4 GiB.
struct AtomHeader {
  // Buffer position or file offset of the first header byte.
  uint64_t start = 0;
  // Whole atom, header included.
  uint64_t size = 0;
  uint32_t type = 0;
  // 8, or 16 with the 64-bit size form.
  uint32_t headerLength = 0;

  uint64_t PayloadStart() const { return start + headerLength; }
  uint64_t End() const { return start + size; }
};

class AtomFactory {
 public:
  // Deepest nesting a walk accepts, counted from the atoms given to it at depth 0.
  static constexpr uint32_t kMaxDepth = 32;
  // Most children one walk visits.
  static constexpr uint32_t kMaxChildren = 1u << 20;

  using ChildVisitor = std::function<QuickTimeAtom::Error(FileBuffer& buffer, const AtomHeader& child)>;

  // Reads the header at the position without moving it, checked against `end`
  // (the parent's end): NotEnoughData when fewer than 8 bytes (16 for the
  // 64-bit form) or fewer than the declared size are left, ZeroSize for a size
  // field of 0, BadSize for a size smaller than its header.
  static QuickTimeAtom::Error PeekHeader(const FileBuffer& buffer, uint64_t end, AtomHeader* header);

  // Reads the atom at the position into a new object of the class that its
  // fourcc has under `parentType` (0 for the top level of a file), or an
  // UnparsedAtom when there is none. On success the position is the atom's
  // end; on failure it is back at the atom's start and nothing is stored.
  static QuickTimeAtom::Error CreateAtom(FileBuffer& buffer, uint32_t parentType, uint64_t end,
                                         uint32_t depth, std::unique_ptr<QuickTimeAtom>* atom);

  // Calls `visit` for each child between the position and `end`, with the
  // buffer positioned at the child and limited to the child's bytes. A size
  // field of 0 (a terminator) or fewer than 8 bytes left end the children.
  // After each child the position moves to its end. The first failure (of a
  // header or of `visit`) is returned with the position back where the walk
  // began; success leaves the position at `end`.
  static QuickTimeAtom::Error ForEachChild(FileBuffer& buffer, uint64_t end, uint32_t depth,
                                           const ChildVisitor& visit);

  // Reads every child between the position and `end` with CreateAtom, in file
  // order. On failure `children` keeps what it held before.
  static QuickTimeAtom::Error ReadChildren(FileBuffer& buffer, uint32_t parentType, uint64_t end,
                                           uint32_t depth,
                                           std::vector<std::unique_ptr<QuickTimeAtom>>* children);
};

// Reads exactly `count` bytes at `offset` of a file into `destination`; false
// when it cannot.
using ReadAtFunction = std::function<bool(uint64_t offset, void* destination, size_t count)>;

// Lists the top-level atoms of a file of `fileSize` bytes from their headers
// alone, so that media data of any size is never read. A size field of 0 makes
// the atom run to the end of the file. An atom that claims more than the file
// holds ends the list with NotEnoughData; the atoms before it stay listed.
QuickTimeAtom::Error ScanTopLevelAtoms(const ReadAtFunction& readAt, uint64_t fileSize,
                                       std::vector<AtomHeader>* atoms);

}  // namespace LumagridQuickTime64Atom
