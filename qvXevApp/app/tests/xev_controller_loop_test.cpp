// The controller's thread and command queue with scripted handlers: quiet
// ticks of 1 ms, the state records in an in-memory store.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "XevControllerLoop.h"

namespace {

// Runs a real XevControllerLoop thread and checks what it calls and what it records.
// ScriptedController overrides the handlers to log a line of text, answer probes from a list and,
// if told to, begin an upload or a busy wait, while the csi_set double collects the state records
// as hex text. A test sets the script fields before Start, posts commands, waits for a logged
// call, then stops and joins before it compares the logs. The call log and the record list have a
// mutex each, because the test reads what the controller's thread writes.
std::mutex g_csiMutex;
std::vector<std::string> g_records;  // key 99 writes

std::vector<std::string> Records() {
  std::lock_guard<std::mutex> hold(g_csiMutex);
  return g_records;
}

}  // namespace

// Every read fails with length 0, so the loop finds no stored value, whichever key it asks for.
extern "C" int csi_get(uint32_t, uint32_t, uint32_t* len, void*) {
  *len = 0;
  return -1;
}

extern "C" int csi_set(uint32_t key, const void* data, uint32_t len) {
  const auto* b = static_cast<const uint8_t*>(data);
  // Other keys and lengths succeed without being kept. The bytes 01 05 01 0d become the text
  // 0105010d.
  if (key == 99 && len == 4) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    std::lock_guard<std::mutex> hold(g_csiMutex);
    g_records.push_back(text);
  }
  return 0;
}

namespace {

class ScriptedController : public XevControllerLoop {
 public:
  // -1 is the value mq_open returns on failure, so the loop is given no real message queue.
  ScriptedController() : XevControllerLoop(static_cast<mqd_t>(-1), 1) {}
  ~ScriptedController() override = default;

  // Probe answers in order; 0 once they run out.
  std::deque<int> probes;
  // Enter the uploading state once logged in.
  bool uploadAfterInit = false;
  int busyTicksOnError = 0;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  // Waits (generously) until a call of that text was made `times` times.
  bool WaitFor(const std::string& call, size_t times = 1) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The count covers all calls since construction, so one made before the wait began satisfies
    // it at once. False means the 60 seconds ran out.
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
      size_t n = 0;
      for (const std::string& c : calls_) {
        n += c == call ? 1 : 0;
      }
      return n >= times;
    });
  }
  uint64_t ticks() const { return quietTicks(); }

 protected:
  void onMessageInit() override {
    Record("init");
    if (uploadAfterInit) {
      StateChange(1, kXevState_Uploading, kXevCat_Transition, 0, kYvoEvent_XEVOffloading);
    }
  }
  void onMessageStart() override { Record("start"); }
  void onMessageGetNext() override { Record("next"); }
  void onMessageStop() override { Record("stop"); }
  void onMessageUploadItemComplete(std::unique_ptr<XevItemRecord> item) override {
    Record("complete " + item->zumi + " " + item->path);
  }
  void onMessagePause() override { Record("pause"); }
  void onMessageResume() override { Record("resume"); }
  void onMessageItemEnqueued() override { Record("enqueued"); }
  void onMessageProcessError(std::unique_ptr<XevErrorPayload> error) override {
    Record("error " + std::to_string(error->code) + " " + error->jobId + " " + error->zumi + " " +
           error->path);
    // The default 0 begins no wait. Otherwise the job id given here is the one the test expects
    // back in RetryBusyUpload.
    if (busyTicksOnError != 0) {
      BeginBusyWait(busyTicksOnError, error->jobId);
    }
  }
  int ConnectedToInternet() override {
    // Logs the call itself instead of through Record, which takes the same non-recursive mutex and
    // would deadlock. The one lock also covers the probe list.
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back("probe");
    changed_.notify_all();
    if (probes.empty()) {
      return 0;
    }
    const int r = probes.front();
    probes.pop_front();
    return r;
  }
  void PingDeviceManager() override { Record("ping"); }
  void RetryBusyUpload(const std::string& jobId) override { Record("retry " + jobId); }

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

class ControllerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record list is global, so without this a test would see the records of the one before
    // it.
    std::lock_guard<std::mutex> hold(g_csiMutex);
    g_records.clear();
  }
  static void StopAndJoin(ScriptedController* c) {
    // These checks are not fatal, so the join is tried even if the stop fails. After the join the
    // logs and the tick count no longer change.
    EXPECT_EQ(0, c->Stop());
    EXPECT_EQ(0, c->Join());
  }
};

TEST_F(ControllerLoop, ProbeFailuresAreNotesUntilTheSeventh) {
  ScriptedController c;
  // Nine answers of 13, after which the empty list gives 0. The 13 appears as 0d at the end of the
  // failure records below.
  c.probes.assign(9, 13);
  ASSERT_EQ(0, c.Start());
  ASSERT_TRUE(c.WaitFor("init"));
  StopAndJoin(&c);
  std::vector<std::string> expected = {"01010100"};
  for (int i = 0; i < 6; ++i) {
    expected.push_back("0105010d");
  }
  expected.push_back("0103010d");  // seventh: error state from now on
  expected.push_back("0803010d");
  expected.push_back("0803010d");
  expected.push_back("02010100");  // the tenth probe gets through
  EXPECT_EQ(expected, Records());
  const std::vector<std::string> calls = c.Calls();
  // Ten probes, nine failed and one good, plus init and stop make 12, which puts init at index 10.
  ASSERT_EQ(12u, calls.size());
  EXPECT_EQ("init", calls[10]);
  EXPECT_EQ("stop", calls[11]);
}

TEST_F(ControllerLoop, CommandsRunInOrderWithTheirPayloadsAndUnknownOnesAreIgnored) {
  ScriptedController c;
  ASSERT_EQ(0, c.Start());
  ASSERT_TRUE(c.WaitFor("init"));
  EXPECT_EQ(0, c.Pause());
  // SendMessage answers 1 for both of these, although 1 from Pause and the other calls means
  // refused. That they are ignored shows in the expected list, which has no entry for them.
  EXPECT_EQ(1, c.SendMessage(kXevCmd_Reserved, nullptr));
  EXPECT_EQ(1, c.SendMessage(42, nullptr));
  EXPECT_EQ(0, c.UploadItemComplete("/tmp/fuse_d/DCIM/100ZELKO/Z001.JPG", "zumi1"));
  EXPECT_EQ(0, c.ProcessError(26, "job3", {"zumi2", "/tmp/fuse_d/DCIM/100ZELKO/Z002.MP4"}));
  EXPECT_EQ(0, c.ItemEnqueuedInShareService());
  EXPECT_EQ(0, c.Resume());
  // No wait is needed first: the stop queues behind the commands already posted, so they are all
  // handled before it.
  StopAndJoin(&c);
  // Posted after the stop: left in the queue, freed by the destructor.
  EXPECT_EQ(0, c.UploadItemComplete("/late", "zumi9"));
  EXPECT_EQ(0, c.ProcessError(1, "job9", {"zumi9", "/late"}));
  const std::vector<std::string> expected = {"probe",
                                             "init",
                                             "pause",
                                             "complete zumi1 /tmp/fuse_d/DCIM/100ZELKO/Z001.JPG",
                                             "error 26 job3 zumi2 /tmp/fuse_d/DCIM/100ZELKO/Z002.MP4",
                                             "enqueued",
                                             "resume",
                                             "stop"};
  EXPECT_EQ(expected, c.Calls());
}

TEST_F(ControllerLoop, PostingBeforeTheThreadStartedIsRefused) {
  ScriptedController c;
  EXPECT_EQ(1, c.Pause());
  EXPECT_EQ(1, c.Resume());
  EXPECT_EQ(1, c.Stop());
  EXPECT_EQ(1, c.UploadItemComplete("/a", "z"));
  EXPECT_EQ(1, c.ProcessError(3, "j", {"z", "/a"}));
  EXPECT_EQ(1, c.Join());  // no thread to join
  EXPECT_TRUE(c.Calls().empty());
}

TEST_F(ControllerLoop, KeepAliveEveryThreeHundredAndOneQuietTicksWhileUploading) {
  ScriptedController c;
  // Must be set before Start, since the controller's thread reads it without a lock.
  c.uploadAfterInit = true;
  ASSERT_EQ(0, c.Start());
  // Waiting for the second ping also proves that the count starts again after the first. Two pings
  // need 1 + 2 * 301 = 603 ticks, and the division below still gives 2 up to tick 903.
  ASSERT_TRUE(c.WaitFor("ping", 2));
  StopAndJoin(&c);
  size_t pings = 0;
  for (const std::string& call : c.Calls()) {
    pings += call == "ping" ? 1 : 0;
  }
  // The first tick is the probe's; every later one counts while uploading.
  EXPECT_EQ((c.ticks() - 1) / 301, pings);
}

TEST_F(ControllerLoop, ServerBusyWaitRetriesTheJobOnceAfterItsTicks) {
  ScriptedController c;
  c.busyTicksOnError = 3;
  ASSERT_EQ(0, c.Start());
  ASSERT_TRUE(c.WaitFor("init"));
  EXPECT_EQ(0, c.ProcessError(30, "job5", {"zumi5", "/p"}));
  ASSERT_TRUE(c.WaitFor("retry job5"));
  // The five further ticks are more than the 3 of the wait, so a wait that wrongly began again
  // would have logged its second retry before the stop.
  const uint64_t after = c.ticks();
  // A few more quiet ticks: the wait is over, no second retry.
  while (c.ticks() < after + 5) {
    zcore::Thread::sleep(1);
  }
  StopAndJoin(&c);
  size_t retries = 0;
  for (const std::string& call : c.Calls()) {
    retries += call == "retry job5" ? 1 : 0;
  }
  EXPECT_EQ(1u, retries);
}

}  // namespace
