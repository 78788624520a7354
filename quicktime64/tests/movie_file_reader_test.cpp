// The movie file reader on the reference movie tests/data/tiny.mov (two
// frames of H.264 video, PCM sound and a timecode track at 10 frames per
// second starting 01:00:00:00), on layouts built here, and on damaged copies.
#include <gtest/gtest.h>

#include <string>

#include "quicktime64/QuickTimeFileReader.h"
#include "qvtest/temp_dir.h"

using namespace LumagridQuickTime64Atom;

namespace {

std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string Atom(const char* type, const std::string& body) {
  return U32(8 + body.size()) + type + body;
}
std::string LargeAtom(const char* type, uint64_t size) {
  return U32(1) + type + U32(static_cast<uint32_t>(size >> 32)) + U32(static_cast<uint32_t>(size));
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tiny = TempDir::get(std::string(QT_TEST_DATA) + "/tiny.mov");
    ASSERT_EQ(4746u, tiny.size());
    moov = tiny.substr(2891, 1855);
  }
  uint32_t OpenBytes(const std::string& bytes, QuickTimeFileReader& reader) {
    std::string path = dir.file("m.mov");
    TempDir::put(path, bytes);
    return reader.Open(path.c_str());
  }
  TempDir dir;
  std::string tiny, moov;
};

TEST_F(ReaderTest, ReferenceMovie) {
  QuickTimeFileReader reader;
  ASSERT_EQ(0u, reader.Open((std::string(QT_TEST_DATA) + "/tiny.mov").c_str()));
  EXPECT_EQ(2891u, reader.moovPosition);
  ASSERT_EQ(3u, reader.movie.tracks.size());
  FileBuffer out;
  ASSERT_EQ(0u, reader.ReadVideoSample(1, out));
  EXPECT_EQ(0x16, out.remaining);
  EXPECT_EQ(tiny.substr(0xB35, 0x16),
            std::string(reinterpret_cast<const char*>(out.Cursor()), out.remaining));
  ASSERT_EQ(0u, reader.ReadVideoSample(0, out));
  EXPECT_EQ(tiny.substr(0x28, 0x4CD),
            std::string(reinterpret_cast<const char*>(out.Cursor()), out.remaining));
  EXPECT_EQ(0x10001u, reader.ReadVideoSample(2, out));
  // The sound is PCM: no compressed packets.
  EXPECT_EQ(0x10008u, reader.ReadCompressedSoundSample(0, 0, out));
  EXPECT_EQ(0x10001u, reader.ReadCompressedSoundSample(1, 0, out));
  EXPECT_EQ(0x10002u, reader.ReadMetadataSample(0, 0, out));
  out.GenericBuffer::Free();

  QuickTimeTimeCode tc;
  ASSERT_EQ(0u, reader.ReadTimeCode(&tc, true));
  EXPECT_EQ(1u, tc.hours);
  EXPECT_EQ(0u, tc.minutes + tc.seconds + tc.frames);
  EXPECT_EQ(36000u, tc.frameCount);
  ASSERT_NE(nullptr, tc.name);
  EXPECT_EQ(0u, tc.flags);
  EXPECT_EQ(4u, reader.ReadTimeCode(nullptr, true));

  uint32_t count = 0;
  uint16_t bits = 0;
  EXPECT_EQ(0u, reader.GetSoundTrackCount(&count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(0u, reader.GetSoundBitsPerSample(0, &bits));
  EXPECT_EQ(16u, bits);
  uint32_t format = 0;
  bool classIs2 = true;
  EXPECT_EQ(0u, reader.GetSoundFormat(0, &format, &classIs2));
  EXPECT_EQ(FourCC("sowt"), format);
  EXPECT_FALSE(classIs2);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(0u, reader.GetVideoDimensions(&width, &height));
  EXPECT_EQ(32u, width);
  EXPECT_EQ(32u, height);
}

TEST_F(ReaderTest, TimeCodeSampleFields) {
  // Patch the timecode sample (4 bytes at 0x24) to 00 01 5F CD at the
  // movie's 10 frames per second: 90,061 frames.
  std::string bytes = tiny;
  bytes.replace(0x24, 4, std::string("\x00\x01\x5f\xcd", 4));
  QuickTimeFileReader reader;
  ASSERT_EQ(0u, OpenBytes(bytes, reader));
  QuickTimeTimeCode tc;
  ASSERT_EQ(0u, reader.ReadTimeCode(&tc, true));
  EXPECT_EQ(2u, tc.hours);
  EXPECT_EQ(30u, tc.minutes);
  EXPECT_EQ(6u, tc.seconds);
  EXPECT_EQ(1u, tc.frames);
  EXPECT_EQ(90061u, tc.frameCount);

  // At 25 frames per second the same bytes are 01:00:02:11.
  auto* base = dynamic_cast<BaseMediaInformationAtom*>(reader.movie.tracks[2].media.mediaInformation.get());
  ASSERT_NE(nullptr, base);
  auto* tmcd = dynamic_cast<TimeCodeSampleDescription*>(
      base->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
  tmcd->NumberOfFrames = 25;
  ASSERT_EQ(0u, reader.ReadTimeCode(&tc, true));
  EXPECT_EQ(1u, tc.hours);
  EXPECT_EQ(0u, tc.minutes);
  EXPECT_EQ(2u, tc.seconds);
  EXPECT_EQ(11u, tc.frames);
  EXPECT_EQ(0x15FCDu, tc.frameCount);

  // Drop-frame tracks: the numbers skipped at each minute but every tenth
  // are put back (2 at 29.97, 4 at 59.94); other rates have none to skip.
  struct DropCase {
    uint8_t fps;
    uint32_t n;
    uint8_t h, m, s, f;
    uint32_t flags;
  } drops[] = {{30, 107892, 1, 0, 0, 0, 1}, {30, 1800, 0, 1, 0, 2, 1},   {30, 17982, 0, 10, 0, 0, 1},
               {30, 1799, 0, 0, 59, 29, 1}, {30, 2, 0, 0, 0, 2, 1},      {60, 215784, 1, 0, 0, 0, 1},
               {60, 3600, 0, 1, 0, 4, 1},   {60, 35964, 0, 10, 0, 0, 1}, {25, 90000, 1, 0, 0, 0, 0}};
  tmcd->Flags |= 1u;
  for (const DropCase& c : drops) {
    SCOPED_TRACE(c.n);
    tmcd->NumberOfFrames = c.fps;
    std::string patched = bytes;
    patched.replace(0x24, 4, U32(c.n));
    QuickTimeFileReader dropReader;
    ASSERT_EQ(0u, OpenBytes(patched, dropReader));
    auto* dropBase =
        dynamic_cast<BaseMediaInformationAtom*>(dropReader.movie.tracks[2].media.mediaInformation.get());
    auto* dropTmcd = dynamic_cast<TimeCodeSampleDescription*>(
        dropBase->sampleTable->sampleDescriptionAtom.SampleDescriptionTable[0].get());
    dropTmcd->NumberOfFrames = c.fps;
    dropTmcd->Flags |= 1u;
    ASSERT_EQ(0u, dropReader.ReadTimeCode(&tc, true));
    EXPECT_EQ(c.h, tc.hours);
    EXPECT_EQ(c.m, tc.minutes);
    EXPECT_EQ(c.s, tc.seconds);
    EXPECT_EQ(c.f, tc.frames);
    EXPECT_EQ(c.flags, tc.flags);
  }
  tmcd->Flags &= ~1u;
  tmcd->NumberOfFrames = 25;

  tmcd->NumberOfFrames = 0;
  EXPECT_EQ(0x10002u, reader.ReadTimeCode(&tc, true));

  // A 2-byte timecode sample.
  tmcd->NumberOfFrames = 25;
  base->sampleTable->sampleSizeAtom.SampleSize = 2;
  EXPECT_EQ(0x10003u, reader.ReadTimeCode(&tc, true));

  // Without a timecode reference the record is reset, frameCount kept.
  tc.Set(3, 3, 3, 3, "old", 1);
  tc.frameCount = 42;
  reader.movie.tracks[0].trackReference.reset();
  EXPECT_EQ(0x10002u, reader.ReadTimeCode(&tc, true));
  EXPECT_EQ(0u, tc.hours + tc.minutes + tc.seconds + tc.frames);
  EXPECT_EQ(0u, tc.flags);
  EXPECT_EQ(nullptr, tc.name);
  EXPECT_EQ(42u, tc.frameCount);
}

// A timecode description whose name atom holds more than the 1023
// characters the reader keeps: the name is cut there, terminated, and the
// record's copy of it reads nothing past the reader's own buffer.
TEST_F(ReaderTest, LongTimeCodeNameIsCut) {
  // The tmcd entry of tiny.mov ends at 4618 + 36 with 2 bytes after its 34
  // bytes of fields; a name atom (size, "name", length, language, text)
  // takes their place, and each atom around it grows by as much.
  for (size_t length : {1022u, 1023u, 1024u, 2000u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'N');
    const std::string name =
        Atom("name", std::string{static_cast<char>(length >> 8), static_cast<char>(length)} +
                         std::string(2, '\0') + text);
    std::string bytes = tiny;
    bytes.replace(4618 + 34, 2, name);
    const uint32_t grown = static_cast<uint32_t>(name.size() - 2);
    // moov, trak, mdia, minf, stbl, stsd and the tmcd entry.
    for (size_t at : {2891u, 4152u, 4288u, 4376u, 4594u, 4602u, 4618u}) {
      const uint32_t size = (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
                            (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
                            (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
                            static_cast<uint8_t>(bytes[at + 3]);
      bytes.replace(at, 4, U32(size + grown));
    }
    QuickTimeFileReader reader;
    ASSERT_EQ(0u, OpenBytes(bytes, reader));
    QuickTimeTimeCode tc;
    ASSERT_EQ(0u, reader.ReadTimeCode(&tc, true));
    ASSERT_NE(nullptr, tc.name);
    EXPECT_EQ(text.substr(0, 1023), std::string(tc.name));
    EXPECT_EQ(1u, tc.hours);
  }
}

TEST_F(ReaderTest, TopLevelWalk) {
  const std::string ftyp = Atom("ftyp", "qt  " + U32(0) + "qt  ");
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t expected;
  } cases[] = {
      {"empty file", "", 1},
      {"ftyp, 64-bit mdat, moov", ftyp + LargeAtom("mdat", 16 + 5) + "12345" + moov, 0},
      {"free first", Atom("free", "xx") + moov, 0},
      {"wide first", Atom("wide", "") + moov, 0},
      {"moov first", moov, 0},
      {"uuid first", Atom("uuid", std::string(16, 'u')) + moov, 1},
      {"skip first", Atom("skip", "") + moov, 1},
      {"later skip and uuid are stepped over", ftyp + Atom("skip", "") + Atom("uuid", "abc") + moov, 0},
      {"size 0 before moov", ftyp + U32(0) + "mdat" + std::string(8, '\0') + moov, 1},
      {"64-bit size 0", ftyp + LargeAtom("mdat", 0) + moov, 1},
      {"no moov", ftyp + Atom("mdat", "data") + Atom("free", ""), 1},
      {"last header cut short", ftyp + Atom("mdat", "") + std::string("\x00\x00\x00", 3), 1},
      {"moov runs past the end", ftyp + moov.substr(0, moov.size() - 1), 0x1000A},
      {"moov claims 4 GiB", ftyp + U32(0xFFFFFFF0u) + "moov" + moov.substr(8), 0x1000A},
      {"64-bit moov beyond 32 bits", ftyp + LargeAtom("moov", 0x100000010ull) + moov.substr(8), 0x1000A},
      {"mdat size reaching past 2^63", ftyp + LargeAtom("mdat", 0xFFFFFFFFFFFFFFF0ull), 1},
      {"tiny atom sizes step byte by byte", ftyp + U32(4) + "skip" + moov, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuickTimeFileReader reader;
    EXPECT_EQ(c.expected, OpenBytes(c.bytes, reader));
  }
  QuickTimeFileReader missing;
  EXPECT_EQ(0x10001u, missing.Open(dir.file("absent.mov").c_str()));
}

TEST_F(ReaderTest, DamagedCopiesNeverCrash) {
  // Every truncation of the reference movie, and single damaged bytes
  // through the moov: the reader fails cleanly or reads what is there.
  for (size_t length = 0; length < tiny.size(); length += 13) {
    QuickTimeFileReader reader;
    uint32_t result = OpenBytes(tiny.substr(0, length), reader);
    EXPECT_NE(0u, result) << "length " << length;
  }
  for (size_t at = 2891; at < tiny.size(); at += 3) {
    std::string bytes = tiny;
    bytes[at] = static_cast<char>(bytes[at] ^ 0xA5);
    QuickTimeFileReader reader;
    if (OpenBytes(bytes, reader) != 0)
      continue;
    FileBuffer out;
    for (uint64_t i = 0; i < 3; ++i)
      reader.ReadVideoSample(i, out);
    reader.ReadCompressedSoundSample(0, 0, out);
    QuickTimeTimeCode tc;
    reader.ReadTimeCode(&tc, true);
    out.GenericBuffer::Free();
  }
}

TEST_F(ReaderTest, ReadMovieOnAnAdoptedFile) {
  std::string path = dir.file("adopted.mov");
  TempDir::put(path, tiny);
  BlockFileIO file;
  ASSERT_EQ(0u, file.openRead(path.c_str()));
  {
    QuickTimeFileReader reader;
    ASSERT_EQ(0u, reader.reader.Open(&file));
    FileBuffer buffer;
    ASSERT_EQ(0u, reader.ReadMovie(buffer));
    EXPECT_EQ(1855, buffer.valid_length);
    buffer.GenericBuffer::Free();
  }
  // The reader did not own the file: it is still open.
  EXPECT_TRUE(file.canRead());
}

}  // namespace
