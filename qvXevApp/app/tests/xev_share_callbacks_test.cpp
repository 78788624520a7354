// The share callbacks of the upload controller, called as the share service
// calls them, against a controller whose thread records the commands it
// receives (its links are inert: the probe never succeeds). The share
// service's job status comes from the scripted share double's table, or
// from the share service itself behind the program's link (with a scripted
// cloud); CSI is in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "XevShareCallbacks.h"
#include "XevShareServiceLink.h"
#include "qvCsiKeys.h"
#include "share/ShareService.h"
#include "share_test_util.h"
#include "xev_station_doubles.h"

using namespace xevtest;

extern "C" int csi_get(uint32_t, uint32_t, uint32_t* len, void*) {
  *len = 0;
  return -1;
}

extern "C" int csi_set(uint32_t key, const void* data, uint32_t len) {
  CsiWrites& w = CsiWrites::Get();
  std::lock_guard<std::mutex> hold(w.m);
  w.writes.emplace_back(key, std::string(static_cast<const char*>(data), len));
  return 0;
}

namespace {

class NoMedia : public XevMediaSource {
 public:
  void rewind() override {}
  int getMediaCount(const std::vector<UploadRule>&) override { return 0; }
  int sort(const char*) override { return 0; }
  int fetchItems(XevMedium*, const std::vector<UploadRule>&) override { return 2; }
  int SetUploadStatus(const std::string&, uint32_t) override { return 0; }
  int CountInStatus(uint32_t) override { return 0; }
};

class NoCloud : public XevCloudLink {
 public:
  int ConnectedToInternet() override { return 9; }
  int GetCloudAuthorizationTokens(uint32_t*, uint32_t*, XevShareLink*) override { return 0; }
  int GetUserUploadRules(std::vector<UploadRule>*, std::string*) override { return 0; }
  int SendUploadStatus(const XevDeviceStatus&, std::string*) override { return 0; }
  void ReleaseSettings() override {}
};

// Records the commands the callbacks post, in order.
class RecordingController : public XevStationController {
 public:
  RecordingController(ScriptedShare* share, bool* gone)
      : XevStationController(std::make_unique<ShareForwarder>(share, gone), std::make_unique<NoMedia>(),
                             std::make_unique<NoCloud>(), static_cast<mqd_t>(-1), 1000) {}
  void SetCounters(int item, int total) {
    itemNumber_ = item;
    totalFiles_ = total;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> hold(m_);
    return commands_;
  }
  // Posts a marker (a pause, which no callback posts) and waits until the
  // thread has handled it: every command posted before it has been handled
  // too. Waiting on the number of commands alone would let a command still
  // on its way pass for the marker.
  std::vector<std::string> Drain() {
    const auto markers = [this] {
      const std::vector<std::string> all = Commands();
      return std::count(all.begin(), all.end(), "marker");
    };
    const auto before = markers();
    EXPECT_EQ(0, Pause());
    EXPECT_TRUE(WaitFor([&] { return markers() > before; }));
    std::vector<std::string> all = Commands();
    all.erase(std::remove(all.begin(), all.end(), "marker"), all.end());
    return all;
  }

 protected:
  void onMessageUploadItemComplete(std::unique_ptr<XevItemRecord> item) override {
    Note("complete " + item->path + " " + item->zumi);
  }
  void onMessageProcessError(std::unique_ptr<XevErrorPayload> e) override {
    Note("error " + std::to_string(e->code) + " " + e->jobId + " " + e->zumi + " " + e->path);
  }
  void onMessageItemEnqueued() override { Note("enqueued"); }
  void onMessagePause() override { Note("marker"); }

 private:
  void Note(const std::string& c) {
    std::lock_guard<std::mutex> hold(m_);
    commands_.push_back(c);
  }
  std::mutex m_;
  std::vector<std::string> commands_;
};

const char* const kJpg = "/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.JPG";

class ShareCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    CsiWrites::Get().Clear();
    controller = std::make_unique<RecordingController>(&share, &gone);
    ASSERT_EQ(0, controller->Start());
  }
  void TearDown() override {
    controller->Stop();
    controller->Join();
  }
  void Job(const std::string& id, const std::string& zumi, const std::string& file, int type, double sent = 0,
           double total = 0) {
    XevJobStatus status;
    status.numerator = sent;
    status.denominator = total;
    status.items.push_back({zumi, file, type});
    std::lock_guard<std::mutex> hold(share.m);
    share.jobs[id] = status;
  }
  void Status(UploadStatusCallback& cb, uint32_t status, uint32_t error, const std::string& job) {
    cb.first = status;
    cb.second = error;
    cb.text = job;
    cb.Call();
  }
  void Progress(UploadProgressCallback& cb, const std::string& job) {
    cb.text = job;
    cb.Call();
  }

  ScriptedShare share;
  bool gone = false;
  std::unique_ptr<RecordingController> controller;
};

TEST_F(ShareCallbacks, UnknownJobIsIgnoredAndTheRunGoesOn) {
  UploadStatusCallback cb(controller.get(), &share);
  Status(cb, kXevShare_Uploaded, 0, "job-cancelled");
  Status(cb, kXevShare_Error, 11, "job-cancelled");
  EXPECT_TRUE(controller->Drain().empty());  // no completion without a name, no error
  const std::vector<std::string> analytics = CsiWrites::Get().Analytics();
  EXPECT_EQ(2, std::count(analytics.begin(), analytics.end(), "7701002d"));  // error 45, twice
  for (const std::string& record : CsiWrites::Get().StateRecords()) {
    EXPECT_NE('8', record[1]) << "the run stays healthy: " << record;
  }
}

TEST_F(ShareCallbacks, UploadedCompletesWithTheRelativeNameAndWritesOneHundredPercent) {
  controller->SetCounters(3, 12);
  Job("job1", "zumi1", kJpg, 0);
  UploadStatusCallback cb(controller.get(), &share);
  Status(cb, kXevShare_Uploaded, 0, "job1");
  EXPECT_EQ((std::vector<std::string>{"complete 100ZELKO/ZELK0001.JPG zumi1"}), controller->Drain());
  EXPECT_EQ((std::vector<std::string>{"000003:000012:100"}), CsiWrites::Get().Texts(CSI_XEV_UPLOAD_PROGRESS));
  // A photo's upload time: measure 5, two bytes.
  const std::vector<std::string> analytics = CsiWrites::Get().Analytics();
  ASSERT_EQ(2u, analytics.size());
  EXPECT_EQ("740502ff", analytics[0]);
  EXPECT_EQ('7', analytics[1][0]);
  EXPECT_EQ('5', analytics[1][1]);
}

TEST_F(ShareCallbacks, ARepeatedStatusDoesNothingNotEvenAQuery) {
  Job("job1", "zumi1", kJpg, 0);
  UploadStatusCallback cb(controller.get(), &share);
  Status(cb, kXevShare_Queued, 0, "job1");
  Status(cb, kXevShare_Queued, 0, "job1");
  EXPECT_EQ(1, share.statusQueries);
  EXPECT_EQ((std::vector<std::string>{"enqueued"}), controller->Drain());
  EXPECT_EQ("zumi1", controller->CurrentItemName());
}

TEST_F(ShareCallbacks, MissingZumiBecomesTheMarkerOfTheRelativeName) {
  Job("job1", "", kJpg, 0);
  Job("job2", "", "/elsewhere/ZELK0002.JPG", 0);
  UploadStatusCallback queued(controller.get(), &share);
  Status(queued, kXevShare_Queued, 0, "job1");
  EXPECT_EQ("BAD-ZUMI:100ZELKO/ZELK0001.JPG", controller->CurrentItemName());
  UploadStatusCallback failed(controller.get(), &share);
  Status(failed, kXevShare_Error, 20, "job1");
  UploadStatusCallback outside(controller.get(), &share);
  Status(outside, kXevShare_Error, 6, "job2");
  EXPECT_EQ((std::vector<std::string>{"enqueued",
                                      "error 20 job1 BAD-ZUMI:100ZELKO/ZELK0001.JPG 100ZELKO/ZELK0001.JPG",
                                      "error 6 job2  /elsewhere/ZELK0002.JPG"}),
            controller->Drain());
  const std::vector<std::string> analytics = CsiWrites::Get().Analytics();
  EXPECT_NE(analytics.end(), std::find(analytics.begin(), analytics.end(), "7701002e"));  // 46
  EXPECT_NE(analytics.end(), std::find(analytics.begin(), analytics.end(), "7701002f"));  // 47
}

TEST_F(ShareCallbacks, UploadProgressWritesOnlyChangedPercentagesAndFeedsTheByteAccounting) {
  controller->SetCounters(1, 2);
  UploadProgressCallback cb(controller.get(), &share);
  Job("job1", "zumi1", kJpg, 0, 50, 200);
  Progress(cb, "job1");
  Job("job1", "zumi1", kJpg, 0, 51, 200);
  Progress(cb, "job1");
  Job("job1", "zumi1", kJpg, 0, 40, 200);
  Progress(cb, "job1");
  Job("job1", "zumi1", kJpg, 0, 0, 0);  // nothing to send yet
  Progress(cb, "job1");
  EXPECT_EQ((std::vector<std::string>{"000001:000002:025", "000001:000002:020", "000001:000002:000"}),
            CsiWrites::Get().Texts(CSI_XEV_UPLOAD_PROGRESS));
  Progress(cb, "unknown");
  EXPECT_EQ("77010031", CsiWrites::Get().Analytics().back());  // 49
}

TEST_F(ShareCallbacks, TranscodeProgressOnlyRises) {
  controller->SetCounters(2, 5);
  TranscoderProgressCallback cb(controller.get(), &share);
  for (double p : {0.0, 30.0, 20.0, 30.9, 45.5}) {
    cb.value = p;
    cb.text = "job1";
    cb.Call();
  }
  EXPECT_EQ((std::vector<std::string>{"000002:000005:030", "000002:000005:045"}),
            CsiWrites::Get().Texts(CSI_XEV_TRANSCODE_PROGRESS));
}

TEST_F(ShareCallbacks, ProgressTextsAreCapped) {
  char text[kXevProgressTextSize];
  controller->SetCounters(1000000, 1234567);
  controller->FormatProgress(250, text);
  EXPECT_STREQ("999999:999999:100", text);
}

// Items finishing on two share threads at once: every measurement's
// announcement is followed by its value, never by another thread's record.
TEST_F(ShareCallbacks, MeasurementPairsOfConcurrentItemsStayTogether) {
  Job("job1", "zumi1", "/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.MP4", 1, 3 << 20, 3 << 20);
  Job("job2", "zumi2", "/tmp/fuse_d/DCIM/100ZELKO/ZELK0002.MP4", 4, 5 << 20, 5 << 20);
  auto finish = [&](const std::string& job) {
    for (int i = 0; i < 200; ++i) {
      UploadStatusCallback cb(controller.get(), &share);
      Status(cb, kXevShare_Uploaded, 0, job);
    }
  };
  std::thread a(finish, "job1");
  std::thread b(finish, "job2");
  a.join();
  b.join();
  controller->Drain();
  const std::vector<std::string> writes = CsiWrites::Get().Of(87);
  size_t pairs = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (static_cast<uint8_t>(writes[i][0]) != 't') {
      continue;
    }
    ASSERT_LT(i + 2, writes.size());
    EXPECT_EQ(static_cast<char>(0xFF), writes[i + 1][0]);
    ASSERT_EQ('u', writes[i + 2][0]) << "a value follows its announcement";
    ++pairs;
  }
  EXPECT_EQ(2u * 200u * 3u, pairs);
}

// --- the status callback against the share service itself ---

sharetest::ScriptedPlugin* gCloud = nullptr;

SharePluginImpl* MakeScriptedCloud() {
  gCloud = new sharetest::ScriptedPlugin;
  return gCloud;
}

// The program's link to the share service, over a scripted cloud: the
// callbacks the link hands over ask the service itself for the job's status.
class ShareServiceCallbacks : public ShareCallbacks {
 protected:
  void SetUp() override {
    ShareCallbacks::SetUp();
    link = MakeXevShareServiceLink(&MakeScriptedCloud);
    cloud = gCloud;
    service()->setMediaRoot(::testing::TempDir());
    service()->mRetrySleepMs = 5;
  }
  void TearDown() override {
    // The share service's threads, which call the controller, end first.
    link.reset();
    SharePluginInterface::sCloudPluginFactory = nullptr;
    ShareCallbacks::TearDown();
  }
  ShareServiceImpl* service() { return link->service()->getImpl(); }
  // A medium of one file on the card, whose metadata is not read.
  XevMedium Medium(const std::string& name) {
    const std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("bytes", f);
    std::fclose(f);
    XevMedium medium;
    medium.fileName = {path};
    medium.mediaType = kMediaType_SessionFile;
    medium.zumi = "Z" + name;
    return medium;
  }
  // The job of the error the controller was told of, once it was.
  std::string FailedJob() {
    std::string job;
    EXPECT_TRUE(WaitFor([&] {
      for (const std::string& c : controller->Commands()) {
        if (c.rfind("error ", 0) == 0) {
          const size_t at = c.find(' ', 6) + 1;
          job = c.substr(at, c.find(' ', at) - at);
          return true;
        }
      }
      return false;
    }));
    return job;
  }

  sharetest::LogCapture log;
  std::unique_ptr<XevShareLink> link;
  sharetest::ScriptedPlugin* cloud = nullptr;
};

// The controller cancels the job of a medium that failed (its error's
// action skips it, tries it later, marks it failed or stops the run), or
// one the share service has not taken in yet: the share service reports the
// job cancelled, and the status callback, which asks for the job's status,
// finds it. No error 45 is recorded, nothing is logged as not valid, and
// the controller is told nothing more.
TEST_F(ShareServiceCallbacks, ACancelReportFindsItsJob) {
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "a job that failed" : "a request not taken in yet");
    CsiWrites::Get().Clear();
    sharetest::LogCapture::clear();
    std::string job;
    if (taken) {
      cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
      link->EnqueueFileForShare(Medium("xevcancel1.JPG"), controller.get());
      job = FailedJob();
    } else {
      service()->pause(false);
      link->EnqueueFileForShare(Medium("xevcancel2.JPG"), controller.get());
      const auto lines = sharetest::LogCapture::matching("Enqueued Share Request, jobId = [");
      ASSERT_EQ(1u, lines.size());
      const size_t at = lines[0].find('[', lines[0].find("jobId")) + 1;
      job = lines[0].substr(at, lines[0].find(']', at) - at);
    }
    ASSERT_FALSE(job.empty());
    const size_t commands = controller->Drain().size();
    link->CancelUpload(job);
    EXPECT_EQ(commands, controller->Drain().size());
    const std::vector<std::string> analytics = CsiWrites::Get().Analytics();
    EXPECT_EQ(0, std::count(analytics.begin(), analytics.end(), "7701002d"));  // error 45
    EXPECT_EQ(0, sharetest::LogCapture::count("is not valid"));
    XevJobStatus gone;
    EXPECT_FALSE(link->GetUploadStatus(job, &gone));
    if (!taken) {
      service()->resume();
    }
  }
}

}  // namespace
