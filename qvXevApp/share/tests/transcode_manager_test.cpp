// The transcode manager against a scripted camera: the exact argument
// records, the poll rhythm, the busy retries, the stall, the delete and
// the answers its callers get.
#include "share/TranscodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "share/UploadItem.h"
#include "share_test_util.h"

using namespace sharetest;

namespace {

// Writes the low byte first by shifting, so the expected record is the same on any host: 4000000
// is 0x003D0900 and goes out as 00 09 3D 00. The vector must already reach offset + 4, since
// indexing does not grow it.
void putLe32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Collects the reports under a lock, because they may arrive on another thread than the one that
// checks them. A test takes the public mutex itself before it reads the list.
class Progress : public ShareTranscoderCallbackInterface {
 public:
  void transcodeProgress(double done, double total) override {
    std::lock_guard<std::mutex> lock(m);
    reports.emplace_back(done, total);
  }
  std::mutex m;
  std::vector<std::pair<double, double>> reports;
};

// A 60000/1001 video of the card and its 1280x720 proxy at 4,000,000 bit/s
// and 30000/1001.
struct ProxyOfVideo {
  ProxyOfVideo() {
    MediaShareInfo info;
    info.fileNames = {"/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4"};
    info.mediaType = kMediaType_Video;
    info.zumi = "0123456789abcdef0123456789abcdef";
    item = std::make_shared<ZelkoUploadItem>(0, "t", "d", "a", "l", "e", 0, info);
    // The source rate is set on the item and has no field filled in the params. 60000/1001 over
    // the 30000/1001 asked for below gives the divisor 2 that the request test expects.
    item->setFrameRate(60000, 1001);
    file = new MediaFile(kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
    // The same file object is added to the item and passed as params.Derivative. The struct holds
    // the item too, so a test keeps the whole struct alive while a transcode uses the params.
    item->addMediaFile(file);
    params.Width = 1280;
    params.Height = 720;
    params.Bitrate = 4000000;
    params.FramerateNumerator = 30000;
    params.FramerateDenominator = 1001;
    params.SourceMediaType = kMediaType_Video;
    params.Sources = {"/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4"};
    // This is not where the result ends up: the tests expect OutputPath to carry the name the
    // camera reports.
    params.TargetPath = "/tmp/" + info.zumi + "1280x720.mp4";
    params.Derivative = file;
  }
  std::shared_ptr<ZelkoUploadItem> item;
  MediaFile* file;
  TranscodeParams params;
};

// gtest builds a new fixture for every test, so each starts with an empty log and an unscripted
// camera. The camera's link captures its address, and as a fixture member it outlives the manager
// that a test body creates.
class TranscodeManagerTest : public ::testing::Test {
 protected:
  LogCapture log;
  FakeCamera camera;
};

TEST_F(TranscodeManagerTest, VideoProxyIsRequestedPolledAboutOnceASecondAndNamedByTheCamera) {
  ProxyOfVideo proxy;
  // The fake camera hands out one entry per poll and repeats the last. Status 2 is the one for
  // which it fills in the output name.
  camera.setPolls({{0, 0}, {1, 40}, {2, 100}});
  // The default timing is used because the gaps between polls are measured below; the other tests
  // pass short poll times to run quickly.
  TranscodeManager manager(camera.link(), TranscodeManager::Timing());
  Progress progress;
  manager.setCallback(&progress);

  const TranscodeResult result = manager.Transcode(proxy.params);

  EXPECT_EQ(result.ErrorCode, 0);
  // The fake reports DCIM/100ZELKO/ZELK0043.MP4, and the manager puts the card's root in front of
  // it.
  EXPECT_EQ(result.OutputPath, "/tmp/fuse_d/DCIM/100ZELKO/ZELK0043.MP4");
  EXPECT_EQ(result.Message, "");

  // Command 45: the name below the card's root with '\' separators, then
  // allowIndexing 0, create_lrv_only 0, create_mp4_only 1, resolution 3
  // (1280x720), fps_divisor 2 (60000/1001 to 30000/1001), in_ms, out_ms,
  // idr_interval, gop_m, gop_n 0, bitrate 4,000,000; little-endian.
  std::vector<uint8_t> expected(304, 0);
  const char name[] = "DCIM\\100ZELKO\\ZELK0042.MP4";
  // The terminating zero is left out of the copy, as the record is zero-filled already. The name
  // has 260 bytes and eleven 4-byte fields follow: 260 + 44 = 304. Fields expected to be 0 are not
  // written below.
  std::memcpy(expected.data(), name, sizeof name - 1);
  putLe32(expected, 268, 1);
  putLe32(expected, 272, 3);
  putLe32(expected, 276, 2);
  putLe32(expected, 300, 4000000);
  const auto starts = camera.sentOf(45);
  // This has to be an ASSERT, which leaves the test, because the next line indexes the first
  // element.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].arg, expected);

  // Three polls of the accepted job's id, about a second apart.
  const auto polls = camera.sentOf(48);
  ASSERT_EQ(polls.size(), 3u);
  uint64_t id = 0;
  // The fake increments its id before use, so the first accepted job gets the start value ending
  // in 88 plus one. A poll's argument begins with these eight bytes.
  std::memcpy(&id, polls[0].arg.data(), 8);
  EXPECT_EQ(id, 0x1122334455667789ull);
  for (size_t i = 1; i < polls.size(); ++i) {
    const long long gap = msBetween(polls[i - 1].at, polls[i].at);
    // The bounds are wide around one second so that scheduling delays on a loaded machine do not
    // fail the test.
    EXPECT_GE(gap, 900) << "poll " << i;
    EXPECT_LE(gap, 3000) << "poll " << i;
  }
  std::lock_guard<std::mutex> lock(progress.m);
  // The number of reports equals the number of polls. The value of the first one is left
  // unchecked.
  ASSERT_EQ(progress.reports.size(), 3u);
  EXPECT_EQ(progress.reports[1], std::make_pair(40.0, 100.0));
  EXPECT_EQ(progress.reports[2], std::make_pair(100.0, 100.0));
}

TEST_F(TranscodeManagerTest, BusyCameraIsAskedAgainEveryHalfSecond) {
  ProxyOfVideo proxy;
  // The fake counts this down with a -4 answer per start request, so three requests are turned
  // away and the fourth is accepted: four sends with three sleeps between them.
  camera.busy = 3;
  camera.setPolls({{2, 100}});
  // The second timing value is the wait between busy retries in milliseconds, which the 490 ms
  // check below measures with a little slack.
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{5, 500});
  const TranscodeResult result = manager.Transcode(proxy.params);
  EXPECT_EQ(result.ErrorCode, 0);
  const auto starts = camera.sentOf(45);
  ASSERT_EQ(starts.size(), 4u);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(msBetween(starts[i - 1].at, starts[i].at), 490) << "send " << i;
    EXPECT_EQ(starts[i].arg, starts[0].arg);
  }
  EXPECT_EQ(LogCapture::count("TranMan: ------------- sleeping in sendCommandToQvCtrl"), 3);
}

TEST_F(TranscodeManagerTest, StalledJobEndsAfter181UnchangedPollsAndIsCancelled) {
  ProxyOfVideo proxy;
  // A single entry repeats for as long as the manager polls, so the completion stays at 42 and the
  // job can end only through the stall limit.
  camera.setPolls({{1, 42}});
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 500});
  const TranscodeResult result = manager.Transcode(proxy.params);
  EXPECT_EQ(result.ErrorCode, 11);
  EXPECT_EQ(result.Message, "Transcode did not complete in time.");
  // One poll that moved from 0 to 42, then 181 without a change.
  EXPECT_EQ(camera.countOf(48), 182u);
  EXPECT_EQ(LogCapture::count("  [ERROR]: TranMan: transcode timed out! Percent complete: 42"), 1);
  // The caller is answered first; the camera's job is cancelled after.
  ASSERT_TRUE(waitFor([&] { return manager.getState() == TranscodeManager::IDLE; }));
  // Counting is valid only after the wait for IDLE: the cancel is sent after Transcode has
  // returned, so an earlier count could still be 0.
  EXPECT_EQ(camera.countOf(49), 1u);
  // Reduces the log to the four steps in the order they were written. A step that is missing,
  // repeated or out of order makes the comparison fail.
  std::vector<std::string> order;
  for (const std::string& line : LogCapture::matching("TranMan: ")) {
    for (const char* step : {"transcode timed out!", "sendRsp sending response to MQ_TRANSCODE",
                             "cancelTranscode() after timeout", "State trans: 1 -> 0"}) {
      if (line.find(step) != std::string::npos) {
        order.push_back(step);
      }
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"transcode timed out!", "sendRsp sending response to MQ_TRANSCODE",
                                      "cancelTranscode() after timeout", "State trans: 1 -> 0"}));
}

TEST_F(TranscodeManagerTest, FailedPollAndRefusalsReachTheCaller) {
  ProxyOfVideo proxy;
  {
    // The start request is still accepted here; it is the status poll that fails. The caller sees
    // the general code 11 with no message, and the cause is kept in getLastError.
    camera.failPolls = true;
    TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 1});
    const TranscodeResult result = manager.Transcode(proxy.params);
    EXPECT_EQ(result.ErrorCode, 11);
    EXPECT_EQ(result.Message, "");
    EXPECT_EQ(manager.getLastError(), 3);
  }
  {
    FakeCamera refusing;
    // Unlike the busy answer -4, this reason is not retried. It reaches the caller in the message
    // and through getLastError, while ErrorCode stays 11.
    refusing.refuseReason = -2;
    TranscodeManager manager(refusing.link(), TranscodeManager::Timing{1, 1});
    const TranscodeResult result = manager.Transcode(proxy.params);
    EXPECT_EQ(result.ErrorCode, 11);
    EXPECT_EQ(result.Message, "Error from camera transcoder: -2");
    EXPECT_EQ(manager.getLastError(), -2);
  }
  {
    FakeCamera closed;
    // With the link not opened, the caller gets 3 itself and not the 11 of a job that failed on
    // the camera.
    closed.openResult = -1;
    TranscodeManager manager(closed.link(), TranscodeManager::Timing{1, 1});
    EXPECT_EQ(manager.Transcode(proxy.params).ErrorCode, 3);
    EXPECT_EQ(manager.getLastError(), 3);
  }
}

TEST_F(TranscodeManagerTest, ParameterChecksAndTables) {
  ProxyOfVideo proxy;
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 1});
  // Each case changes a copy of valid params in one respect, so the error can come only from that
  // change.
  TranscodeParams burst = proxy.params;
  burst.SourceMediaType = kMediaType_Burst;
  TranscodeResult result = manager.Transcode(burst);
  EXPECT_EQ(result.ErrorCode, 2);
  EXPECT_EQ(result.Message, "params.SourceMediaType invalid!");

  TranscodeParams odd = proxy.params;
  odd.Width = 2704;
  odd.Height = 1520;
  EXPECT_EQ(manager.Transcode(odd).ErrorCode, 2);
  // The height comes first in this message, as it does in the arguments of getCamRes below.
  EXPECT_EQ(LogCapture::count("res 1520:2704 not found!"), 1);

  TranscodeParams outside = proxy.params;
  outside.Sources = {"/tmp/other/x.MP4"};
  // Here the two codes differ: the caller gets -3 while getLastError gives 2.
  EXPECT_EQ(manager.Transcode(outside).ErrorCode, -3);
  EXPECT_EQ(manager.getLastError(), 2);
  // All three bad requests were turned down before a start command was sent to the camera.
  EXPECT_EQ(camera.countOf(45), 0u);

  // The name is kept from DCIM onward and its slashes become backslashes. The delete command
  // differs: its name starts after DCIM.
  EXPECT_EQ(manager.fixFileName("/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4", "DCIM", 0),
            "DCIM\\100ZELKO\\ZELK0042.MP4");
  EXPECT_EQ(manager.getCamRes(1080, 1920), 1);
  EXPECT_EQ(manager.getCamRes(720, 1280), 3);
  EXPECT_EQ(manager.getCamRes(1520, 2704), -1);
}

TEST_F(TranscodeManagerTest, DeleteSendsTheNameAfterDcimAndRefusesOtherPaths) {
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 1});
  EXPECT_EQ(manager.deleteTranscode("/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4"), 0);
  const auto deletes = camera.sentOf(9);
  ASSERT_EQ(deletes.size(), 1u);
  const std::string name = "\\100ZELKO\\ZELK0042.MP4";
  EXPECT_EQ(deletes[0].arg, std::vector<uint8_t>(name.begin(), name.end()));
  // The length is 1 + 8 + 1 + 12 = 22 bytes, so the name is sent without a terminating zero.
  EXPECT_EQ(deletes[0].arg.size(), 22u);

  // The refused forms are an empty path, paths that climb with "..", a DCIM folder outside the
  // card, a file outside DCIM and the folder with no file name. The count after the loop is still
  // 1, from the valid delete above.
  for (const char* path : {"", "/tmp/fuse_d/DCIM/../../etc/passwd", "/tmp/fuse_d/DCIM/100ZELKO/../../x",
                           "/etc/DCIM/passwd", "/tmp/ZUMI1280x720.mp4", "/tmp/fuse_d/DCIM/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(manager.deleteTranscode(path), 2);
  }
  EXPECT_EQ(camera.countOf(9), 1u);
}

// The camera's form of a card path, with '\' separators, is what the
// request and delete lines show; only the bytes that would end a line or
// drive a terminal are escaped.
TEST_F(TranscodeManagerTest, CameraNamesShowAsTheCameraTakesThem) {
  const struct {
    bool remove;  // deleteTranscode, else a video transcode
    const char* path;
    // The whole text as logged, with level prefix and newline, so an unescaped line break inside
    // the name would break the match.
    std::vector<std::string> lines;
  } cases[] = {
      {true,
       "/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4",
       {"   [INFO]: TranMan: deleteTranscode: deleting filename: \\100ZELKO\\ZELK0042.MP4\n"}},
      {true,
       "/tmp/fuse_d/DCIM/100ZELKO/a\nMkName\r\x1b[2J.MP4",
       {"   [INFO]: TranMan: deleteTranscode: deleting filename: "
        "\\100ZELKO\\a\\x0aMkName\\x0d\\x1b[2J.MP4\n"}},
      {false,
       "/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4",
       {"   [INFO]: TranMan: Video-to-video source file to be transcoded: DCIM\\100ZELKO\\ZELK0042.MP4\n",
        "   [INFO]: TranMan: filename: DCIM\\100ZELKO\\ZELK0042.MP4\n"}},
      {false,
       "/tmp/fuse_d/DCIM/100ZELKO/a\nMkName\r\x1b[2J.MP4",
       {"   [INFO]: TranMan: Video-to-video source file to be transcoded: "
        "DCIM\\100ZELKO\\a\\x0aMkName\\x0d\\x1b[2J.MP4\n",
        "   [INFO]: TranMan: filename: DCIM\\100ZELKO\\a\\x0aMkName\\x0d\\x1b[2J.MP4\n"}},
  };
  camera.refuseReason = -2;  // a start ends at its request
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    // The captured lines are shared by all cases, so they are emptied to make each count cover one
    // case.
    LogCapture::clear();
    if (c.remove) {
      EXPECT_EQ(manager.deleteTranscode(c.path), 0);
    } else {
      ProxyOfVideo proxy;
      proxy.params.Sources = {c.path};
      EXPECT_EQ(manager.Transcode(proxy.params).ErrorCode, 11);
    }
    for (const std::string& line : c.lines) {
      EXPECT_EQ(LogCapture::count(line), 1) << line;
    }
    // Captured lines end in a newline themselves, so a raw newline is looked for together with the
    // text that follows it in the path. The carriage return and escape bytes must not occur at
    // all.
    EXPECT_EQ(LogCapture::count("\nMkName"), 0);
    EXPECT_EQ(LogCapture::count("\r"), 0);
    EXPECT_EQ(LogCapture::count("\x1b"), 0);
  }
}

TEST_F(TranscodeManagerTest, OutputOutsideTheCardIsNotTakenOver) {
  ProxyOfVideo proxy;
  // The camera reports success, but the name climbs out of the card, so the job must end as a
  // failure with an empty path.
  camera.output = "DCIM/../../../etc/shadow";
  camera.setPolls({{2, 100}});
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 1});
  const TranscodeResult result = manager.Transcode(proxy.params);
  EXPECT_EQ(result.ErrorCode, 11);
  EXPECT_EQ(result.OutputPath, "");
}

TEST_F(TranscodeManagerTest, PauseHoldsTheTranscodeAndResumeStartsANewJob) {
  ProxyOfVideo proxy;
  camera.setPolls({{1, 10}});
  // At 5 ms a poll, the stall limit of 181 unchanged polls is about 0.9 s away, so the pause has
  // to arrive before then.
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{5, 1});
  TranscodeResult result;
  // Transcode blocks until the job has ended, so it runs on its own thread while this one pauses
  // and resumes it.
  std::thread caller([&] { result = manager.Transcode(proxy.params); });
  ASSERT_TRUE(waitFor([&] { return camera.countOf(48) >= 1; }));
  EXPECT_EQ(manager.pause(), 0);
  // The thread answers before it enters the state.
  EXPECT_TRUE(waitFor([&] { return manager.getState() == TranscodeManager::PAUSED; }));
  // Pausing cancels the job on the camera, which is why resuming has to send a second start
  // request.
  EXPECT_EQ(camera.countOf(49), 1u);
  const size_t pollsWhilePaused = camera.countOf(48);
  // 50 ms is ten poll periods, enough for a manager that still polled to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(camera.countOf(48), pollsWhilePaused);
  EXPECT_EQ(manager.resume(), 0);
  EXPECT_EQ(camera.countOf(45), 2u);
  // Completion is scripted only after the resume, so that the first job cannot finish before it is
  // paused.
  camera.setPolls({{2, 100}});
  caller.join();
  EXPECT_EQ(result.ErrorCode, 0);
}

TEST_F(TranscodeManagerTest, StopEndsTheTranscodeAsStopped) {
  ProxyOfVideo proxy;
  camera.setPolls({{1, 10}});
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{5, 1});
  EXPECT_EQ(manager.stop(), 3);  // nothing to stop
  // A pause with no job running is accepted and does not hold the next one: the transcode below
  // still gets to polling.
  EXPECT_EQ(manager.pause(), 0);
  TranscodeResult result;
  std::thread caller([&] { result = manager.Transcode(proxy.params); });
  ASSERT_TRUE(waitFor([&] { return camera.countOf(48) >= 1; }));
  EXPECT_EQ(manager.resume(), 11);  // not paused
  EXPECT_EQ(manager.stop(), 0);
  // The result is written by the other thread and may be read only after the join.
  caller.join();
  EXPECT_EQ(result.ErrorCode, 1);
}

// Answers that never come: while `lose` is above 0, a receive takes the
// answer away (as if it were lost) and fails.
std::atomic<int> lose{0};

// The real receive runs first, so a lost answer is truly off the queue and cannot be picked up by
// a later call. A receive that fails by itself does not use up a loss.
int losingReceive(zcore_msgq_t* queue, uint32_t* type, void** data) {
  const int rc = TranscodeManager::receiveAnswer(queue, type, data);
  if (lose > 0 && rc == 0) {
    --lose;
    // The receiver owns the answer it takes, so it is deleted here; type and data are then cleared
    // so that the caller finds nothing to use.
    delete static_cast<TranscodeResult*>(*data);
    *type = 0;
    *data = nullptr;
    return 1;
  }
  return rc;
}

TEST_F(TranscodeManagerTest, AnswerThatNeverCameIsAFailureAndFreesTheNextCall) {
  ProxyOfVideo proxy;
  camera.setPolls({{2, 100}});
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 1});
  manager.setAnswerReceiver(&losingReceive);
  lose = 1;
  TranscodeResult result = manager.Transcode(proxy.params);
  EXPECT_NE(result.ErrorCode, 0);
  // Not refused as "already in progress".
  result = manager.Transcode(proxy.params);
  EXPECT_EQ(result.ErrorCode, 0);

  camera.setPolls({{1, 10}});
  TranscodeResult held;
  std::thread caller([&] { held = manager.Transcode(proxy.params); });
  ASSERT_TRUE(waitFor([&] { return camera.countOf(48) >= 3; }));
  lose = 1;
  // Only the answer is lost; the manager's thread still carries out the pause, as the wait below
  // shows. The held Transcode has no answer due yet, so this call takes the loss.
  EXPECT_NE(manager.pause(), 0);
  // The thread answers before it enters the state.
  EXPECT_TRUE(waitFor([&] { return manager.getState() == TranscodeManager::PAUSED; }));
  lose = 1;
  EXPECT_NE(manager.resume(), 0);
  // The loss was used up by the resume before, so this answer gets through. Its exact value is
  // left open, apart from not being 9.
  EXPECT_NE(manager.resume(), 9);  // the flag was cleared
  // The held call still ends normally with the code for stopped, in spite of the two answers lost
  // meanwhile.
  EXPECT_EQ(manager.stop(), 0);
  caller.join();
  EXPECT_EQ(held.ErrorCode, 1);
}

}  // namespace
