// The ZUMI calculator on files built here: extension look-up, result codes,
// the dump, session files (movies with a telemetry track built with the atom
// library) against the independent reference reading, and the guards on
// what a file may make the calculator read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "cloud/ZUMICalculator.h"
#include "quicktime64/FileIO.h"
#include "quicktime64/QuickTimeFileBuffer.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvtest/movie_fixture.h"
#include "qvtest/temp_dir.h"
#include "zumi_support.h"

using namespace zumitest;

namespace {

// A baseline JPEG of two scan bytes with an APP0 segment and no EXIF:
// SOI, APP0 (JFIF), SOF0 (8x8, one component), SOS, scan bytes, EOI.
Bytes SmallJpeg() {
  return {0xFF, 0xD8,                                                                      // SOI
          0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0,    1, 1, 0,    0, 1, 0, 1, 0, 0,  // APP0
          0xFF, 0xC0, 0x00, 0x0B, 8,   0,   8,   0,   8,    1, 1, 0x11, 0,                 // SOF0
          0xFF, 0xDA, 0x00, 0x08, 1,   1,   0,   0,   0x3F, 0,                             // SOS
          0x12, 0x34,                                                                      // scan data
          0xFF, 0xD9};                                                                     // EOI
}

class ZumiCalculatorTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& leaf, const Bytes& bytes) {
    const std::string path = dir.file(leaf);
    WriteAll(path, bytes);
    return path;
  }
  std::string Session(const std::string& leaf, const qtmovie::MovieRecipe& recipe) {
    const std::string path = dir.file(leaf);
    EXPECT_TRUE(qtmovie::WriteMovie(path, recipe));
    return path;
  }
  TempDir dir;
};

TEST(ZumiDump, TenBytesALineAndAClosingRuleWithAnEmptyLine) {
  const std::string title = "=================== ZUMI Data ===================\n";
  const std::string rule = "=================================================\n\n";
  const uint8_t bytes[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xab, 0xff};
  EXPECT_EQ(ZumiDumpText(bytes, 0), title + rule);
  EXPECT_EQ(ZumiDumpText(bytes, 10), title + "0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0xab \n" + rule);
  EXPECT_EQ(ZumiDumpText(bytes, 11),
            title + "0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0xab \n0xff \n" + rule);
}

TEST_F(ZumiCalculatorTest, ResultCodes) {
  Bytes noSoi = SmallJpeg();
  noSoi.erase(noSoi.begin(), noSoi.begin() + 2);
  Bytes secondSoi = SmallJpeg();
  secondSoi.insert(secondSoi.begin() + 2, {0xFF, 0xD8});
  Bytes noScan = SmallJpeg();
  noScan.erase(noScan.end() - 4, noScan.end() - 2);
  const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o', '!'};
  // A movie that begins with an atom other than ftyp, moov, free, wide or
  // mdat is refused by the movie reader, so it has no identifier.
  Bytes odd = {0, 0, 0, 16, 'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes movie = ReadAll(Session("movie.mp4", qtmovie::MovieRecipe()));
  odd.insert(odd.end(), movie.begin(), movie.end());
  // A moov that claims more than the file holds.
  Bytes bigMoov = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0xFF, 0xFF, 0xFF, 0xF0, 'm', 'o', 'o', 'v'};
  bigMoov.resize(64, 0);

  struct Case {
    const char* name;
    std::string path;
    uint32_t result;
  } cases[] = {
      {"no extension", "photo", kZumiNoExtension},
      {"unknown extension", Put("photo.txt", SmallJpeg()), kZumiNoExtractor},
      {"dot only in a folder name", dir.path() + "/a.b/photo", kZumiNoExtractor},
      {"lower-case extension", Put("photo.jpg", SmallJpeg()), kZumiOk},
      {"mixed-case extension", Put("photo.JpEg", SmallJpeg()), kZumiOk},
      {"thumbnail", Put("photo.thm", SmallJpeg()), kZumiOk},
      {"missing photo", dir.file("missing.JPG"), kZumiJpegOpen},
      {"missing movie", dir.file("missing.MP4"), kZumiMovieOpen},
      {"missing session file", dir.file("missing.SES"), kZumiMovieData},
      {"photo without SOI", Put("nosoi.JPG", noSoi), kZumiOk},
      {"photo with a second SOI", Put("soi2.JPG", secondSoi), 9},
      {"photo without scan data", Put("noscan.JPG", noScan), kZumiJpegOpen},
      {"not a photo", Put("garbage.JPG", garbage), kZumiJpegScanRead},
      {"not a movie", Put("garbage.MOV", garbage), 18},
      {"movie with an odd first atom", Put("odd.MP4", odd), 18},
      {"moov larger than the file", Put("big.LRV", bigMoov), kZumiMovieData},
      {"movie as session file", Put("movie.SES", movie), kZumiNoTelemetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t result = 99;
    const std::string zumi = Zumi(c.path, &result);
    EXPECT_EQ(result, c.result);
    if (c.result == kZumiOk) {
      EXPECT_EQ(zumi.size(), 32u);
    } else {
      EXPECT_EQ(zumi, "");
    }
  }
}

TEST_F(ZumiCalculatorTest, PhotoBytesAreTheScanLengthAndTheScanData) {
  // The photo reader counts the scan data up to the two bytes before the
  // end of the file.
  const Bytes bytes = Extracted(Put("small.jpg", SmallJpeg()));
  EXPECT_EQ(bytes, (Bytes{0, 0, 0, 2, 0x12, 0x34}));
}

TEST_F(ZumiCalculatorTest, RegisteringAnExtensionAgainReplacesItsExtractor) {
  ZUMICalculator calculator;
  EXPECT_NE(dynamic_cast<JPEGMediaExtractor*>(calculator.findExtractor(".THM")), nullptr);
  calculator.registerExtractor(new MP4MediaExtractor(".thm"));
  EXPECT_NE(dynamic_cast<MP4MediaExtractor*>(calculator.findExtractor(".THM")), nullptr);
  // The look-up compares bytes: the caller upper-cases.
  EXPECT_EQ(calculator.findExtractor(".thm"), nullptr);
  std::string zumi = "stale";
  EXPECT_EQ(calculator.hashBuffer(nullptr, &zumi), kZumiNothingToHash);
  EXPECT_EQ(zumi, "");
}

TEST_F(ZumiCalculatorTest, OpenFileFormByKind) {
  const std::string photo = Put("photo.JPG", SmallJpeg());
  const std::string movie = Session("movie.MP4", qtmovie::MovieRecipe());
  ZUMICalculator calculator;
  std::string zumi = "kept";
  EXPECT_EQ(calculator.calculate(nullptr, 1, &zumi, false), kZumiNothingToHash);
  FileIO file;
  ASSERT_EQ(file.openRead(photo.c_str()), 0u);
  EXPECT_EQ(calculator.calculate(&file, 7, &zumi, false), kZumiNoExtractor);
  // A movie read as a photo fails; the string keeps what it held.
  FileIO movieFile;
  ASSERT_EQ(movieFile.openRead(movie.c_str()), 0u);
  EXPECT_NE(calculator.calculate(&movieFile, 1, &zumi, false), kZumiOk);
  EXPECT_EQ(zumi, "kept");
  EXPECT_EQ(calculator.calculate(&file, 1, &zumi, false), kZumiOk);
  EXPECT_EQ(zumi, Zumi(photo));
  EXPECT_EQ(calculator.calculate(&movieFile, 0, &zumi, false), kZumiOk);
  EXPECT_EQ(zumi, Zumi(movie));
  // The caller's files stay open.
  EXPECT_TRUE(file.isOpenFlag());
  EXPECT_TRUE(movieFile.isOpenFlag());
}

TEST_F(ZumiCalculatorTest, SessionFilesMatchTheReferenceReading) {
  struct Case {
    const char* name;
    uint32_t samples;
    bool otherMetaFirst;
    Bytes muid;
    uint32_t hashedSamples;
  } cases[] = {
      {"one sample", 1, false, {}, 1},
      {"nine samples: the first five only", 9, false, {}, 5},
      {"ten samples: both ends", 10, false, {}, 10},
      {"a metadata track before the telemetry", 12, true, {}, 10},
      {"with a media unique identifier", 10, false, {0xde, 0xad, 0xbe, 0xef, 1, 2, 3}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtmovie::MovieRecipe recipe;
    recipe.telemetrySamples = c.samples;
    recipe.otherMetaFirst = c.otherMetaFirst;
    const std::string path = Session(std::string("session") + std::to_string(c.samples) + ".SES", recipe);
    if (!c.muid.empty()) {
      ASSERT_TRUE(AppendMuid(path, c.muid));
    }
    uint32_t result = 99;
    const Bytes bytes = Extracted(path, &result);
    ASSERT_EQ(result, kZumiOk);
    EXPECT_EQ(bytes, Reference(path));
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(Big32(bytes, 4), c.samples);
    // The fixture's telemetry samples differ in size; the hashed ones add up
    // to what lies between the head and the identifier.
    qtmovie::WrittenMovie written;
    ASSERT_TRUE(qtmovie::WriteMovie(dir.file("again.SES"), recipe, &written));
    size_t expected = 16 + c.muid.size();
    for (uint32_t i = 0; i < c.samples; ++i) {
      if (i < 5 || (c.samples > 9 && i >= c.samples - 5)) {
        expected += written.telemetry[i].size();
      }
    }
    EXPECT_EQ(bytes.size(), expected);
    EXPECT_EQ(Zumi(path), HashText(bytes));
  }
}

// Rewrites the moov (the fixture's last atom) after `change` has edited the
// movie.
bool RewriteMovie(const std::string& path,
                  const std::function<void(LumagridQuickTime64Atom::MovieAtom&)>& change) {
  Bytes bytes = ReadAll(path);
  LumagridQuickTime64Atom::MovieAtom movie;
  uint64_t moovAt = 0;
  if (!qtmovie::ParseMovie(bytes, &movie, &moovAt)) {
    return false;
  }
  change(movie);
  Bytes moov(static_cast<size_t>(movie.Size()));
  LumagridQuickTime64Atom::FileBuffer buffer;
  buffer.Attach(moov.data(), moov.size());
  if (movie.Write(buffer) != 0) {
    return false;
  }
  bytes.resize(static_cast<size_t>(moovAt));
  bytes.insert(bytes.end(), moov.begin(), moov.end());
  WriteAll(path, bytes);
  return true;
}

LumagridQuickTime64Atom::TrackAtom& SoundTrack(LumagridQuickTime64Atom::MovieAtom& movie) {
  for (auto& track : movie.tracks) {
    if (track.media.handler &&
        track.media.handler->ComponentSubype == LumagridQuickTime64Atom::FourCC("soun")) {
      return track;
    }
  }
  return movie.tracks.front();
}

TEST_F(ZumiCalculatorTest, SoundTrackRules) {
  using LumagridQuickTime64Atom::MovieAtom;
  struct Case {
    const char* name;
    std::function<void(MovieAtom&)> change;
    uint32_t result;
    bool soundBytes;
  } cases[] = {
      {"sound as written", [](MovieAtom&) {}, kZumiOk, true},
      {"sound media duration 0: no sound bytes",
       [](MovieAtom& m) { SoundTrack(m).media.mediaHeader.Duration = 0; }, kZumiOk, false},
      {"sound chunks beyond the end of the file",
       [](MovieAtom& m) {
         auto* sound = dynamic_cast<LumagridQuickTime64Atom::SoundMediaInformationAtom*>(
             SoundTrack(m).media.mediaInformation.get());
         for (uint64_t& offset : sound->sampleTable->chunkOffsetAtom.ChunkOffsetTable) {
           offset += 0x80000000u;  // stays a 32-bit offset
         }
       },
       kZumiNoSound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Session("sound.MP4", qtmovie::MovieRecipe());
    ASSERT_TRUE(RewriteMovie(path, c.change));
    uint32_t result = 99;
    const Bytes bytes = Extracted(path, &result);
    EXPECT_EQ(result, c.result);
    if (result != kZumiOk) {
      EXPECT_TRUE(bytes.empty());
      continue;
    }
    EXPECT_EQ(bytes, Reference(path));
    EXPECT_EQ(Big32(bytes, 24) != 0, c.soundBytes);
    // The sound bytes lie between the sample prefixes and the end.
    const size_t samples = std::min(Big32(bytes, 12), 1024u) + std::min(Big32(bytes, 20), 1024u);
    EXPECT_EQ(bytes.size() - 36 - samples, c.soundBytes ? 1024u : 0u);
  }
}

// Counts the reads longer than an atom header whose window covers `offset`;
// the one numbered `failAt` (from 1) fails, reporting -1 as its count.
class CoveringReadFileIO : public FileIO {
 public:
  CoveringReadFileIO(uint64_t offset, int failAt) : offset_(offset), failAt_(failAt) {}
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart) override {
    if (length > 16 && offsetFromStart <= offset_ && offset_ - offsetFromStart < length &&
        ++covering_ == failAt_) {
      if (bytesRead != nullptr) {
        *bytesRead = UINT64_MAX;
      }
      return 1;
    }
    return FileIO::read(buffer, length, bytesRead, offsetFromStart);
  }
  int covering() const { return covering_; }

 private:
  uint64_t offset_;
  int failAt_;
  int covering_ = 0;
};

// The sound bytes are read twice: counted first, then copied into the
// buffer. A second reading that yields fewer bytes than the first gives no
// identifier.
TEST_F(ZumiCalculatorTest, SoundBytesReadTwiceMustAgree) {
  const std::string path = Session("sound.MP4", qtmovie::MovieRecipe());
  QuickTimeFileReader movie;
  ASSERT_EQ(movie.Open(path.c_str()), 0u);
  uint64_t soundAt = 0;
  uint32_t soundSize = 0;
  ASSERT_EQ(movie.movie.GetSoundChunkInfo(0, 0, &soundAt, &soundSize, nullptr, nullptr), 0u);
  ASSERT_GE(soundSize, 1024u);
  // The reads of the movie's structure that cover the sound chunk.
  CoveringReadFileIO probe(soundAt, 0);
  ASSERT_EQ(probe.openRead(path.c_str()), 0u);
  QuickTimeFileReader structure;
  ASSERT_EQ(structure.reader.Open(&probe), 0u);
  LumagridQuickTime64Atom::FileBuffer moov;
  ASSERT_EQ(structure.ReadMovie(moov), 0u);
  const int beforeSound = probe.covering();

  MP4MediaExtractor extractor(".MP4");
  for (int failAt : {0, beforeSound + 1, beforeSound + 2}) {
    SCOPED_TRACE(failAt);
    CoveringReadFileIO file(soundAt, failAt);
    ASSERT_EQ(file.openRead(path.c_str()), 0u);
    ZumiBuffer* buffer = nullptr;
    const uint32_t result = extractor.extract(&file, &buffer);
    std::unique_ptr<ZumiBuffer> owned(buffer);
    if (failAt == 0) {
      ASSERT_EQ(result, kZumiOk);
      EXPECT_EQ(Bytes(owned->data, owned->data + owned->size), Extracted(path));
      EXPECT_EQ(file.covering(), beforeSound + 2);
    } else {
      EXPECT_EQ(result, kZumiNoSound);
      EXPECT_EQ(owned, nullptr);
    }
  }
}

// A read that fails reports -1 as its count; the calculator must not take
// that for a length.
class FailingFileIO : public FileIO {
 public:
  explicit FailingFileIO(uint64_t failAt) : failAt_(failAt) {}
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart) override {
    if (offsetFromStart == failAt_) {
      if (bytesRead != nullptr) {
        *bytesRead = UINT64_MAX;
      }
      return 1;
    }
    return FileIO::read(buffer, length, bytesRead, offsetFromStart);
  }

 private:
  uint64_t failAt_;
};

TEST_F(ZumiCalculatorTest, FailedSampleReadLeavesZerosAtTheEnd) {
  qtmovie::MovieRecipe recipe;
  recipe.soundTracks = 0;
  const std::string path = Session("movie.MP4", recipe);
  const Bytes whole = Extracted(path);
  ASSERT_FALSE(whole.empty());
  QuickTimeFileReader movie;
  ASSERT_EQ(movie.Open(path.c_str()), 0u);
  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_EQ(movie.movie.GetVideoSampleLocation(0, &offset, &size), 0u);
  const uint32_t prefix = size < 1024 ? size : 1024;

  FailingFileIO file(offset);
  ASSERT_EQ(file.openRead(path.c_str()), 0u);
  MP4MediaExtractor extractor(".mp4");
  ZumiBuffer* buffer = nullptr;
  ASSERT_EQ(extractor.extract(&file, &buffer), kZumiOk);
  std::unique_ptr<ZumiBuffer> owned(buffer);
  ASSERT_EQ(owned->size, whole.size());
  // The head is whole; the last sample's prefix moves up to where sample 0's
  // would have been, and the end stays zero.
  const Bytes got(owned->data, owned->data + owned->size);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 36, got.begin()));
  EXPECT_TRUE(std::equal(whole.begin() + 36 + prefix, whole.end(), got.begin() + 36));
  EXPECT_EQ(Bytes(got.end() - prefix, got.end()), Bytes(prefix, 0));
}

// An atom header: a 32-bit size, or size 1 and a 64-bit size, then
// `body` zero bytes.
Bytes Atom(const char* type, uint64_t size, size_t body, bool large = false) {
  Bytes b;
  const uint32_t size32 = large ? 1 : static_cast<uint32_t>(size);
  for (int shift = 24; shift >= 0; shift -= 8) {
    b.push_back(static_cast<uint8_t>(size32 >> shift));
  }
  b.insert(b.end(), type, type + 4);
  if (large) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      b.push_back(static_cast<uint8_t>(size >> shift));
    }
  }
  b.resize(b.size() + body, 0);
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// `count` empty "free" atoms of 8 bytes.
Bytes FreeAtoms(size_t count) {
  Bytes all;
  for (size_t i = 0; i < count; ++i) {
    const Bytes atom = Atom("free", 8, 0);
    all.insert(all.end(), atom.begin(), atom.end());
  }
  return all;
}

TEST_F(ZumiCalculatorTest, TopLevelMdatWalk) {
  struct Case {
    const char* name;
    Bytes file;
    uint64_t mdat;
  } cases[] = {
      {"ftyp then mdat", Join({Atom("ftyp", 16, 8), Atom("mdat", 24, 16)}), 24},
      {"mdat with a 64-bit size", Join({Atom("ftyp", 16, 8), Atom("mdat", 40, 24, true)}), 40},
      {"moov before mdat", Join({Atom("moov", 16, 8), Atom("free", 8, 0), Atom("mdat", 20, 12)}), 20},
      {"mdat first", Atom("mdat", 100, 92), 100},
      {"an odd first atom", Join({Atom("junk", 16, 8), Atom("mdat", 24, 16)}), 0},
      {"an odd atom later is walked over",
       Join({Atom("ftyp", 16, 8), Atom("junk", 16, 8), Atom("mdat", 24, 16)}), 24},
      {"no mdat", Join({Atom("ftyp", 16, 8), Atom("moov", 16, 8)}), 0},
      {"mdat header without 16 bytes", Join({Atom("ftyp", 16, 8), Atom("mdat", 12, 4)}), 0},
      {"size 0", Join({Atom("ftyp", 0, 8), Atom("mdat", 24, 16)}), 0},
      // A size below its own header is taken at its word, as every other
      // reader of the file takes it: the next header starts inside this one.
      {"size below the header, leading past the end", Join({Atom("ftyp", 4, 12), Atom("mdat", 24, 16)}), 0},
      {"size below the header, leading to an mdat",
       Join({Atom("ftyp", 8, 0), Bytes{0, 0, 0, 4}, Atom("mdat", 16, 8)}), 16},
      // The 12-byte atom leads to a header that its own size field and the
      // next bytes make up: "mdat" of 12 bytes.
      {"64-bit size below its header",
       Join({Atom("ftyp", 12, 0, true), Bytes{'m', 'd', 'a', 't'}, Bytes(12)}), 12},
      {"size past 2^64", Join({Atom("ftyp", 16, 8), Atom("free", UINT64_MAX, 8, true), Atom("mdat", 24, 16)}),
       0},
      // 4096 atoms are looked at: the mdat as the 4096th is found, as the
      // 4097th it is not.
      {"mdat as atom 4096", Join({Atom("ftyp", 16, 8), FreeAtoms(4094), Atom("mdat", 24, 16)}), 24},
      {"mdat as atom 4097", Join({Atom("ftyp", 16, 8), FreeAtoms(4095), Atom("mdat", 24, 16)}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("walk.mp4", c.file);
    FileIO file;
    ASSERT_EQ(file.openRead(path.c_str()), 0u);
    EXPECT_EQ(ZumiTopLevelMdatSize(&file), c.mdat);
  }
}

}  // namespace
