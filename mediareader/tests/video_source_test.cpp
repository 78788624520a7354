/*
 * Checks the video source, which joins one or more chapter files into a single video, and the
 * plain video object that only keeps a list of files. Chapters writes the movies and keeps their
 * paths, and that same list is handed to create, which returns null when the chapters cannot be
 * joined. Totals are checked against sums over the chapters. The later tests write movies with
 * chosen settings bytes and check the codes that the source decodes from them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "mediareader/QVMediaVideoSource.h"
#include "qvtest/movie_fixture.h"

namespace {

// Doubles as the input list for create and the list of files to remove, so a path added here is
// cleaned up when the test ends.
struct Chapters {
  ~Chapters() {
    for (const std::string& p : paths)
      std::remove(p.c_str());
  }
  void Add(const std::string& name, const qtmovie::MovieRecipe& recipe) {
    // Stored before the write, so even a partly written file is removed. A failed ASSERT here only
    // leaves Add; the calling test goes on.
    paths.push_back(qtmovie::ScratchPath(name));
    ASSERT_TRUE(qtmovie::WriteMovie(paths.back(), recipe));
  }
  std::vector<std::string> paths;
};

qtmovie::MovieRecipe Chapter(uint32_t frames, uint32_t soundPackets = 47) {
  qtmovie::MovieRecipe recipe;
  recipe.videoFrames = frames;
  recipe.soundPackets = soundPackets;
  // With 0 packets the chapter has no sound track at all, rather than an empty one.
  recipe.soundTracks = soundPackets == 0 ? 0 : 1;
  return recipe;
}

}  // namespace

TEST(VideoSource, OneChapter) {
  Chapters c;
  c.Add("a.MP4", Chapter(900));
  std::unique_ptr<QVMediaVideoSource> source(QVMediaVideoSource::create(&c.paths));
  ASSERT_NE(nullptr, source);
  uint32_t frames = 0;
  EXPECT_EQ(0u, source->getFrameCount(&frames));
  EXPECT_EQ(900u, frames);
  std::vector<uint64_t> counts;
  EXPECT_EQ(0u, source->getChapterFrameCounts(&counts));
  EXPECT_EQ(std::vector<uint64_t>{900}, counts);
  // 30000 / 1001 frames a second.
  EXPECT_NEAR(29.97002997, source->getFrameRate(), 1e-8);
  EXPECT_NEAR(30.03, source->getDuration(), 1e-9);
  EXPECT_TRUE(source->isZelkoFile());
  ASSERT_NE(nullptr, source->getFirmwareVersion());
  EXPECT_STREQ("HD9.01.01.60.00", source->getFirmwareVersion());
  ASSERT_NE(nullptr, source->getModelName());
  // An absent model name is an empty text here, not a null pointer.
  EXPECT_STREQ("", source->getModelName());
  EXPECT_EQ(0x804u, source->getType());
}

TEST(VideoSource, ChaptersAddUpFramesAndSound) {
  Chapters c;
  c.Add("a.MP4", Chapter(1000));
  // The middle chapter has no sound. It must still take its place in the per-chapter list, with a
  // duration of 0, so that list indexes keep matching chapters.
  c.Add("b.MP4", Chapter(1000, 0));
  c.Add("c.MP4", Chapter(700, 20));
  std::unique_ptr<QVMediaVideoSource> source(QVMediaVideoSource::create(&c.paths));
  ASSERT_NE(nullptr, source);
  uint32_t frames = 0;
  EXPECT_EQ(0u, source->getFrameCount(&frames));
  EXPECT_EQ(2700u, frames);
  std::vector<uint64_t> counts;
  EXPECT_EQ(0u, source->getChapterFrameCounts(&counts));
  EXPECT_EQ((std::vector<uint64_t>{1000, 1000, 700}), counts);
  // 2700 frames of 1001 ticks at 30000: 2702700 / 30000 = 90.09.
  EXPECT_NEAR(90.09, source->getDuration(), 1e-9);
  std::vector<uint64_t> sound;
  EXPECT_EQ(0u, source->getChapterAudioDurations(0, &sound));
  ASSERT_EQ(3u, sound.size());
  EXPECT_GT(sound[0], 0u);
  EXPECT_EQ(0u, sound[1]);
  EXPECT_GT(sound[2], 0u);
  uint64_t total = 0;
  EXPECT_EQ(0u, source->getAudioDuration(0, &total));
  EXPECT_EQ(sound[0] + sound[2], total);

  std::unique_ptr<QVMedia> copy(source->clone());
  ASSERT_NE(nullptr, copy);
  // The clone comes back as the base type, so the cast is needed to ask it for frames.
  auto* copied = static_cast<QVMediaVideoSource*>(copy.get());
  EXPECT_EQ(0u, copied->getFrameCount(&frames));
  EXPECT_EQ(2700u, frames);
}

TEST(VideoSource, MismatchedOrUnreadableChaptersGiveNull) {
  struct Case {
    const char* name;
    // Each change touches a single field of the second chapter, so a null result can be put down
    // to that field. The lambdas capture nothing, which lets them convert to a plain function
    // pointer.
    void (*change)(qtmovie::MovieRecipe&);
  } cases[] = {
      {"height", [](qtmovie::MovieRecipe& r) { r.height = 720; }},
      {"codec", [](qtmovie::MovieRecipe& r) { r.videoFormat = LumagridQuickTime64Atom::FourCC("hvc1"); }},
      {"duration", [](qtmovie::MovieRecipe& r) { r.frameDuration = 1000; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Chapters c;
    c.Add("a.MP4", Chapter(100));
    qtmovie::MovieRecipe second = Chapter(100);
    k.change(second);
    c.Add("b.MP4", second);
    EXPECT_EQ(nullptr, QVMediaVideoSource::create(&c.paths));
  }
  Chapters c;
  c.Add("a.MP4", Chapter(100));
  // The first chapter is fine and the second does not exist: one unreadable chapter is enough to
  // refuse the whole list.
  std::vector<std::string> missing = {c.paths[0], c.paths[0] + "_missing.MP4"};
  EXPECT_EQ(nullptr, QVMediaVideoSource::create(&missing));
  std::vector<std::string> avi = {"x.avi"};
  EXPECT_EQ(nullptr, QVMediaVideoSource::create(&avi));
  std::vector<std::string> empty;
  EXPECT_EQ(nullptr, QVMediaVideoSource::create(&empty));
  EXPECT_EQ(nullptr, QVMediaVideoSource::create(nullptr));
}

TEST(VideoMedia, TypesAndClone) {
  // No such files are written: this class only keeps the names and does not need to open them.
  std::vector<std::string> files = {"a.MP4", "b.MP4"};
  std::unique_ptr<QVMediaVideo> video(QVMediaVideo::create(&files));
  ASSERT_NE(nullptr, video);
  for (uint32_t type : {0u, 0x800u, 0x801u})
    EXPECT_TRUE(video->isType(type)) << type;
  // 0x804 is the type that a video source reports, and a plain video must not pass for one.
  EXPECT_FALSE(video->isType(0x804));
  EXPECT_FALSE(video->isVideoSource());
  std::unique_ptr<QVMedia> copy(video->clone());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(files, static_cast<QVMediaVideo*>(copy.get())->getFiles());
  // Cleared only after the first clone was checked, because an object that is not valid refuses to
  // be cloned.
  video->valid = 0;
  EXPECT_EQ(nullptr, video->clone());
  EXPECT_EQ(nullptr, QVMediaVideo::create(nullptr));
}

#include "maker_movie.h"

namespace {

// Lays out each word with its low byte first, the order the settings payload uses: 0x4 becomes 4,
// 0, 0, 0.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

std::unique_ptr<QVMediaVideoSource> MakerSource(const std::string& name, const makermovie::MakerAtoms& atoms,
                                                std::vector<std::string>* paths) {
  paths->push_back(qtmovie::ScratchPath(name));
  // An EXPECT, because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(makermovie::WriteMakerMovie(paths->back(), Chapter(30), atoms));
  // A list of its own with the new file alone, since the caller's list gathers the files of
  // earlier cases too and would join them as chapters.
  std::vector<std::string> one = {paths->back()};
  return std::unique_ptr<QVMediaVideoSource>(QVMediaVideoSource::create(&one));
}

}  // namespace

TEST(VideoSource, SettingsDecodedFromMakerAtoms) {
  Chapters c;
  struct Case {
    const char* name;
    // Filled by position below: settings, field-of-view text, the three byte payloads, text tracks
    // and the drop-frame mark.
    makermovie::MakerAtoms atoms;
    uint32_t fov;
    uint32_t subType;
    double value;
    uint32_t codeC;
  };
  // Codes read from word 1 are mostly the stored bits plus 1: 0x4 has 2 in bits 1-2, so the field
  // of view is 3. From bit 12 up, 14 gives the value 2.0, 6 gives -2.0 and 0 gives 0.0. When the
  // payload has no word 1, the subtype and code C are 0, but a field-of-view text still counts.
  std::vector<Case> cases = {
      {"fov text W", {Le({0, 0}), "W", {}, {}, {}, {}, false}, 1, 1, 0.0, 1},
      {"fov from word 1", {Le({0, 0x4}), "", {}, {}, {}, {}, false}, 3, 1, 0.0, 1},
      {"value +2", {Le({0, 14u << 12}), "", {}, {}, {}, {}, false}, 1, 1, 2.0, 1},
      {"value -2", {Le({0, 6u << 12}), "", {}, {}, {}, {}, false}, 1, 1, -2.0, 1},
      {"word 2 subtype", {Le({0, 0xC0, 2}), "", {}, {}, {}, {}, false}, 1, 3, 0.0, 4},
      {"four bytes", {Le({0}), "", {}, {}, {}, {}, false}, 0, 0, 0.0, 0},
      // A payload that ends inside a word: the bytes it holds count, the rest
      // read as zero. Word 1 = 0x0104 from two bytes: field of view from bits
      // 1-2, word 2 absent.
      {"six bytes", {{0, 0, 0, 0, 0x04, 0x01}, "", {}, {}, {}, {}, false}, 3, 1, 0.0, 1},
      {"two bytes and fov text", {{0, 0}, "W", {}, {}, {}, {}, false}, 1, 0, 0.0, 0},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case writes to the same name, so the movie from the round before is replaced. The path
    // is added to the list again each time, and removing it twice does no harm.
    auto source = MakerSource("s.MP4", k.atoms, &c.paths);
    ASSERT_NE(nullptr, source);
    uint32_t code = 99;
    EXPECT_EQ(0u, source->getFieldOfViewCode(&code));
    EXPECT_EQ(k.fov, code);
    EXPECT_EQ(k.subType, source->getSubType());
    EXPECT_DOUBLE_EQ(k.value, source->getSettingsValue());
    EXPECT_EQ(0u, source->getSettingsCodeC(&code));
    EXPECT_EQ(k.codeC, code);
    EXPECT_EQ(3u, source->getSettingsCodeC(nullptr));
    // Word 0 is 0 in every case: code E is its bits 17-18 plus 1.
    EXPECT_EQ(0u, source->getSettingsCodeE(&code));
    EXPECT_EQ(1u, code);
  }
  // Bit 8 of a word 1 that the payload holds only in part.
  auto partial = MakerSource("p.MP4", {{0, 0, 0, 0, 0x04, 0x01}, "", {}, {}, {}, {}, false}, &c.paths);
  ASSERT_NE(nullptr, partial);
  EXPECT_FALSE(partial->getSettingsFlagB());
  uint32_t code = 0;
  // The two bytes held make word 1 read as 0x0104, in which bit 8 is set, and code B comes out as
  // 2.
  EXPECT_EQ(0u, partial->getSettingsCodeB(&code));
  EXPECT_EQ(2u, code);
}

TEST(VideoSource, SoundQueriesForwardToTheFirstChapter) {
  Chapters c;
  c.Add("a.MP4", Chapter(30));
  std::unique_ptr<QVMediaVideoSource> source(QVMediaVideoSource::create(&c.paths));
  ASSERT_NE(nullptr, source);
  // A second reader on the same file gives the value to compare with, independent of the source.
  QVMediaFileReaderMOV reader;
  ASSERT_EQ(0u, reader.open(c.paths[0]));
  // The camera's sound descriptions carry 1024 samples in each packet.
  uint32_t fromSource = 0, fromReader = 0;
  EXPECT_EQ(0u, reader.getAudioSamplesPerPacket(0, &fromReader));
  EXPECT_EQ(1024u, fromReader);
  EXPECT_EQ(0u, source->getAudioSamplesPerPacket(0, &fromSource));
  EXPECT_EQ(1024u, fromSource);
  // The movie has one sound track, so index 1 fails and the source passes the code 7 on to its
  // caller.
  EXPECT_EQ(7u, source->getAudioSamplesPerPacket(1, &fromSource));
}
