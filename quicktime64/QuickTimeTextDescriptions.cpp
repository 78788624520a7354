// Timecode, text and telemetry sample descriptions.
#include <cinttypes>

#include "AtomIO.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace LumagridQuickTime64Atom {

namespace {

using io::Fail;

// Stops at the first value that cannot be read and leaves those already stored in place, so on
// false a caller has to treat the whole array as unread.
bool TakeU16s(FileBuffer& buffer, uint16_t* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!io::TakeU16(buffer, &values[i])) {
      return false;
    }
  }
  return true;
}

// Takes every byte from the cursor to the end of the atom or entry at `start`
// with `size` as a text. The count is reckoned in 64 bits; a size that ends
// before the cursor, or a rest the buffer does not hold, is a failure and
// leaves the text absent.
bool TakeRestAsText(FileBuffer& buffer, uint64_t start, uint64_t size, HeldText* text) {
  text->Reset();
  uint64_t rest = 0;
  // The buffer is asked before anything is allocated, so a declared size beyond the data costs no
  // memory. The SIZE_MAX limit keeps the cast to size_t below exact where size_t has only 32 bits.
  if (!io::RestOfAtom(buffer, start, size, &rest) || !io::Has(buffer, rest) || rest >= SIZE_MAX) {
    return false;
  }
  // Nothing left is a success with the text still absent.
  if (rest != 0) {
    io::TakeBytes(buffer, text->Zeroed(static_cast<size_t>(rest)), rest);
  }
  return true;
}

}  // namespace

// The extent of the name comes from the atom's declared size, counted from `at`, and not from the
// length field, which is only stored. With an 8-byte header and a size of 20, length and language
// take 4 bytes and the text gets the remaining 8.
QuickTimeAtom::Error TimeCodeSampleDescription::NameAtom::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (QuickTimeAtom::Read(buffer) != NoError || !io::TakeU16(buffer, &length) ||
      !io::TakeU16(buffer, &language)) {
    return Fail(buffer, at);
  }
  if (!TakeRestAsText(buffer, at, size, &text)) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return NoError;
}

// The 4 covers the two 16-bit fields, length and language, between the header and the text.
uint64_t TimeCodeSampleDescription::NameAtom::Size() const {
  return HeaderLength() + 4 + text.TextLength();
}

void TimeCodeSampleDescription::NameAtom::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "NameAtom");
  QuickTimeAtom::Dump(out, depth + 1);
  if (text.IsNull()) {
    out.Line(depth + 1, "No Name Supplied");
  } else {
    out.Line(depth + 1, "Name: %s", text.CStr());
  }
  out.End(depth, "NameAtom");
}

TimeCodeSampleDescription::TimeCodeSampleDescription() : SampleDescriptionCF(FourCC("tmcd")) {}

TimeCodeSampleDescription::~TimeCodeSampleDescription() = default;

// 34 is the 16 bytes common to the sample descriptions plus 18 for the timecode fields; the name
// atom is optional and counts only when present.
uint64_t TimeCodeSampleDescription::Size() const {
  return 34 + (nameAtom ? nameAtom->Size() : 0);
}

void TimeCodeSampleDescription::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "TimeCodeSampleDescription");
  SampleDescriptionCF::Dump(out, depth);
  out.Line(d, "Reserved2: %d", static_cast<int32_t>(Reserved2));
  out.Line(d, "Flags: %d", static_cast<int32_t>(Flags));
  out.Line(d, "TimeScale: %d", static_cast<int32_t>(TimeScale));
  out.Line(d, "FrameDuration: %d", static_cast<int32_t>(FrameDuration));
  out.Line(d, "NumberOfFrames: %d", NumberOfFrames);
  out.Line(d, "Reserved3: %d", Reserved3);
  if (nameAtom) {
    nameAtom->Dump(out, d);
  }
  out.End(depth, "TimeCodeSampleDescription");
}

TextSampleDescription::TextSampleDescription() : SampleDescriptionCF(FourCC("LGHD")) {}

TextSampleDescription::~TextSampleDescription() = default;

// The fields are taken one by one in file order. The single Reserved1 byte puts everything after
// it on odd offsets, so they could not be copied as a block into an aligned struct.
QuickTimeAtom::Error TextSampleDescription::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (SampleDescriptionCF::Read(buffer) != QuickTimeAtom::NoError || !io::TakeU32(buffer, &DisplayFlags) ||
      !io::TakeU32(buffer, &TextJustificiation) || !TakeU16s(buffer, BackgroundColor, 3) ||
      !TakeU16s(buffer, DefaultTextBox, 4) || !io::TakeU64(buffer, &Reserved0) ||
      !io::TakeU16(buffer, &FontNumber) || !io::TakeU16(buffer, &FontFace) ||
      !io::TakeU8(buffer, &Reserved1) || !io::TakeU16(buffer, &Reserved2) ||
      !TakeU16s(buffer, ForegroundColor, 3)) {
    return Fail(buffer, at);
  }
  // The name is whatever the fixed fields leave of the entry, so it has to be taken last; no
  // separate count is read.
  if (!TakeRestAsText(buffer, at, size, &TextName)) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return QuickTimeAtom::NoError;
}

uint64_t TextSampleDescription::Size() const {
  // 59 is the 16 common bytes plus 43 of fixed fields: 8 for flags and justification, 6 and 8 for
  // background and box, 15 from Reserved0 to Reserved2, and 6 for the foreground.
  return 59 + uint64_t{TextName.TextLength()};
}

void TextSampleDescription::Dump(DumpWriter& out, uint32_t depth) const {
  const uint32_t d = depth + 1;
  out.Begin(depth, "TextSampleDescription");
  SampleDescriptionCF::Dump(out, depth);
  out.Line(d, "DisplayFlags: %d", static_cast<int32_t>(DisplayFlags));
  out.Line(d, "TextJustificiation: %d", static_cast<int32_t>(TextJustificiation));
  out.Line(d, "BackgroundColor: %d  %d  %d", BackgroundColor[0], BackgroundColor[1], BackgroundColor[2]);
  out.Line(d, "DefaultTextBox Rect: %d  %d  %d  %d", DefaultTextBox[0], DefaultTextBox[1], DefaultTextBox[2],
           DefaultTextBox[3]);
  out.Line(d, "Reserved0: %" PRIu64 "d", Reserved0);
  out.Line(d, "FontNumber: %d", FontNumber);
  out.Line(d, "FontFace: %d", FontFace);
  out.Line(d, "Reserved1: %d", Reserved1);
  out.Line(d, "Reserved2: %d", Reserved2);
  out.Line(d, "ForegroundColor: %d  %d  %d", ForegroundColor[0], ForegroundColor[1], ForegroundColor[2]);
  if (TextName.IsNull()) {
    out.Line(d, "No Textname Supplied");
  } else {
    out.Line(d, "TextName: %s", TextName.CStr());
  }
  out.End(depth, "TextSampleDescription");
}

ZelkoMetadataSampleDescription::ZelkoMetadataSampleDescription() : SampleDescriptionCF(FourCC("LGHD")) {}

ZelkoMetadataSampleDescription::~ZelkoMetadataSampleDescription() = default;

// Only the common fields are kept. The seek passes over the rest of the entry, so that whatever
// follows is read from its proper start.
QuickTimeAtom::Error ZelkoMetadataSampleDescription::Read(FileBuffer& buffer) {
  const uint64_t at = buffer.position;
  if (SampleDescriptionCF::Read(buffer) != QuickTimeAtom::NoError) {
    return Fail(buffer, at);
  }
  io::SeekToEnd(buffer, at, size);
  return QuickTimeAtom::NoError;
}

uint64_t ZelkoMetadataSampleDescription::Size() const {
  // Just the common fields count, since Read keeps nothing beyond them.
  return 16;
}

void ZelkoMetadataSampleDescription::Dump(DumpWriter& out, uint32_t depth) const {
  out.Begin(depth, "ZelkoMetadataSampleDescription");
  SampleDescriptionCF::Dump(out, depth);
  out.End(depth, "ZelkoMetadataSampleDescription");
}

}  // namespace LumagridQuickTime64Atom
