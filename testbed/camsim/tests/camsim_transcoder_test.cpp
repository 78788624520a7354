// The simulated camera's transcoder on a card folder of the test's own,
// with the real ffmpeg making the outputs.
#include "camsimTranscoder.h"
#include "qvMailboxes.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Milliseconds on the steady clock, so a change of the wall clock cannot move a job's due times.
// answer() and runDue() are both given this time, so every moment the transcoder sees comes from
// one clock.
int64_t now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A remote-API request {0, group, action, u16 length, payload}.
camsim::Command api(std::vector<uint8_t>* bytes, uint8_t group, uint8_t action,
                    std::vector<uint8_t> payload) {
  // The payload length goes in as two bytes, high byte first: a payload of 300 bytes gives 1, 44.
  bytes->assign(
      {0, group, action, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())});
  bytes->insert(bytes->end(), payload.begin(), payload.end());
  camsim::Command c;
  c.mailbox = QVMBOXtoCAMERA;
  c.category = 4;
  c.code[0] = 'Y';
  c.code[1] = 'Y';
  // The command only points into the caller's vector. That vector must outlive the command and
  // must not be refilled before the command has been answered.
  c.arg = bytes->data();
  c.argLen = static_cast<int>(bytes->size());
  return c;
}

// The daemon's payload of a video request: name, 0, lrv, mp4, indexing,
// resolution, fps divisor, then six big-endian words (bit rate last).
std::vector<uint8_t> videoRequest(const std::string& name, uint8_t resolution, uint32_t bitrate) {
  std::vector<uint8_t> p(name.begin(), name.end());
  p.push_back(0);
  // In the order named above: lrv 0, mp4 1, indexing 0, the resolution, divisor 2.
  p.insert(p.end(), {0, 1, 0, resolution, 2});
  for (int i = 0; i < 5; ++i) {
    p.insert(p.end(), {0, 0, 0, 0});
  }
  // Shifted out by hand, so the byte order does not depend on the host: 400000 is 0x00061A80 and
  // becomes 0, 6, 0x1A, 0x80.
  p.insert(p.end(), {static_cast<uint8_t>(bitrate >> 24), static_cast<uint8_t>(bitrate >> 16),
                     static_cast<uint8_t>(bitrate >> 8), static_cast<uint8_t>(bitrate)});
  return p;
}

std::string text(const camsim::CsiValue& v) {
  return std::string(v.value.begin(), v.value.end());
}

// Gives each test a card with one real video on it and a transcoder working on that card. Tests
// send requests through start() or api(), then drive the job with runToEnd(), since runDue() is
// what hands out the reports.
class TranscoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp before root and transcoder are set. The test body does not run but
    // TearDown still does, so it has to cope with both being empty.
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
    // The process id keeps test programs running side by side off each other's card. Tests within
    // one process reuse the name, which works because TearDown removes the folder.
    root = ::testing::TempDir() + "camsim_card_" + std::to_string(getpid());
    // mkdir makes one level at a time, so parents come first. A folder that could not be made
    // shows up as a failure of the ffmpeg run below.
    mkdir(root.c_str(), 0755);
    mkdir((root + "/DCIM").c_str(), 0755);
    mkdir((root + "/DCIM/100ZELKO").c_str(), 0755);
    // One second of a 640x480 test picture; the size matters to the probe of the scaled output.
    // With -nostdin ffmpeg leaves the terminal's input alone.
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -t 1 "
        "-pix_fmt yuv420p " +
        root + "/DCIM/100ZELKO/ZELK0042.MP4";
    ASSERT_EQ(std::system(make.c_str()), 0);
    camsim::Transcoder::Config config;
    config.cardRoot = root;
    config.jobMs = 400;
    transcoder =
        std::make_unique<camsim::Transcoder>(config, [this](const std::string& l) { lines.push_back(l); });
  }
  void TearDown() override {
    // The transcoder goes before the folder: its end also ends a running job, which could
    // otherwise still be writing to the card while it is removed.
    transcoder.reset();
    if (!root.empty()) {
      std::system(("rm -rf " + root).c_str());
    }
  }
  // Runs the transcoder until it has nothing to do; the CSI texts it set.
  // The limit is generous: a job ends only once its ffmpeg has, and ffmpeg
  // takes far longer on a loaded machine.
  std::vector<std::string> runToEnd(int limitMs = 180000) {
    std::vector<std::string> out;
    const int64_t end = now() + limitMs;
    while (now() < end) {
      std::vector<camsim::CsiValue> reports;
      // The return value is the time in milliseconds until the next call is due, negative when
      // nothing is left to do. The reports are collected before that is checked, so those of the
      // last round are kept.
      const int64_t wait = transcoder->runDue(now(), &reports);
      for (const auto& r : reports) {
        out.push_back(text(r));
      }
      if (wait < 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    return out;
  }
  // Asks for a transcode of the card's video and returns the answer, whether accepted or refused;
  // callers check ack and error. Each call refills the request member, so the bytes of the
  // previous request are gone.
  camsim::Answer start(const std::string& name = "DCIM\\100ZELKO\\ZELK0042.MP4", uint8_t resolution = 7) {
    camsim::Answer a;
    EXPECT_TRUE(transcoder->answer(api(&request, 12, 5, videoRequest(name, resolution, 400000)), now(), &a));
    return a;
  }

  std::string root;
  std::vector<uint8_t> request;
  std::vector<std::string> lines;
  // Null in a skipped test. Its log callback writes to lines, so it must not outlive the fixture.
  std::unique_ptr<camsim::Transcoder> transcoder;
};

// Follows one job from request to finished file, then deletes that file through the camera's own
// request.
TEST_F(TranscoderTest, JobRunsToAScaledOutputFileOnTheCard) {
  const camsim::Answer a = start();
  ASSERT_EQ(a.ack, 0);
  ASSERT_EQ(a.payload.size(), 12u);  // id, estimate: big-endian
  // The id takes the first eight bytes and the estimate the last four, so indexes 7 and 11 are
  // their lowest bytes: id 1, estimate 30.
  EXPECT_EQ(a.payload[7], 1);
  EXPECT_EQ(a.payload[11], 30);
  ASSERT_EQ(a.reports.size(), 1u);
  // A report reads id:state:percent, with the output's name added at the end. In these tests state
  // 1 is running, 2 complete, 3 cancelled and 4 failed.
  EXPECT_EQ(text(a.reports[0]), "1:1:0");

  // A second request while the job runs: busy.
  camsim::Answer busy = start();
  EXPECT_EQ(busy.ack, 1);
  EXPECT_EQ(busy.error, -10);

  const std::vector<std::string> reports = runToEnd();
  ASSERT_FALSE(reports.empty());
  // The output lies beside its source, with ZELK replaced by ZTRN and the number kept.
  EXPECT_EQ(reports.back(), "1:2:100:DCIM\\100ZELKO\\ZTRN0042.MP4");
  struct stat st {};
  ASSERT_EQ(stat((root + "/DCIM/100ZELKO/ZTRN0042.MP4").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  // The pipeline's status is that of grep, and -x wants the whole line to match, so a missing
  // ffprobe fails the check just as a wrong size does.
  const std::string probe =
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + root +
      "/DCIM/100ZELKO/ZTRN0042.MP4 | grep -qx 320,240";
  EXPECT_EQ(std::system(probe.c_str()), 0);

  // The delete of the output, and of names outside the card's DCIM.
  camsim::Answer del;
  std::string name = "DCIM\\100ZELKO\\ZTRN0042.MP4";
  std::vector<uint8_t> payload{1};
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(0);
  ASSERT_TRUE(transcoder->answer(api(&request, 9, 14, payload), now(), &del));
  EXPECT_EQ(del.ack, 0);
  EXPECT_NE(stat((root + "/DCIM/100ZELKO/ZTRN0042.MP4").c_str(), &st), 0);
  // The first climbs out of the card, the second has ".." as its file name, and the third names a
  // top folder other than DCIM. Each must be refused with ack 1, and the source video must still
  // be there afterwards.
  for (const char* bad :
       {"DCIM\\..\\..\\etc\\passwd", "DCIM\\100ZELKO\\..", "OTHER\\100ZELKO\\ZELK0042.MP4"}) {
    std::string b = bad;
    std::vector<uint8_t> p{1};
    p.insert(p.end(), b.begin(), b.end());
    p.push_back(0);
    ASSERT_TRUE(transcoder->answer(api(&request, 9, 14, p), now(), &del));
    EXPECT_EQ(del.ack, 1) << bad;
  }
  EXPECT_EQ(stat((root + "/DCIM/100ZELKO/ZELK0042.MP4").c_str(), &st), 0);
}

// Three jobs run in turn and their ids show it: 1 is cancelled by request, 2 fails by script, 3 is
// cancelled by script. The refused requests use up no id, as the first accepted job is still
// number 1.
TEST_F(TranscoderTest, ScriptedBusyStallFailureAndCancel) {
  std::string out;
  // The count is used up by requests: two are refused as busy, the third starts a job.
  ASSERT_TRUE(transcoder->command(" busy 2", &out));
  EXPECT_EQ(start().error, -10);
  EXPECT_EQ(start().error, -10);
  ASSERT_EQ(start().ack, 0);

  ASSERT_TRUE(transcoder->command(" stall", &out));
  std::vector<camsim::CsiValue> reports;
  // The time given is 100 s ahead, far beyond the 400 ms set for a job, so only the stall can
  // explain the silence.
  transcoder->runDue(now() + 100000, &reports);
  EXPECT_TRUE(reports.empty());  // no progress while stalled

  // A cancel of the job: cancel-complete, the partial output removed.
  uint8_t id[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  camsim::Answer cancel;
  ASSERT_TRUE(transcoder->answer(api(&request, 12, 3, std::vector<uint8_t>(id, id + 8)), now(), &cancel));
  EXPECT_EQ(cancel.ack, 0);
  std::vector<std::string> texts = runToEnd();
  // Just the cancel is reported, with no progress before it.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].substr(0, 4), "1:3:");

  ASSERT_TRUE(transcoder->command(" run", &out));
  ASSERT_EQ(start().ack, 0);
  ASSERT_TRUE(transcoder->command(" fail -3", &out));
  texts = runToEnd();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().substr(0, 4), "2:4:");

  ASSERT_EQ(start().ack, 0);
  ASSERT_TRUE(transcoder->command(" cancelled", &out));
  texts = runToEnd();
  EXPECT_EQ(texts.back().substr(0, 4), "3:3:");

  // A ".." in the name is refused for a transcode as it is for a delete.
  EXPECT_EQ(start("DCIM\\..\\ZELK0042.MP4").ack, 1);
  EXPECT_FALSE(transcoder->command(" nonsense", &out));
}

// A camera switched off during a job keeps nothing of its output, and what
// an ended camsim left of one goes at the next start; nothing else does.
TEST_F(TranscoderTest, NoUnfinishedOutputStaysOnTheCard) {
  ASSERT_EQ(start().ack, 0);
  // The job's output is on the card once its ffmpeg has begun it.
  const std::string part = root + "/DCIM/100ZELKO/ZTRN0042.MP4.part.mp4";
  struct stat st;
  const int64_t end = now() + 60000;
  // runDue() is not called here, so the request alone has to get ffmpeg going.
  while (stat(part.c_str(), &st) != 0 && now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(0, stat(part.c_str(), &st)) << "ffmpeg made no output";
  // Destroying the transcoder stands for switching the camera off. Neither the partial file nor
  // one under the final name may remain.
  transcoder.reset();
  EXPECT_NE(0, stat(part.c_str(), &st)) << "left by the stop";
  EXPECT_NE(0, stat((root + "/DCIM/100ZELKO/ZTRN0042.MP4").c_str(), &st));

  struct File {
    const char* path;
    bool removed;
  };
  // To be removed, a file must be in a folder below DCIM and be named ZTRN, four characters, then
  // .MP4.part.mp4. Each kept file misses one point: a finished output, a shorter suffix, three
  // characters, another prefix, or a place outside such a folder.
  const File files[] = {
      {"DCIM/100ZELKO/ZTRN0042.MP4.part.mp4", true}, {"DCIM/MISC/ZTRNabcd.MP4.part.mp4", true},
      {"DCIM/100ZELKO/ZTRN0041.MP4", false},         {"DCIM/100ZELKO/ZTRN0041.MP4.part", false},
      {"DCIM/100ZELKO/ZTRN041.MP4.part.mp4", false}, {"DCIM/100ZELKO/ZELK0042.MP4.part.mp4", false},
      {"DCIM/100ZELKO/ZELK0042.MP4", false},         {"ZTRN0042.MP4.part.mp4", false},
      {"MISC/ZTRN0042.MP4.part.mp4", false},
  };
  for (const File& f : files) {
    const std::string path = root + "/" + f.path;
    ASSERT_EQ(0, std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str()));
    std::ofstream(path) << "bytes";
  }
  std::vector<std::string> expected;
  for (const File& f : files) {
    if (f.removed) {
      expected.push_back(f.path);
    }
  }
  // The lists are compared element by element, so the result must come sorted, with paths relative
  // to the card.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, camsim::removeUnfinishedOutputs(root));
  for (const File& f : files) {
    EXPECT_EQ(f.removed, stat((root + "/" + f.path).c_str(), &st) != 0) << f.path;
  }
}

// The card's file delete (9, 14) on plain files, no ffmpeg needed: a video
// file goes with its low-resolution companion and thumbnail, any other file
// alone.
TEST(TranscoderFileDelete, AVideoGoesWithItsCompanions) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/camsim_delete_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string root = tmpl;
  const std::string folder = root + "/DCIM/100ZELKO";
  ASSERT_EQ(0, std::system(("mkdir -p " + folder).c_str()));
  // The folder's names as a sorted set, which set_difference below relies on. Names starting with
  // a dot are left out, and a folder that cannot be opened gives an empty set.
  auto onCard = [&folder] {
    std::set<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (d != nullptr) {
      const dirent* e = readdir(d);
      if (e == nullptr) {
        break;
      }
      if (e->d_name[0] != '.') {
        names.insert(e->d_name);
      }
    }
    if (d != nullptr) {
      closedir(d);
    }
    return names;
  };
  for (const char* name :
       {"ZELK0005.MP4", "ZELK0005.LRV", "ZELK0005.THM", "ZELK0006.MP4", "ZELK0006.LRV", "ZELK0006.THM",
        "ZELK0007.MP4", "ZELK0007.LRV", "ZELK0007.THM", "QV010007.MP4", "QV010007.LRV",  // a chaptered video
        "ZELK0008.JPG", "ZELK0009.MP4"}) {
    std::ofstream(folder + "/" + name) << name;
  }
  std::vector<std::string> lines;
  camsim::Transcoder::Config config;
  config.cardRoot = root;
  camsim::Transcoder transcoder(config, [&lines](const std::string& l) { lines.push_back(l); });

  struct Case {
    const char* name;
    std::set<std::string> gone;  // refused when empty
  } cases[] = {
      {"DCIM\\100ZELKO\\ZELK0005.MP4", {"ZELK0005.MP4", "ZELK0005.LRV", "ZELK0005.THM"}},
      {"DCIM\\100ZELKO\\QV010007.MP4", {"QV010007.MP4", "QV010007.LRV"}},  // one chapter, its own
      {"DCIM\\100ZELKO\\ZELK0008.JPG", {"ZELK0008.JPG"}},
      {"DCIM\\100ZELKO\\ZELK0009.MP4", {"ZELK0009.MP4"}},  // a video without companions
      {"DCIM\\100ZELKO\\ZELK0005.MP4", {}},                // gone already
      {"DCIM\\..\\DCIM\\100ZELKO\\ZELK0006.MP4", {}},      // "..": refused, whatever it names
  };
  // The cases share one card and their order counts: the fifth repeats the first and is refused
  // because the file has already gone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = onCard();
    std::vector<uint8_t> payload{1};
    payload.insert(payload.end(), c.name, c.name + std::strlen(c.name));
    payload.push_back(0);
    std::vector<uint8_t> request;
    camsim::Answer a;
    ASSERT_TRUE(transcoder.answer(api(&request, 9, 14, payload), now(), &a));
    EXPECT_EQ(c.gone.empty() ? 1 : 0, a.ack);
    std::set<std::string> gone;
    const std::set<std::string> after = onCard();
    // What was there before and is missing now, so a file deleted by mistake shows up as well as
    // one left behind.
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::inserter(gone, gone.end()));
    EXPECT_EQ(c.gone, gone);
  }
  // ZELK0007 keeps all three files although chapter QV010007 was deleted, and ZELK0006 survives
  // the request that reached it through "..".
  EXPECT_EQ(std::set<std::string>({"ZELK0006.MP4", "ZELK0006.LRV", "ZELK0006.THM", "ZELK0007.MP4",
                                   "ZELK0007.LRV", "ZELK0007.THM"}),
            onCard());
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "camsim DELETE DCIM/100ZELKO/ZELK0005.MP4 ZELK0005.LRV ZELK0005.THM"));
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
