// The camera's deletes of whole media ("delete last", "delete all") on a
// card folder of the test's own: which files go, newest medium first, and
// what the media database forgets with them.
#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camsimMediaDb.h"
#include "camsimStorage.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace camsim {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kNoArgument;

class CardDeletes : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/camsim_storage_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dcim_ = tmpl;
  }
  void TearDown() override {
    nftw(
        dcim_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
  }

  void put(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      mkdir((dcim_ + "/" + path.substr(0, path.find('/'))).c_str(), 0777);
      FILE* f = std::fopen((dcim_ + "/" + path).c_str(), "w");
      ASSERT_NE(nullptr, f) << path;
      std::fputs(path.c_str(), f);
      std::fclose(f);
    }
  }

  // Every file of the card, "FOLDER/NAME", sorted.
  std::vector<std::string> card() const {
    std::vector<std::string> out;
    for (const char* dir : {"100ZELKO", "101ZELKO"}) {
      DIR* d = opendir((dcim_ + "/" + dir).c_str());
      if (d == nullptr) {
        continue;
      }
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          out.push_back(std::string(dir) + "/" + e->d_name);
        }
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A command as it reaches "/to_camera": a remote-API request (group,
  // action, declared payload length, payload) or a two-letter command.
  static Command api(const Bytes& arg) {
    Command c;
    c.mailbox = QVMBOXtoCAMERA;
    c.category = CAT_CGI_CAM_CMD;
    std::memcpy(c.code, "YY", 2);
    c.arg = arg.data();
    c.argLen = static_cast<int>(arg.size());
    return c;
  }
  static Command twoLetter(const char* code, const Bytes& arg = kNoArgument) {
    Command c = api(arg);
    std::memcpy(c.code, code, 2);
    return c;
  }

  std::string dcim_;
};

const Bytes kDeleteLast = {0, 9, 9, 0, 0};
const Bytes kDeleteAll = {0, 9, 10, 0, 0};

TEST_F(CardDeletes, DeleteLastTakesTheNewestMediumWithAllItsFiles) {
  put({"100ZELKO/ZELK0001.MP4", "100ZELKO/ZELK0001.LRV", "100ZELKO/ZELK0001.THM",  // a video
       "100ZELKO/Z0010002.JPG", "100ZELKO/Z0010003.JPG", "100ZELKO/Z0010004.JPG",  // a burst
       "100ZELKO/ZELK0005.MP4", "100ZELKO/QV010005.MP4", "100ZELKO/QV020005.MP4",  // a chaptered video
       "100ZELKO/ZELK0005.LRV", "100ZELKO/ZELK0005.THM", "100ZELKO/QV010005.LRV",
       "100ZELKO/ZELK0006.JPG",                                 // a photo
       "101ZELKO/ZELK0001.JPG",                                 // the next folder's photo
       "100ZELKO/README.TXT", "100ZELKO/.ZELK0007.JPG.part"});  // no media
  MediaDb db(dcim_);
  CardStorage storage(
      {dcim_, false}, [](const std::string&) {}, [&db](const Medium& m) { db.forget(m); });
  const std::vector<std::string> rest = {"100ZELKO/.ZELK0007.JPG.part", "100ZELKO/README.TXT"};
  const std::vector<std::vector<std::string>> gone = {
      {"101ZELKO/ZELK0001.JPG"},
      {"100ZELKO/ZELK0006.JPG"},
      {"100ZELKO/QV010005.LRV", "100ZELKO/QV010005.MP4", "100ZELKO/QV020005.MP4", "100ZELKO/ZELK0005.LRV",
       "100ZELKO/ZELK0005.MP4", "100ZELKO/ZELK0005.THM"},
      {"100ZELKO/Z0010002.JPG", "100ZELKO/Z0010003.JPG", "100ZELKO/Z0010004.JPG"},
      {"100ZELKO/ZELK0001.LRV", "100ZELKO/ZELK0001.MP4", "100ZELKO/ZELK0001.THM"},
      {},  // an empty card: nothing to delete, and still done
  };
  for (const auto& medium : gone) {
    SCOPED_TRACE(medium.empty() ? std::string("empty card") : medium.front());
    const std::vector<std::string> before = card();
    Answer a;
    ASSERT_TRUE(storage.answer(api(kDeleteLast), &a));
    EXPECT_TRUE(a.reply);
    EXPECT_EQ(0, a.ack);
    std::vector<std::string> deleted;
    const std::vector<std::string> after = card();
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(deleted));
    EXPECT_EQ(medium, deleted);
  }
  EXPECT_EQ(rest, card());
}

TEST_F(CardDeletes, DeleteAllTakesEveryMediumAndTheDatabaseForgetsThem) {
  const std::vector<std::string> media = {"100ZELKO/ZELK0001.MP4", "100ZELKO/ZELK0001.LRV",
                                          "100ZELKO/ZELK0001.THM", "100ZELKO/Z0010002.JPG",
                                          "100ZELKO/Z0010003.JPG", "101ZELKO/ZELK0001.JPG"};
  put(media);
  put({"100ZELKO/README.TXT"});
  MediaDb db(dcim_);
  std::string out;
  ASSERT_TRUE(db.command("set 100ZELKO/Z0010002.JPG us=3", &out)) << out;
  ASSERT_TRUE(db.command("get 100ZELKO/Z0010002.JPG", &out)) << out;
  ASSERT_EQ("type=5 us=3", out);
  CardStorage storage(
      {dcim_, false}, [](const std::string&) {}, [&db](const Medium& m) { db.forget(m); });
  Answer a;
  ASSERT_TRUE(storage.answer(api(kDeleteAll), &a));
  EXPECT_EQ(0, a.ack);
  EXPECT_EQ(std::vector<std::string>{"100ZELKO/README.TXT"}, card());
  EXPECT_TRUE(scanCard(dcim_).empty());
  // A new burst under the old name is a new medium, not yet uploaded.
  put({"100ZELKO/Z0010002.JPG"});
  ASSERT_TRUE(db.command("get 100ZELKO/Z0010002.JPG", &out)) << out;
  EXPECT_EQ("type=5 us=0", out);
}

// Companions whose video is gone (a card written elsewhere, a video deleted
// before its companions went with it): "delete last" leaves them where they
// are, "delete all" leaves no media file on the card.
TEST_F(CardDeletes, DeleteAllTakesCompanionsLeftWithoutTheirVideo) {
  put({"100ZELKO/ZELK0001.MP4", "100ZELKO/ZELK0001.LRV", "100ZELKO/ZELK0001.THM",  // a video
       "100ZELKO/ZELK0002.LRV", "100ZELKO/ZELK0002.THM",                           // left by their video
       "100ZELKO/QV010003.LRV",                                                    // left by its chapter
       "100ZELKO/ZELK0003.MP4",                                                    // the newest medium
       "101ZELKO/ZELK0001.THM",                                                    // left in the next folder
       "100ZELKO/README.TXT"});
  std::vector<std::string> lines;
  CardStorage storage(
      {dcim_, false}, [&lines](const std::string& line) { lines.push_back(line); }, nullptr);
  Answer a;
  ASSERT_TRUE(storage.answer(api(kDeleteLast), &a));
  EXPECT_EQ(0, a.ack);
  const std::vector<std::string> afterLast = {
      "100ZELKO/QV010003.LRV", "100ZELKO/README.TXT",   "100ZELKO/ZELK0001.LRV", "100ZELKO/ZELK0001.MP4",
      "100ZELKO/ZELK0001.THM", "100ZELKO/ZELK0002.LRV", "100ZELKO/ZELK0002.THM", "101ZELKO/ZELK0001.THM"};
  EXPECT_EQ(afterLast, card());

  lines.clear();
  ASSERT_TRUE(storage.answer(api(kDeleteAll), &a));
  EXPECT_EQ(0, a.ack);
  EXPECT_EQ(std::vector<std::string>{"100ZELKO/README.TXT"}, card());
  const std::vector<std::string> logged = {
      "camsim STORAGE deleted 100ZELKO: ZELK0001.MP4 ZELK0001.LRV ZELK0001.THM",
      "camsim STORAGE deleted 100ZELKO: QV010003.LRV ZELK0002.LRV ZELK0002.THM",
      "camsim STORAGE deleted 101ZELKO: ZELK0001.THM",
  };
  EXPECT_EQ(logged, lines);

  // Only companions left: still something to delete.
  put({"100ZELKO/ZELK0004.THM"});
  lines.clear();
  ASSERT_TRUE(storage.answer(api(kDeleteAll), &a));
  EXPECT_EQ(0, a.ack);
  EXPECT_EQ(std::vector<std::string>{"100ZELKO/README.TXT"}, card());
  EXPECT_EQ(std::vector<std::string>{"camsim STORAGE deleted 100ZELKO: ZELK0004.THM"}, lines);
}

// Each generation takes the deletes in its own form; other commands, and
// requests its rules refuse, are left to the generation.
TEST_F(CardDeletes, EachGenerationTakesItsOwnForm) {
  struct Case {
    const char* what;
    bool twoLetter;
    Command command;
    bool served;
    size_t left;  // media left on the card
  };
  const Bytes shortPayload = {0, 9, 10, 0, 2, 7};
  const Bytes argument = {1};
  const Bytes deleteFile = {0, 9, 14, 0, 0};
  const Case cases[] = {
      {"Talvik delete last", false, api(kDeleteLast), true, 1},
      {"Talvik delete all", false, api(kDeleteAll), true, 0},
      {"Talvik: payload shorter than declared", false, api(shortPayload), false, 2},
      {"Talvik: another storage request", false, api(deleteFile), false, 2},
      {"Talvik: DL is no command of its", false, twoLetter("DL"), false, 2},
      {"Brennfield DL", true, twoLetter("DL"), true, 1},
      {"Brennfield DA", true, twoLetter("DA"), true, 0},
      {"Brennfield DA with an argument", true, twoLetter("DA", argument), false, 2},
      {"Brennfield: the remote API is no command of its", true, api(kDeleteAll), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put({"100ZELKO/ZELK0001.JPG", "100ZELKO/ZELK0002.JPG"});
    CardStorage storage(
        {dcim_, c.twoLetter}, [](const std::string&) {}, nullptr);
    Answer a;
    EXPECT_EQ(c.served, storage.answer(c.command, &a));
    EXPECT_EQ(c.left, scanCard(dcim_).size());
  }
  Command elsewhere = api(kDeleteAll);
  elsewhere.mailbox = QVMBOXtoWIF;
  CardStorage storage(
      {dcim_, false}, [](const std::string&) {}, nullptr);
  Answer a;
  EXPECT_FALSE(storage.answer(elsewhere, &a)) << "only the camera's own mailbox";
}

}  // namespace
}  // namespace camsim
