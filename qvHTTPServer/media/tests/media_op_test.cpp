// Deletes over a card of the test's own (a temporary folder standing for
// "/tmp/fuse_d" with its "DCIM"): answers byte for byte, the files left
// afterwards, rollback, and the paths that must be refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media_op.h"

namespace {

// The card is a temporary folder with DCIM/100ZELKO inside. The level above DCIM belongs to the
// test as well, so it can hold a file that deletes must not reach.
class MediaOp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "mediaopXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fuse_ = pattern;
    dcim_ = fuse_ + "/DCIM";
    ASSERT_EQ(mkdir(dcim_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dcim_ + "/100ZELKO").c_str(), 0755), 0);
    // The roots are bare pointers into the two strings, so they are taken once both are final.
    // Changing either string later would leave them dangling.
    roots_ = {fuse_.c_str(), dcim_.c_str()};
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + fuse_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  void put(const std::string& rel, const std::string& content = "x") {
    std::ofstream(dcim_ + "/" + rel) << content;
  }
  bool exists(const std::string& rel) const {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as present whatever it points to.
    return lstat((dcim_ + "/" + rel).c_str(), &st) == 0;
  }
  // A file that cannot be opened reads as an empty string, so comparing content also checks that
  // the file is there.
  std::string read(const std::string& rel) const {
    std::ifstream in(dcim_ + "/" + rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the video folder, sorted.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    const std::string command = "ls -1 '" + dcim_ + "/100ZELKO'";
    FILE* ls = popen(command.c_str(), "r");
    char line[256];
    while (fgets(line, sizeof line, ls) != nullptr) {
      // fgets keeps the line end, and strcspn gives the length up to it, so the names compare
      // without a newline.
      names.emplace_back(line, strcspn(line, "\n"));
    }
    pclose(ls);
    return names;
  }
  // A video of `chapters` chapters, file number 12, each with an LRV when
  // asked; content names the chapter so renumbering can be followed.
  void video(int chapters, bool lrv = true) {
    // One THM serves the whole video, so video(3) makes seven files: three MP4, three LRV and the
    // thumbnail.
    put("100ZELKO/ZELK0012.THM", "thm");
    for (int k = 0; k < chapters; ++k) {
      char name[32];
      if (k == 0) {
        snprintf(name, sizeof name, "100ZELKO/ZELK0012");
      } else {
        // Chapter 0 keeps the ZELK name, and later ones carry their index: chapter 2 of file 12 is
        // QV020012.
        snprintf(name, sizeof name, "100ZELKO/QV%02d0012", k);
      }
      put(std::string(name) + ".MP4", "mp4-" + std::to_string(k));
      if (lrv) {
        put(std::string(name) + ".LRV", "lrv-" + std::to_string(k));
      }
    }
  }
  std::string run(const std::string& query) { return qvMediaOpRun(query.c_str(), roots_); }

  std::string fuse_, dcim_;
  MediaOpRoots roots_{};
};

TEST_F(MediaOp, ParamsMatchWholeKeysOnly) {
  std::string value = "kept";
  // "c=" also occurs inside "tc=3" and must not match there. When nothing is found the output
  // keeps its old value, while a key with nothing after it succeeds with an empty string.
  EXPECT_FALSE(qvMediaOpParseParam("tc=3", "c=", value));
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(qvMediaOpParseParam("tc=3&c=1,2&fd=100", "c=", value));
  EXPECT_EQ(value, "1,2");
  EXPECT_TRUE(qvMediaOpParseParam("p=del&f=", "f=", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(qvMediaOpParseParam(nullptr, "p=", value));
}

TEST_F(MediaOp, ShortFormAnswers) {
  struct Case {
    const char* query;
    const char* body;
  };
  // Refusals report "Success(0)" because no system call failed; only the missing file brings a
  // real errno. An unknown operation gives 7, or 8 if it comes with a numeric tc, and "abc" does
  // not count as one. Operation names are case-sensitive.
  const Case cases[] = {
      {"", "{ \"status\":\"2\",\"errno\":\"Success(0)\"}\r\n"},
      {"p=del&f=../etc/passwd", "{ \"status\":\"3\",\"errno\":\"Success(0)\"}\r\n"},
      {"p=rm", "{ \"status\":\"7\",\"errno\":\"Success(0)\"}\r\n"},
      {"p=rm&tc=5", "{ \"status\":\"8\",\"errno\":\"Success(0)\"}\r\n"},
      {"p=rm&tc=abc", "{ \"status\":\"7\",\"errno\":\"Success(0)\"}\r\n"},
      {"p=DEL&f=100ZELKO/ZELK0001.JPG", "{ \"status\":\"7\",\"errno\":\"Success(0)\"}\r\n"},
      {"p=del&f=100ZELKO/NONE0001.JPG", "{ \"status\":\"9\",\"errno\":\"No such file or directory(2)\"}\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.body);
  }
  EXPECT_EQ(qvMediaOpRun(nullptr, roots_), "{ \"status\":\"2\",\"errno\":\"Success(0)\"}\r\n");
}

TEST_F(MediaOp, CardMissing) {
  // The missing card is reported as 1 with the system's error, not as the missing file's 9.
  const MediaOpRoots gone{"/nonexistent-card", "/nonexistent-card/DCIM"};
  EXPECT_EQ(qvMediaOpRun("p=del&f=100ZELKO/ZELK0001.JPG", gone),
            "{ \"status\":\"1\",\"errno\":\"No such file or directory(2)\"}\r\n");
}

TEST_F(MediaOp, DeleteOneFileThenAgain) {
  put("100ZELKO/ZELK0001.JPG");
  put("100ZELKO/ZELK0001.THM");
  EXPECT_EQ(run("p=del&f=100ZELKO/ZELK0001.JPG"), "{ \"status\":\"0\"}\r\n");
  EXPECT_FALSE(exists("100ZELKO/ZELK0001.JPG"));
  // The single-file delete takes only the file it names; the thumbnail of the same number stays.
  EXPECT_TRUE(exists("100ZELKO/ZELK0001.THM"));
  EXPECT_EQ(run("p=del&f=100ZELKO/ZELK0001.JPG"),
            "{ \"status\":\"9\",\"errno\":\"No such file or directory(2)\"}\r\n");
}

// A delete refuses what leaves the card's media folder and folders (no
// file to remove); any other file goes, whatever its extension, and a link
// goes itself, not what it points to.
TEST_F(MediaOp, DeleteRefusesFoldersAndWhatLeavesTheCard) {
  put("100ZELKO/notes.txt");
  put("100ZELKO/ZELK0002.JPG");
  const std::string outside = fuse_ + "/outside.JPG";
  std::ofstream(outside) << "keep";
  ASSERT_EQ(symlink(outside.c_str(), (dcim_ + "/100ZELKO/LINK0001.JPG").c_str()), 0);
  // 101ZELKO/outside.JPG looks like an ordinary card path, but the folder is a link to the level
  // above DCIM, so the file it reaches is outside. Checking the text of the path alone would let
  // it through.
  ASSERT_EQ(symlink(fuse_.c_str(), (dcim_ + "/101ZELKO").c_str()), 0);
  ASSERT_EQ(mkdir((dcim_ + "/102ZELKO.JPG").c_str(), 0755), 0);
  // Several of these lead to a photo that exists inside DCIM. They are refused for their "..", "."
  // or doubled slash, wherever they end up.
  for (const char* f : {"100ZELKO/../100ZELKO/ZELK0002.JPG", "/tmp/x.JPG", "101ZELKO/outside.JPG",
                        "102ZELKO.JPG", "100ZELKO//ZELK0002.JPG", "./100ZELKO/ZELK0002.JPG", "100ZELKO"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(run(std::string("p=del&f=") + f), "{ \"status\":\"3\",\"errno\":\"Success(0)\"}\r\n");
  }
  EXPECT_TRUE(exists("100ZELKO/ZELK0002.JPG"));
  EXPECT_TRUE(exists("102ZELKO.JPG"));
  for (const char* f : {"100ZELKO/notes.txt", "100ZELKO/LINK0001.JPG"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(run(std::string("p=del&f=") + f), "{ \"status\":\"0\"}\r\n");
    EXPECT_FALSE(exists(f));
  }
  EXPECT_EQ(read("../outside.JPG"), "keep");
}

// Builds the answer of a chaptered delete. Success means status 0; valid is also 1 for -100, where
// the request was well formed but a file operation failed. For a nonzero status err must be given,
// since a null pointer cannot be appended.
std::string full(int status, int remaining, const char* err = nullptr) {
  std::string body = "{\"success\":\"" + std::to_string(status == 0) + "\",\"valid\":\"" +
                     std::to_string(status == 0 || status == -100) + "\",\"status\":\"" +
                     std::to_string(status) + "\",\"remaining_chapters\":\"" + std::to_string(remaining) +
                     "\",\"error_str\":\"\"";
  if (status != 0) {
    body += std::string(",\"errno\":\"") + err + "\"";
  }
  return body + "}\r\n";
}

TEST_F(MediaOp, DeleteFirstChapterRenumbers) {
  video(3);
  // Chapter 0 goes and the two left move down one place, QV010012 to ZELK0012 and QV020012 to
  // QV010012, each with its LRV. The contents below show which chapter each name now holds.
  EXPECT_EQ(run("p=delcv&fd=100&fn=12&c=0&tc=3"), full(0, 2));
  EXPECT_EQ(folder(), (std::vector<std::string>{"QV010012.LRV", "QV010012.MP4", "ZELK0012.LRV",
                                                "ZELK0012.MP4", "ZELK0012.THM"}));
  EXPECT_EQ(read("100ZELKO/ZELK0012.MP4"), "mp4-1");
  EXPECT_EQ(read("100ZELKO/ZELK0012.LRV"), "lrv-1");
  EXPECT_EQ(read("100ZELKO/QV010012.MP4"), "mp4-2");
  // A refused request shows the count the last delete left.
  EXPECT_EQ(run("p=delcv&fd=10&fn=12&c=0&tc=3"), full(4, 2, "Success(0)"));
}

TEST_F(MediaOp, DeleteMiddleChaptersWithoutCompanions) {
  video(4, false);
  // Chapters 0 and 2 stay, and 2 becomes QV01. The parameters may come in any order, "0012" means
  // the same file as "12", and missing LRV files are no error.
  EXPECT_EQ(run("tc=4&p=delcv&fd=100&fn=0012&c=1,3"), full(0, 2));
  EXPECT_EQ(folder(), (std::vector<std::string>{"QV010012.MP4", "ZELK0012.MP4", "ZELK0012.THM"}));
  EXPECT_EQ(read("100ZELKO/ZELK0012.MP4"), "mp4-0");
  EXPECT_EQ(read("100ZELKO/QV010012.MP4"), "mp4-2");
}

TEST_F(MediaOp, DeleteEveryChapterTakesTheThumbnail) {
  video(2);
  // The chapter list need not be ascending. The thumbnail is removed only here, where no chapter
  // is left to use it.
  EXPECT_EQ(run("p=delcv&fd=100&fn=12&c=1,0&tc=2"), full(0, 0));
  EXPECT_TRUE(folder().empty());
}

TEST_F(MediaOp, MissingChapterRollsBack) {
  video(3);
  // The missing file is chapter 2, which the request does not delete but has to renumber. The
  // failure therefore comes after other files may have moved, and those must get their names back.
  ASSERT_EQ(unlink((dcim_ + "/100ZELKO/QV020012.MP4").c_str()), 0);
  EXPECT_EQ(run("p=delcv&fd=100&fn=12&c=0&tc=3"), full(-100, 3, "No such file or directory(2)"));
  EXPECT_EQ(folder(), (std::vector<std::string>{"QV010012.LRV", "QV010012.MP4", "QV020012.LRV",
                                                "ZELK0012.LRV", "ZELK0012.MP4", "ZELK0012.THM"}));
  EXPECT_EQ(read("100ZELKO/ZELK0012.MP4"), "mp4-0");
}

TEST_F(MediaOp, ChapteredDeleteChecks) {
  video(3);
  struct Case {
    const char* query;
    int status;
  };
  // The folder must have three characters, and the file number at most four. With tc=3 the
  // chapters are 0 to 2, so 3 and -1 are refused, as are a repeated chapter, an empty list, a
  // missing tc and a tc of 101.
  const Case cases[] = {
      {"p=delcv&fd=10&fn=12&c=0&tc=3", 4},    {"p=delcv&fd=..1&fn=12&c=0&tc=3", 4},
      {"p=delcv&fd=1000&fn=12&c=0&tc=3", 4},  {"p=delcv&fd=100&fn=12345&c=0&tc=3", 5},
      {"p=delcv&fd=100&fn=..&c=0&tc=3", 5},   {"p=delcv&fd=100&fn=..1&c=0&tc=3", 5},
      {"p=delcv&fd=100&fn=12&c=&tc=3", 6},    {"p=delcv&fd=100&fn=12&c=0", 6},
      {"p=delcv&fd=100&fn=12&c=0&tc=101", 6}, {"p=delcv&fd=100&fn=12&c=3&tc=3", 6},
      {"p=delcv&fd=100&fn=12&c=1,1&tc=3", 6}, {"p=delcv&fd=100&fn=12&c=x&tc=3", 6},
      {"p=delcv&fd=100&fn=12&c=-1&tc=3", 6},
  };
  // Refused requests show the count an earlier delete left, whatever it is.
  const std::string first = run(cases[0].query);
  const char* const key = "\"remaining_chapters\":\"";
  // atoi stops at the quote that closes the value, so only the count is read. Taking it from an
  // actual answer keeps the test independent of which tests ran before.
  const int remaining = atoi(first.c_str() + first.find(key) + strlen(key));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), full(c.status, remaining, "Success(0)"));
  }
  // All seven files of the video are still there, so none of the refused requests moved anything.
  EXPECT_EQ(folder().size(), 7u);
}

TEST_F(MediaOp, UnknownFolderOrFileFailsTheFirstMove) {
  video(3);
  // Folder "1a0ZELKO" and "101ZELKO" are not there; "ab" reads as file 0,
  // which is not there either: nothing moved, valid 1, status -100.
  for (const char* query : {"p=delcv&fd=1a0&fn=12&c=0&tc=3", "p=delcv&fd=101&fn=12&c=0&tc=3",
                            "p=delcv&fd=100&fn=ab&c=0&tc=3", "p=delcv&fd=100&fn=&c=0&tc=3"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(run(query), full(-100, 3, "No such file or directory(2)"));
  }
  EXPECT_EQ(folder().size(), 7u);
  // An empty "fn" is file 0.
  put("100ZELKO/ZELK0000.MP4");
  // A video of one chapter with neither LRV nor THM deletes cleanly and leaves 0. The count of
  // seven afterwards shows that file 12 was not touched.
  EXPECT_EQ(run("p=delcv&fd=100&fn=&c=0&tc=1"), full(0, 0));
  EXPECT_FALSE(exists("100ZELKO/ZELK0000.MP4"));
  EXPECT_EQ(folder().size(), 7u);
}

}  // namespace
