// A walk over every atom of a movie's bytes through the checked child reads of
// AtomFactory: containers are descended into, the atoms the library has a
// class for are read into it, and sample description entries are read with
// their entry class. Used by the tests of real movie files and by the fuzz
// target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QuickTimeAtomFactory.h"
#include "quicktime64/QuickTimeAtom.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace qttest {

using namespace LumagridQuickTime64Atom;

struct WalkedAtom {
  uint32_t depth;
  uint32_t parent;
  std::unique_ptr<QuickTimeAtom> atom;
};

class AtomTreeWalk {
 public:
  // Walks the atoms between the buffer's position and `end`.
  QuickTimeAtom::Error Walk(FileBuffer& buffer, uint64_t end);

  // The dumps of everything read, in walk order.
  std::string DumpAll() const;

  std::vector<WalkedAtom> atoms;
  std::vector<std::unique_ptr<SampleDescriptionCF>> entries;

 private:
  QuickTimeAtom::Error WalkChildren(FileBuffer& buffer, uint32_t parent, uint64_t end, uint32_t depth);
  QuickTimeAtom::Error WalkEntries(FileBuffer& buffer, uint64_t end, uint32_t depth);

  // The handler subtype of the media being walked.
  uint32_t mediaType_ = 0;
};

}  // namespace qttest
