// The simulated media database: media from the files of a card folder (a
// directory of the test's own), the replies by rule, and the scripted
// faults that change them.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camsimMediaDb.h"

namespace {

using Bytes = std::vector<uint8_t>;

void u32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

uint32_t word(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

Bytes listRequest(uint32_t count, uint32_t start, uint32_t options, uint32_t query = 0) {
  Bytes b;
  for (uint32_t v : {0u, count, 0xABCDu, start, options, query}) {
    u32(&b, v);
  }
  return b;
}

Bytes fileRequest(uint32_t command, const std::string& dir, const std::string& file) {
  Bytes b;
  for (uint32_t v : {command, 1u, 0x1234u}) {
    u32(&b, v);
  }
  for (size_t i = 0; i < 8; ++i) {
    b.push_back(i < dir.size() ? static_cast<uint8_t>(dir[i]) : 0);
  }
  for (size_t i = 0; i < 12; ++i) {
    b.push_back(i < file.size() ? static_cast<uint8_t>(file[i]) : 0);
  }
  return b;
}

std::string nameAt(const Bytes& b, size_t at, size_t width) {
  std::string s(reinterpret_cast<const char*>(b.data()) + at, width);
  return s.substr(0, s.find('\0'));
}

class CamsimMediaDb : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/camsim_mediadb_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(nullptr, mkdtemp(buf.data())) << templ;
    dcim_ = buf.data();
    mkdir((dcim_ + "/100ZELKO").c_str(), 0777);
    mkdir((dcim_ + "/101ZELKO").c_str(), 0777);
    mkdir((dcim_ + "/MISC").c_str(), 0777);
  }
  void TearDown() override {
    nftw(
        dcim_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
  }

  void file(const std::string& path, size_t size = 1) {
    FILE* f = std::fopen((dcim_ + "/" + path).c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fwrite(std::string(size, 'x').data(), 1, size, f);
    std::fclose(f);
  }

  Bytes ask(camsim::MediaDb* db, const Bytes& request) {
    camsim::DbReply r = db->answer(request.data(), request.size());
    return r.send ? r.bytes : Bytes();
  }

  // The upload state of a file as its content record says it.
  uint32_t uploadState(camsim::MediaDb* db, const std::string& dir, const std::string& name) {
    const Bytes r = ask(db, fileRequest(2, dir, name));
    return r.size() >= 64 ? word(r, 60) : 0xDEADu;
  }

  void setUploadState(camsim::MediaDb* db, const std::string& dir, const std::string& name, uint32_t v) {
    Bytes set = fileRequest(9, dir, name);
    u32(&set, v);
    EXPECT_EQ(0u, word(ask(db, set), 4));
  }

  // Moves a file's modification time by `seconds`, its size and bytes kept.
  void touch(const std::string& path, int seconds) {
    struct stat st;
    ASSERT_EQ(0, stat((dcim_ + "/" + path).c_str(), &st));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dcim_ + "/" + path).c_str(), times, 0));
  }

  // Every path under the card folder.
  std::set<std::string> tree() {
    static std::set<std::string>* seen;
    std::set<std::string> out;
    seen = &out;
    nftw(
        dcim_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
          seen->insert(path);
          return 0;
        },
        16, FTW_PHYS);
    return out;
  }

  std::string dcim_;
};

TEST_F(CamsimMediaDb, MediaFromTheFileNames) {
  file("100ZELKO/ZELK0001.JPG", 10);
  file("100ZELKO/ZELK0002.MP4", 20);
  file("100ZELKO/ZELK0002.LRV", 2);
  file("100ZELKO/ZELK0003.MP4", 30);
  file("100ZELKO/QV010003.MP4", 31);
  file("100ZELKO/QV020003.MP4", 32);
  file("100ZELKO/Z0070001.JPG");
  file("100ZELKO/Z0070003.JPG");
  file("100ZELKO/ZELK0004.SES");
  file("100ZELKO/ZELK0005.RAW");
  file("100ZELKO/L0090001.MP4");
  file("100ZELKO/README.TXT");
  file("101ZELKO/R0080001.JPG");
  file("101ZELKO/R0080040.JPG");
  file("MISC/ZELK0009.JPG");
  // Only the camera's group letters make a group; other names of the same
  // form are no media.
  for (const char* other : {"G0010004.JPG", "T0080002.JPG", "A0090002.MP4", "z0070002.JPG", "Z00A0002.JPG",
                            "Z007000B.JPG", "Z0070002.PNG"}) {
    file(std::string("100ZELKO/") + other);
  }
  struct Want {
    std::string key;
    int32_t type;
    uint32_t group;
    uint32_t first;
    uint32_t last;
    uint32_t missing;
  };
  const std::vector<Want> want = {
      {"100ZELKO/L0090001.MP4", camsim::kLoopedVideo, 9, 1, 1, 0},
      {"100ZELKO/Z0070001.JPG", camsim::kBurstPhoto, 7, 1, 3, 1},
      {"100ZELKO/ZELK0001.JPG", camsim::kSinglePhoto, 0, 0, 0, 0},
      {"100ZELKO/ZELK0002.MP4", camsim::kSingleVideo, 0, 0, 0, 0},
      {"100ZELKO/ZELK0003.MP4", camsim::kChapteredVideo, 3, 0, 2, 0},
      {"100ZELKO/ZELK0004.SES", camsim::kSession, 0, 0, 0, 0},
      {"100ZELKO/ZELK0005.RAW", camsim::kRawPhoto, 0, 0, 0, 0},
      {"101ZELKO/R0080001.JPG", camsim::kTimeLapsePhoto, 8, 1, 40, 38},
  };
  const std::vector<camsim::Medium> media = camsim::scanCard(dcim_);
  ASSERT_EQ(want.size(), media.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(want[i].key, media[i].key());
    EXPECT_EQ(want[i].type, media[i].type);
    EXPECT_EQ(want[i].group, media[i].group);
    EXPECT_EQ(want[i].first, media[i].first);
    EXPECT_EQ(want[i].last, media[i].last);
    EXPECT_EQ(want[i].missing, media[i].missing());
  }
  EXPECT_EQ(2u, media[3].lrvSize);
  EXPECT_EQ(93u, media[4].groupSize);
}

TEST_F(CamsimMediaDb, RepliesByRule) {
  file("100ZELKO/ZELK0001.JPG", 10);
  file("100ZELKO/ZELK0003.MP4", 30);
  file("100ZELKO/QV010003.MP4", 31);
  camsim::MediaDb db(dcim_);
  std::string why;
  ASSERT_TRUE(db.command("set 100ZELKO/ZELK0001.JPG us=4 props=0x20", &why)) << why;

  Bytes r = ask(&db, fileRequest(2, "100ZELKO", "ZELK0001.JPG"));
  ASSERT_EQ(80u, r.size());
  EXPECT_EQ(0x1234u, word(r, 16)) << "the token is echoed";
  EXPECT_EQ(4u, word(r, 20));
  EXPECT_EQ("ZELK0001.JPG", nameAt(r, 32, 12));
  EXPECT_EQ(0x20u, word(r, 56));
  EXPECT_EQ(4u, word(r, 60));
  EXPECT_EQ(10u, word(r, 64));

  r = ask(&db, fileRequest(2, "100ZELKO", "ZELK0099.JPG"));
  ASSERT_EQ(80u, r.size());
  EXPECT_EQ(0xFFFFFFFFu, word(r, 20)) << "an unknown file";

  // A chapter file belongs to its video; the list shows the chapters as one
  // entry with video grouping, as files of their own without.
  r = ask(&db, fileRequest(2, "100ZELKO", "QV010003.MP4"));
  EXPECT_EQ(static_cast<uint32_t>(camsim::kChapteredVideo), word(r, 20));
  r = ask(&db, listRequest(10, 0, 2));
  EXPECT_EQ(2u, word(r, 8));
  EXPECT_EQ(2u, word(r, 32));
  r = ask(&db, listRequest(10, 0, 0));
  EXPECT_EQ(3u, word(r, 8));
  EXPECT_EQ(3u, word(r, 32));
  r = ask(&db, listRequest(10, 0, 0, 0x200));
  EXPECT_EQ(1u, word(r, 32)) << "photos only";

  // Upload states and the histogram.
  Bytes set = fileRequest(9, "100ZELKO", "QV010003.MP4");
  u32(&set, 3);
  EXPECT_EQ(0u, word(ask(&db, set), 4));
  Bytes histogram;
  for (uint32_t v : {10u, 1u, 7u}) {
    u32(&histogram, v);
  }
  r = ask(&db, histogram);
  ASSERT_EQ(148u, r.size());
  EXPECT_EQ(1u, word(r, 20 + 4 * 3));
  EXPECT_EQ(1u, word(r, 20 + 4 * 4));
  EXPECT_EQ(0u, word(r, 20));

  // The session changes with the media and by command.
  const uint32_t before = word(ask(&db, listRequest(1, 0, 0)), 36);
  ASSERT_TRUE(db.command("session", &why));
  const uint32_t after = word(ask(&db, listRequest(1, 0, 0)), 36);
  EXPECT_NE(before, after);
  file("100ZELKO/ZELK0007.JPG");
  EXPECT_NE(after, word(ask(&db, listRequest(1, 0, 0)), 36));

  // Malformed requests get status 5.
  EXPECT_EQ(5u, word(ask(&db, Bytes(12, 0xFF)), 4));
  EXPECT_EQ(5u, word(ask(&db, Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), 4));
}

TEST_F(CamsimMediaDb, VideoProfileAndLevelFromTheFile) {
  // Movies as libx264 writes them: with its fastest preset, as the shutter
  // records, it leaves out the tools of the higher profiles and writes
  // Constrained Baseline, the camera's own kind; the other is Main.
  struct Movie {
    const char* file;
    const char* encoder;
  };
  const Movie movies[] = {
      {"ZELK0001.MP4", "-preset ultrafast -level:v 3.1"},
      {"ZELK0002.MP4", "-profile:v main -level:v 4.0"},
  };
  for (const Movie& m : movies) {
    const std::string make =
        std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=30 ") +
        "-frames:v 1 -c:v libx264 -pix_fmt yuv420p " + m.encoder + " -f mp4 " + dcim_ + "/100ZELKO/" + m.file;
    ASSERT_EQ(0, std::system(make.c_str())) << make;
  }
  file("100ZELKO/ZELK0003.MP4", 30);
  camsim::MediaDb db(dcim_);
  // The video record follows the content record: avc_level at 8, avc_profile at 12.
  auto profileAndLevel = [&](const char* name) {
    const Bytes r = ask(&db, fileRequest(4, "100ZELKO", name));
    return std::make_pair(word(r, 80 + 12), word(r, 80 + 8));
  };
  struct Case {
    const char* file;
    const char* script;  // a "db" line before the question, or none
    uint32_t profile;
    uint32_t level;
  };
  const Case cases[] = {
      {"ZELK0001.MP4", nullptr, 66, 31},
      {"ZELK0002.MP4", nullptr, 77, 40},
      // A file that cannot tell gets the camera's own kind.
      {"ZELK0003.MP4", nullptr, 66, 31},
      // A script's values win.
      {"ZELK0002.MP4", "set 100ZELKO/ZELK0002.MP4 profile=100 level=42", 100, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.script != nullptr ? std::string(", ") + c.script : ""));
    std::string why;
    if (c.script != nullptr) {
      ASSERT_TRUE(db.command(c.script, &why)) << why;
    }
    EXPECT_EQ(std::make_pair(c.profile, c.level), profileAndLevel(c.file));
  }
}

TEST_F(CamsimMediaDb, ScriptedFaults) {
  file("100ZELKO/ZELK0001.JPG", 10);
  struct Case {
    const char* fault;
    std::function<void(const camsim::DbReply&)> check;
  };
  const Case cases[] = {
      {"fault 2 none", [](const camsim::DbReply& r) { EXPECT_FALSE(r.send); }},
      {"fault 2 close",
       [](const camsim::DbReply& r) {
         EXPECT_FALSE(r.send);
         EXPECT_TRUE(r.close);
       }},
      {"fault 2 status 7", [](const camsim::DbReply& r) { EXPECT_EQ(7u, word(r.bytes, 4)); }},
      {"fault any returned 3", [](const camsim::DbReply& r) { EXPECT_EQ(3u, word(r.bytes, 8)); }},
      {"fault 2 token", [](const camsim::DbReply& r) { EXPECT_EQ(0x1235u, word(r.bytes, 16)); }},
      {"fault 2 short 30", [](const camsim::DbReply& r) { EXPECT_EQ(30u, r.bytes.size()); }},
      {"fault 2 big", [](const camsim::DbReply& r) { EXPECT_EQ(1600u, r.bytes.size()); }},
      {"fault 2 delay 250",
       [](const camsim::DbReply& r) {
         EXPECT_TRUE(r.send);
         EXPECT_EQ(250, r.delayMs);
       }},
      {"fault 3 status 7",
       [](const camsim::DbReply& r) { EXPECT_EQ(0u, word(r.bytes, 4)) << "another command"; }},
  };
  const Bytes request = fileRequest(2, "100ZELKO", "ZELK0001.JPG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    camsim::MediaDb db(dcim_);
    std::string why;
    ASSERT_TRUE(db.command(c.fault, &why)) << why;
    c.check(db.answer(request.data(), request.size()));
  }
  // A counted rule runs out; "clear" removes the rest.
  camsim::MediaDb db(dcim_);
  std::string why;
  ASSERT_TRUE(db.command("fault 2 status 6 count 1", &why));
  EXPECT_EQ(6u, word(db.answer(request.data(), request.size()).bytes, 4));
  EXPECT_EQ(0u, word(db.answer(request.data(), request.size()).bytes, 4));
  ASSERT_TRUE(db.command("fault 2 status 6", &why));
  ASSERT_TRUE(db.command("clear", &why));
  EXPECT_EQ(0u, word(db.answer(request.data(), request.size()).bytes, 4));
  // Lines that are not understood are refused with a reason.
  for (const char* bad :
       {"", "fault", "fault 2", "fault x none", "fault 2 sometimes", "set", "set 100ZELKO/X.JPG w",
        "set 100ZELKO/X.JPG zumi=12", "set 100ZELKO/X.JPG type=12", "bogus"}) {
    SCOPED_TRACE(bad);
    why.clear();
    EXPECT_FALSE(db.command(bad, &why));
    EXPECT_FALSE(why.empty());
  }
}

// The upload states outlive the database, kept in a file of their own: a
// stop and a start are one database gone and a new one on the same file.
TEST_F(CamsimMediaDb, UploadStatesKeptAcrossAStart) {
  const std::string states = dcim_ + "/states";
  struct Case {
    const char* name;
    // The medium asked for after the start, and the state it must read.
    const char* file;
    uint32_t want;
    // What happens before the stop (on the first database) and while the
    // camera is off.
    std::function<void(camsim::MediaDb*)> before;
    std::function<void()> off;
  };
  const std::vector<Case> cases = {
      {"kept", "ZELK0001.JPG", 1, nullptr, nullptr},
      // A chapter's state is its video's, under the video's key.
      {"a chapter set, its video kept", "ZELK0003.MP4", 3,
       [&](camsim::MediaDb* db) { setUploadState(db, "100ZELKO", "QV010003.MP4", 3); }, nullptr},
      {"the last of two changes", "ZELK0001.JPG", 2,
       [&](camsim::MediaDb* db) { setUploadState(db, "100ZELKO", "ZELK0001.JPG", 2); }, nullptr},
      {"set by script", "ZELK0002.JPG", 4,
       [](camsim::MediaDb* db) {
         std::string why;
         ASSERT_TRUE(db->command("set 100ZELKO/ZELK0002.JPG us=4", &why)) << why;
       },
       nullptr},
      {"unset by script", "ZELK0001.JPG", 0,
       [](camsim::MediaDb* db) {
         std::string why;
         ASSERT_TRUE(db->command("unset 100ZELKO/ZELK0001.JPG", &why)) << why;
       },
       nullptr},
      // Deleted by the camera: the state goes at once, so a new file under
      // the name, even one of the same size and time, is new.
      {"forgotten by a delete", "ZELK0001.JPG", 0,
       [&](camsim::MediaDb* db) {
         for (const camsim::Medium& m : camsim::scanCard(dcim_)) {
           if (m.name == "ZELK0001.JPG") {
             db->forget(m);
           }
         }
       },
       nullptr},
      {"rewritten with another size", "ZELK0001.JPG", 0, nullptr, [&] { file("100ZELKO/ZELK0001.JPG", 11); }},
      {"the same size at another time", "ZELK0001.JPG", 0, nullptr,
       [&] { touch("100ZELKO/ZELK0001.JPG", 1); }},
      {"deleted and written anew", "ZELK0001.JPG", 0, nullptr,
       [&] {
         ASSERT_EQ(0, unlink((dcim_ + "/100ZELKO/ZELK0001.JPG").c_str()));
         file("100ZELKO/ZELK0001.JPG", 10);
         touch("100ZELKO/ZELK0001.JPG", -5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(states.c_str());
    file("100ZELKO/ZELK0001.JPG", 10);
    file("100ZELKO/ZELK0002.JPG", 20);
    file("100ZELKO/ZELK0003.MP4", 30);
    file("100ZELKO/QV010003.MP4", 31);
    std::vector<std::string> said;
    auto log = [&said](const std::string& line) { said.push_back(line); };
    {
      camsim::MediaDb db(dcim_);
      db.keepUploadStates(states, log);
      setUploadState(&db, "100ZELKO", "ZELK0001.JPG", 1);
      if (c.before) {
        c.before(&db);
      }
    }
    if (c.off) {
      c.off();
    }
    said.clear();
    camsim::MediaDb db(dcim_);
    db.keepUploadStates(states, log);
    EXPECT_EQ(c.want, uploadState(&db, "100ZELKO", c.file));
    std::string get;
    ASSERT_TRUE(db.command(std::string("get 100ZELKO/") + c.file, &get)) << get;
    EXPECT_NE(std::string::npos, get.find(" us=" + std::to_string(c.want))) << get;
    EXPECT_NE(0, access((states + ".new").c_str(), F_OK)) << "the new file was renamed into place";
    std::ostringstream all;
    for (const std::string& line : said) {
      all << line << "\n";
    }
    EXPECT_NE(std::string::npos, all.str().find("upload states read from " + states)) << all.str();
  }
}

TEST_F(CamsimMediaDb, DamagedUploadStatesGiveNone) {
  const std::string states = dcim_ + "/states";
  file("100ZELKO/ZELK0001.JPG", 10);
  file("100ZELKO/ZELK0002.JPG", 20);
  {
    camsim::MediaDb db(dcim_);
    db.keepUploadStates(states, [](const std::string&) {});
    setUploadState(&db, "100ZELKO", "ZELK0001.JPG", 1);
    setUploadState(&db, "100ZELKO", "ZELK0002.JPG", 2);
  }
  std::string good;
  {
    std::ifstream in(states);
    std::ostringstream text;
    text << in.rdbuf();
    good = text.str();
  }
  ASSERT_EQ(3, std::count(good.begin(), good.end(), '\n')) << good;
  const std::string header = good.substr(0, good.find('\n') + 1);
  const std::string first = good.substr(header.size(), good.find('\n', header.size()) + 1 - header.size());
  // Each damage loses every state, even a line that is whole: a database
  // that cannot be trusted in part is not trusted.
  struct Damage {
    const char* name;
    std::string text;  // the file's bytes; none for no file
    bool present;
  };
  const Damage damages[] = {
      {"no file", "", false},
      {"empty", "", true},
      {"cut in its last line", good.substr(0, good.size() - 3), true},
      {"another header", "camsim upload states 2\n" + good.substr(header.size()), true},
      {"a line of four words", header + first + "100ZELKO/ZELK0002.JPG 2 20 17\n", true},
      {"a state that is no number", header + first + "100ZELKO/ZELK0002.JPG two 20 17 0\n", true},
      {"nanoseconds out of range", header + first + "100ZELKO/ZELK0002.JPG 2 20 17 1000000000\n", true},
      {"bytes of something else",
       std::string("\x7f"
                   "ELF\0\0\n",
                   7),
       true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    unlink(states.c_str());
    if (d.present) {
      std::ofstream(states, std::ios::binary) << d.text;
    }
    std::vector<std::string> said;
    camsim::MediaDb db(dcim_);
    db.keepUploadStates(states, [&said](const std::string& line) { said.push_back(line); });
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(0u, said[0].find("camsim DB upload states none kept: " + states)) << said[0];
    EXPECT_EQ(0u, uploadState(&db, "100ZELKO", "ZELK0001.JPG"));
    EXPECT_EQ(0u, uploadState(&db, "100ZELKO", "ZELK0002.JPG"));
    // The database answers, and keeps the states set from now on.
    setUploadState(&db, "100ZELKO", "ZELK0002.JPG", 5);
    camsim::MediaDb next(dcim_);
    next.keepUploadStates(states, [](const std::string&) {});
    EXPECT_EQ(0u, uploadState(&next, "100ZELKO", "ZELK0001.JPG"));
    EXPECT_EQ(5u, uploadState(&next, "100ZELKO", "ZELK0002.JPG"));
  }
  // The good file itself is read.
  std::ofstream(states, std::ios::binary) << good;
  camsim::MediaDb db(dcim_);
  db.keepUploadStates(states, [](const std::string&) {});
  EXPECT_EQ(1u, uploadState(&db, "100ZELKO", "ZELK0001.JPG"));
  EXPECT_EQ(2u, uploadState(&db, "100ZELKO", "ZELK0002.JPG"));
}

TEST_F(CamsimMediaDb, UploadStatesWithoutAFile) {
  file("100ZELKO/ZELK0001.JPG", 10);
  const std::set<std::string> card = tree();
  {
    camsim::MediaDb db(dcim_);
    setUploadState(&db, "100ZELKO", "ZELK0001.JPG", 1);
    EXPECT_EQ(1u, uploadState(&db, "100ZELKO", "ZELK0001.JPG"));
  }
  EXPECT_EQ(card, tree()) << "nothing written";
  camsim::MediaDb db(dcim_);
  EXPECT_EQ(0u, uploadState(&db, "100ZELKO", "ZELK0001.JPG"));

  // A file that cannot be written is said, and the state holds while the
  // database runs.
  std::vector<std::string> said;
  camsim::MediaDb unwritable(dcim_);
  unwritable.keepUploadStates(dcim_ + "/no/such/folder/states",
                              [&said](const std::string& line) { said.push_back(line); });
  setUploadState(&unwritable, "100ZELKO", "ZELK0001.JPG", 1);
  EXPECT_EQ(1u, uploadState(&unwritable, "100ZELKO", "ZELK0001.JPG"));
  ASSERT_EQ(2u, said.size());
  EXPECT_EQ(0u, said[1].find("camsim DB upload states not kept: ")) << said[1];
}

}  // namespace
