// The share service behind its facade, with a scripted cloud plug-in:
// request order and job ids, intake checks, replacement of a weaker item,
// derivative-list retries, cancel, retry, pause and the share states, the
// progress callbacks and the size estimates, and the race of a cancel with
// the completion of the same item.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>

#include "cloud/ZUMICalculator.h"
#include "qvtest/movie_fixture.h"
#include "service_test_util.h"
#include "share/ShareService.h"
#include "share_test_util.h"

using namespace sharetest;

namespace {

// What the client's callbacks saw, shared by every clone.
struct Seen {
  std::mutex m;
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> status;
  std::vector<std::pair<double, double>> progress;
  std::vector<std::pair<double, std::string>> transcode;
  std::vector<std::pair<uint32_t, uint32_t>> states;

  size_t statusCount() {
    std::lock_guard<std::mutex> lock(m);
    return status.size();
  }
  // The job id of the first or the latest status report.
  std::string firstJob() {
    std::lock_guard<std::mutex> lock(m);
    return status.empty() ? std::string() : std::get<2>(status.front());
  }
  std::string lastJob() {
    std::lock_guard<std::mutex> lock(m);
    return status.empty() ? std::string() : std::get<2>(status.back());
  }
  void clearStatus() {
    std::lock_guard<std::mutex> lock(m);
    status.clear();
  }
  // The job of the first report of this state and error, or "".
  std::string jobWith(uint32_t state, uint32_t error) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& s : status) {
      if (std::get<0>(s) == state && std::get<1>(s) == error) {
        return std::get<2>(s);
      }
    }
    return std::string();
  }
  bool sawStatus(uint32_t state, uint32_t error) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& s : status) {
      if (std::get<0>(s) == state && std::get<1>(s) == error) {
        return true;
      }
    }
    return false;
  }
};

class StatusRecorder : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit StatusRecorder(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
  void Call() override {
    std::lock_guard<std::mutex> lock(seen->m);
    seen->status.emplace_back(first, second, text);
  }
  GlobalCallerCallType* clone() const override { return new StatusRecorder(seen); }
  std::shared_ptr<Seen> seen;
};

class ProgressRecorder : public GlobalCallerCallType_double_double_string {
 public:
  explicit ProgressRecorder(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
  void Call() override {
    std::lock_guard<std::mutex> lock(seen->m);
    seen->progress.emplace_back(first, second);
  }
  GlobalCallerCallType* clone() const override { return new ProgressRecorder(seen); }
  std::shared_ptr<Seen> seen;
};

class TranscodeRecorder : public GlobalCallerCallType_double_string {
 public:
  explicit TranscodeRecorder(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
  void Call() override {
    std::lock_guard<std::mutex> lock(seen->m);
    seen->transcode.emplace_back(value, text);
  }
  GlobalCallerCallType* clone() const override { return new TranscodeRecorder(seen); }
  std::shared_ptr<Seen> seen;
};

class StateRecorder : public GlobalCallerCallType_uint32_uint32 {
 public:
  explicit StateRecorder(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
  void Call() override {
    std::lock_guard<std::mutex> lock(seen->m);
    seen->states.emplace_back(first, second);
  }
  GlobalCallerCallType* clone() const override { return new StateRecorder(seen); }
  std::shared_ptr<Seen> seen;
};

ScriptedPlugin* gCloud = nullptr;

SharePluginImpl* makeCloud() {
  gCloud = new ScriptedPlugin;
  return gCloud;
}

std::string mediaRoot() {
  return ::testing::TempDir() + "svc_media";
}

std::string mediaFile(const std::string& name, size_t bytes = 12) {
  mkdir(mediaRoot().c_str(), 0755);
  const std::string path = mediaRoot() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  std::string data(bytes, 'x');
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return path;
}

MediaShareInfo photo(const std::string& name, const std::string& zumi) {
  MediaShareInfo info;
  info.fileNames = {mediaFile(name)};
  info.mediaType = kMediaType_SessionFile;  // no metadata to read
  info.zumi = zumi;
  return info;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SharePluginInterface::sCloudPluginFactory = &makeCloud;
    service = std::make_unique<ShareService>();
    impl()->setMediaRoot(mediaRoot());
    impl()->mRetrySleepMs = 5;
    cloud = gCloud;
    seen = std::make_shared<Seen>();
    status = std::make_unique<StatusRecorder>(seen);
    progress = std::make_unique<ProgressRecorder>(seen);
    transcode = std::make_unique<TranscodeRecorder>(seen);
    callbacks.status = status.get();
    callbacks.progress = progress.get();
    callbacks.transcodeProgress = transcode.get();
  }
  void TearDown() override {
    service.reset();
    SharePluginInterface::sCloudPluginFactory = nullptr;
  }
  ShareServiceImpl* impl() { return service->getImpl(); }
  void share(const MediaShareInfo& info, int priority = 50, ShareServiceType type = 0) {
    service->enqueueFileForShare(type, info, "t", "d", "a", "l", "e", 2, callbacks, priority);
  }
  // Waits until the service thread has taken everything queued so far.
  void drain() { impl()->runOnServiceThread(nullptr); }
  // Each item gets one file that is already on the cloud: it completes at once.
  void alreadyUploaded() {
    cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
      auto* file = new MediaFile(kDerivativeType_Image, 10, 10, 0, "source");
      file->setTranscodeRequired(false);
      file->setAlreadyUploaded(false);
      dynamic_cast<SingleUploadItem*>(item)->addMediaFile(file);
      list.push_back(file);
      return kUploadError_None;
    };
  }
  // One source file, uploaded directly.
  void directUpload() {
    cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
      auto* file = new MediaFile(kDerivativeType_Image, 10, 10, 0, "source");
      file->setTranscodeRequired(false);
      dynamic_cast<SingleUploadItem*>(item)->addMediaFile(file);
      list.push_back(file);
      return kUploadError_None;
    };
  }

  LogCapture log;
  std::unique_ptr<ShareService> service;
  ScriptedPlugin* cloud = nullptr;
  std::shared_ptr<Seen> seen;
  std::unique_ptr<StatusRecorder> status;
  std::unique_ptr<ProgressRecorder> progress;
  std::unique_ptr<TranscodeRecorder> transcode;
  UploadCallbacks callbacks;
};

TEST_F(ServiceTest, RequestsRunByPriorityWithConsecutiveJobIds) {
  std::vector<int> order;
  std::mutex m;
  cloud->derivatives = [&](UploadItem* item, std::vector<MediaFile*>&) {
    std::lock_guard<std::mutex> lock(m);
    order.push_back(item->getPriority());
    return kUploadError_InvalidParam;
  };
  impl()->pause(false);
  share(photo("p1.JPG", "Z1"), 50);
  share(photo("p2.JPG", "Z2"), 60);
  share(photo("p3.JPG", "Z3"), 50);
  share(photo("p4.JPG", "Z4"), 70);
  impl()->resume();
  ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 4; }));
  drain();
  EXPECT_EQ(order, (std::vector<int>{70, 60, 50, 50}));
  // The ids: the service's address, and a number that starts at the
  // service's creation time in seconds and rises by one per job.
  std::vector<std::string> ids;
  for (auto& s : seen->status) {
    ids.push_back(std::get<2>(s));
  }
  const std::regex shape("ShareRequest_0x([0-9a-f]+)_([0-9]+)");
  std::smatch first;
  std::smatch fourth;
  ASSERT_TRUE(std::regex_match(ids[0], first, shape)) << ids[0];   // priority 70: the 4th job
  ASSERT_TRUE(std::regex_match(ids[3], fourth, shape)) << ids[3];  // the 2nd 50: the 3rd job
  EXPECT_EQ(first[1], fourth[1]);
  char address[32];
  snprintf(address, sizeof address, "%p", static_cast<void*>(service.get()));
  EXPECT_EQ("0x" + first[1].str(), address);
  // The 3rd job's number is the creation time in seconds plus 2.
  const unsigned long long created = std::stoull(fourth[2]) - 2;
  EXPECT_LE(created, static_cast<unsigned long long>(time(nullptr)));
  EXPECT_GT(created + 3600, static_cast<unsigned long long>(time(nullptr)));
  EXPECT_EQ(std::stoull(first[2]), std::stoull(fourth[2]) + 1);
  // Equal priorities keep their job order: the 1st job runs before the 3rd,
  // and the 2nd (priority 60) between them in number.
  std::smatch second;
  std::smatch third;
  ASSERT_TRUE(std::regex_match(ids[1], second, shape)) << ids[1];
  ASSERT_TRUE(std::regex_match(ids[2], third, shape)) << ids[2];
  EXPECT_EQ(std::stoull(third[2]) + 2, std::stoull(fourth[2]));
  EXPECT_EQ(std::stoull(third[2]) + 1, std::stoull(second[2]));
  EXPECT_EQ(std::get<1>(seen->status[0]), kUploadError_InvalidParam);
}

TEST_F(ServiceTest, RejectedRequestsAreReportedAndFreed) {
  MediaShareInfo noName;
  share(noName);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_MissingFilename); }));
  // A destination without a plug-in is refused, not dereferenced.
  share(photo("p5.JPG", "Z5"), 50, 7);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_InvalidParam); }));
  drain();
  drain();
  EXPECT_EQ(service->getUploadItemCount(), 0);
  EXPECT_EQ(LogCapture::count("Rejecting Share request, one or more filenames are missing"), 1);
}

TEST_F(ServiceTest, FilesOutsideTheMediaCardAreRefused) {
  alreadyUploaded();
  const std::string outside = ::testing::TempDir() + "svc_secret.key";
  FILE* f = std::fopen(outside.c_str(), "w");
  std::fputs("key", f);
  std::fclose(f);
  const std::string link = mediaRoot() + "/link.JPG";
  mediaFile("dummy");
  unlink(link.c_str());
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  for (const std::string& path : {outside, link, mediaRoot() + "/../svc_secret.key"}) {
    seen->clearStatus();
    MediaShareInfo info;
    info.fileNames = {path};
    info.mediaType = kMediaType_SessionFile;
    info.zumi = "ZK";
    share(info);
    ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_InvalidParam); }))
        << path;
  }
  EXPECT_EQ(cloud->callCount(), 0u);
}

TEST_F(ServiceTest, AStrongerRequestReplacesAWeakerItemOfTheSameMedium) {
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
  share(photo("w.JPG", "ZW"), 40);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_Network); }));
  share(photo("w.JPG", "ZW"), 50);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Cancelled, kUploadError_None); }));
  drain();
  EXPECT_EQ(service->getUploadItemCount(), 1);
  // Equal priority: nothing is cancelled.
  share(photo("w.JPG", "ZW"), 50);
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 2; }));
}

TEST_F(ServiceTest, ARefusedRequestReplacesNothing) {
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
  share(photo("v.JPG", "ZV1"), 40);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_Network); }));
  MediaShareInfo noName;
  noName.zumi = "ZV1";
  share(noName, 60);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_MissingFilename); }));
  drain();
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Cancelled, kUploadError_None));
  EXPECT_EQ(service->getUploadItemCount(), 1);
}

TEST_F(ServiceTest, MediaWithoutZumiNeverReplaceEachOther) {
  // No ZUMI can be made for these files: each item fails on its own, and the
  // stronger one does not take the weaker one for the same medium.
  share(photo("n1.bin", ""), 40);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_ZUMI); }));
  share(photo("n2.bin", ""), 60);
  ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 2; }));
  drain();
  EXPECT_EQ(service->getUploadItemCount(), 2);
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Cancelled, kUploadError_None));
}

// A stronger request for a collection member's medium finds the member and
// cancels it by its own job id: a member has none, so nothing is cancelled
// and the collection goes on beside the new item.
TEST_F(ServiceTest, AStrongerRequestCancelsAMembersOwnJobOnly) {
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
  ShareMediaList media = {photo("k1.JPG", "ZK1"), photo("k2.JPG", "ZK2")};
  service->enqueueCollectionForShare(0, media, "c", "d", "a", 2, callbacks);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_Network); }));
  share(photo("k2.JPG", "ZK2"), 60);
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 2; }));
  drain();
  EXPECT_EQ(service->getUploadItemCount(), 2);
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Cancelled, kUploadError_None));
  EXPECT_EQ(LogCapture::count("Cancelling upload []"), 1);
}

TEST_F(ServiceTest, AWeakerItemWaitingInThePlugInIsSpared) {
  directUpload();
  impl()->getPlugin(0)->pauseUploads();
  share(photo("q.JPG", "ZQ"), 40);
  ASSERT_TRUE(waitFor([&] { return impl()->getPlugin(0)->isUploadQueued("ZQ"); }));
  share(photo("q.JPG", "ZQ"), 50);
  drain();
  EXPECT_EQ(service->getUploadItemCount(), 2);
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Cancelled, kUploadError_None));
  impl()->getPlugin(0)->resumeUploads();
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
}

TEST_F(ServiceTest, DerivativeListRetriesMissingRulesFiveTimes) {
  std::atomic<int> calls{0};
  cloud->derivatives = [&](UploadItem* item, std::vector<MediaFile*>& list) {
    if (++calls < 5) {
      return kUploadError_MissingBrainRules;
    }
    auto* file = new MediaFile(kDerivativeType_Image, 10, 10, 0, "source");
    file->setTranscodeRequired(false);
    dynamic_cast<SingleUploadItem*>(item)->addMediaFile(file);
    list.push_back(file);
    return kUploadError_None;
  };
  share(photo("r.JPG", "ZR"));
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }));
  EXPECT_EQ(calls, 5);
  calls = -100;
  share(photo("r2.JPG", "ZR2"));
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_MissingBrainRules); }));
  EXPECT_EQ(calls, -95);
}

TEST_F(ServiceTest, AnEmptyDerivativeListIsAnError) {
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_None; };
  share(photo("e.JPG", "ZE"));
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_ProcessUploadError); }));
}

TEST_F(ServiceTest, RetryOfAnItemThatFailedBeforeItHadFilesProcessesItAgain) {
  std::atomic<int> calls{0};
  cloud->derivatives = [&](UploadItem* item, std::vector<MediaFile*>& list) {
    if (++calls == 1) {
      return kUploadError_Network;
    }
    auto* file = new MediaFile(kDerivativeType_Image, 10, 10, 0, "source");
    file->setTranscodeRequired(false);
    dynamic_cast<SingleUploadItem*>(item)->addMediaFile(file);
    list.push_back(file);
    return kUploadError_None;
  };
  cloud->push({kUploadError_None, true});
  share(photo("f.JPG", "ZF"));
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_Network); }));
  const std::string job = seen->lastJob();
  EXPECT_TRUE(service->retryUpload(job));
  // Not reported complete: its file is being uploaded now.
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None));
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked(); }));
  EXPECT_EQ(service->getUploadItemCount(), 1);
  cloud->release();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  EXPECT_FALSE(service->retryUpload(job));
}

TEST_F(ServiceTest, CancellingAPendingRequestRemovesExactlyIt) {
  std::atomic<int> processed{0};
  cloud->derivatives = [&](UploadItem*, std::vector<MediaFile*>&) {
    ++processed;
    return kUploadError_Network;
  };
  impl()->pause(false);
  share(photo("c1.JPG", "ZC1"));
  share(photo("c2.JPG", "ZC2"));
  const auto lines = LogCapture::matching("Enqueued Share Request, jobId = [");
  ASSERT_EQ(lines.size(), 2u);
  const size_t at = lines[0].find('[', lines[0].find("jobId")) + 1;
  const std::string first = lines[0].substr(at, lines[0].find(']', at) - at);
  EXPECT_TRUE(service->cancelUpload(first));
  EXPECT_FALSE(service->cancelUpload(first));
  // Removed and deleted: no callback of its job fires.
  EXPECT_EQ(seen->statusCount(), 0u);
  impl()->resume();
  ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 1; }));
  drain();
  EXPECT_EQ(processed, 1);
  EXPECT_NE(seen->lastJob(), first);
}

TEST_F(ServiceTest, CancelAllForOneDestinationLeavesTheOthers) {
  std::atomic<int> cloudItems{0};
  cloud->derivatives = [&](UploadItem*, std::vector<MediaFile*>&) {
    ++cloudItems;
    return kUploadError_Network;
  };
  impl()->pause(false);
  share(photo("a1.JPG", "ZA1"), 50, 1);
  share(photo("a0.JPG", "ZA0"), 50, 0);
  share(photo("a2.JPG", "ZA2"), 50, 1);
  service->cancelAllUploads(1);
  EXPECT_TRUE(impl()->isPaused());
  EXPECT_EQ(impl()->getPlugin(1)->getState(), 1);
  // Both pending requests of destination 1 are removed, without a report.
  EXPECT_EQ(seen->statusCount(), 0u);
  impl()->resume();
  ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 1; }));
  drain();
  EXPECT_EQ(cloudItems, 1);
  EXPECT_EQ(service->getUploadItemCount(), 1);
  // Items of destination 0 stay; then they go too.
  service->cancelAllUploads(1);
  EXPECT_EQ(service->getUploadItemCount(), 1);
  service->cancelAllUploads(0);
  drain();
  EXPECT_EQ(service->getUploadItemCount(), 0);
}

// The cancel of everything walks the items from the newest to the oldest,
// each one leaving the queue as it is cancelled: every item of the
// destination is reported cancelled once, newest first.
TEST_F(ServiceTest, CancelAllCancelsEveryItemOnceNewestFirst) {
  LogCapture traces(true);
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
  std::vector<std::string> jobs;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    share(photo("all" + n + ".JPG", "ZALL" + n));
    drain();
    jobs.push_back(seen->lastJob());
  }
  ASSERT_EQ(service->getUploadItemCount(), 4);
  seen->clearStatus();
  service->cancelAllUploads(1);
  EXPECT_EQ(service->getUploadItemCount(), 4);
  LogCapture::clear();
  service->cancelAllUploads(0);
  EXPECT_EQ(service->getUploadItemCount(), 0);
  // Each item's cancel is that of its job alone, in a trace scope of its
  // own around its line.
  const std::string scope = "virtual bool ShareServiceImpl::cancelUpload(std::string)";
  std::vector<std::string> cancels;
  for (const std::string& line : LogCapture::matching("")) {
    if (line.find("  [TRACE]: " + scope + " Enter") != std::string::npos) {
      cancels.push_back("enter");
    } else if (line.find("  [TRACE]: " + scope + " Exit") != std::string::npos) {
      cancels.push_back("exit");
    } else if (line.find("   [INFO]: Cancelling upload [") != std::string::npos) {
      const size_t at = line.find('[', line.find("Cancelling"));
      cancels.push_back(line.substr(at, line.find(']', at) + 1 - at));
    }
  }
  std::vector<std::string> expected;
  for (int i = 3; i >= 0; --i) {
    expected.insert(expected.end(), {"enter", "[" + jobs[i] + "]", "exit"});
  }
  EXPECT_EQ(cancels, expected);
  std::lock_guard<std::mutex> lock(seen->m);
  std::vector<std::string> cancelled;
  for (const auto& s : seen->status) {
    EXPECT_EQ(std::get<0>(s), kUploadStatus_Cancelled);
    cancelled.push_back(std::get<2>(s));
  }
  EXPECT_EQ(cancelled, (std::vector<std::string>{jobs[3], jobs[2], jobs[1], jobs[0]}));
}

// The job of the latest share request queued for a single medium.
std::string lastEnqueuedJob() {
  const auto lines = LogCapture::matching("Enqueued Share Request, jobId = [");
  if (lines.empty()) {
    return std::string();
  }
  const std::string& line = lines.back();
  const size_t at = line.find('[', line.find("jobId")) + 1;
  return line.substr(at, line.find(']', at) - at);
}

// The client asks for the job's status on every report, as the upload
// program does: the report that its item was cancelled, whatever the item
// was doing, comes while the service still answers for the job, which it
// finds Cancelled; then the job is gone. A request not yet taken in goes
// without a report.
TEST_F(ServiceTest, TheReportOfACancelIsAnsweredByAStatusQuery) {
  enum Job { kFailed, kUploading, kFailedCollection, kPending, kAllOfADestination };
  const struct {
    const char* name;
    Job job;
  } cases[] = {
      {"an item that failed", kFailed},
      {"an item whose upload runs", kUploading},
      {"a collection that failed", kFailedCollection},
      {"a request not yet taken in", kPending},
      {"every job of the destination, taken in and not", kAllOfADestination},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener;
    listener.service = service.get();
    ListeningStatus listening(&listener);
    UploadCallbacks client;
    client.status = &listening;
    auto heard = [&] {
      std::lock_guard<std::mutex> lock(listener.m);
      return listener.reports.size();
    };
    auto jobHeard = [&] {
      std::lock_guard<std::mutex> lock(listener.m);
      return listener.job;
    };
    const std::string name = std::string("cq") + std::to_string(static_cast<int>(c.job));
    size_t cancels = 1;
    switch (c.job) {
      case kFailed:
      case kAllOfADestination:
        cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
        service->enqueueFileForShare(0, photo(name + ".JPG", "Z" + name), "t", "d", "a", "l", "e", 2, client,
                                     50);
        ASSERT_TRUE(waitFor([&] { return heard() == 1; }));
        break;
      case kUploading:
        directUpload();
        cloud->push({kUploadError_None, true});
        service->enqueueFileForShare(0, photo(name + ".JPG", "Z" + name), "t", "d", "a", "l", "e", 2, client,
                                     50);
        ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && heard() == 2; }));
        break;
      case kFailedCollection:
        cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
        service->enqueueCollectionForShare(
            0, {photo(name + "a.JPG", "Z" + name + "a"), photo(name + "b.JPG", "Z" + name + "b")}, "c", "d",
            "a", 2, client);
        ASSERT_TRUE(waitFor([&] { return heard() == 1; }));
        break;
      case kPending:
        break;
    }
    if (c.job == kPending || c.job == kAllOfADestination) {
      impl()->pause(false);
      service->enqueueFileForShare(0, photo(name + "p.JPG", "Z" + name + "p"), "t", "d", "a", "l", "e", 2,
                                   client, 50);
    }
    const size_t before = heard();
    // A request not yet taken in is removed and deleted without a report.
    if (c.job == kPending) {
      cancels = 0;
    }
    if (c.job == kAllOfADestination) {
      EXPECT_TRUE(impl()->cancelAllUploads(0));
    } else {
      EXPECT_TRUE(service->cancelUpload(c.job == kPending ? lastEnqueuedJob() : jobHeard()));
    }
    {
      std::lock_guard<std::mutex> lock(listener.m);
      ASSERT_EQ(listener.reports.size(), before + cancels);
      for (size_t i = before; i < listener.reports.size(); ++i) {
        const Listener::Report& report = listener.reports[i];
        EXPECT_EQ(report.state, kUploadStatus_Cancelled);
        EXPECT_TRUE(report.answered);
        EXPECT_EQ(report.answeredState, static_cast<int>(kUploadStatus_Cancelled));
      }
    }
    if (c.job == kPending || c.job == kAllOfADestination) {
      impl()->resume();
    }
    drain();
    EXPECT_EQ(service->getUploadItemCount(), 0);
    QVMessageBus::ShareService::QVMsgUploadStatus gone;
    EXPECT_FALSE(service->getUploadStatus(jobHeard(), gone));
    cloud->release();
    ASSERT_TRUE(waitFor([&] { return impl()->getPlugin(0)->isIdle(); }));
  }
}

// A request cancelled before the service took it in is removed from the
// queue and deleted: it never becomes an item, no callback of its job
// fires, and cancelling it again finds nothing. The other requests stay.
TEST_F(ServiceTest, ACancelledPendingRequestIsRemovedAndDeleted) {
  bool called = false;
  Listener listener;
  listener.service = service.get();
  listener.dwell = [&](uint32_t) { called = true; };
  ListeningStatus listening(&listener);
  UploadCallbacks client;
  client.status = &listening;
  impl()->pause(false);
  service->enqueueFileForShare(0, photo("rs.JPG", "ZRS"), "t", "d", "a", "l", "e", 2, client, 70);
  const std::string cancelled = lastEnqueuedJob();
  share(photo("rt.JPG", "ZRT"));
  EXPECT_TRUE(service->cancelUpload(cancelled));
  EXPECT_FALSE(called);
  QVMessageBus::ShareService::QVMsgUploadStatus gone;
  EXPECT_FALSE(service->getUploadStatus(cancelled, gone));
  EXPECT_FALSE(service->cancelUpload(cancelled));
  impl()->resume();
  drain();
  EXPECT_FALSE(called);
  EXPECT_EQ(service->getUploadItemCount(), 1);
}

// A destination without a plug-in (3, or 5 and above) has no items, but
// requests for it may wait: cancelling all its jobs drops them and answers
// true, and leaves the other destinations' requests alone.
TEST_F(ServiceTest, CancelAllForADestinationWithoutAPlugInDropsItsRequests) {
  std::atomic<int> processed{0};
  cloud->derivatives = [&](UploadItem*, std::vector<MediaFile*>&) {
    ++processed;
    return kUploadError_Network;
  };
  impl()->pause(false);
  share(photo("n3.JPG", "ZN3"), 50, 3);
  share(photo("n5.JPG", "ZN5"), 50, 5);
  share(photo("n0.JPG", "ZN0"), 50, 0);
  EXPECT_TRUE(impl()->cancelAllUploads(3));
  EXPECT_TRUE(impl()->cancelAllUploads(5));
  EXPECT_TRUE(impl()->cancelAllUploads(9));
  EXPECT_EQ(seen->statusCount(), 0u);
  EXPECT_TRUE(impl()->isPaused());
  impl()->resume();
  drain();
  // Only destination 0's request was taken in.
  EXPECT_EQ(processed, 1);
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Error, kUploadError_InvalidParam));
  EXPECT_EQ(service->getUploadItemCount(), 1);
}

// Client threads take job ids at the same time: each gets its own.
TEST_F(ServiceTest, JobIdsTakenOnSeveralThreadsAtOnceDiffer) {
  impl()->pause(false);
  const MediaShareInfo info = photo("ids.JPG", "ZIDS");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        share(info);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<std::string> ids;
  for (const std::string& line : LogCapture::matching("Enqueued Share Request, jobId = [")) {
    ids.insert(line);
  }
  EXPECT_EQ(ids.size(), 100u);
  impl()->cancelAllUploads(4);
  impl()->resume();
}

TEST_F(ServiceTest, PauseReportsEveryDestinationPaused) {
  StateRecorder states(seen);
  service->setShareStateCallback(&states);
  {
    std::lock_guard<std::mutex> lock(seen->m);
    EXPECT_EQ(seen->states, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {2, 1}}));
    seen->states.clear();
  }
  service->pauseUploads();
  {
    std::lock_guard<std::mutex> lock(seen->m);
    EXPECT_EQ(seen->states, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {1, 2}, {2, 2}}));
    seen->states.clear();
  }
  service->resumeUploads(false);
  std::lock_guard<std::mutex> lock(seen->m);
  EXPECT_EQ(seen->states, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(ServiceTest, RequestsAfterStopAreRefusedAndFreed) {
  service->stop();
  share(photo("s.JPG", "ZS"));
  EXPECT_EQ(LogCapture::count("refused: the share service has stopped"), 1);
  EXPECT_EQ(seen->statusCount(), 0u);
}

TEST_F(ServiceTest, UploadStatusOfAQueuedItem) {
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
  share(photo("u.JPG", "ZU"), 55);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_Network); }));
  const std::string job = seen->lastJob();
  QVMessageBus::ShareService::QVMsgUploadStatus status;
  ASSERT_TRUE(service->getUploadStatus(job, status));
  EXPECT_EQ(status.getJobId(), job);
  EXPECT_EQ(status.priority.getVal(), 55);
  EXPECT_EQ(status.getErrorItemCount(), 1);
  ASSERT_EQ(status.shareItemList.getVal().size(), 1u);
  EXPECT_EQ(status.shareItemList.getVal()[0].getZumi(), "ZU");
  QVMessageBus::ShareService::QVMsgUploadStatus untouched;
  EXPECT_FALSE(service->getUploadStatus(job + "x", untouched));
  EXPECT_FALSE(untouched.jobId.isSet());
}

// A collection whose files failed because its cloud collection was gone:
// a retry makes one new cloud collection, however many files failed so.
TEST_F(ServiceTest, ACollectionRetryCreatesItsCloudCollectionOnce) {
  std::atomic<int> lists{0};
  cloud->derivatives = [&](UploadItem* item, std::vector<MediaFile*>& list) {
    ++lists;
    return memberPhotos(item, list);
  };
  cloud->push({kUploadError_CollectionCreateError, false});
  ShareMediaList media = {photo("m1.JPG", "ZM1"), photo("m2.JPG", "ZM2"), photo("m3.JPG", "ZM3")};
  service->enqueueCollectionForShare(0, media, "c", "d", "a", 2, callbacks);
  ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 1; }));
  const std::string job = seen->firstJob();
  // Once every file has settled, all of them count as failed by the missing
  // collection (set so here, with their callbacks off).
  ASSERT_TRUE(waitFor([&] {
    bool settled = false;
    impl()->withItem(job, [&](UploadItem* item) {
      bool failed = false;
      settled = true;
      for (const std::shared_ptr<MediaFile>& file : item->getMediaFiles()) {
        const MediaFileState s = file->getState();
        failed = failed || file->getError() == kUploadError_CollectionCreateError;
        settled = settled && (s == kMediaFileState_Error || s == kMediaFileState_Cancelled ||
                              s == kMediaFileState_Uploaded);
      }
      settled = settled && failed;
    });
    return settled;
  }));
  // A file's state is set before its status callback runs: the callbacks
  // are replaced only once the upload thread has let go of the last file.
  SharePluginInterface* plugin = impl()->getPlugin(0);
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(waitFor([&] { return plugin->isIdle(); }));
  ASSERT_TRUE(impl()->withItem(job, [](UploadItem* item) {
    for (const std::shared_ptr<MediaFile>& file : item->getMediaFiles()) {
      file->setCallbacks(UploadCallbacks());
      file->setState(kMediaFileState_Error, kUploadError_CollectionCreateError);
    }
  }));
  {
    std::lock_guard<std::mutex> lock(cloud->m);
    EXPECT_EQ(cloud->collectionsCreated, 1);
  }
  EXPECT_EQ(lists, 1);
  const size_t uploadsBefore = cloud->callCount();
  EXPECT_TRUE(service->retryUpload(job));
  {
    std::lock_guard<std::mutex> lock(cloud->m);
    EXPECT_EQ(cloud->collectionsCreated, 2);
    EXPECT_EQ(lists, 2);
  }
  // The new files replace the failed ones: each member is uploaded once
  // more and the collection completes.
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  EXPECT_EQ(cloud->callCount(), uploadsBefore + 3);
}

// Advance sizing: the files still to send, with pre-transcoded files used
// when they are movies on the card within the bitrate limit.
class SizingTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service->setTranscoder(&transcoder);
  }
  static std::string movie(const std::string& name, uint32_t frames, uint32_t frameDuration) {
    mediaFile("dummy");
    const std::string path = mediaRoot() + "/" + name;
    qtmovie::MovieRecipe recipe;
    recipe.videoFrames = frames;
    recipe.frameDuration = frameDuration;
    EXPECT_TRUE(qtmovie::WriteMovie(path, recipe));
    return path;
  }
  static uint64_t sizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  // One 4 Mbit/s proxy to transcode from the video.
  void proxyOnly() {
    cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
      auto* proxy = new MediaFile(kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
      proxy->setTranscodeRequired(true);
      dynamic_cast<SingleUploadItem*>(item)->addMediaFile(proxy);
      list.push_back(proxy);
      return kUploadError_None;
    };
  }

  class NullTranscoder : public ShareTranscoderInterface {
   public:
    TranscodeResult Transcode(TranscodeParams) override { return TranscodeResult(); }
    int stop() override { return 0; }
    int resume() override { return 0; }
    int pause() override { return 0; }
    void setCallback(ShareTranscoderCallbackInterface*) override {}
    void clearCallback() override {}
  } transcoder;
};

TEST_F(SizingTest, PreTranscodedFilesOnTheCardAreUsed) {
  proxyOnly();
  MediaShareInfo info;
  info.fileNames = {movie("ZELK0100.MP4", 300, 1001)};  // 10 s
  info.mediaType = kMediaType_Video;
  info.zumi = "ZS";
  uint64_t bytes = 0;
  bool allUploaded = true;
  // Without a pre-transcoded file: 4 Mbit/s for 10 s, plus a tenth.
  ASSERT_EQ(service->getBytesToUpload(0, info, bytes, allUploaded), kUploadError_None);
  EXPECT_FALSE(allUploaded);
  EXPECT_EQ(bytes, 5500000u);
  // A good proxy is used, also one of duration 0 (its bitrate stays 0,
  // within the limit); one outside the card's media is not.
  struct Case {
    const char* name;
    uint32_t frames, frameDuration;
    bool onCard, used;
  } cases[] = {{"proxy.MP4", 300, 1001, true, true},
               {"still.MP4", 300, 0, true, true},
               {"../svc_outside.MP4", 300, 1001, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = movie(c.name, c.frames, c.frameDuration);
    if (!c.onCard) {
      path = ::testing::TempDir() + "svc_outside.MP4";
    }
    info.preTranscodedFileNames = {path};
    ASSERT_EQ(service->getBytesToUpload(0, info, bytes, allUploaded), kUploadError_None);
    EXPECT_EQ(bytes, c.used ? sizeOf(info.preTranscodedFileNames[0]) : 5500000u);
  }
}

// Sizing: an empty derivative list has nothing left to send, as one whose
// files are all on the cloud. A share of such a medium still fails: an item
// with nothing to upload never completes as uploaded.
TEST_F(SizingTest, NothingToSendIsAllUploadedButAShareOfItFails) {
  MediaShareInfo info = photo("sz.JPG", "ZSZ");
  uint64_t bytes = 7;
  bool allUploaded = false;
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_None; };
  ASSERT_EQ(service->getBytesToUpload(0, info, bytes, allUploaded), kUploadError_None);
  EXPECT_TRUE(allUploaded);
  EXPECT_EQ(bytes, 0u);
  share(info);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_ProcessUploadError); }));
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    auto* file = new MediaFile(kDerivativeType_Image, 10, 10, 0, "source");
    file->setTranscodeRequired(false);
    file->setAlreadyUploaded(true);
    dynamic_cast<SingleUploadItem*>(item)->addMediaFile(file);
    list.push_back(file);
    return kUploadError_None;
  };
  bytes = 7;
  allUploaded = false;
  ASSERT_EQ(service->getBytesToUpload(0, info, bytes, allUploaded), kUploadError_None);
  EXPECT_TRUE(allUploaded);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(service->getBytesToUpload(5, info, bytes, allUploaded), kUploadError_InvalidParam);
}

// The camera cannot make the photo rendition the cloud asks for: it goes to
// the transcoder all the same, which refuses it, and the item ends in error.
// Sizing counts it as a file to send.
TEST_F(SizingTest, DerivativesTheCameraCannotMakeFailTheItem) {
  class VideoOnly : public NullTranscoder {
   public:
    TranscodeResult Transcode(TranscodeParams) override {
      ++asked;
      TranscodeResult result;
      result.ErrorCode = 2;  // bad parameters: no retry
      return result;
    }
    std::atomic<int> asked{0};
  } videoOnly;
  service->setTranscoder(&videoOnly);
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    auto* source = new MediaFile(kDerivativeType_Image, 10, 10, 0, "source");
    source->setTranscodeRequired(false);
    auto* still = new MediaFile(kDerivativeType_Image, 640, 480, 0, "screennail");
    still->setTranscodeRequired(true);
    for (MediaFile* f : {source, still}) {
      dynamic_cast<SingleUploadItem*>(item)->addMediaFile(f);
      list.push_back(f);
    }
    return kUploadError_None;
  };
  MediaShareInfo info = photo("nm.JPG", "ZNM");
  uint64_t bytes = 0;
  bool allUploaded = true;
  ASSERT_EQ(service->getBytesToUpload(0, info, bytes, allUploaded), kUploadError_None);
  EXPECT_FALSE(allUploaded);
  share(info);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_TranscodeError); }));
  EXPECT_EQ(videoOnly.asked.load(), 1);
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None));
  drain();
  service->setTranscoder(&transcoder);
}

// A video's bitrate is its bits over its duration. A duration too short for
// the file's size to give a 32-bit bitrate gives the largest one, which no
// proxy limit accepts, so such a file is not used as a proxy.
TEST_F(SizingTest, AVideosBitrateStaysWithin32Bits) {
  proxyOnly();
  const struct {
    const char* name;
    uint32_t frames, frameDuration, timeScale;
    bool saturated;
  } cases[] = {{"rate10s.MP4", 300, 1001, 30000, false},     // 10 s
               {"rateshort.MP4", 1, 1, 4000000000u, true}};  // 1/4 ns
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mediaFile("dummy");
    const std::string path = mediaRoot() + "/" + c.name;
    qtmovie::MovieRecipe recipe;
    recipe.videoFrames = c.frames;
    recipe.frameDuration = c.frameDuration;
    recipe.videoTimeScale = c.timeScale;
    recipe.soundTracks = 0;
    ASSERT_TRUE(qtmovie::WriteMovie(path, recipe));
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitrate = 0;
    std::pair<uint32_t, uint32_t> rate;
    ASSERT_EQ(getMediaMetadata(kMediaType_Video, path, width, height, bitrate, rate), kUploadError_None);
    if (c.saturated) {
      EXPECT_EQ(bitrate, UINT32_MAX);
    } else {
      const double seconds = 10.01;
      EXPECT_NEAR(bitrate, sizeOf(path) * 8 / seconds, sizeOf(path) * 8 / seconds / 100);
    }
    MediaShareInfo info;
    info.fileNames = {movie("ZELK0101.MP4", 300, 1001)};
    info.mediaType = kMediaType_Video;
    info.zumi = "ZR";
    info.preTranscodedFileNames = {path};
    uint64_t bytes = 0;
    bool allUploaded = true;
    ASSERT_EQ(service->getBytesToUpload(0, info, bytes, allUploaded), kUploadError_None);
    EXPECT_EQ(bytes, c.saturated ? 5500000u : sizeOf(path));
  }
}

// Only a ".." component leaves the card; a name with two dots in it stays.
TEST_F(ServiceTest, OnlyADotDotComponentIsATraversal) {
  mkdir((mediaRoot() + "/sub").c_str(), 0755);
  for (const char* name : {"a..MP4", "..b.JPG", "c..", "...", "sub/d..e.JPG"}) {
    mediaFile(name);
  }
  const struct {
    std::string path;
    bool inside;
  } cases[] = {{mediaRoot() + "/a..MP4", true},
               {mediaRoot() + "/..b.JPG", true},
               {mediaRoot() + "/c..", true},
               {mediaRoot() + "/...", true},
               {mediaRoot() + "/sub/d..e.JPG", true},
               {mediaRoot() + "/sub/../a..MP4", false},
               {mediaRoot() + "/../svc_media/a..MP4", false},
               {mediaRoot() + "/..", false},
               {mediaRoot() + "/sub/..", false},
               {"../" + mediaRoot() + "/a..MP4", false},
               {mediaRoot() + "/missing..MP4", false},
               {mediaRoot(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(impl()->isMediaPath(c.path), c.inside);
  }
}

// Makes its proxy at once, reporting half-way progress first.
class InstantTranscoder : public ShareTranscoderInterface {
 public:
  TranscodeResult Transcode(TranscodeParams) override {
    callback.report(50.0);
    TranscodeResult result;
    result.OutputPath = mediaFile("proxy.MP4", 30);
    return result;
  }
  int stop() override { return 0; }
  int resume() override { return 0; }
  int pause() override { return 0; }
  void setCallback(ShareTranscoderCallbackInterface* c) override { callback.set(c); }
  void clearCallback() override { callback.set(nullptr); }
  TranscoderCallback callback;
};

TEST_F(ServiceTest, AVideoWithItsSourceAndATranscodedProxyIsUploadedAndCompleted) {
  LogCapture traces(true);
  InstantTranscoder transcoder;
  service->setTranscoder(&transcoder);
  cloud->derivatives = sourceAndProxy;
  // The source's upload reports 10, 11, 12, 13 and all 64 of its bytes:
  // 16 % and 20 % are even, 17 % and 19 % odd, and the end always passes.
  cloud->progressByLabel["source"] = {10, 11, 12, 13, 64};
  MediaShareInfo info;
  info.fileNames = {mediaFile("ZELK0001.MP4", 64)};
  info.mediaType = kMediaType_Video;
  info.zumi = "ZV";
  share(info);
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  EXPECT_EQ(cloud->callCount(), 2u);
  std::lock_guard<std::mutex> lock(seen->m);
  // Queued, then Uploading (once per file at most), then Uploaded last.
  ASSERT_GE(seen->status.size(), 3u);
  EXPECT_EQ(std::get<0>(seen->status.front()), kUploadStatus_Queued);
  EXPECT_EQ(std::get<0>(seen->status.back()), kUploadStatus_Uploaded);
  std::vector<double> uploaded;
  for (auto& p : seen->progress) {
    uploaded.push_back(p.first);
  }
  EXPECT_EQ(uploaded, (std::vector<double>{10, 13, 64}));
  // The item's transcode progress: the source counts as done.
  bool sawMean = false;
  for (auto& t : seen->transcode) {
    sawMean = sawMean || t.first == 75.0;
  }
  EXPECT_TRUE(sawMean);
  // Closing the item opens the trace scopes of its completion, its removal
  // and the deletion of its proxy's output, each closed again.
  for (const char* scope : {"virtual UploadError ShareServiceImpl::setUploadComplete(SingleUploadItem*)",
                            "virtual void ShareServiceImpl::deleteAndRemoveItem(UploadItem*)",
                            "virtual void ShareServiceImpl::deleteTranscode(MediaFile*)"}) {
    const std::string enter = std::string("  [TRACE]: ") + scope + " Enter";
    const std::string exit = std::string("  [TRACE]: ") + scope + " Exit";
    EXPECT_GE(LogCapture::count(enter), 1) << scope;
    EXPECT_TRUE(waitFor([&] { return LogCapture::count(exit) == LogCapture::count(enter); })) << scope;
  }
}

// A photo shared without a medium format goes as it is to the destinations
// without cloud rules; one with a format needs a transcode (and there is no
// transcoder here). The record's other fields travel with it.
TEST_F(ServiceTest, APhotoWithoutMediumFormatIsSentAsItIs) {
  const struct {
    const char* name;
    ShareServiceType destination;
    const char* format;  // null: not given
    bool queued;
  } cases[] = {
      {"destination 1, no format", 1, nullptr, true},
      {"destination 2, no format", 2, nullptr, true},
      {"destination 1, format none", 1, "none", true},
      {"destination 2, a format", 2, "jpg", false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen->clearStatus();
    const std::string n = std::to_string(round++);
    MediaShareInfo info;
    info.fileNames = {mediaFile("fmt" + n + ".JPG")};
    info.mediaType = kMediaType_Photo;
    info.zumi = "ZFMT" + n;
    info.rotation = "90";
    info.hasTelemetry = true;
    info.telemetryJSON = "{\"gps\":[]}";
    if (c.format) {
      info.mediumFormat = c.format;
    }
    share(info, 50, c.destination);
    ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 1; }));
    drain();
    const std::string job = seen->lastJob();
    if (!c.queued) {
      // A format asks for a rendition: it goes to the transcoder.
      EXPECT_TRUE(seen->sawStatus(kUploadStatus_Queued, kUploadError_None));
      ASSERT_TRUE(impl()->withItem(job, [&](UploadItem* item) {
        ASSERT_EQ(item->getMediaFiles().size(), 1u);
        EXPECT_TRUE(item->getMediaFiles()[0]->isTranscodeRequired());
      }));
      impl()->cancelUpload(job);
      continue;
    }
    EXPECT_TRUE(seen->sawStatus(kUploadStatus_Queued, kUploadError_None));
    ASSERT_TRUE(impl()->withItem(job, [&](UploadItem* item) {
      auto* single = dynamic_cast<SingleUploadItem*>(item);
      ASSERT_NE(single, nullptr);
      EXPECT_EQ(single->getMediumFormat(), "none");
      EXPECT_EQ(single->getTelemetry(), "{\"gps\":[]}");
      const std::vector<std::shared_ptr<MediaFile>> files = item->getMediaFiles();
      ASSERT_EQ(files.size(), 1u);
      EXPECT_FALSE(files[0]->isTranscodeRequired());
      EXPECT_EQ(files[0]->getState(), kMediaFileState_QueuedForUpload);
      EXPECT_EQ(files[0]->getFilePath(), info.fileNames[0]);
    }));
  }
}

// Each file gets its ZUMI when its upload is queued: that of its own
// content, or its medium's when none can be made of it; the files of a
// label take the ZUMI of the label's first file as their derivative's.
TEST_F(ServiceTest, FilesGetTheirZumisWhenTheirUploadIsQueued) {
  auto movie = [](const std::string& name, uint32_t frames) {
    mediaFile("dummy");
    const std::string path = mediaRoot() + "/" + name;
    qtmovie::MovieRecipe recipe;
    recipe.videoFrames = frames;
    EXPECT_TRUE(qtmovie::WriteMovie(path, recipe));
    return path;
  };
  auto zumiOf = [](const std::string& path) {
    ZUMICalculator calculator;
    std::string zumi;
    calculator.calculate(path, &zumi, false);
    return zumi;
  };
  const std::string first = movie("ZU0001.MP4", 30);
  const std::string second = movie("ZU0002.MP4", 40);
  const std::string plain = mediaFile("ZU0003.JPG");
  ASSERT_FALSE(zumiOf(first).empty());
  ASSERT_NE(zumiOf(first), zumiOf(second));
  ASSERT_TRUE(zumiOf(plain).empty());
  // Every file of a medium is a "source" file, one per file name, without
  // any ZUMI from the destination.
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    for (SingleUploadItem* owner : singlesOf(item)) {
      auto* simple = dynamic_cast<SimpleUploadItem*>(owner);
      for (uint32_t n = 0; n < simple->getSourceFileCount(); ++n) {
        auto* file = new MediaFile(kDerivativeType_Video, 10, 10, 0, "source");
        file->setTranscodeRequired(false);
        file->setItemNumber(n);
        owner->addMediaFile(file);
        list.push_back(file);
      }
    }
    return kUploadError_None;
  };
  auto info = [](std::vector<std::string> names, const std::string& zumi) {
    MediaShareInfo i;
    i.fileNames = std::move(names);
    i.mediaType = kMediaType_SessionFile;
    i.zumi = zumi;
    return i;
  };
  struct Expected {
    std::string zumi, derivativeZumi;
  };
  const struct {
    const char* name;
    ShareMediaList media;  // one: a single item
    std::vector<Expected> files;
  } cases[] = {
      {"a medium of two files",
       {info({first, second}, "ZMEDIUM")},
       {{zumiOf(first), zumiOf(first)}, {zumiOf(second), zumiOf(first)}}},
      {"a file without ZUMI of its own keeps none", {info({plain}, "ZPLAIN")}, {{"", ""}}},
      {"a collection",
       {info({first}, "ZC1"), info({second}, "ZC2")},
       {{zumiOf(first), zumiOf(first)}, {zumiOf(second), zumiOf(second)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen->clearStatus();
    cloud->push({kUploadError_None, true});
    if (c.media.size() == 1) {
      share(c.media[0]);
    } else {
      service->enqueueCollectionForShare(0, c.media, "c", "d", "a", 2, callbacks);
    }
    // The first upload holds on; every upload of the item is queued once
    // the service thread is done with it.
    ASSERT_TRUE(waitFor([&] { return cloud->isBlocked(); }));
    drain();
    ASSERT_TRUE(impl()->withItem(seen->firstJob(), [&](UploadItem* item) {
      const std::vector<std::shared_ptr<MediaFile>> files = item->getMediaFiles();
      ASSERT_EQ(files.size(), c.files.size());
      for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i]->getZumi(), c.files[i].zumi) << i;
        EXPECT_EQ(files[i]->getDerivativeZumi(), c.files[i].derivativeZumi) << i;
      }
    }));
    cloud->release();
    ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  }
}

// Makes its proxy after a number of failed attempts.
class FlakyTranscoder : public InstantTranscoder {
 public:
  TranscodeResult Transcode(TranscodeParams params) override {
    if (failures.fetch_sub(1) > 0) {
      TranscodeResult failed;
      failed.ErrorCode = 3;
      return failed;
    }
    return InstantTranscoder::Transcode(params);
  }
  std::atomic<int> failures{0};
};

// A retry uploads a failed file: a failed transcode goes through the
// transcoder again; a transcoded file whose upload failed keeps its output,
// which the retry uploads again.
TEST_F(ServiceTest, ARetryThroughTheTranscoderUploads) {
  FlakyTranscoder transcoder;
  service->setTranscoder(&transcoder);
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    auto* proxy = new MediaFile(kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
    proxy->setTranscodeRequired(true);
    dynamic_cast<SingleUploadItem*>(item)->addMediaFile(proxy);
    list.push_back(proxy);
    return kUploadError_None;
  };
  const struct {
    const char* name;
    int transcodeFailures;  // each transcode makes two attempts
    UploadError uploadError;
    UploadError itemError;
    size_t uploadsBefore;
    int outputsKept;
  } cases[] = {
      {"the transcode failed", 2, kUploadError_None, kUploadError_TranscodeError, 0, 0},
      {"the upload failed", 0, kUploadError_APIBusy, kUploadError_APIBusy, 1, 1},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen->clearStatus();
    transcoder.failures = c.transcodeFailures;
    const size_t callsBefore = cloud->callCount();
    if (c.uploadError != kUploadError_None) {
      cloud->push({c.uploadError, false});
    }
    MediaShareInfo info;
    info.fileNames = {mediaFile("RT" + std::to_string(round++) + ".MP4", 64)};
    info.mediaType = kMediaType_SessionFile;
    info.zumi = "ZRT" + std::to_string(round);
    share(info);
    ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, c.itemError); }));
    EXPECT_EQ(impl()->getController().getTranscodedCount(), c.outputsKept);
    EXPECT_EQ(cloud->callCount(), callsBefore + c.uploadsBefore);
    EXPECT_TRUE(service->retryUpload(seen->lastJob()));
    ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
    ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
    EXPECT_EQ(cloud->callCount(), callsBefore + c.uploadsBefore + 1);
    ASSERT_TRUE(waitFor([&] { return impl()->getController().getTranscodedCount() == 0; }));
  }
}

// A retried file of a cloud item goes up again under its owner's
// collection id (no share request gives one: empty), not under the one the
// plug-in stored into the file.
TEST_F(ServiceTest, ARetriedFileOfACloudItemTakesItsOwnersCollectionId) {
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    auto* file = new MediaFile(kDerivativeType_Image, 10, 10, 0, "source");
    file->setTranscodeRequired(false);
    file->setCollectionId("collection-of-the-file");
    dynamic_cast<SingleUploadItem*>(item)->addMediaFile(file);
    list.push_back(file);
    return kUploadError_None;
  };
  cloud->push({kUploadError_Upload, false});
  share(photo("cid.JPG", "ZCID"));
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_Upload); }));
  ASSERT_TRUE(service->retryUpload(seen->lastJob()));
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }));
  std::lock_guard<std::mutex> lock(cloud->m);
  ASSERT_EQ(cloud->strings.size(), 5u);
  EXPECT_EQ(cloud->strings[4], "");
}

// The item log: a collection's line and then each member's, a single
// item's lines with its media type's name.
TEST_F(ServiceTest, TheItemLogNamesCollectionsAndTheirMembers) {
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
  service->enqueueCollectionForShare(0, {photo("lg1.JPG", "ZLG1"), photo("lg2.JPG", "ZLG2")}, "album", "d",
                                     "a", 2, callbacks);
  MediaShareInfo piv = photo("lg3.JPG", "ZLG3");
  piv.mediaType = kMediaType_PhotoInVideoPhoto;
  share(piv);
  ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 2; }));
  drain();
  LogCapture::clear();
  service->logItems();
  std::vector<std::string> lines;
  for (const std::string& line : LogCapture::matching("[INFO]: ")) {
    if (line.find("Collection with title") != std::string::npos ||
        line.find("Upload item of MediaType") != std::string::npos ||
        line.find("LastError") != std::string::npos) {
      lines.push_back(line.substr(line.find("[INFO]: ") + 8));
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Collection with title [album] with 2 items in the collection\n",
                       "Upload item of MediaType [kMediaType_SessionFile] with 1 files in state "
                       "[kUploadStatus_Queued]\n",
                       "Upload item of MediaType [kMediaType_SessionFile] with 1 files in state "
                       "[kUploadStatus_Queued]\n",
                       "Upload item of MediaType [kMediaType_PhotoInVideoPhoto] with 1 files in state "
                       "[kUploadStatus_Error]\n",
                       "    LastError = [kUploadError_Network]\n"}));
}

// Cancel, completion and status reads of one item on three threads: the
// item is removed once, and never read after it is gone.
TEST_F(ServiceTest, CancelRacesCompletionSafely) {
  directUpload();
  for (int round = 0; round < 30; ++round) {
    seen->clearStatus();
    share(photo("race.JPG", "ZRACE" + std::to_string(round)));
    ASSERT_TRUE(waitFor([&] { return seen->statusCount() >= 1; }));
    const std::string job = seen->firstJob();
    std::atomic<bool> go{false};
    std::thread reader([&] {
      while (!go) {
      }
      for (int i = 0; i < 50; ++i) {
        QVMessageBus::ShareService::QVMsgUploadStatus status;
        service->getUploadStatus(job, status);
      }
    });
    go = true;
    service->cancelUpload(job);
    reader.join();
    ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  }
}

// Ends the process, with the reason, unless it is destroyed within the
// limit.
class Watchdog {
 public:
  Watchdog(int seconds, const char* reason)
      : mThread([this, seconds, reason] {
          std::unique_lock<std::mutex> lock(mMutex);
          if (!mCondition.wait_for(lock, std::chrono::seconds(seconds), [this] { return mDone; })) {
            std::fprintf(stderr, "Watchdog: %s\n", reason);
            std::fflush(nullptr);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDone = true;
    }
    mCondition.notify_all();
    mThread.join();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mDone = false;
  std::thread mThread;
};

// A transcoder whose transcodes end (made, or failed with `failure`) only
// once the gate is open.
class GatedTranscoder : public ShareTranscoderInterface {
 public:
  TranscodeResult Transcode(TranscodeParams) override {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    TranscodeResult result;
    result.ErrorCode = failure;
    if (failure == 0) {
      result.OutputPath = mediaFile("gated_proxy.MP4", 30);
    }
    return result;
  }
  int stop() override { return 0; }
  int resume() override { return 0; }
  int pause() override { return 0; }
  void setCallback(ShareTranscoderCallbackInterface*) override {}
  void clearCallback() override {}
  void letThrough() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  void close(int failureCode) {
    std::lock_guard<std::mutex> lock(m);
    open = false;
    failure = failureCode;
  }
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int failure = 0;
};

// The client's callbacks as the upload program has them: each report asks
// the service for the job's status. The first upload progress of a round
// lets the item's transcode end; every upload progress dwells a little
// before it asks, so the transcode thread reports that end meanwhile.
struct Querying {
  ShareService* service = nullptr;
  GatedTranscoder* transcoder = nullptr;
  std::atomic<bool> gateOpened{false};
  std::atomic<int> queries{0};
  std::shared_ptr<Seen> seen;

  void onReport(const std::string& job, bool progress) {
    if (progress) {
      if (!gateOpened.exchange(true)) {
        transcoder->letThrough();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    QVMessageBus::ShareService::QVMsgUploadStatus status;
    service->getUploadStatus(job, status);
    ++queries;
  }
};

class QueryingStatus : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit QueryingStatus(Querying* q) : q(q) {}
  void Call() override {
    {
      std::lock_guard<std::mutex> lock(q->seen->m);
      q->seen->status.emplace_back(first, second, text);
    }
    q->onReport(text, false);
  }
  GlobalCallerCallType* clone() const override { return new QueryingStatus(q); }
  Querying* q;
};

class QueryingProgress : public GlobalCallerCallType_double_double_string {
 public:
  explicit QueryingProgress(Querying* q) : q(q) {}
  void Call() override { q->onReport(text, true); }
  GlobalCallerCallType* clone() const override { return new QueryingProgress(q); }
  Querying* q;
};

// A video's source uploads, its callbacks asking for the job's status,
// while the transcode thread ends (or fails) the same item's proxy: that
// thread takes the service's lock, then the item's. The client's callbacks
// must not run under an item's lock, or both threads wait for good.
TEST_F(ServiceTest, StatusQueriesFromCallbacksWhileTranscodesEnd) {
  struct Case {
    const char* name;
    bool collection;
    int transcodeFailure;
    uint32_t end;
  } cases[] = {
      {"item, proxy made", false, 0, kUploadStatus_Uploaded},
      {"item, proxy failed", false, 2, kUploadStatus_Error},
      {"collection, proxy made", true, 0, kUploadStatus_Uploaded},
      {"collection, proxy failed", true, 2, kUploadStatus_Error},
  };
  GatedTranscoder transcoder;
  service->setTranscoder(&transcoder);
  cloud->derivatives = sourceAndProxy;
  // The source reports every other of its 100 bytes: 50 reports.
  std::vector<uint64_t> steps;
  for (uint64_t sent = 2; sent <= 100; sent += 2) {
    steps.push_back(sent);
  }
  cloud->progressByLabel["source"] = steps;
  // Threads that wait for each other hang the test, its teardown included.
  Watchdog watchdog(30, "the share service's threads are deadlocked");
  Querying q;
  q.service = service.get();
  q.transcoder = &transcoder;
  q.seen = seen;
  QueryingStatus queryingStatus(&q);
  QueryingProgress queryingProgress(&q);
  UploadCallbacks querying;
  querying.status = &queryingStatus;
  querying.progress = &queryingProgress;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 8; ++i, ++round) {
      seen->clearStatus();
      transcoder.close(c.transcodeFailure);
      q.gateOpened = false;
      MediaShareInfo info;
      info.fileNames = {mediaFile("ZELK" + std::to_string(round) + ".MP4", 100)};
      info.mediaType = kMediaType_Video;
      info.zumi = "ZQ" + std::to_string(round);
      if (c.collection) {
        service->enqueueCollectionForShare(0, {info}, "c", "d", "a", 2, querying);
      } else {
        service->enqueueFileForShare(0, info, "t", "d", "a", "l", "e", 2, querying, 50);
      }
      const uint32_t error = c.end == kUploadStatus_Error ? kUploadError_TranscodeError : kUploadError_None;
      ASSERT_TRUE(waitFor([&] { return seen->sawStatus(c.end, error); }));
      if (c.end == kUploadStatus_Error) {
        service->cancelUpload(seen->jobWith(c.end, error));
      }
      ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
      ASSERT_TRUE(waitFor([&] { return impl()->getController().getTranscodedCount() == 0; }));
      EXPECT_TRUE(q.gateOpened);
    }
  }
  EXPECT_GT(q.queries, 0);
  // The transcoder goes before the fixture's service would.
  service.reset();
}

// --- a file's fields written on one thread while another reads them; the
// threads here tell each other only through relaxed flags, which order
// nothing, so that ThreadSanitizer sees every access the service leaves
// unordered ---

// A gated transcoder that says when a transcode has begun.
class EnteredTranscoder : public GatedTranscoder {
 public:
  TranscodeResult Transcode(TranscodeParams params) override {
    entered = true;
    return GatedTranscoder::Transcode(params);
  }
  std::atomic<bool> entered{false};
};

std::string movieOnCard(const std::string& name, uint32_t frameDuration) {
  mediaFile("dummy");
  const std::string path = mediaRoot() + "/" + name;
  qtmovie::MovieRecipe recipe;
  recipe.videoFrames = 300;
  recipe.frameDuration = frameDuration;
  EXPECT_TRUE(qtmovie::WriteMovie(path, recipe));
  return path;
}

// A video of two chapters: chapter 1's proxy needs no transcode and uploads
// at once, and the cloud plug-in reads its derivative ZUMI as it goes (a
// transfer names it on every part); chapter 0's proxy is transcoded
// meanwhile, and when it is queued for upload it gives the label its
// derivative ZUMI (that of its output), chapter 1's proxy's included.
TEST_F(ServiceTest, ADerivativeZumiIsGivenWhileThePlugInReadsIt) {
  class MovieTranscoder : public EnteredTranscoder {
   public:
    TranscodeResult Transcode(TranscodeParams params) override {
      TranscodeResult result = EnteredTranscoder::Transcode(params);
      result.OutputPath = output;
      return result;
    }
    std::string output;
  } transcoder;
  transcoder.output = movieOnCard("CHAP0001_PROXY.MP4", 1001);
  std::string outputZumi;
  {
    ZUMICalculator calculator;
    calculator.calculate(transcoder.output, &outputZumi, false);
  }
  ASSERT_FALSE(outputZumi.empty());
  service->setTranscoder(&transcoder);
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    for (uint32_t chapter = 0; chapter < 2; ++chapter) {
      auto* proxy = new MediaFile(kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
      proxy->setTranscodeRequired(chapter == 0);
      proxy->setItemNumber(chapter);
      dynamic_cast<SingleUploadItem*>(item)->addMediaFile(proxy);
      list.push_back(proxy);
    }
    return kUploadError_None;
  };
  std::atomic<bool> reading{false};
  std::string readLast;  // the upload thread's until the item is reported uploaded
  cloud->onUpload = [&](MediaFile* file) {
    if (file->getItemNumber() != 1) {
      return;
    }
    const std::string before = file->getDerivativeZumi();
    reading.store(true, std::memory_order_relaxed);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while ((readLast = file->getDerivativeZumi()) == before && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  MediaShareInfo info;
  info.fileNames = {mediaFile("CHAP0001.MP4"), mediaFile("CHAP0002.MP4")};
  info.mediaType = kMediaType_Video;
  info.zumi = "ZCHAPTERS";
  share(info);
  ASSERT_TRUE(waitFor([&] { return reading.load(std::memory_order_relaxed); }));
  ASSERT_TRUE(waitFor([&] { return transcoder.entered.load(std::memory_order_relaxed); }));
  transcoder.letThrough();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }));
  EXPECT_EQ(readLast, outputZumi);
  EXPECT_EQ(cloud->callCount(), 2u);
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  service.reset();
}

// The client may ask for the item log at any time; it names each file's
// path, which the transcode thread points at the output as a transcode
// ends.
TEST_F(ServiceTest, TheItemLogReadsThePathsOfFilesWhoseTranscodesEnd) {
  EnteredTranscoder transcoder;
  service->setTranscoder(&transcoder);
  cloud->derivatives = sourceAndProxy;
  MediaShareInfo info;
  info.fileNames = {mediaFile("LOGT0001.MP4", 64)};
  info.mediaType = kMediaType_Video;
  info.zumi = "ZLOGGED";
  share(info);
  ASSERT_TRUE(waitFor([&] { return transcoder.entered.load(std::memory_order_relaxed); }));
  std::atomic<bool> stop{false};
  std::atomic<int> logs{0};
  std::thread logger([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      service->logItems();
      logs.fetch_add(1, std::memory_order_relaxed);
    }
  });
  ASSERT_TRUE(waitFor([&] { return logs.load(std::memory_order_relaxed) >= 1; }));
  transcoder.letThrough();
  const bool uploaded = waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); });
  stop = true;
  logger.join();
  ASSERT_TRUE(uploaded);
  EXPECT_GE(LogCapture::count("medium_format = [high_res_proxy_mp4]"), 2);
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  service.reset();
}

// --- an error, a retry, a cancel and a new cloud collection of one item at
// the same time ---

// A transcoder whose first transcode runs until it is stopped. A stop takes
// `stopMs`, or ends as soon as it is let end. Later transcodes make their
// proxy at once.
class SlowStopTranscoder : public ShareTranscoderInterface {
 public:
  TranscodeResult Transcode(TranscodeParams) override {
    std::unique_lock<std::mutex> lock(m);
    TranscodeResult result;
    if (calls++ == 0) {
      running = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; });
      running = false;
      result.ErrorCode = 1;  // stopped
      return result;
    }
    lock.unlock();
    result.OutputPath = mediaFile("slowstop_proxy.MP4", 30);
    return result;
  }
  int stop() override {
    std::unique_lock<std::mutex> lock(m);
    ++stops;
    stopping = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(stopMs), [&] { return stopMayEnd; });
    stopped = true;
    cv.notify_all();
    return 0;
  }
  int resume() override { return 0; }
  int pause() override { return 0; }
  void setCallback(ShareTranscoderCallbackInterface*) override {}
  void clearCallback() override {}
  void letStopEnd() {
    std::lock_guard<std::mutex> lock(m);
    stopMayEnd = true;
    cv.notify_all();
  }
  bool isRunning() {
    std::lock_guard<std::mutex> lock(m);
    return running;
  }
  bool isStopping() {
    std::lock_guard<std::mutex> lock(m);
    return stopping;
  }
  int stopMs = 300;
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  int stops = 0;
  bool running = false;
  bool stopping = false;
  bool stopped = false;
  bool stopMayEnd = false;
};

// The upload program's answer to a busy cloud: the job is retried at once,
// from a thread of its own, when its item is reported failed.
class Retrier {
 public:
  explicit Retrier(ShareService* service) : mService(service), mThread([this] { run(); }) {}
  ~Retrier() { stop(); }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mQuit = true;
      mCondition.notify_all();
    }
    if (mThread.joinable()) {
      mThread.join();
    }
  }
  void failed(const std::string& job) {
    std::lock_guard<std::mutex> lock(mMutex);
    mJob = job;
    mDue = true;
    mCondition.notify_all();
  }
  int retries() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRetries;
  }
  // Runs after each retry has returned.
  std::function<void()> afterRetry;

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mCondition.wait(lock, [&] { return mDue || mQuit; });
      if (mQuit) {
        return;
      }
      mDue = false;
      const std::string job = mJob;
      lock.unlock();
      mService->retryUpload(job);
      if (afterRetry) {
        afterRetry();
      }
      lock.lock();
      ++mRetries;
    }
  }

  ShareService* mService;
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::string mJob;
  bool mDue = false;
  bool mQuit = false;
  int mRetries = 0;
  std::thread mThread;
};

class RetryOnError : public GlobalCallerCallType_uint32_uint32_string {
 public:
  RetryOnError(Retrier* retrier, std::shared_ptr<Seen> seen) : retrier(retrier), seen(std::move(seen)) {}
  void Call() override {
    {
      std::lock_guard<std::mutex> lock(seen->m);
      seen->status.emplace_back(first, second, text);
    }
    if (first == kUploadStatus_Error) {
      retrier->failed(text);
    }
  }
  GlobalCallerCallType* clone() const override { return new RetryOnError(retrier, seen); }
  Retrier* retrier;
  std::shared_ptr<Seen> seen;
};

// A video's source upload fails busy while its proxy is being made. The
// error stops the proxy's transcode, which takes a while; the client
// retries the moment it hears of the error. The retry is not lost: the
// item uploads both files and completes.
TEST_F(ServiceTest, ARetryWhenAnErrorIsReportedUploadsTheItem) {
  SlowStopTranscoder transcoder;
  service->setTranscoder(&transcoder);
  cloud->derivatives = sourceAndProxy;
  Retrier retrier(service.get());
  // A retry that comes while the transcode is being stopped lets the stop
  // end at once after it.
  retrier.afterRetry = [&] { transcoder.letStopEnd(); };
  // The service goes before the retrier, whose thread may call it.
  struct ServiceFirst {
    Retrier& retrier;
    std::unique_ptr<ShareService>& service;
    ~ServiceFirst() {
      retrier.stop();
      service.reset();
    }
  } order{retrier, service};
  RetryOnError status(&retrier, seen);
  UploadCallbacks retrying;
  retrying.status = &status;

  cloud->push({kUploadError_APIBusy, true});
  MediaShareInfo info;
  info.fileNames = {mediaFile("ZELK0042.MP4", 64)};
  info.mediaType = kMediaType_Video;
  info.zumi = "ZBUSY";
  service->enqueueFileForShare(0, info, "t", "d", "a", "l", "e", 2, retrying, 50);
  // The source's upload fails once the proxy's transcode runs.
  ASSERT_TRUE(waitFor([&] { return transcoder.isRunning() && cloud->isBlocked(); }));
  cloud->release();
  EXPECT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
  EXPECT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }, 5000));
  // The retrier counts its retry once the call has returned, which may be
  // after the item completed.
  waitFor([&] { return retrier.retries() != 0; }, 5000);
  EXPECT_EQ(retrier.retries(), 1);
  EXPECT_EQ(cloud->callCount(), 3u);  // the failed source, then the source and the proxy
  std::lock_guard<std::mutex> lock(seen->m);
  ASSERT_FALSE(seen->status.empty());
  EXPECT_EQ(std::get<0>(seen->status.back()), kUploadStatus_Uploaded);
}

// Runs the calling thread on one processor only, at idle priority or not.
void runOn(int cpu, bool idle) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  if (idle) {
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
  }
}

// A retry and a cancel of one failed item at once. Both wait behind the
// service's lock; the retry, which waits first, runs first, at idle
// priority on the processor of the cancel: whenever the cancel can run, it
// does, so it runs in any gap the retry leaves between finding the item and
// changing it. The item goes, and nothing of it is left queued or
// uploading.
TEST_F(ServiceTest, ARetryRacingACancelNeverRevivesTheItem) {
  directUpload();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) {
    ++cpu;
  }
  SharePluginInterface* plugin = impl()->getPlugin(0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    seen->clearStatus();
    cloud->push({kUploadError_APIBusy, false});
    share(photo("racing.JPG", "ZRACING" + std::to_string(round)));
    ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_APIBusy); }));
    const std::string job = seen->jobWith(kUploadStatus_Error, kUploadError_APIBusy);
    ASSERT_TRUE(waitFor([&] { return plugin->isIdle(); }));

    std::atomic<pid_t> retryTid{0};
    std::atomic<pid_t> cancelTid{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> cancelEnded{false};
    impl()->globalLock()->lock();
    std::thread retry([&] {
      runOn(cpu, true);
      retryTid = static_cast<pid_t>(syscall(SYS_gettid));
      service->retryUpload(job);
    });
    ASSERT_TRUE(waitFor([&] {
      return LogCapture::count("Retrying jobId [" + job + "]") == 1 && retryTid != 0 && isAsleep(retryTid);
    }));
    std::thread cancel([&] {
      runOn(cpu, false);
      cancelTid = static_cast<pid_t>(syscall(SYS_gettid));
      cancelled = service->cancelUpload(job);
      cancelEnded = true;
    });
    ASSERT_TRUE(waitFor([&] {
      return LogCapture::count("Cancelling upload [" + job + "]") == 1 && cancelTid != 0 &&
             isAsleep(cancelTid);
    }));
    impl()->globalLock()->unlock();
    // The retry keeps its idle class only while the cancel may still run in
    // a gap it leaves: on a processor that other work keeps busy, an idle
    // thread gets next to no time and the retry would take minutes to end.
    waitFor([&] { return cancelEnded.load(); }, 2000);
    sched_param normal{};
    sched_setscheduler(retryTid, SCHED_OTHER, &normal);
    retry.join();
    cancel.join();
    // The cancel found the item, or the retried upload completed it first.
    EXPECT_TRUE(cancelled || seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None));
    ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
    ASSERT_TRUE(waitFor([&] { return plugin->isIdle(); }));
  }
}

// Files of a collection upload into their cloud collection. One member's
// upload fails because the cloud collection is gone while another
// member's upload still runs with it: a retry makes a new cloud collection,
// and the running upload still reads the old one to its end.
TEST_F(ServiceTest, ARunningUploadKeepsTheCloudCollectionARetryReplaces) {
  cloud->derivatives = memberPhotos;
  cloud->push({kUploadError_CollectionCreateError, true});
  cloud->push({kUploadError_None, true});
  ShareMediaList media = {photo("c1.JPG", "ZC1"), photo("c2.JPG", "ZC2")};
  service->enqueueCollectionForShare(0, media, "c", "d", "a", 2, callbacks);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 1; }));
  const std::string job = seen->firstJob();
  MediaFile* first = cloud->callList()[0].file;
  cloud->release();
  // The first member's file failed; the second member's upload runs.
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 2; }));
  ASSERT_EQ(first->getState(), kMediaFileState_Error);
  EXPECT_TRUE(service->retryUpload(job));
  cloud->release();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  std::lock_guard<std::mutex> lock(cloud->m);
  EXPECT_EQ(cloud->collectionsCreated, 2);
  ASSERT_GE(cloud->collectionIds.size(), 2u);
  EXPECT_EQ(cloud->collectionIds[0], "collection-1");
  EXPECT_EQ(cloud->collectionIds[1], "collection-1");
  for (size_t i = 2; i < cloud->collectionIds.size(); ++i) {
    EXPECT_EQ(cloud->collectionIds[i], "collection-2");
  }
}

// A collection retry after a lost cloud collection processes the collection
// again: the failed member's files of the earlier round are dropped, and
// while the retry asks for the new derivative lists (a cloud call) the
// failed member has no file at all. The other member's upload ends right
// then: its completion must not find the collection complete and free it
// under the files the retry queues. The collection completes once the new
// round's files are uploaded.
TEST_F(ServiceTest, ACompletionDuringACollectionRetryKeepsTheCollection) {
  std::atomic<int> lists{0};
  std::string job;
  cloud->derivatives = [&](UploadItem* item, std::vector<MediaFile*>& list) {
    if (++lists == 2) {
      // The retry's list: the running upload ends now, and its completion
      // gets its chance (the collection leaves the queue at once when the
      // completion may decide without the retry).
      cloud->release();
      waitFor([&] { return !impl()->withItem(job, [](UploadItem*) {}); }, 500);
    }
    return memberPhotos(item, list);
  };
  cloud->push({kUploadError_CollectionCreateError, false});
  cloud->push({kUploadError_None, true});
  // The new round's first upload holds on until the service thread is done
  // with the retry's work.
  cloud->push({kUploadError_None, true});
  ShareMediaList media = {photo("cr1.JPG", "ZCR1"), photo("cr2.JPG", "ZCR2")};
  service->enqueueCollectionForShare(0, media, "c", "d", "a", 2, callbacks);
  // The first member's file failed; the second member's upload runs.
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 2; }));
  job = seen->firstJob();
  ASSERT_TRUE(
      waitFor([&] { return seen->sawStatus(kUploadStatus_Uploading, kUploadError_CollectionCreateError); }));
  EXPECT_TRUE(service->retryUpload(job));
  EXPECT_EQ(lists, 2);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 3; }));
  drain();
  cloud->release();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  // Each member's file of the new round, after the two of the first.
  EXPECT_EQ(cloud->callCount(), 4u);
}

// A collection's last member finishes its upload while the client's own
// thread (a retry that finds the other member complete) is in the middle of
// reporting the collection's state. The retry then finds the collection
// complete and removes it; the upload's own completion, waiting meanwhile,
// must neither complete it again (a report the service no longer answers
// for) nor use it once it is gone. The client hears the collection
// uploaded, last, from a service that still answers for it.
TEST_F(ServiceTest, ACompletionDuringAnotherThreadsReportIsHeard) {
  LogCapture traces(true);
  cloud->derivatives = memberPhotos;
  cloud->push({kUploadError_None, false});
  cloud->push({kUploadError_None, true});
  Listener listener;
  listener.service = service.get();
  const std::thread::id retrying = std::this_thread::get_id();
  std::atomic<bool> armed{false};
  listener.dwell = [&](uint32_t) {
    if (std::this_thread::get_id() == retrying && armed.exchange(false)) {
      // The second member's upload ends while this report runs; its
      // completion gets its chance.
      cloud->release();
      waitFor([&] { return LogCapture::count("Setting Upload Complete for Item [") == 3; }, 500);
    }
  };
  ListeningStatus listening(&listener);
  UploadCallbacks client;
  client.status = &listening;
  service->enqueueCollectionForShare(0, {photo("hr1.JPG", "ZHR1"), photo("hr2.JPG", "ZHR2")}, "c", "d", "a",
                                     2, client);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 2; }));
  ASSERT_TRUE(waitFor([&] { return LogCapture::count("Setting Upload Complete for Item [") == 1; }));
  // The collection is the only item.
  const std::string job = impl()->getQueue().getFirst()->getJobId();
  armed = true;
  EXPECT_TRUE(service->retryUpload(job));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  std::lock_guard<std::mutex> lock(listener.m);
  ASSERT_FALSE(listener.reports.empty());
  const Listener::Report& last = listener.reports.back();
  EXPECT_EQ(last.state, kUploadStatus_Uploaded);
  EXPECT_TRUE(last.answered);
  EXPECT_EQ(last.answeredState, static_cast<int>(kUploadStatus_Uploaded));
  // Once the upload's own report is over: it found the collection gone and
  // marked nothing complete again (the first member at its upload and at the
  // retry, the second at the retry).
  ASSERT_TRUE(
      waitFor([&] { return LogCapture::count("ItemStatusCallback::handleUploadedState() Exit") == 2; }));
  EXPECT_EQ(LogCapture::count("Setting Upload Complete for Item ["), 3);
}

// The cloud refuses to mark one member of a collection complete; the other
// member's upload ends later. The collection is not removed in its failed
// state: it stays, failed, until a retry completes the member.
TEST_F(ServiceTest, ACollectionWithAMemberNotCompletedStaysForARetry) {
  cloud->derivatives = memberPhotos;
  cloud->completeResult = kUploadError_Complete;
  cloud->push({kUploadError_None, false});
  cloud->push({kUploadError_None, true});
  service->enqueueCollectionForShare(0, {photo("nc1.JPG", "ZNC1"), photo("nc2.JPG", "ZNC2")}, "c", "d", "a",
                                     2, callbacks);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 2; }));
  cloud->completeResult = kUploadError_None;
  cloud->release();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_Complete); }));
  ASSERT_TRUE(waitFor([&] { return impl()->getPlugin(0)->isIdle(); }));
  drain();
  const std::string job = seen->firstJob();
  QVMessageBus::ShareService::QVMsgUploadStatus status;
  ASSERT_TRUE(service->getUploadStatus(job, status));
  EXPECT_EQ(status.uploadStatus.getVal(), static_cast<int>(kUploadStatus_Error));
  EXPECT_TRUE(service->retryUpload(job));
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  EXPECT_EQ(cloud->callCount(), 2u);
}

// A member's source fails because the cloud collection is gone while its
// proxy is being made; stopping the proxy takes a while. A retry of the
// collection that comes meanwhile waits until the failure's abort is done
// (no decision on the item comes between the abort of its files and its
// failure); it then finds every file settled, makes a new cloud collection
// and processes the collection again, dropping the failed files of the
// earlier round, which live while anyone still uses them.
TEST_F(ServiceTest, ARetryDuringAFailuresAbortWaitsForIt) {
  SlowStopTranscoder transcoder;
  transcoder.stopMs = 20000;
  service->setTranscoder(&transcoder);
  cloud->derivatives = sourceAndProxy;
  cloud->push({kUploadError_CollectionCreateError, true});
  MediaShareInfo info;
  info.fileNames = {mediaFile("ZELK0043.MP4", 64)};
  info.mediaType = kMediaType_Video;
  info.zumi = "ZDROP";
  service->enqueueCollectionForShare(0, {info}, "c", "d", "a", 2, callbacks);
  ASSERT_TRUE(waitFor([&] { return transcoder.isRunning() && cloud->isBlocked(); }));
  const std::string job = seen->firstJob();
  cloud->release();
  // The error's abort waits for the transcode to stop.
  ASSERT_TRUE(waitFor([&] { return transcoder.isStopping(); }));
  std::atomic<pid_t> retrying{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> accepted{false};
  std::thread retry([&] {
    retrying = threadId();
    accepted = service->retryUpload(job);
    returned = true;
  });
  ASSERT_TRUE(waitFor([&] {
    return retrying != 0 && isAsleep(retrying) && LogCapture::count("Retrying jobId [" + job + "]") == 1;
  }));
  EXPECT_FALSE(returned);
  transcoder.letStopEnd();
  retry.join();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(LogCapture::count("files of an earlier round of job [" + job + "] dropped"), 1);
  ASSERT_TRUE(waitFor([&] { return impl()->getPlugin(0)->isIdle(); }));
  service->cancelUpload(job);
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
}

// Where a thread lets another one pass: the first thread waits at the gate
// until it is opened.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(m);
    waiting = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return opened; });
  }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m);
    opened = true;
    cv.notify_all();
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool waiting = false;
  bool opened = false;
};

// The service's status callback of a file, held up between the file's new
// state (the one given) and its report, where the thread that set it may be
// descheduled.
class HeldStatus : public ShareServiceCallbacks::ItemStatusCallback {
 public:
  HeldStatus(MediaFile* file, ShareServiceImpl* service, uint32_t held, std::shared_ptr<Gate> gate)
      : ItemStatusCallback(file, service), file(file), service(service), held(held), gate(std::move(gate)) {}
  void reportStatus() override {
    if (first == held) {
      gate->pass();
    }
    ItemStatusCallback::reportStatus();
  }
  GlobalCallerCallType* clone() const override {
    auto* copy = new HeldStatus(file, service, held, gate);
    copy->first = first;
    copy->second = second;
    return copy;
  }
  // Replaces the file's callbacks by this one alone.
  void install() {
    UploadCallbacks holder;
    holder.status = this;
    file->setCallbacks(holder);
  }
  MediaFile* file;
  ShareServiceImpl* service;
  uint32_t held;
  std::shared_ptr<Gate> gate;
};

// A collection member's upload fails because the cloud collection is gone,
// and a retry comes before the failure is reported: the retry drops the
// failed file, which must live until its report is done.
TEST_F(ServiceTest, AFileThatHasJustFailedLivesUntilItsReportIsDone) {
  cloud->derivatives = memberPhotos;
  cloud->push({kUploadError_CollectionCreateError, true});
  service->enqueueCollectionForShare(0, {photo("g1.JPG", "ZG1")}, "c", "d", "a", 2, callbacks);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked(); }));
  const std::string job = seen->firstJob();
  MediaFile* file = cloud->callList()[0].file;
  auto gate = std::make_shared<Gate>();
  HeldStatus(file, impl(), kMediaFileState_Error, gate).install();
  cloud->release();
  ASSERT_TRUE(gate->waitUntilHeld());
  EXPECT_TRUE(service->retryUpload(job));
  // Whatever the retry left to the service thread is done.
  drain();
  gate->open();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  EXPECT_EQ(cloud->callCount(), 2u);
}

// Whether the service thread has been asked to end.
struct EndPeek : ShareServiceImpl {
  static bool asked(ShareServiceImpl* impl) { return (impl->*(&EndPeek::mTerminateRequested)).load(); }
};

// A retry that runs on the service thread while the thread is asked to end:
// the files it drops, and every file and item the service still holds, are
// freed when the service goes.
TEST_F(ServiceTest, FilesARetryDropsWhileTheServiceEndsAreFreed) {
  cloud->derivatives = memberPhotos;
  cloud->push({kUploadError_CollectionCreateError, false});
  service->enqueueCollectionForShare(0, {photo("end.JPG", "ZEND")}, "c", "d", "a", 2, callbacks);
  ASSERT_TRUE(
      waitFor([&] { return seen->sawStatus(kUploadStatus_Error, kUploadError_CollectionCreateError); }));
  ASSERT_TRUE(waitFor([&] { return impl()->getPlugin(0)->isIdle(); }));
  const std::string job = seen->firstJob();
  std::atomic<bool> started{false};
  std::thread retrying([&] {
    impl()->runOnServiceThread([&] {
      started = true;
      waitFor([&] { return EndPeek::asked(impl()); });
      impl()->retryUpload(job);
    });
  });
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  impl()->terminate();
  retrying.join();
  service.reset();
  EXPECT_EQ(CountedFile::live, 0);
}

// A collection whose first member the cloud refused to complete waits,
// failed, while its second member's upload ends; that upload's report is
// held up before it begins. A retry meanwhile completes both members and
// removes the collection: the report that follows finds its file and item
// still there, sees the collection gone and leaves it so.
TEST_F(ServiceTest, AReportOfAFileWhoseCollectionARetryRemovedFindsItGone) {
  LogCapture traces(true);
  cloud->derivatives = memberPhotos;
  cloud->completeResult = kUploadError_Complete;
  cloud->push({kUploadError_None, false});
  cloud->push({kUploadError_None, true});
  service->enqueueCollectionForShare(0, {photo("rg1.JPG", "ZRG1"), photo("rg2.JPG", "ZRG2")}, "c", "d", "a",
                                     2, callbacks);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 2; }));
  const std::string job = seen->firstJob();
  auto gate = std::make_shared<Gate>();
  HeldStatus(cloud->callList()[1].file, impl(), kMediaFileState_Uploaded, gate).install();
  cloud->completeResult = kUploadError_None;
  cloud->release();
  ASSERT_TRUE(gate->waitUntilHeld());
  EXPECT_TRUE(service->retryUpload(job));
  // The retry removed the collection.
  drain();
  EXPECT_EQ(service->getUploadItemCount(), 0);
  gate->open();
  ASSERT_TRUE(
      waitFor([&] { return LogCapture::count("ItemStatusCallback::handleUploadedState() Exit") == 2; }));
  // The first member at its upload (refused) and at the retry, the second
  // at the retry: the late report marks nothing complete again.
  EXPECT_EQ(LogCapture::count("Setting Upload Complete for Item ["), 3);
  std::lock_guard<std::mutex> lock(seen->m);
  ASSERT_FALSE(seen->status.empty());
  EXPECT_EQ(std::get<0>(seen->status.back()), kUploadStatus_Uploaded);
}

// --- shared ownership, held pauses, late reports and calls from reports ---

// A media file that waits once at the gate in the middle of a walk the
// plug-in makes over its item's files from another file's upload (giving
// the files of a size and label their derivative id), and then writes its
// own fields, as the walk does.
class WalkedFile : public CountedFile {
 public:
  explicit WalkedFile(std::shared_ptr<Gate> gate)
      : CountedFile(kDerivativeType_Image, 10, 10, 0, "source"), gate(std::move(gate)) {}
  void setDerivativeId(const std::string& id, bool alsoMatchingFiles) override {
    if (!alsoMatchingFiles && armed.exchange(false)) {
      gate->pass();
    }
    CountedFile::setDerivativeId(id, alsoMatchingFiles);
  }
  std::shared_ptr<Gate> gate;
  std::atomic<bool> armed{false};
};

// Collection [m0, m1]: m0's file fails with 22 while m1's file X uploads; a
// retry queues A' and X'; X ends uploaded; A' fails again; while the upload
// thread runs X', the plug-in walks m1's files, X among them. A second
// retry drops X from its item meanwhile: X lives until the walk is done,
// and the collection is uploaded.
TEST_F(ServiceTest, AFileARetryDropsLivesWhileThePlugInWalksItsItem) {
  auto gate = std::make_shared<Gate>();
  std::mutex m;
  std::vector<WalkedFile*> made;
  cloud->derivatives = [&](UploadItem* item, std::vector<MediaFile*>& list) {
    for (SingleUploadItem* member : singlesOf(item)) {
      auto* file = new WalkedFile(gate);
      file->setTranscodeRequired(false);
      member->addMediaFile(file);
      list.push_back(file);
      std::lock_guard<std::mutex> lock(m);
      made.push_back(file);
    }
    return kUploadError_None;
  };
  cloud->onUpload = [](MediaFile* file) { file->setDerivativeId("derivative", true); };
  cloud->push({kUploadError_CollectionCreateError, false});
  cloud->push({kUploadError_None, true});
  cloud->push({kUploadError_CollectionCreateError, false});
  service->enqueueCollectionForShare(0, {photo("w1.JPG", "ZW1"), photo("w2.JPG", "ZW2")}, "c", "d", "a", 2,
                                     callbacks);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 2; }));
  ASSERT_TRUE(waitFor([&] { return cloud->callList()[0].file->getState() == kMediaFileState_Error; }));
  const std::string job = seen->firstJob();
  EXPECT_TRUE(service->retryUpload(job));
  WalkedFile* x = nullptr;
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(made.size(), 4u);
    x = made[1];
  }
  x->armed = true;
  cloud->release();
  // X' walks m1's files and waits in the middle, at X.
  ASSERT_TRUE(gate->waitUntilHeld());
  EXPECT_TRUE(service->retryUpload(job));
  drain();
  gate->open();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  EXPECT_EQ(cloud->callCount(), 6u);
}

// A file's upload fails, and its report is held up between the state and
// the service: the client retries meanwhile (it saw the failure in a
// status query), and the file is queued again. The late report finds the
// file moved on and undoes nothing: the item is uploaded, and never
// reported failed.
TEST_F(ServiceTest, AFailureReportThatComesAfterARetryUndoesNothing) {
  directUpload();
  cloud->push({kUploadError_Upload, true});
  cloud->push({kUploadError_None, true});
  share(photo("late.JPG", "ZLATE"));
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked(); }));
  const std::string job = seen->firstJob();
  auto gate = std::make_shared<Gate>();
  HeldStatus(cloud->callList()[0].file, impl(), kMediaFileState_Error, gate).install();
  cloud->release();
  ASSERT_TRUE(gate->waitUntilHeld());
  EXPECT_TRUE(service->retryUpload(job));
  gate->open();
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && cloud->callCount() == 2; }));
  cloud->release();
  ASSERT_TRUE(waitFor([&] { return seen->sawStatus(kUploadStatus_Uploaded, kUploadError_None); }, 5000));
  ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  EXPECT_FALSE(seen->sawStatus(kUploadStatus_Error, kUploadError_Upload));
}

// A transcoder that runs until it is stopped, and reports progress from a
// thread of the caller's, as the camera's transcoder reports from its own.
class ReportingTranscoder : public ShareTranscoderInterface {
 public:
  TranscodeResult Transcode(TranscodeParams) override {
    std::unique_lock<std::mutex> lock(m);
    running = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; });
    running = false;
    TranscodeResult result;
    result.ErrorCode = 1;
    return result;
  }
  int stop() override {
    std::lock_guard<std::mutex> lock(m);
    stopped = true;
    cv.notify_all();
    return 0;
  }
  int resume() override { return 0; }
  int pause() override { return 0; }
  void setCallback(ShareTranscoderCallbackInterface* c) override { callback.set(c); }
  void clearCallback() override { callback.set(nullptr); }
  void report(double percent) { callback.report(percent); }
  bool isRunning() {
    std::lock_guard<std::mutex> lock(m);
    return running;
  }
  std::mutex m;
  std::condition_variable cv;
  TranscoderCallback callback;
  bool running = false;
  bool stopped = false;
};

// The client's transcode progress: once armed, the report waits at the gate,
// then asks for the job's status, as the upload program does.
class QueryingTranscodeProgress : public GlobalCallerCallType_double_string {
 public:
  struct Shared {
    ShareService* service = nullptr;
    std::shared_ptr<Gate> gate;
    std::atomic<bool> armed{false};
    std::atomic<bool> answered{false};
  };
  explicit QueryingTranscodeProgress(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
  void Call() override {
    if (!shared->armed.exchange(false)) {
      return;
    }
    shared->gate->pass();
    QVMessageBus::ShareService::QVMsgUploadStatus status;
    shared->service->getUploadStatus(text, status);
    shared->answered = true;
  }
  GlobalCallerCallType* clone() const override { return new QueryingTranscodeProgress(shared); }
  std::shared_ptr<Shared> shared;
};

// A transcode-progress report asks for the job's status while a stronger
// request for the same medium is taken in: the intake holds the service's
// lock and asks the transcode thread which medium it transcodes. Both go
// on: the query takes neither that lock nor the transcode thread's.
TEST_F(ServiceTest, ATranscodeProgressReportAsksForStatusWhileARequestIsTakenIn) {
  Watchdog watchdog(60, "a status query from a transcode-progress report and an intake wait for each other");
  ReportingTranscoder transcoder;
  service->setTranscoder(&transcoder);
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    auto* proxy = new CountedFile(kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
    proxy->setTranscodeRequired(true);
    dynamic_cast<SingleUploadItem*>(item)->addMediaFile(proxy);
    list.push_back(proxy);
    return kUploadError_None;
  };
  auto shared = std::make_shared<QueryingTranscodeProgress::Shared>();
  shared->service = service.get();
  shared->gate = std::make_shared<Gate>();
  QueryingTranscodeProgress querying(shared);
  UploadCallbacks client = callbacks;
  client.transcodeProgress = &querying;
  const MediaShareInfo info = photo("tp.JPG", "ZTP");
  service->enqueueFileForShare(0, info, "t", "d", "a", "l", "e", 2, client, 50);
  ASSERT_TRUE(waitFor([&] { return transcoder.isRunning(); }));
  shared->armed = true;
  std::thread reporter([&] { transcoder.report(40.0); });
  ASSERT_TRUE(shared->gate->waitUntilHeld());
  service->enqueueFileForShare(0, info, "t", "d", "a", "l", "e", 2, client, 60);
  // The intake gets to the transcode thread meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shared->gate->open();
  reporter.join();
  EXPECT_TRUE(shared->answered);
  drain();
  // The weaker item is spared: its medium is being transcoded.
  EXPECT_EQ(service->getUploadItemCount(), 2);
  // The service goes before its transcoder.
  service.reset();
}

// A collection's first member is uploaded, but the report of that upload
// is held up before it begins; its second member's proxy is being made.
// A transcode-progress report, on the transcoder's own thread, asks for the
// job's status and holds the collection meanwhile. The job is cancelled.
// Then the held report runs: it finds its file and item still in memory
// (the progress report holds them), sees the job gone and completes
// nothing: the cloud is not told, and the client's last report stays the
// cancel.
TEST_F(ServiceTest, ALateCompletionOfACancelledJobWhileAStatusQueryHoldsItCompletesNothing) {
  LogCapture traces(true);
  Watchdog watchdog(60, "a late completion and a status query wait for each other");
  ReportingTranscoder transcoder;
  service->setTranscoder(&transcoder);
  cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
    const std::vector<SingleUploadItem*> members = singlesOf(item);
    for (size_t i = 0; i < members.size(); ++i) {
      const bool proxy = i == 1;
      auto* file =
          new CountedFile(proxy ? kDerivativeType_Video : kDerivativeType_Image, proxy ? 1280 : 10,
                          proxy ? 720 : 10, proxy ? 4000000 : 0, proxy ? "high_res_proxy_mp4" : "source");
      file->setTranscodeRequired(proxy);
      members[i]->addMediaFile(file);
      list.push_back(file);
    }
    return kUploadError_None;
  };
  cloud->push({kUploadError_None, true});
  auto shared = std::make_shared<QueryingTranscodeProgress::Shared>();
  shared->service = service.get();
  shared->gate = std::make_shared<Gate>();
  QueryingTranscodeProgress querying(shared);
  UploadCallbacks client = callbacks;
  client.transcodeProgress = &querying;
  service->enqueueCollectionForShare(0, {photo("lc0.JPG", "ZLC0"), photo("lc1.JPG", "ZLC1")}, "c", "d", "a",
                                     2, client);
  ASSERT_TRUE(waitFor([&] { return cloud->isBlocked() && transcoder.isRunning(); }));
  const std::string job = seen->firstJob();
  auto uploaded = std::make_shared<Gate>();
  HeldStatus(cloud->callList()[0].file, impl(), kMediaFileState_Uploaded, uploaded).install();
  cloud->release();
  ASSERT_TRUE(uploaded->waitUntilHeld());
  shared->armed = true;
  std::thread reporter([&] { transcoder.report(40.0); });
  ASSERT_TRUE(shared->gate->waitUntilHeld());
  EXPECT_TRUE(service->cancelUpload(job));
  EXPECT_EQ(service->getUploadItemCount(), 0);
  uploaded->open();
  ASSERT_TRUE(
      waitFor([&] { return LogCapture::count("ItemStatusCallback::handleUploadedState() Exit") == 1; }));
  EXPECT_EQ(LogCapture::count("Setting Upload Complete for Item ["), 0);
  {
    std::lock_guard<std::mutex> lock(seen->m);
    ASSERT_FALSE(seen->status.empty());
    EXPECT_EQ(std::get<0>(seen->status.back()), kUploadStatus_Cancelled);
    EXPECT_EQ(std::get<2>(seen->status.back()), job);
  }
  shared->gate->open();
  reporter.join();
  EXPECT_TRUE(shared->answered);
  // The service goes before its transcoder.
  service.reset();
  EXPECT_EQ(CountedFile::live, 0);
}

// What a steering call made from inside one of the service's reports did:
// `called` once the report makes it, `returned` (with its answer) once it
// has come back.
struct SteeredFromReport {
  std::mutex m;
  bool called = false;
  bool returned = false;
  bool answer = true;
};

// The client's status callback that makes a steering call from inside the
// report of the given item state, once.
class SteeringStatus : public GlobalCallerCallType_uint32_uint32_string {
 public:
  SteeringStatus(ShareService* service, uint32_t onState, std::string call,
                 std::shared_ptr<SteeredFromReport> result)
      : service(service), onState(onState), call(std::move(call)), result(std::move(result)) {}
  void Call() override {
    {
      std::lock_guard<std::mutex> lock(result->m);
      if (first != onState || result->called) {
        return;
      }
      result->called = true;
    }
    bool answer = true;
    if (call == "cancel") {
      answer = service->cancelUpload(text);
    } else if (call == "retry") {
      answer = service->retryUpload(text);
    } else if (call == "pause") {
      service->pauseUploads();
    } else if (call == "resume") {
      service->resumeUploads(false);
    } else if (call == "stop") {
      service->stop();
    } else if (call == "cancel all") {
      service->cancelAllUploads(4);
    }
    std::lock_guard<std::mutex> lock(result->m);
    result->answer = answer;
    result->returned = true;
  }
  GlobalCallerCallType* clone() const override { return new SteeringStatus(service, onState, call, result); }
  ShareService* service;
  uint32_t onState;
  std::string call;
  std::shared_ptr<SteeredFromReport> result;
};

// A transcoder whose transcodes fail for good.
class FailingTranscoder : public InstantTranscoder {
 public:
  TranscodeResult Transcode(TranscodeParams) override {
    TranscodeResult result;
    result.ErrorCode = 2;
    return result;
  }
};

// Steering calls from inside a report on the upload or transcode thread
// would wait for that very thread (a cancel for the upload it reports
// from, a pause or stop for the thread to pause): they are refused, with
// false where the call answers and a line naming the call and the thread,
// and the service goes on.
TEST_F(ServiceTest, SteeringCallsFromInsideAReportAreRefused) {
  const struct {
    const char* name;
    bool transcode;     // the item's one file is a proxy whose transcode fails
    UploadError fails;  // else its upload ends so (0: it succeeds)
    uint32_t onState;
    const char* call;
    const char* refused;
  } cases[] = {
      {"cancel when its upload starts", false, kUploadError_None, kUploadStatus_Uploading, "cancel",
       "cancelUpload refused: called from a report of the share service on the upload thread of destination "
       "0"},
      {"stop when its upload starts", false, kUploadError_None, kUploadStatus_Uploading, "stop",
       "stop refused: called from a report of the share service on the upload thread of destination 0"},
      {"pause when its upload fails", false, kUploadError_Upload, kUploadStatus_Error, "pause",
       "pauseUploads refused: called from a report of the share service on the upload thread of destination "
       "0"},
      {"retry when its upload fails", false, kUploadError_Upload, kUploadStatus_Error, "retry",
       "retryUpload refused: called from a report of the share service on the upload thread of destination "
       "0"},
      {"cancel all when its upload fails", false, kUploadError_Upload, kUploadStatus_Error, "cancel all",
       "cancelAllUploads refused: called from a report of the share service on the upload thread of "
       "destination "
       "0"},
      {"pause when its transcode fails", true, kUploadError_None, kUploadStatus_Error, "pause",
       "pauseUploads refused: called from a report of the share service on the transcode thread"},
      {"cancel when its transcode fails", true, kUploadError_None, kUploadStatus_Error, "cancel",
       "cancelUpload refused: called from a report of the share service on the transcode thread"},
      {"resume when its transcode fails", true, kUploadError_None, kUploadStatus_Error, "resume",
       "resumeUploads refused: called from a report of the share service on the transcode thread"},
  };
  FailingTranscoder transcoder;
  service->setTranscoder(&transcoder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog(60, c.name);
    LogCapture::clear();
    cloud->derivatives = [transcode = c.transcode](UploadItem* item, std::vector<MediaFile*>& list) {
      auto* file = new CountedFile(kDerivativeType_Image, 10, 10, 0, transcode ? "screennail" : "source");
      file->setTranscodeRequired(transcode);
      dynamic_cast<SingleUploadItem*>(item)->addMediaFile(file);
      list.push_back(file);
      return kUploadError_None;
    };
    if (c.fails != kUploadError_None) {
      cloud->push({c.fails, false});
    }
    auto result = std::make_shared<SteeredFromReport>();
    SteeringStatus steering(service.get(), c.onState, c.call, result);
    UploadCallbacks client;
    client.status = &steering;
    service->enqueueFileForShare(0, photo(std::string(c.call) + ".JPG", std::string("ZS") + c.call), "t", "d",
                                 "a", "l", "e", 2, client, 50);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(result->m);
      return result->called;
    }));
    if (!waitFor([&] { return LogCapture::count(c.refused) == 1; })) {
      // Not refused: the thread that reports may wait for itself in the
      // call, and the service could not be taken down.
      std::fprintf(stderr, "%s: the call was not refused: %s\n", c.name, c.refused);
      std::fflush(nullptr);
      std::_Exit(1);
    }
    // The refusal's line is written inside the call, before it returns:
    // its answer is read once it has.
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(result->m);
      return result->returned;
    }));
    {
      std::lock_guard<std::mutex> lock(result->m);
      EXPECT_FALSE(result->answer && (std::string(c.call) == "cancel" || std::string(c.call) == "retry"));
    }
    // The service still runs and answers: the next job goes through.
    EXPECT_TRUE(impl()->isAlive());
    drain();
    service->cancelAllUploads(4);
    EXPECT_EQ(service->getUploadItemCount(), 0);
  }
  // The service goes before its transcoder.
  service.reset();
}

// The client's status callback that, in the report that the job's upload
// starts (on the upload thread), waits until a cancel of the job waits for
// that very upload, and then makes a call into the service.
struct CallFromReport {
  std::function<int(ShareService*, const std::string& job)> call;
  ShareService* service = nullptr;
  std::mutex m;
  std::string job;
  bool called = false;
  int answer = -1;
  std::atomic<pid_t> canceller{0};
};

class CallingStatus : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit CallingStatus(std::shared_ptr<CallFromReport> shared) : shared(std::move(shared)) {}
  void Call() override {
    if (first != kUploadStatus_Uploading) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(shared->m);
      shared->job = text;
    }
    // The cancel holds the service's lock and waits for this upload.
    waitFor([&] {
      const pid_t canceller = shared->canceller;
      return canceller != 0 && isAsleep(canceller) &&
             LogCapture::count("Cancelling upload [" + std::string(text) + "]") == 1;
    });
    const int answer = shared->call(shared->service, text);
    std::lock_guard<std::mutex> lock(shared->m);
    shared->answer = answer;
    shared->called = true;
  }
  GlobalCallerCallType* clone() const override { return new CallingStatus(shared); }
  std::shared_ptr<CallFromReport> shared;
};

// A report's calls while a cancel waits for the thread that makes it (the
// cancel holds the service's lock): a status query, a count and a new
// request go through; every call that takes the service's lock is refused,
// with its answer and a line naming it and the thread. None hangs.
TEST_F(ServiceTest, CallsFromAReportWhileACancelWaitsForItNeverHang) {
  const MediaShareInfo other = photo("other.JPG", "ZOTHER");
  StateRecorder states(seen);
  const int none = -1;
  const struct {
    const char* name;
    std::function<int(ShareService*, const std::string& job)> call;
    int answer;
  } cases[] = {
      {"getUploadStatus",
       [](ShareService* s, const std::string& job) {
         QVMessageBus::ShareService::QVMsgUploadStatus status;
         return static_cast<int>(s->getUploadStatus(job, status));
       },
       1},
      {"getUploadItemCount", [](ShareService* s, const std::string&) { return s->getUploadItemCount(); }, 1},
      {"enqueueFileForShare",
       [&](ShareService* s, const std::string&) {
         s->enqueueFileForShare(0, other, "t", "d", "a", "l", "e", 2, UploadCallbacks(), 50);
         return none;
       },
       none},
      {"logItems",
       [&](ShareService* s, const std::string&) {
         s->logItems();
         return none;
       },
       none},
      {"getBytesToUpload",
       [&](ShareService* s, const std::string&) {
         MediaShareInfo info = other;
         uint64_t bytes = 0;
         bool all = false;
         return static_cast<int>(s->getBytesToUpload(0, info, bytes, all));
       },
       kUploadError_InvalidParam},
      {"createCollection",
       [&](ShareService* s, const std::string&) {
         std::string url;
         return static_cast<int>(s->createCollection(0, {other}, "c", url));
       },
       kUploadError_InvalidParam},
      {"setCredentials",
       [](ShareService* s, const std::string&) {
         s->setCredentials(0, "user", "access", "refresh", false);
         return none;
       },
       none},
      {"setShareStateCallback",
       [&](ShareService* s, const std::string&) {
         s->setShareStateCallback(&states);
         return none;
       },
       none},
      {"setClientInfo",
       [](ShareService* s, const std::string&) {
         s->setClientInfo(0, "", "", "", "", "");
         return none;
       },
       none},
      {"setClientOpaqueSettings",
       [](ShareService* s, const std::string&) {
         s->setClientOpaqueSettings(0, nullptr);
         return none;
       },
       none},
  };
  const std::set<std::string> allowed = {"getUploadStatus", "getUploadItemCount", "enqueueFileForShare"};
  directUpload();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog(60, c.name);
    LogCapture::clear();
    auto shared = std::make_shared<CallFromReport>();
    shared->call = c.call;
    shared->service = service.get();
    CallingStatus calling(shared);
    UploadCallbacks client;
    client.status = &calling;
    service->enqueueFileForShare(0, photo(std::string(c.name) + ".JPG", std::string("Z") + c.name), "t", "d",
                                 "a", "l", "e", 2, client, 50);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(shared->m);
      return !shared->job.empty();
    }));
    std::string job;
    {
      std::lock_guard<std::mutex> lock(shared->m);
      job = shared->job;
    }
    bool cancelled = false;
    std::thread cancelling([&] {
      shared->canceller = threadId();
      cancelled = service->cancelUpload(job);
    });
    cancelling.join();
    EXPECT_TRUE(cancelled);
    {
      std::lock_guard<std::mutex> lock(shared->m);
      EXPECT_TRUE(shared->called);
      EXPECT_EQ(shared->answer, c.answer);
    }
    const std::string refusal = std::string(c.name) +
                                " refused: called from a report of the share service on the upload thread of "
                                "destination 0";
    EXPECT_EQ(LogCapture::count(refusal), allowed.count(c.name) != 0 ? 0 : 1);
    drain();
    ASSERT_TRUE(waitFor([&] { return impl()->getPlugin(0)->isIdle(); }));
    ASSERT_TRUE(waitFor([&] { return service->getUploadItemCount() == 0; }));
  }
  // Nothing refused took effect.
  EXPECT_EQ(impl()->getUserId(0), "");
  std::lock_guard<std::mutex> lock(seen->m);
  EXPECT_TRUE(seen->states.empty());
}

// The client's status callback of one service that, in the report that
// its job failed, cancels a job of another service.
class CancellingElsewhere : public GlobalCallerCallType_uint32_uint32_string {
 public:
  struct Shared {
    ShareService* other = nullptr;
    std::string otherJob;
    std::atomic<bool> called{false};
    std::atomic<bool> answer{false};
  };
  explicit CancellingElsewhere(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
  void Call() override {
    if (first != kUploadStatus_Error || shared->called) {
      return;
    }
    shared->answer = shared->other->cancelUpload(shared->otherJob);
    shared->called = true;
  }
  GlobalCallerCallType* clone() const override { return new CancellingElsewhere(shared); }
  std::shared_ptr<Shared> shared;
};

// A report of one service may steer another, whose calls never wait for
// the first one's threads: a cancel of the other's job from inside it is
// not refused.
TEST_F(ServiceTest, AReportOfOneServiceMayCancelAJobOfAnother) {
  auto otherSeen = std::make_shared<Seen>();
  StatusRecorder otherStatus(otherSeen);
  UploadCallbacks otherCallbacks;
  otherCallbacks.status = &otherStatus;
  ShareService other;
  other.getImpl()->setMediaRoot(mediaRoot());
  other.getImpl()->pause(false);
  other.enqueueFileForShare(0, photo("oth.JPG", "ZOTH"), "t", "d", "a", "l", "e", 2, otherCallbacks, 50);
  auto shared = std::make_shared<CancellingElsewhere::Shared>();
  shared->other = &other;
  shared->otherJob = lastEnqueuedJob();
  CancellingElsewhere cancelling(shared);
  UploadCallbacks client;
  client.status = &cancelling;
  cloud->derivatives = [](UploadItem*, std::vector<MediaFile*>&) { return kUploadError_Network; };
  service->enqueueFileForShare(0, photo("mine.JPG", "ZMINE"), "t", "d", "a", "l", "e", 2, client, 50);
  ASSERT_TRUE(waitFor([&] { return shared->called.load(); }));
  EXPECT_TRUE(shared->answer);
  EXPECT_EQ(LogCapture::count("cancelUpload refused"), 0);
  // The request was removed and deleted: no report of it.
  EXPECT_EQ(otherSeen->statusCount(), 0u);
  other.getImpl()->resume();
}

// --- the per-file callbacks, driven directly ---

class CallbackTest : public ServiceTest {
 protected:
  SimpleUploadItem* makeItem(uint64_t firstSize, uint64_t secondSize) {
    MediaShareInfo info = photo("cb.JPG", "ZCB");
    item = std::make_shared<ZelkoUploadItem>(0, "t", "", "", "", "", 2, info);
    item->setJobId("JOB-1");
    UploadCallbacks holder = callbacks;
    item->setCallbacks(OwnedUploadCallbacks());
    // The item owns its callbacks: clones.
    holder.status = nullptr;
    item->setCallbacks(OwnedUploadCallbacks(holder));
    a = new MediaFile(kDerivativeType_Video, 1920, 1080, 0, "source");
    a->setTranscodeRequired(false);
    a->setFileSize(firstSize);
    b = new MediaFile(kDerivativeType_Video, 1280, 720, 0, "high_res_proxy_mp4");
    b->setTranscodeRequired(true);
    b->setFileSize(secondSize);
    item->addMediaFile(a);
    item->addMediaFile(b);
    return item.get();
  }
  std::shared_ptr<SimpleUploadItem> item;
  MediaFile* a = nullptr;
  MediaFile* b = nullptr;
};

TEST_F(CallbackTest, UploadProgressPassesEvenPercentagesAndTheEnd) {
  makeItem(100, 100);
  ShareServiceCallbacks::ItemProgressCallback cb(a, impl());
  auto report = [&](double sent) {
    a->setBytesUploaded(static_cast<uint64_t>(sent));
    cb.first = sent;
    cb.second = 100;
    cb.Call();
  };
  for (double sent : {10.0, 11.0, 12.0, 12.0, 99.0, 100.0, 100.0}) {
    report(sent);
  }
  std::lock_guard<std::mutex> lock(seen->m);
  EXPECT_EQ(seen->progress, (std::vector<std::pair<double, double>>{{10, 200}, {12, 200}, {100, 200}}));
}

TEST_F(CallbackTest, AFallOfMoreThanOnePointPassesTheFilter) {
  makeItem(100, 100);
  ShareServiceCallbacks::ItemProgressCallback cb(a, impl());
  auto report = [&](double sent) {
    a->setBytesUploaded(static_cast<uint64_t>(sent));
    cb.first = sent;
    cb.second = 100;
    cb.Call();
  };
  // 50, then a fall to 47 (odd, three points): passes; to 49 from 50 (one
  // point) would not; 45 after 47 falls two points: passes.
  for (double sent : {50.0, 47.0, 48.0, 47.0, 45.0}) {
    report(sent);
  }
  std::lock_guard<std::mutex> lock(seen->m);
  EXPECT_EQ(seen->progress,
            (std::vector<std::pair<double, double>>{{50, 200}, {47, 200}, {48, 200}, {45, 200}}));
}

TEST_F(CallbackTest, AFileWithoutItemReportsNothingButMovesOn) {
  makeItem(100, 100);
  auto* loose = new MediaFile(kDerivativeType_Video, 1920, 1080, 0, "source");
  loose->setFileSize(100);
  ShareServiceCallbacks::ItemProgressCallback cb(loose, impl());
  auto report = [&](double sent) {
    loose->setBytesUploaded(static_cast<uint64_t>(sent));
    cb.first = sent;
    cb.second = 100;
    cb.Call();
  };
  report(10);
  EXPECT_TRUE(seen->progress.empty());
  // Once it has an item, the 10% it already passed is not repeated.
  item->addMediaFile(loose);
  report(10);
  EXPECT_TRUE(seen->progress.empty());
  report(12);
  std::lock_guard<std::mutex> lock(seen->m);
  EXPECT_EQ(seen->progress, (std::vector<std::pair<double, double>>{{12, 300}}));
}

// The speed line gives the bytes sent since the window opened, in
// mebibits (2^20 bits) per second of the window. The test knows the bytes
// (4 MiB) and bounds the window by its own clock readings around the report
// that opens it and the one that ends it; the window is aged by 10 s (its
// stopwatch started that much earlier, as if the bytes had taken that long)
// so that the bounds are tight without a wait. A pause anywhere in the test
// only widens them.
TEST_F(CallbackTest, SpeedIsLoggedForAWindowOfMoreThanTwoMebibytes) {
  using Clock = std::chrono::steady_clock;
  makeItem(100u << 20, 100);
  ShareServiceCallbacks::ItemProgressCallback cb(a, impl());
  const double total = 100.0 * 1048576;
  auto report = [&](double sent) {
    cb.first = sent;
    cb.second = total;
    cb.Call();
  };
  const Clock::time_point beforeOpen = Clock::now();
  report(2 * 1048576.0);  // opens the window at 2 MiB
  const Clock::time_point afterOpen = Clock::now();
  // Exactly 2 MiB more: no line.
  report(4 * 1048576.0);
  EXPECT_EQ(LogCapture::count("Upload speed"), 0);
  constexpr int64_t kAgedMicros = 10000000;
  zcore_timer_t* timer = impl()->speedTimer(0);
  ASSERT_NE(timer, nullptr);
  timer->start -= kAgedMicros;
  // 4 MiB past the mark ends the window.
  const Clock::time_point beforeEnd = Clock::now();
  report(6 * 1048576.0);
  const Clock::time_point afterEnd = Clock::now();

  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double aged = kAgedMicros / 1e6;
  // The stopwatch takes off its own cost of a clock reading: far below a
  // millisecond.
  const double shortest = aged + seconds(beforeEnd - afterOpen) - 0.001;
  const double longest = aged + seconds(afterEnd - beforeOpen);
  const double mebibits = 4.0 * 8;
  const std::vector<std::string> lines = LogCapture::matching("Upload speed");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      lines[0], m,
      std::regex(R"(ZELKO Upload speed = ([0-9]+\.[0-9]{2}) Mbps, file = \[cb\.JPG\] label = \[source\])")))
      << lines[0];
  const double logged = std::stod(m[1]);
  // The figure is printed to two decimals.
  EXPECT_GE(logged, mebibits / longest - 0.005)
      << lines[0] << ": window of " << shortest << " to " << longest << " s";
  EXPECT_LE(logged, mebibits / shortest + 0.005)
      << lines[0] << ": window of " << shortest << " to " << longest << " s";
}

TEST_F(CallbackTest, TranscodeProgressIsTheItemMean) {
  makeItem(100, 100);
  ShareServiceCallbacks::ItemTranscodeProgressCallback cb(b, impl());
  b->setTranscodeProgress(50.0);
  cb.value = 50.0;
  cb.Call();
  std::lock_guard<std::mutex> lock(seen->m);
  ASSERT_FALSE(seen->transcode.empty());
  EXPECT_DOUBLE_EQ(seen->transcode.back().first, 75.0);
  EXPECT_EQ(seen->transcode.back().second, "JOB-1");
}

TEST_F(CallbackTest, SizeEstimates) {
  MediaShareInfo burst = photo("b.JPG", "ZB");
  burst.mediaType = kMediaType_Burst;
  burst.fileNames.assign(10, burst.fileNames[0]);
  auto held = std::make_shared<SimpleUploadItem>(1, "t", "", "", "", 2, burst);
  SimpleUploadItem& owner = *held;
  auto* video = new MediaFile(kDerivativeType_Video, 1920, 1080, 8000000, "high_res_proxy_mp4");
  auto* image = new MediaFile(kDerivativeType_Image, 4000, 3000, 0, "screennail");
  auto* source = new MediaFile(kDerivativeType_Image, 4000, 3000, 0, "source");
  owner.addMediaFile(video);
  owner.addMediaFile(image);
  owner.addMediaFile(source);
  EXPECT_EQ(estimateFileSize(video), 366666u);
  EXPECT_EQ(estimateFileSize(image), 3600000u);
  EXPECT_EQ(estimateFileSize(source), 12u);  // the real file
}

}  // namespace
