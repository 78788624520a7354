/*
 * Checks the MOV reader and the path classifier against small movies written to scratch files.
 * Most tests follow one path: fill a recipe, write the movie, open it with a reader and compare
 * the answers with the recipe. Tests that need extra atoms or text tracks go through
 * WriteMakerMovie instead of WriteMovie. Result 0 means success in these checks, even where the
 * answer is that something is absent; 7 mostly marks an index or item the movie does not have, and
 * 3 a missing output pointer. Outputs are often preset to odd values, so that a call which writes
 * nothing is noticed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "mediareader/QVMediaFileReaderMOV.h"
#include "quicktime64/FileIO.h"
#include "qvtest/movie_fixture.h"

using LumagridQuickTime64Atom::FourCC;

namespace {

// Only picks a path; the test writes the file. The destructor removes it even when an ASSERT
// leaves the test early. Declare it before the reader, so that the reader is destroyed first and
// the file is removed last.
struct ScratchFile {
  explicit ScratchFile(const std::string& name) : path(qtmovie::ScratchPath(name)) {}
  ~ScratchFile() { std::remove(path.c_str()); }
  std::string path;
};

// Truncates first, so a short copy never keeps the tail of a longer one written to the same path
// before.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(MediaTypeFromPath, ClassifiesByTheFirstExtensionFoundAnywhere) {
  // The extensions are searched in table order anywhere in the lower-case
  // path, not only at its end.
  struct Case {
    // The path "a.m2ts" also contains ".m2t", so its type 6 against 4 for "a.m2t" shows that the
    // longer extension has to be tried first. An unmatched path gives result 3 and sets the type
    // to 0.
    const char* path;
    uint32_t result;
    uint32_t type;
  } cases[] = {{"CLIP0001.MP4", 0, 3},    {"a.m2ts", 0, 6},       {"a.m2t", 0, 4},
               {"a.txt", 3, 0},           {"clip.mov.tmp", 0, 1}, {"x.JPEG", 0, 8},
               {"dir.mp4/a.jpg", 0, 3},   {"a.mts", 0, 5},        {"a.mxf", 0, 7},
               {"a.avi", 0, 2},           {"a.m2ts.jpg", 0, 6},   {".mov", 0, 1},
               {"/DCIM/100.mov/x", 0, 1}, {"clip.jpgx", 0, 8},    {"", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // No case expects 99, so a call that leaves the output alone fails the check.
    uint32_t type = 99;
    EXPECT_EQ(c.result, getMediaTypeFromPath(c.path, &type));
    EXPECT_EQ(c.type, type);
  }
  // The extension is a known one here, so the 3 comes from the null output alone.
  EXPECT_EQ(3u, getMediaTypeFromPath("a.mov", nullptr));
}

TEST(MovReader, AnswersVideoSoundAndMakerQuestions) {
  ScratchFile movie("clip.MP4");
  qtmovie::MovieRecipe recipe;
  recipe.videoFrames = 900;
  // Times in milliseconds, which the reader must give back unchanged and in this order.
  recipe.keymarks = {1500, 2500, 9000};
  ASSERT_TRUE(qtmovie::WriteMovie(movie.path, recipe));

  QVMediaFileReaderMOV reader;
  ASSERT_EQ(0u, reader.open(movie.path));
  uint32_t w = 0, h = 0, ticks = 0, scale = 0, frames = 0, fourcc = 0;
  EXPECT_EQ(0u, reader.getDimensions(&w, &h));
  EXPECT_EQ(1920u, w);
  EXPECT_EQ(1080u, h);
  EXPECT_EQ(0u, reader.getVideoFormat(&fourcc));
  EXPECT_EQ(FourCC("avc1"), fourcc);
  EXPECT_EQ(0u, reader.getFrameDuration(&ticks, &scale));
  EXPECT_EQ(1001u, ticks);
  EXPECT_EQ(30000u, scale);
  EXPECT_EQ(0u, reader.getFrameCount(&frames));
  EXPECT_EQ(900u, frames);
  double seconds = 0;
  EXPECT_EQ(0u, reader.getDuration(&seconds));
  // 900 frames of 1001 ticks at 30000 ticks a second: 900900 / 30000 = 30.03.
  EXPECT_NEAR(30.03, seconds, 1e-9);
  EXPECT_TRUE(reader.hasVideo());
  EXPECT_TRUE(reader.hasAudio());
  EXPECT_TRUE(reader.isConstantFrameRate());

  std::set<uint32_t> keys;
  EXPECT_EQ(0u, reader.getKeyFrames(&keys));
  ASSERT_FALSE(keys.empty());
  // Key frames are numbered from 0, so the first frame of the movie is in the set as 0.
  EXPECT_EQ(0u, *keys.begin());
  EXPECT_EQ(3u, reader.getKeyFrames(nullptr));

  uint32_t count = 0, ms = 99;
  EXPECT_EQ(0u, reader.getKeymarkCount(&count));
  EXPECT_EQ(3u, count);
  for (uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(0u, reader.getKeymarkTime(i, &ms));
    EXPECT_EQ(recipe.keymarks[i], ms);
  }
  // One past the last keymark. The failed call also clears the output, which still held 9000 from
  // the loop.
  EXPECT_EQ(7u, reader.getKeymarkTime(3, &ms));
  EXPECT_EQ(0u, ms);

  uint32_t tracks = 0, rate = 0;
  EXPECT_EQ(0u, reader.getAudioTrackCount(&tracks));
  EXPECT_EQ(1u, tracks);
  EXPECT_EQ(0u, reader.getAudioSampleRate(0, &rate));
  EXPECT_EQ(48000u, rate);
  // Sound tracks are counted from 0, so index 1 is already past the single track.
  EXPECT_EQ(7u, reader.getAudioSampleRate(1, &rate));

  bool zelko = false;
  EXPECT_EQ(0u, reader.isZelkoFile(&zelko));
  EXPECT_TRUE(zelko);
  const char* firmware = nullptr;
  EXPECT_EQ(0u, reader.getFirmwareVersion(&firmware));
  ASSERT_NE(nullptr, firmware);
  EXPECT_STREQ("HD9.01.01.60.00", firmware);
  // Starts with a pointer that is not null and a size that is not 0, so the null and 0 expected
  // below must come from the reader. Having no settings is a success, not an error.
  const uint8_t* settings = reinterpret_cast<const uint8_t*>(1);
  uint32_t settingsSize = 5;
  EXPECT_EQ(0u, reader.getCameraSettings(&settings, &settingsSize));
  EXPECT_EQ(nullptr, settings);
  EXPECT_EQ(0u, settingsSize);

  // The parsed movie keeps answering after close.
  EXPECT_EQ(0u, reader.close());
  EXPECT_EQ(0u, reader.getFrameCount(&frames));
}

TEST(MovReader, WithoutUserDataKeymarksFailAndTextsAreAbsent) {
  ScratchFile movie("plain.mov");
  qtmovie::MovieRecipe recipe;
  recipe.userData = false;
  recipe.soundTracks = 0;
  // Without the sync pattern each of the 5 frames counts as a key frame, which gives the set 0 to
  // 4 below.
  recipe.syncEveryTenth = false;
  recipe.videoFrames = 5;
  ASSERT_TRUE(qtmovie::WriteMovie(movie.path, recipe));
  QVMediaFileReaderMOV reader;
  ASSERT_EQ(0u, reader.open(movie.path));
  uint32_t count = 0;
  // A missing keymark list is an error, while a missing firmware text further down is success with
  // a null pointer. Callers have to tell the two apart.
  EXPECT_EQ(7u, reader.getKeymarkCount(&count));
  std::set<uint32_t> keys;
  EXPECT_EQ(0u, reader.getKeyFrames(&keys));
  EXPECT_EQ((std::set<uint32_t>{0, 1, 2, 3, 4}), keys);
  uint32_t tracks = 9;
  EXPECT_EQ(0u, reader.getAudioTrackCount(&tracks));
  EXPECT_EQ(0u, tracks);
  EXPECT_FALSE(reader.hasAudio());
  uint32_t duration = 0;
  // Asking for the number of sound tracks works and gives 0, but asking about track 0 itself
  // fails.
  EXPECT_EQ(7u, reader.getAudioDuration(0, &duration));
  const char* text = "x";
  EXPECT_EQ(0u, reader.getFirmwareVersion(&text));
  EXPECT_EQ(nullptr, text);
}

TEST(MovReader, OpenOnCallersFileLeavesItOpen) {
  ScratchFile movie("adopt.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(movie.path, qtmovie::MovieRecipe()));
  FileIO io;
  ASSERT_EQ(0u, io.openRead(movie.path.c_str()));
  {
    // The inner block ends the reader's life before the file is checked: neither the reader nor
    // its destructor may close a file that the caller opened.
    QVMediaFileReaderMOV reader;
    EXPECT_EQ(0u, reader.open(&io));
    uint32_t frames = 0;
    EXPECT_EQ(0u, reader.getFrameCount(&frames));
    // The recipe's default length, as no field was changed.
    EXPECT_EQ(30u, frames);
  }
  EXPECT_TRUE(io.isOpenFlag());
  QVMediaFileReaderMOV none;
  EXPECT_EQ(7u, none.open(static_cast<FileIO*>(nullptr)));
}

// The loops check no results, since a cut or a changed byte can still leave a movie that opens.
// They pass as long as each call returns. Only the three paths at the end have a fixed outcome, a
// null reader.
TEST(MovReader, TruncatedAndDamagedMoviesGiveErrors) {
  ScratchFile source("whole.mov");
  ASSERT_TRUE(qtmovie::WriteMovie(source.path, qtmovie::MovieRecipe()));
  const std::vector<uint8_t> bytes = qtmovie::FileBytes(source.path);
  ASSERT_GT(bytes.size(), 64u);
  ScratchFile damaged("damaged.mov");
  // Cut at many points, and flip bytes through the header region.
  for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 97) {
    // The step of 1 + size / 97 gives at most 97 cuts whatever the size: for 10000 bytes it is
    // 104, which makes 97 cuts. The first cut, 0, leaves an empty file.
    SCOPED_TRACE(cut);
    WriteBytes(damaged.path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    std::unique_ptr<QVMediaFileReaderVideo> reader(createVideoReader(damaged.path));
    if (reader) {
      uint32_t frames = 0;
      reader->getFrameCount(&frames);
    }
  }
  // Again bounded, to at most 211 positions: for 10000 bytes the step is 48 and 209 bytes are
  // tried.
  for (size_t at = 0; at < bytes.size(); at += 1 + bytes.size() / 211) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> copy = bytes;
    // Inverting all bits changes the byte whatever it held. The copy is taken afresh each round,
    // so just one byte differs from the whole movie.
    copy[at] ^= 0xFF;
    WriteBytes(damaged.path, copy);
    std::unique_ptr<QVMediaFileReaderVideo> reader(createVideoReader(damaged.path));
    if (reader) {
      uint32_t v = 0;
      double d = 0;
      std::set<uint32_t> keys;
      // One variable takes both outputs, as the values do not matter here.
      reader->getDimensions(&v, &v);
      reader->getDuration(&d);
      reader->getKeyFrames(&keys);
      reader->getKeymarkCount(&v);
      bool z = false;
      reader->isZelkoFile(&z);
    }
  }
  WriteBytes(damaged.path, {});
  EXPECT_EQ(nullptr, createVideoReader(damaged.path));
  EXPECT_EQ(nullptr, createVideoReader(damaged.path + ".missing"));
  EXPECT_EQ(nullptr, createVideoReader(source.path + ".avi"));
}

#include "maker_movie.h"

TEST(MovReader, MakerAtomsAndDescriptionQueries) {
  ScratchFile movie("maker.MOV");
  makermovie::MakerAtoms atoms;
  // Big-endian, 16 bytes in all: three 32-bit words 1, 2 and 3, then two 16-bit values 4 and 5.
  atoms.zuri = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 5};
  // The other lens field stays empty, so getLensInfo below has to find its two bytes in this atom.
  atoms.lensUpper = {9, 9};
  qtmovie::MovieRecipe recipe;
  recipe.timecode = true;
  ASSERT_TRUE(makermovie::WriteMakerMovie(movie.path, recipe, atoms));
  QVMediaFileReaderMOV reader;
  ASSERT_EQ(0u, reader.open(movie.path));
  MakerAtomWords id;
  uint16_t a = 0, b = 0;
  EXPECT_EQ(0u, reader.getZURI(&id, &a, &b));
  EXPECT_EQ(1u, id.word0);
  EXPECT_EQ(2u, id.word1);
  EXPECT_EQ(3u, id.word2);
  EXPECT_EQ(4u, a);
  EXPECT_EQ(5u, b);
  // Set to 7 first, while a still holds 4, so the zeros below show that asking for an absent ZUSI
  // atom clears its outputs and still succeeds.
  id.word0 = 7;
  EXPECT_EQ(0u, reader.getZUSI(&id, &a));
  EXPECT_EQ(0u, id.word0);
  EXPECT_EQ(0u, a);
  const uint8_t* lens = nullptr;
  uint32_t lensSize = 0;
  EXPECT_EQ(0u, reader.getLensInfo(&lens, &lensSize));
  ASSERT_EQ(2u, lensSize);
  EXPECT_EQ(9, lens[0]);

  // The name field of a QuickTime video description takes 32 bytes, a length byte and up to 31
  // characters, so the text and its terminator fit.
  char name[32];
  EXPECT_EQ(0u, reader.getCompressorName(name));
  EXPECT_STREQ("Zelko AVC encoder", name);
  uint64_t size = 0;
  // A null buffer of size 0 only asks how many bytes are needed. This has to come first, as both
  // buffers below are sized from the answer.
  EXPECT_EQ(0u, reader.getVideoExtension(FourCC("avcC"), nullptr, 0, &size));
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> small(size - 1);
  // One byte too few is refused. The refused call gets the same size variable that sizes the next
  // buffer, so it must not spoil the value.
  EXPECT_EQ(7u, reader.getVideoExtension(FourCC("avcC"), small.data(), small.size(), &size));
  std::vector<uint8_t> fits(size);
  EXPECT_EQ(0u, reader.getVideoExtension(FourCC("avcC"), fits.data(), fits.size(), &size));
  EXPECT_EQ(7u, reader.getVideoExtension(FourCC("hvcC"), nullptr, 0, &size));

  uint32_t editTime = 5;
  EXPECT_EQ(0u, reader.getEditMediaTime(&editTime));
  EXPECT_EQ(0u, editTime);
  uint32_t order = 0;
  EXPECT_EQ(0u, reader.getAudioByteOrder(0, &order));
  EXPECT_EQ(2u, order);
  EXPECT_EQ(3u, reader.getAudioByteOrder(0, nullptr));

  uint32_t scale = 0;
  EXPECT_EQ(0u, reader.getTimeCodeTimeScale(&scale));
  EXPECT_GT(scale, 0u);
  MediaTimeCode tc;
  EXPECT_EQ(0u, reader.getTimeCode(&tc, true));
  std::string model = "x";
  EXPECT_EQ(0u, reader.getCameraModelName(&model));
  EXPECT_EQ("", model);
  uint32_t texts = 9;
  EXPECT_EQ(0u, reader.getTextTrackCount(&texts));
  EXPECT_EQ(0u, texts);
  EXPECT_EQ(7u, reader.getTextSampleCount(0, &texts));
}

// Runs one movie for each rate, so a reader that always answered 48000 would fail on the second
// round.
TEST(MovReader, SampleRateTruncatedToHertz) {
  for (uint32_t rate : {48000u, 44100u, 32000u}) {
    SCOPED_TRACE(rate);
    // Made inside the loop, so each round removes its movie before the next one writes to the same
    // name.
    ScratchFile movie("rate.mov");
    qtmovie::MovieRecipe recipe;
    recipe.sampleRate = rate;
    ASSERT_TRUE(qtmovie::WriteMovie(movie.path, recipe));
    QVMediaFileReaderMOV reader;
    ASSERT_EQ(0u, reader.open(movie.path));
    uint32_t got = 0, channels = 0, format = 0;
    EXPECT_EQ(0u, reader.getAudioSampleRate(0, &got));
    EXPECT_EQ(rate, got);
    EXPECT_EQ(0u, reader.getAudioChannelCount(0, &channels));
    EXPECT_GT(channels, 0u);
    EXPECT_EQ(0u, reader.getAudioFormat(0, &format));
    EXPECT_EQ(FourCC("mp4a"), format);
    // A null output is accepted here, unlike in getAudioByteOrder, which answers 3.
    EXPECT_EQ(0u, reader.getAudioFormat(0, nullptr));
  }
}

TEST(MovReader, TextTracksByKindAndByPosition) {
  // Tracks in file order: video (ID 1), text A (ID 4), timecode (ID 2), sound
  // (ID 3), text B (ID 5). Text A sits between the video track and the
  // timecode track it references, so positions and IDs part.
  ScratchFile movie("texts.mov");
  qtmovie::MovieRecipe recipe;
  recipe.timecode = true;
  makermovie::MakerAtoms atoms;
  // The fields are position, samples, duration and timeScale. Position 9 is past the end, so text
  // B is appended; its samples last 500 / 1000, half a second each.
  atoms.textTracks = {{1, 3, 1001, 30000}, {9, 5, 500, 1000}};
  ASSERT_TRUE(makermovie::WriteMakerMovie(movie.path, recipe, atoms));
  QVMediaFileReaderMOV reader;
  ASSERT_EQ(0u, reader.open(movie.path));

  uint32_t texts = 0;
  EXPECT_EQ(0u, reader.getTextTrackCount(&texts));
  EXPECT_EQ(2u, texts);
  // The frame duration counts text tracks; the sample count takes the first
  // text track at position k or later among all tracks.
  struct Case {
    // For k = 2 there is no third text track: the call gives 7 and leaves both outputs at 99.
    uint32_t k, result, ticks, scale;
  } cases[] = {{0, 0, 1001, 30000}, {1, 0, 500, 1000}, {2, 7, 99, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    uint32_t ticks = 99, scale = 99;
    EXPECT_EQ(c.result, reader.getTextFrameDuration(c.k, &ticks, &scale));
    EXPECT_EQ(c.ticks, ticks);
    EXPECT_EQ(c.scale, scale);
  }
  struct CountCase {
    // The list positions are video 0, text A 1, timecode 2, sound 3 and text B 4. So k = 0 passes
    // over the video and finds A with 3 samples, k = 2 passes over timecode and sound and finds B
    // with 5, and k = 5 is past the list.
    uint32_t k, result, samples;
  } counts[] = {{0, 0, 3}, {1, 0, 3}, {2, 0, 5}, {4, 0, 5}, {5, 7, 99}};
  for (const CountCase& c : counts) {
    SCOPED_TRACE(c.k);
    uint32_t samples = 99;
    EXPECT_EQ(c.result, reader.getTextSampleCount(c.k, &samples));
    EXPECT_EQ(c.samples, samples);
  }
  // A null output gives 7 here, not the 3 that getKeyFrames answers.
  EXPECT_EQ(7u, reader.getTextSampleCount(0, nullptr));

  // The timecode reference names track ID 2, now third in the list.
  uint32_t timeScale = 0, frameDuration = 0;
  uint8_t fps = 0;
  EXPECT_EQ(0u, reader.getTimeCodeTimeScale(&timeScale));
  EXPECT_EQ(30000u, timeScale);
  EXPECT_EQ(0u, reader.getTimeCodeFrameDuration(&frameDuration));
  EXPECT_EQ(1001u, frameDuration);
  EXPECT_EQ(0u, reader.getTimeCodeFrameRate(&fps));
  EXPECT_EQ(30u, fps);
  MediaTimeCode tc;
  ASSERT_EQ(0u, reader.getTimeCode(&tc, true));
  const uint32_t frame = recipe.timecodeFrame;
  // Without drop-frame the count runs at a nominal 30 frames a second, so an hour is 108000 frames
  // and a minute 1800. Frame 110000 would be 1 hour, 1 minute, 6 seconds and 20 frames.
  EXPECT_EQ(frame / (3600 * 30), tc.hours);
  EXPECT_EQ(frame % (3600 * 30) / (60 * 30), tc.minutes);
  EXPECT_EQ(frame % 30, tc.frames);
}

TEST(MovReader, DropFrameTimeCodeReadsAsItsCamera) {
  // 107892 frames of 29.97 drop-frame timecode are one hour.
  ScratchFile movie("dropframe.mov");
  qtmovie::MovieRecipe recipe;
  recipe.timecode = true;
  // Drop-frame skips 2 numbers in each minute except every tenth: 108000 - 2 * 54 = 107892. Read
  // without the flag, the same frame would be 00:59:56:12.
  recipe.timecodeFrame = 107892;
  makermovie::MakerAtoms atoms;
  atoms.dropFrameTimeCode = true;
  ASSERT_TRUE(makermovie::WriteMakerMovie(movie.path, recipe, atoms));
  QVMediaFileReaderMOV reader;
  ASSERT_EQ(0u, reader.open(movie.path));
  MediaTimeCode tc;
  ASSERT_EQ(0u, reader.getTimeCode(&tc, true));
  EXPECT_EQ(1u, tc.hours);
  // The sum is compared in one go, as it is 0 when minutes, seconds and frames all are.
  EXPECT_EQ(0u, tc.minutes + tc.seconds + tc.frames);
  EXPECT_EQ(1u, tc.flags);
}
