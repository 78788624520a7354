// The media list over a card of the test's own: query rules, the scan's
// filters and its stop when the camera records, and the JSON document byte
// for byte (folder order, chapter order, LRV sizes, groups).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media_list.h"
#include "qvLog.h"
#include "qvLogSinks.h"

namespace {

// Files made by put() get this modification time, so the "mod" values in the expected JSON can be
// written out in full.
constexpr time_t kTime = 1600000000;

TEST(MediaListQuery, Table) {
  struct Case {
    const char* query;
    const char* status;  // null: accepted
    const char* message;
    int kind;
    int clear;
  };
  // A missing or empty query means videophoto, but a query with other fields must have "f". An
  // unknown value such as "raw" is accepted with kind NONE, while only "1" switches cnmf on. A
  // rejected query still reports the cnmf it read, as "cnmf=1" shows.
  const Case cases[] = {
      {nullptr, nullptr, "", QVML_KIND_VIDEOPHOTO, 0},
      {"", nullptr, "", QVML_KIND_VIDEOPHOTO, 0},
      {"f=videophoto", nullptr, "", QVML_KIND_VIDEOPHOTO, 0},
      {"f=ses&cnmf=1", nullptr, "", QVML_KIND_SES, 1},
      {"cnmf=0&f=videophoto", nullptr, "", QVML_KIND_VIDEOPHOTO, 0},
      {"cnmf=yes&f=videophoto", nullptr, "", QVML_KIND_VIDEOPHOTO, 0},
      {"f=raw", nullptr, "", QVML_KIND_NONE, 0},
      {"cnmf=1", "400 Bad Request\r\n", "Required field not supported", QVML_KIND_NONE, 1},
      {"f=videophoto&f=ses", "400 Bad Request\r\n", "Multiple copies of field not supported", QVML_KIND_NONE,
       0},
      {"f=", "400 Bad Request\r\n", "Empty value of field not supported", QVML_KIND_NONE, 0},
      // A value ends at its first decoded NUL.
      {"f=videophoto%00x", nullptr, "", QVML_KIND_VIDEOPHOTO, 0},
      {"cnmf=1%00x&f=videophoto", nullptr, "", QVML_KIND_VIDEOPHOTO, 1},
      {"f=ses%00videophoto", nullptr, "", QVML_KIND_SES, 0},
      {"f=videophoto%00", nullptr, "", QVML_KIND_VIDEOPHOTO, 0},
      {"cnmf=1%00&f=ses%00%00", nullptr, "", QVML_KIND_SES, 1},
      {"f=%00", "400 Bad Request\r\n", "Empty value of field not supported", QVML_KIND_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query != nullptr ? c.query : "(null)");
    // Neither -1 is an expected result, so an output the parser leaves unwritten fails its check.
    int kind = -1;
    int clear = -1;
    const char* message = "";
    const char* status = qvml_ParseQuery(c.query, &kind, &clear, &message);
    // The kind is compared only for accepted queries and the message only for rejected ones; clear
    // is compared for both.
    if (c.status == nullptr) {
      EXPECT_EQ(status, nullptr);
      EXPECT_EQ(kind, c.kind);
    } else {
      ASSERT_NE(status, nullptr);
      EXPECT_STREQ(status, c.status);
      EXPECT_STREQ(message, c.message);
    }
    EXPECT_EQ(clear, c.clear);
  }
  // Since an unknown but short value is accepted, the 400 here comes from the length alone.
  const std::string longValue = "f=" + std::string(3000, 'a');
  int kind = 0;
  int clear = 0;
  const char* message = "";
  EXPECT_STREQ(qvml_ParseQuery(longValue.c_str(), &kind, &clear, &message), "400 Bad Request\r\n");
  EXPECT_STREQ(message, "Field value string too long");
}

// Each test gets a fresh folder that plays the DCIM. The path keeps its trailing slash because
// folder() and put() append names straight to it.
class MediaList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "medialistXXXXXX";
    // mkdtemp overwrites the six X's in place, so pattern holds the real folder name afterwards
    // and must be a writable buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dcim_ = pattern + "/";
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dcim_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  void folder(const std::string& name) { ASSERT_EQ(mkdir((dcim_ + name).c_str(), 0755), 0); }
  void put(const std::string& rel, size_t size) {
    const std::string path = dcim_ + rel;
    std::ofstream(path) << std::string(size, 'x');
    // The time is set after the stream above has been closed. Set earlier, it would be replaced
    // when the buffered content is written out.
    const utimbuf times{kTime, kTime};
    utime(path.c_str(), &times);
  }
  // Scans with a probe that never reports a recording, then joins the pieces of the answer, so the
  // tests compare the whole document however it was split.
  std::string list(int kind = QVML_KIND_VIDEOPHOTO) {
    qvml_List scanned;
    const QvmlRecordingProbe idle = [](bool) { return false; };
    EXPECT_EQ(kind == QVML_KIND_SES ? qvml_ScanSes(dcim_.c_str(), idle, scanned)
                                    : qvml_ScanVideoPhoto(dcim_.c_str(), idle, scanned),
              QVML_SCAN_OK);
    std::string out;
    EXPECT_TRUE(qvml_WriteAnswer("CARD", scanned, [&out](const std::string& piece) { out += piece; }));
    return out;
  }
  std::string dcim_;
};

TEST_F(MediaList, EmptyCardAndMissingDcim) {
  // A DCIM without folders is a successful scan with an empty array; only a DCIM that cannot be
  // found gives the error.
  EXPECT_EQ(list(), "{\"id\":\"CARD\",\"media\":[]}\n");
  qvml_List scanned;
  EXPECT_EQ(qvml_ScanVideoPhoto(
                "/nonexistent-dcim/", [](bool) { return false; }, scanned),
            QVML_SCAN_NO_DCIM);
}

// Folders ending in ZELKO come first by number, then Z3D_R, then Z3D_L, whatever order they were
// created in. 099ZELKO holds a photo and is still left out. The sizes 10 to 14 tell the photos
// apart.
TEST_F(MediaList, FoldersInKindAndNumberOrder) {
  for (const char* name :
       {"101ZELKO", "100Z3D_L", "100ZELKO", "100Z3D_R", "099ZELKO", "100zelko", "100ZELKOX"}) {
    folder(name);
  }
  put("101ZELKO/ZELK0001.JPG", 10);
  put("100Z3D_L/ZELK0002.JPG", 11);
  put("100ZELKO/ZELK0003.JPG", 12);
  put("100Z3D_R/ZELK0004.JPG", 13);
  put("099ZELKO/ZELK0005.JPG", 14);
  EXPECT_EQ(list(),
            "{\"id\":\"CARD\",\"media\":["
            "{\"d\":\"100ZELKO\",\"fs\":[{\"n\":\"ZELK0003.JPG\",\"mod\":\"1600000000\",\"s\":\"12\"}]},"
            "{\"d\":\"101ZELKO\",\"fs\":[{\"n\":\"ZELK0001.JPG\",\"mod\":\"1600000000\",\"s\":\"10\"}]},"
            "{\"d\":\"100Z3D_R\",\"fs\":[{\"n\":\"ZELK0004.JPG\",\"mod\":\"1600000000\",\"s\":\"13\"}]},"
            "{\"d\":\"100Z3D_L\",\"fs\":[{\"n\":\"ZELK0002.JPG\",\"mod\":\"1600000000\",\"s\":\"11\"}]}]}\n");
}

// Files are ordered by their last four digits and then by chapter, so QV010007 and QV020007 follow
// ZELK0007 and come before ZELK0008. They are created out of order to show that the list sorts
// them.
TEST_F(MediaList, ChaptersCompanionsAndFilters) {
  folder("100ZELKO");
  put("100ZELKO/QV020007.MP4", 30);
  put("100ZELKO/ZELK0007.LRV", 5);
  put("100ZELKO/QV010007.MP4", 20);
  put("100ZELKO/ZELK0007.MP4", 10);
  put("100ZELKO/ZELK0008.MP4", 40);
  put("100ZELKO/ZELK0007.THM", 1);
  put("100ZELKO/ZELK0009.jpg", 1);
  put("100ZELKO/ZELK009.JPG", 1);
  put("100ZELKO/ZELK0010.SES", 2);
  // The LRV's 5 bytes appear as "ls" of ZELK0007 alone, and videos without an LRV show -1. The LRV
  // and THM get no entry of their own, and neither do the lower-case extension and the three-digit
  // number.
  EXPECT_EQ(list(),
            "{\"id\":\"CARD\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":["
            "{\"n\":\"ZELK0007.MP4\",\"mod\":\"1600000000\",\"ls\":\"5\",\"s\":\"10\"},"
            "{\"n\":\"QV010007.MP4\",\"mod\":\"1600000000\",\"ls\":\"-1\",\"s\":\"20\"},"
            "{\"n\":\"QV020007.MP4\",\"mod\":\"1600000000\",\"ls\":\"-1\",\"s\":\"30\"},"
            "{\"n\":\"ZELK0008.MP4\",\"mod\":\"1600000000\",\"ls\":\"-1\",\"s\":\"40\"}]}]}\n");
  // The same folder scanned for the other kind: the SES file that the first list left out is now
  // the only entry, and it has no "ls".
  EXPECT_EQ(list(QVML_KIND_SES),
            "{\"id\":\"CARD\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":["
            "{\"n\":\"ZELK0010.SES\",\"mod\":\"1600000000\",\"s\":\"2\"}]}]}\n");
}

TEST_F(MediaList, OnlyCompanionsGiveAnEmptyFolder) {
  folder("100ZELKO");
  put("100ZELKO/ZELK0001.LRV", 3);
  // The folder still appears, with an empty file array, although nothing in it can be listed.
  EXPECT_EQ(list(), "{\"id\":\"CARD\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[]}]}\n");
}

// A group name is Z, three digits for the group and four for the file. The group shares one entry
// under its first frame: "b" and "l" are the first and last numbers, "s" is the sum of the sizes
// and "m" lists the gaps.
TEST_F(MediaList, GroupsWithMissingFrames) {
  folder("100ZELKO");
  // Sizes 1, 2 and 4 can add up to 7 only if each frame is counted once. Numbers 1, 2 and 5 leave
  // 3 and 4 as missing.
  put("100ZELKO/Z0010001.JPG", 1);
  put("100ZELKO/Z0010002.JPG", 2);
  put("100ZELKO/Z0010005.JPG", 4);
  put("100ZELKO/ZELK0006.JPG", 8);
  for (int frame = 1; frame <= 31; ++frame) {
    char name[32];
    // Frames 1 to 31 become numbers 0101 to 0131, which places the group after ZELK0006 and leaves
    // no gaps, hence the empty "m". With 31 frames its type is "t", where the group of three has
    // "b".
    snprintf(name, sizeof name, "100ZELKO/Z002%04d.JPG", frame + 100);
    put(name, 1);
  }
  const std::string out = list();
  EXPECT_EQ(
      out,
      "{\"id\":\"CARD\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":["
      "{\"n\":\"Z0010001.JPG\",\"g\":\"1\",\"b\":\"1\",\"l\":\"5\",\"mod\":\"1600000000\",\"s\":\"7\","
      "\"t\":\"b\",\"m\":[\"3\",\"4\"]},"
      "{\"n\":\"ZELK0006.JPG\",\"mod\":\"1600000000\",\"s\":\"8\"},"
      "{\"n\":\"Z0020101.JPG\",\"g\":\"2\",\"b\":\"101\",\"l\":\"131\",\"mod\":\"1600000000\",\"s\":\"31\","
      "\"t\":\"t\",\"m\":[]}]}]}\n");
}

TEST_F(MediaList, NamesAreEscaped) {
  folder("100ZELKO");
  // On disk the name is a"\b0001.MP4. JSON needs a backslash before the quote and before the
  // backslash, and the C++ literal below doubles those once more.
  put("100ZELKO/a\"\\b0001.MP4", 1);
  EXPECT_EQ(list(),
            "{\"id\":\"CARD\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":["
            "{\"n\":\"a\\\"\\\\b0001.MP4\",\"mod\":\"1600000000\",\"ls\":\"-1\",\"s\":\"1\"}]}]}\n");
}

// A folder of a real card's size: the answer goes out in a few large writes,
// each video with the size of its own LRV.
TEST_F(MediaList, LargeFolderGoesOutInLargeBlocksWithEveryCompanionSize) {
  folder("100ZELKO");
  std::string expected = "{\"id\":\"CARD\",\"media\":[{\"d\":\"100ZELKO\",\"fs\":[";
  for (int i = 1; i <= 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ZELK%04d", i);
    put("100ZELKO/" + std::string(name) + ".MP4", 3);
    // Every third video has no LRV and expects -1. The others get 1 to 7 bytes: number 1 has 2,
    // number 7 has 1, number 13 has 7. Neighbours differ, so a size taken from the wrong LRV shows
    // up.
    const int lrv = i % 3 == 0 ? -1 : 1 + i % 7;
    if (lrv > 0)
      put("100ZELKO/" + std::string(name) + ".LRV", static_cast<size_t>(lrv));
    expected += std::string(i == 1 ? "" : ",") + "{\"n\":\"" + name +
                ".MP4\",\"mod\":\"1600000000\",\"ls\":\"" + std::to_string(lrv) + "\",\"s\":\"3\"}";
  }
  expected += "]}]}\n";
  qvml_List scanned;
  ASSERT_EQ(qvml_ScanVideoPhoto(
                dcim_.c_str(), [](bool) { return false; }, scanned),
            QVML_SCAN_OK);
  std::vector<size_t> writes;
  std::string out;
  qvml_WriteAnswer("CARD", scanned, [&](const std::string& piece) {
    writes.push_back(piece.size());
    out += piece;
  });
  EXPECT_EQ(out, expected);
  ASSERT_GE(writes.size(), 2u);
  // An entry takes about 57 bytes, so 2000 of them make roughly 114,000. Divided by 65,536 that is
  // 1, plus 1 allows two writes, and together with the check above it must be exactly two.
  EXPECT_LE(writes.size(), out.size() / 65536 + 1);
  // The last write carries the rest and may be smaller. Writing the condition as i + 1 avoids
  // subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < writes.size(); ++i)
    EXPECT_GE(writes[i], 65536u) << i;
}

TEST_F(MediaList, RecordingStopsTheScan) {
  folder("100ZELKO");
  put("100ZELKO/ZELK0001.JPG", 1);
  put("100ZELKO/ZELK0002.JPG", 1);
  qvml_List scanned;
  // This probe reports a recording only when it is asked with force, so the result proves that the
  // scan makes at least one forced call.
  EXPECT_EQ(qvml_ScanVideoPhoto(
                dcim_.c_str(), [](bool force) { return force; }, scanned),
            QVML_SCAN_RECORDING);
  int calls = 0;
  // The third call reports the recording, which stops the scan after it has begun. The list must
  // then be empty, not partly filled.
  EXPECT_EQ(qvml_ScanVideoPhoto(
                dcim_.c_str(), [&calls](bool) { return ++calls > 2; }, scanned),
            QVML_SCAN_RECORDING);
  EXPECT_TRUE(scanned.entries.empty());
  // The same list object is used again after the stopped scans, so a scan has to start it afresh,
  // with count equal to the number of entries.
  EXPECT_EQ(qvml_ScanVideoPhoto(
                dcim_.c_str(), [](bool) { return false; }, scanned),
            QVML_SCAN_OK);
  EXPECT_EQ(scanned.entries.size(), 2u);
  EXPECT_EQ(scanned.count, 2u);
  EXPECT_EQ(scanned.magic, QVML_LIST_MAGIC);
  EXPECT_EQ(scanned.version, QVML_LIST_VERSION);
}

// The lines the answer writer logs at threshold 4, without their tails.
class MediaListLog : public ::testing::Test {
 protected:
  // The log level and the sink are shared by the whole process, so the level is saved here and
  // both are put back in TearDown. The kept lines outlive a test too and are cleared first.
  void SetUp() override {
    level_ = g_logLevel;
    g_logLevel = UTIL_LOG_DEBUG;
    lines().clear();
    qvLogSetSyslogSink([](int, const char* text) {
      const std::string line(text);
      // Cuts at the last " @", so one inside the message itself would stay. Without any, rfind
      // gives npos and the whole line is kept.
      lines().push_back(line.substr(0, line.rfind(" @")));
    });
  }
  void TearDown() override {
    qvLogSetSyslogSink(nullptr);
    g_logLevel = level_;
  }
  // A static function with a local static, so the sink's lambda can reach the lines without
  // capturing the fixture.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> kept;
    return kept;
  }
  static qvml_Entry photo(uint16_t folder, int number) {
    qvml_Entry e{};
    e.folderNumber = folder;
    e.folderKind = QVML_FOLDER_MAKER;
    // The remainder keeps the number at four digits, so the name has a fixed length. Names repeat
    // after 10,000 photos, which the limit test below accepts because it counts entries.
    snprintf(e.name, sizeof e.name, "ZELK%04d.JPG", number % 10000);
    e.size = 1;
    return e;
  }
  uint32_t level_ = 0;
};

// A list of another version than the scan writes: the answer ends after the
// media array's start, and the version is logged.
TEST_F(MediaListLog, UnknownVersionEndsTheAnswer) {
  qvml_List list;
  list.magic = QVML_LIST_MAGIC;
  list.version = 3;
  list.entries = {photo(100, 1)};
  list.count = 1;
  std::string out;
  EXPECT_FALSE(qvml_WriteAnswer("CARD", list, [&out](const std::string& piece) { out += piece; }));
  // The document is left unclosed and the photo is not in it, so a caller has to go by the false
  // result.
  EXPECT_EQ(out, "{\"id\":\"CARD\",\"media\":[");
  EXPECT_EQ(lines(),
            std::vector<std::string>{"UTIL_LOG_DEBUG:Unknown medialist version '3', check if firmware is "
                                     "compatible with WDX"});
}

// A folder lists its first 65,535 files; each one beyond is logged and
// left out.
TEST_F(MediaListLog, FolderBeyondItsFileLimit) {
  qvml_List list;
  list.magic = QVML_LIST_MAGIC;
  list.version = QVML_LIST_VERSION;
  // Indexes 0 to 65,536 make 65,537 photos, two more than the limit, so two error lines are
  // expected. The photo in folder 101 shows that the writer carries on after the full folder.
  for (int i = 0; i < 65537; ++i) {
    list.entries.push_back(photo(100, i));
  }
  list.entries.push_back(photo(101, 1));
  list.count = static_cast<uint32_t>(list.entries.size());
  std::string out;
  EXPECT_TRUE(qvml_WriteAnswer("CARD", list, [&out](const std::string& piece) { out += piece; }));
  size_t files = 0;
  for (size_t at = out.find("{\"n\":"); at != std::string::npos; at = out.find("{\"n\":", at + 1)) {
    ++files;
  }
  EXPECT_EQ(files, 65535u + 1u);
  EXPECT_NE(out.find("]},{\"d\":\"101ZELKO\",\"fs\":[{\"n\":\"ZELK0001.JPG\""), std::string::npos);
  // The writer goes through the entries three times, for folder types Z, R and L, and logs the
  // full 65,538 each time. Dropped files are reported while folders are gathered, before the line
  // with the folder count.
  const std::vector<std::string> expected = {
      "UTIL_LOG_DEBUG:output json dirtype Z, 65538 items\n",
      "UTIL_LOG_ERROR:Exceeded 65535 files in directory 100\n",
      "UTIL_LOG_ERROR:Exceeded 65535 files in directory 100\n",
      "UTIL_LOG_DEBUG:2 dirs found\n",
      "UTIL_LOG_DEBUG:dir 100 found\n",
      "UTIL_LOG_DEBUG:Sorting dir done, now sorting chaptered vids, 65535 files in dir\n",
      "UTIL_LOG_DEBUG:dir 101 found\n",
      "UTIL_LOG_DEBUG:Sorting dir done, now sorting chaptered vids, 1 files in dir\n",
      "UTIL_LOG_DEBUG:output json dirtype R, 65538 items\n",
      "UTIL_LOG_DEBUG:0 dirs found\n",
      "UTIL_LOG_DEBUG:output json dirtype L, 65538 items\n",
      "UTIL_LOG_DEBUG:0 dirs found\n",
  };
  EXPECT_EQ(lines(), expected);
}

}  // namespace
