// The transcode controller with a scripted transcoder, and the whole share
// pipeline (share service, transcode thread, upload thread, status
// callback) with a scripted plug-in: output paths, ranking, retries, the
// hold-back of the next transcode, the cancel handshake, and what happens
// when an upload fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "share/ShareService.h"
#include "share/ShareTranscoderController.h"
#include "share/TranscodeManager.h"
#include "share_test_util.h"

using namespace sharetest;

namespace {

class FakeTranscoder : public ShareTranscoderInterface {
 public:
  TranscodeResult Transcode(TranscodeParams params) override {
    std::unique_lock<std::mutex> lock(m);
    calls.push_back(params);
    TranscodeResult result;
    if (!results.empty()) {
      result = results.front();
      results.pop_front();
    } else {
      // A real output file, as the camera would leave it.
      result.OutputPath = ::testing::TempDir() + "out" + std::to_string(calls.size()) + ".mp4";
      FILE* f = std::fopen(result.OutputPath.c_str(), "w");
      std::fputs("proxy", f);
      std::fclose(f);
    }
    if (block) {
      running = true;
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return released || (stopped && stopEndsIt); });
      running = false;
      released = false;
      if (stopped) {
        stopped = false;
        result.ErrorCode = 1;
      }
    }
    return result;
  }
  int stop() override {
    std::lock_guard<std::mutex> lock(m);
    stopped = true;
    ++stops;
    cv.notify_all();
    return 0;
  }
  int resume() override { return 0; }
  int pause() override { return 0; }
  bool shouldUseNativeTranscodeDelete() override { return true; }
  int deleteTranscode(std::string path) override {
    std::lock_guard<std::mutex> lock(m);
    deleted.push_back(path);
    if (path.compare(0, ::testing::TempDir().size(), ::testing::TempDir()) == 0) {
      std::remove(path.c_str());
    }
    return 0;
  }
  void setCallback(ShareTranscoderCallbackInterface* c) override { callback.set(c); }
  void clearCallback() override { callback.set(nullptr); }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
  size_t callCount() {
    std::lock_guard<std::mutex> lock(m);
    return calls.size();
  }
  int stopCount() {
    std::lock_guard<std::mutex> lock(m);
    return stops;
  }
  bool isRunning() {
    std::lock_guard<std::mutex> lock(m);
    return running;
  }
  std::vector<std::string> deletedPaths() {
    std::lock_guard<std::mutex> lock(m);
    return deleted;
  }
  void progress(double percent) { callback.report(percent); }

  std::mutex m;
  std::condition_variable cv;
  std::vector<TranscodeParams> calls;
  std::deque<TranscodeResult> results;
  std::vector<std::string> deleted;
  TranscoderCallback callback;
  bool block = false;
  bool running = false;
  bool released = false;
  bool stopped = false;
  // False: a stop is noted, the transcode still runs until released.
  bool stopEndsIt = true;
  int stops = 0;
};

TranscodeResult failed(int code) {
  TranscodeResult r;
  r.ErrorCode = code;
  return r;
}

std::shared_ptr<ZelkoUploadItem> itemOf(const std::string& zumi, uint32_t type,
                                        std::vector<std::string> names, int32_t priority = 50,
                                        ShareServiceType destination = 0) {
  MediaShareInfo info;
  info.fileNames = std::move(names);
  info.mediaType = type;
  info.zumi = zumi;
  auto item = std::make_shared<ZelkoUploadItem>(destination, "t", "d", "a", "l", "e", 0, info);
  item->setPriority(priority);
  return item;
}

MediaFile* proxyOf(SingleUploadItem* item, uint32_t w = 1920, uint32_t h = 1080,
                   const char* label = "high_res_proxy_mp4", DerivativeType type = kDerivativeType_Video) {
  auto* file = new MediaFile(type, w, h, 4000000, label);
  item->addMediaFile(file);
  return file;
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { controller.setTranscoder(&transcoder); }
  void TearDown() override { controller.terminate(); }
  LogCapture log;
  FakeTranscoder transcoder;
  ShareTranscoderController controller;
};

TEST_F(ControllerTest, OutputPathsSourcesAndRetries) {
  auto video = itemOf("Z", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/QV010042.MP4"});
  MediaFile* proxy = proxyOf(video.get());
  MediaFile* source = proxyOf(video.get(), 1280, 720, "source");
  MediaFile* image = proxyOf(video.get(), 640, 480, "source", kDerivativeType_Image);
  auto lapse = itemOf("L", kMediaType_TimeLapse,
                      std::vector<std::string>(300, "/tmp/fuse_d/DCIM/100ZELKO/G0010001.JPG"));
  MediaFile* movie = proxyOf(lapse.get(), 1280, 720);
  transcoder.results = {failed(3), failed(3), failed(3), failed(0), failed(5), failed(0), failed(0)};
  transcoder.results[5].OutputPath = "/tmp/fuse_d/DCIM/100ZELKO/ZELK0043.MP4";
  for (MediaFile* f : {proxy, source, image, movie}) {
    controller.enqueueTranscode(f);
  }
  controller.start(nullptr);
  ASSERT_TRUE(waitFor([&] { return proxy->getState() == kMediaFileState_Error; }));
  EXPECT_EQ(proxy->getError(), kUploadError_TranscodeError);
  ASSERT_TRUE(waitFor([&] { return source->getState() == kMediaFileState_Transcoded; }));
  controller.deleteTranscode(source);
  ASSERT_TRUE(waitFor([&] { return image->getState() == kMediaFileState_Error; }));
  EXPECT_EQ(image->getError(), kUploadError_OutOfStorageSpace);
  ASSERT_TRUE(waitFor([&] { return movie->getState() == kMediaFileState_Transcoded; }));

  controller.terminate();
  std::lock_guard<std::mutex> lock(transcoder.m);
  ASSERT_EQ(transcoder.calls.size(), 6u);
  EXPECT_EQ(transcoder.calls[0].TargetPath, "/tmp/Z1920x1080.mp4");
  EXPECT_EQ(transcoder.calls[1].TargetPath, "/tmp/Z1920x1080.mp4");
  EXPECT_EQ(transcoder.calls[2].TargetPath, "/tmp/Z1280x720.MP4");
  EXPECT_EQ(transcoder.calls[4].TargetPath, "/tmp/Z640x480.jpg");
  EXPECT_EQ(transcoder.calls[0].Sources.size(), 1u);
  EXPECT_FALSE(transcoder.calls[0].IsSequence);
  EXPECT_EQ(transcoder.calls[5].Sources.size(), 300u);
  EXPECT_TRUE(transcoder.calls[5].IsSequence);
  EXPECT_EQ(movie->getFilePath(), "/tmp/fuse_d/DCIM/100ZELKO/ZELK0043.MP4");
  EXPECT_EQ(movie->getTranscodeProgress(), 100.0);
  // The failed ones had their outputs deleted.
  EXPECT_EQ(transcoder.deleted.size(), 3u);
}

TEST_F(ControllerTest, RankingAndTheHoldBackOfTheNextTranscode) {
  auto low = itemOf("low", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/A.MP4"}, 50);
  auto high = itemOf("high", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/B.MP4"}, 80);
  auto other = itemOf("other", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/C.MP4"}, 10, 1);
  MediaFile* a = proxyOf(low.get());
  MediaFile* b = proxyOf(high.get());
  MediaFile* c = proxyOf(other.get());
  controller.enqueueTranscode(a);
  controller.enqueueTranscode(b);
  controller.enqueueTranscode(c);
  controller.start(nullptr);
  ASSERT_TRUE(waitFor([&] { return c->getState() == kMediaFileState_Transcoded; }));
  // The next one waits until the output has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(transcoder.callCount(), 1u);
  EXPECT_EQ(controller.getTranscodedCount(), 1);
  controller.deleteTranscode(c);
  ASSERT_TRUE(waitFor([&] { return b->getState() == kMediaFileState_Transcoded; }));
  controller.deleteTranscode(b);
  ASSERT_TRUE(waitFor([&] { return a->getState() == kMediaFileState_Transcoded; }));
  // A pause ends the hold-back.
  controller.pauseTranscodes();
  ASSERT_TRUE(waitFor([&] { return controller.isPaused(); }));
  controller.resumeTranscodes();
  controller.terminate();
}

TEST_F(ControllerTest, CancelOfTheRunningTranscodeWaitsForItWhileProgressFlows) {
  auto video = itemOf("Z", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/A.MP4"});
  MediaFile* file = proxyOf(video.get());
  auto waiting = itemOf("W", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/B.MP4"});
  MediaFile* queued = proxyOf(waiting.get());
  transcoder.block = true;
  controller.start(nullptr);
  controller.enqueueTranscode(file);
  ASSERT_TRUE(waitFor([&] { return transcoder.isRunning(); }));
  controller.enqueueTranscode(queued);
  EXPECT_TRUE(controller.cancelTranscode(queued));
  EXPECT_EQ(queued->getState(), kMediaFileState_Cancelled);
  transcoder.progress(25.0);
  EXPECT_EQ(file->getTranscodeProgress(), 25.0);
  std::atomic<bool> progressing{true};
  std::thread reporter([&] {
    while (progressing) {
      transcoder.progress(30.0);
    }
  });
  EXPECT_TRUE(controller.cancelTranscode(file));
  EXPECT_EQ(file->getState(), kMediaFileState_Cancelled);
  progressing = false;
  reporter.join();
  EXPECT_EQ(controller.getTranscodedCount(), 0);
  EXPECT_EQ(controller.getCurrentZumi(), "");
  EXPECT_TRUE(controller.cancelTranscode(file));  // held nowhere: still true
  controller.terminate();
}

// A status callback that runs the probe on every report, on the reporting
// thread.
class ProbingStatus : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit ProbingStatus(std::function<void(uint32_t state)> probe) : mProbe(std::move(probe)) {}
  void Call() override { mProbe(first); }
  GlobalCallerCallType* clone() const override { return new ProbingStatus(mProbe); }

 private:
  std::function<void(uint32_t state)> mProbe;
};

// The canceller of the running transcode reports the file Cancelled itself
// (the share service does so under the lock its intake takes, and the
// intake spares the medium being transcoded): by then the transcode thread
// has let go of the file, and no medium is being transcoded any more.
TEST_F(ControllerTest, ACancelledTranscodeIsNoLongerCurrentWhenItsCancelIsReported) {
  auto video = itemOf("Z", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/A.MP4"});
  MediaFile* file = proxyOf(video.get());
  std::vector<std::string> currentAtCancelled;
  ProbingStatus status([&](uint32_t state) {
    if (state == kMediaFileState_Cancelled) {
      currentAtCancelled.push_back(controller.getCurrentZumi());
    }
  });
  UploadCallbacks holder;
  holder.status = &status;
  file->setCallbacks(holder);
  transcoder.block = true;
  controller.start(nullptr);
  controller.enqueueTranscode(file);
  ASSERT_TRUE(waitFor([&] { return transcoder.isRunning(); }));
  EXPECT_EQ(controller.getCurrentZumi(), "Z");
  EXPECT_TRUE(controller.cancelTranscode(file));
  EXPECT_EQ(file->getState(), kMediaFileState_Cancelled);
  EXPECT_EQ(currentAtCancelled, std::vector<std::string>{""});
  EXPECT_EQ(controller.getCurrentZumi(), "");
}

// A transcode thread that may dawdle between taking a file off its queue
// and working on it, as a loaded processor lets it: when held, it waits
// there until let go.
class DawdlingController : public ShareTranscoderController {
 public:
  explicit DawdlingController(bool held) : mHeld(held) {}
  void processEvent(MediaFileShell* shell) override {
    {
      std::unique_lock<std::mutex> lock(mGate);
      taken = true;
      mCv.wait_for(lock, std::chrono::seconds(30), [&] { return !mHeld; });
    }
    ShareTranscoderController::processEvent(shell);
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(mGate);
    mHeld = false;
    mCv.notify_all();
  }
  std::atomic<bool> taken{false};

 private:
  std::mutex mGate;
  std::condition_variable mCv;
  bool mHeld;
};

// A file's status reports: the ones running now, the last state given,
// and a report of Transcoded that waits until it is let go.
struct ReportWatch {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool transcodedEntered = false;
  bool letGo = false;
  uint32_t last = kMediaFileState_Queued;
};

class WatchingStatus : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit WatchingStatus(std::shared_ptr<ReportWatch> watch) : mWatch(std::move(watch)) {}
  void Call() override {
    std::unique_lock<std::mutex> lock(mWatch->m);
    ++mWatch->inside;
    mWatch->last = first;
    if (first == kMediaFileState_Transcoded) {
      mWatch->transcodedEntered = true;
      mWatch->cv.notify_all();
      mWatch->cv.wait_for(lock, std::chrono::seconds(30), [&] { return mWatch->letGo; });
    }
    --mWatch->inside;
  }
  GlobalCallerCallType* clone() const override { return new WatchingStatus(mWatch); }

 private:
  std::shared_ptr<ReportWatch> mWatch;
};

// A cancel of the file the transcode thread holds waits for the transcode
// to end (and then sets the file Cancelled itself), never for a report of
// the file's end: the share service cancels under the lock such a report
// needs. A second canceller finds the first one's handshake running and
// leaves the file to it. The file lives as long as the thread holds it.
TEST(ControllerCancel, ACancelWaitsForTheTranscodeNeverForTheReport) {
  enum Moment { kTakenNotStarted, kSecondCanceller, kBeingReported };
  struct Case {
    const char* name;
    Moment moment;
    MediaFileState after;
  } cases[] = {
      {"just taken off the queue", kTakenNotStarted, kMediaFileState_Cancelled},
      {"a second canceller while the first waits", kSecondCanceller, kMediaFileState_Cancelled},
      {"its end being reported", kBeingReported, kMediaFileState_Transcoded},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTranscoder transcoder;
    DawdlingController controller(c.moment == kTakenNotStarted);
    controller.setTranscoder(&transcoder);
    auto video = itemOf("Z", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/A.MP4"});
    MediaFile* file = proxyOf(video.get());
    auto watch = std::make_shared<ReportWatch>();
    WatchingStatus status(watch);
    UploadCallbacks holder;
    holder.status = &status;
    file->setCallbacks(holder);
    transcoder.block = c.moment == kSecondCanceller;
    transcoder.stopEndsIt = false;
    controller.start(nullptr);
    controller.enqueueTranscode(file);

    std::thread first;
    switch (c.moment) {
      case kTakenNotStarted:
        ASSERT_TRUE(waitFor([&] { return controller.taken.load(); }));
        first = std::thread([&] { controller.cancelTranscode(file); });
        ASSERT_TRUE(waitFor([&] { return transcoder.stopCount() == 1; }));
        controller.letGo();
        first.join();
        // The transcoder was never called: the thread saw the cancel first.
        EXPECT_EQ(transcoder.callCount(), 0u);
        EXPECT_EQ(file->getState(), kMediaFileState_Cancelled);
        break;
      case kSecondCanceller:
        ASSERT_TRUE(waitFor([&] { return transcoder.isRunning(); }));
        first = std::thread([&] { controller.cancelTranscode(file); });
        ASSERT_TRUE(waitFor([&] { return transcoder.stopCount() == 1; }));
        // The transcoder has not stopped yet: the second returns at once.
        EXPECT_TRUE(controller.cancelTranscode(file));
        EXPECT_TRUE(transcoder.isRunning());
        transcoder.release();
        first.join();
        EXPECT_EQ(file->getState(), kMediaFileState_Cancelled);
        break;
      case kBeingReported: {
        ASSERT_TRUE(waitFor([&] {
          std::lock_guard<std::mutex> lock(watch->m);
          return watch->transcodedEntered;
        }));
        // The report still runs (and waits); the cancel finds nothing to
        // stop and returns.
        std::atomic<bool> returned{false};
        first = std::thread([&] {
          controller.cancelTranscode(file);
          returned = true;
        });
        EXPECT_TRUE(waitFor([&] { return returned.load(); }, 5000));
        {
          std::lock_guard<std::mutex> lock(watch->m);
          EXPECT_EQ(watch->inside, 1);
          watch->letGo = true;
          watch->cv.notify_all();
        }
        first.join();
        break;
      }
    }
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(watch->m);
      return watch->inside == 0 && watch->last == static_cast<uint32_t>(c.after);
    }));
    EXPECT_EQ(file->getState(), c.after);
    ASSERT_TRUE(waitFor([&] { return controller.getCurrentZumi().empty(); }));
    controller.terminate();
  }
}

// A camera job that stops advancing: the manager gives up after 181
// unchanged polls and cancels it; the controller tries once more, then the
// file fails.
TEST(ControllerWithManager, StalledJobIsCancelledAndTriedOnceMore) {
  LogCapture log;
  FakeCamera camera;
  camera.setPolls({{1, 42}});
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{1, 1});
  ShareTranscoderController controller;
  controller.setTranscoder(&manager);
  auto video = itemOf("Z", kMediaType_Video, {"/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4"});
  video->setFrameRate(30000, 1001);
  MediaFile* proxy = proxyOf(video.get(), 1280, 720);
  controller.enqueueTranscode(proxy);
  controller.start(nullptr);
  ASSERT_TRUE(waitFor([&] { return proxy->getState() == kMediaFileState_Error; }, 60000));
  EXPECT_EQ(proxy->getError(), kUploadError_TranscodeError);
  EXPECT_EQ(camera.countOf(45), 2u);
  EXPECT_EQ(camera.countOf(49), 2u);
  EXPECT_EQ(LogCapture::count("  [ERROR]: TranMan: transcode timed out! Percent complete: 42"), 2);
  controller.terminate();
}

// The whole pipeline: the share service with a scripted cloud plug-in.
ScriptedPlugin* gCloud = nullptr;

SharePluginImpl* makeCloud() {
  gCloud = new ScriptedPlugin;
  return gCloud;
}

std::string pipelineMedia() {
  return ::testing::TempDir() + "pipeline_media";
}

std::string sourceFile(const std::string& name) {
  mkdir(pipelineMedia().c_str(), 0755);
  const std::string path = pipelineMedia() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("source bytes", f);
  std::fclose(f);
  return path;
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SharePluginInterface::sCloudPluginFactory = &makeCloud;
    service = std::make_unique<ShareServiceImpl>();
    service->start(nullptr);
    service->setMediaRoot(pipelineMedia());
    service->setTranscoder(&transcoder);
    cloud = gCloud;
  }
  void TearDown() override {
    service.reset();
    SharePluginInterface::sCloudPluginFactory = nullptr;
  }
  // The cloud's derivatives: the source (uploaded as it is) and a proxy.
  void sourceAndProxy(DerivativeType proxyType = kDerivativeType_Video) {
    cloud->derivatives = [proxyType](UploadItem* item, std::vector<MediaFile*>& list) {
      auto* single = dynamic_cast<SimpleUploadItem*>(item);
      auto* source = new MediaFile(kDerivativeType_Video, 1920, 1080, 0, "source");
      source->setTranscodeRequired(false);
      source->setFilePath(single->getSourceFileName(0));
      auto* proxy = new MediaFile(proxyType, 1280, 720, 4000000, "high_res_proxy_mp4");
      for (MediaFile* f : {source, proxy}) {
        single->addMediaFile(f);
        list.push_back(f);
      }
      return kUploadError_None;
    };
  }
  void proxyOnly() {
    cloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
      auto* single = dynamic_cast<SingleUploadItem*>(item);
      auto* proxy = new MediaFile(kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
      single->addMediaFile(proxy);
      list.push_back(proxy);
      return kUploadError_None;
    };
  }
  // Shares a video as the service's clients do: a request the service
  // thread turns into an item and processes. Returns the job id once the
  // item has been processed.
  std::string share(const std::string& zumi) {
    MediaShareInfo info;
    info.fileNames = {sourceFile(zumi + ".MP4")};
    info.mediaType = kMediaType_Video;
    info.zumi = zumi;
    const std::string job = "job-" + zumi;
    EXPECT_TRUE(service->queueRequest(
        new SingleItemShareRequest(0, info, "t", "d", "a", "l", "e", 0, 50, job, UploadCallbacks())));
    service->runOnServiceThread(nullptr);
    return job;
  }
  // The item of a job that is neither completed nor cancelled, held.
  std::shared_ptr<UploadItem> liveItem(const std::string& job) {
    return service->getQueue().findByJobId(job);
  }

  LogCapture log;
  FakeTranscoder transcoder;
  std::unique_ptr<ShareServiceImpl> service;
  ScriptedPlugin* cloud = nullptr;
};

TEST_F(PipelineTest, UploadedItemIsCompletedAndRemovedAfterItsOutputIsDeleted) {
  sourceAndProxy();
  share("one");
  ASSERT_TRUE(waitFor([&] { return service->getQueue().getCount() == 0; }));
  EXPECT_EQ(transcoder.callCount(), 1u);
  EXPECT_EQ(transcoder.deletedPaths().size(), 1u);
  EXPECT_EQ(cloud->callCount(), 2u);
  EXPECT_EQ(service->getController().getTranscodedCount(), 0);
  EXPECT_EQ(LogCapture::count("Setting Upload Complete for Item"), 1);
}

// An upload that fails keeps its transcoded output: the next transcode
// waits for it, and the retry of the failed job uploads it again without a
// new transcode, then deletes it, and the next transcode runs.
TEST_F(PipelineTest, FailedUploadKeepsItsOutputForTheRetry) {
  proxyOnly();
  cloud->push({kUploadError_Upload, false});
  const std::string firstJob = share("first");
  std::shared_ptr<UploadItem> first = liveItem(firstJob);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(waitFor([&] { return first->getState() == kUploadStatus_Error; }));
  EXPECT_EQ(first->getError(), kUploadError_Upload);
  EXPECT_EQ(LogCapture::count("Error on file ["), 1);
  share("second");
  EXPECT_EQ(transcoder.callCount(), 1u);
  EXPECT_TRUE(transcoder.deletedPaths().empty());
  EXPECT_EQ(service->getController().getTranscodedCount(), 1);
  EXPECT_TRUE(first->getMediaFiles()[0]->isTranscodedFilePresent());
  ASSERT_TRUE(service->retryUpload(firstJob));
  ASSERT_TRUE(waitFor([&] { return service->getQueue().getCount() == 0; }));
  EXPECT_EQ(transcoder.callCount(), 2u);
  EXPECT_EQ(transcoder.deletedPaths().size(), 2u);
  EXPECT_EQ(cloud->callCount(), 3u);
  EXPECT_EQ(service->getController().getTranscodedCount(), 0);
}

// The source upload fails while the same item's proxy finishes its
// transcode: the upload thread aborts the item (reaching the transcode
// thread) while the transcode thread queues the proxy's upload (reaching
// the upload thread). Neither may wait for the other's lock.
TEST_F(PipelineTest, FailingSourceUploadWhileTheProxyFinishesTranscoding) {
  sourceAndProxy();
  transcoder.block = true;
  cloud->push({kUploadError_Upload, true});
  std::shared_ptr<UploadItem> item = liveItem(share("race"));
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(waitFor([&] { return transcoder.isRunning() && cloud->isBlocked(); }));
  std::thread a([&] { cloud->release(); });
  std::thread b([&] { transcoder.release(); });
  a.join();
  b.join();
  ASSERT_TRUE(waitFor([&] { return item->getState() == kUploadStatus_Error; }));
  EXPECT_EQ(item->getError(), kUploadError_Upload);
  // Whatever became of the proxy, its output is gone in the end.
  ASSERT_TRUE(waitFor([&] {
    const MediaFileState s = item->getMediaFiles()[1]->getState();
    return s == kMediaFileState_Cancelled || s == kMediaFileState_Uploaded || s == kMediaFileState_Error;
  }));
  ASSERT_TRUE(waitFor([&] { return service->getController().getTranscodedCount() == 0; }));
}

// The camera cannot make a photo rendition: the rule output goes to the
// transcoder all the same, the camera refuses it, and the item ends in
// error.
TEST_F(PipelineTest, DerivativeTheCameraCannotMakeFailsTheItem) {
  FakeCamera camera;
  camera.refuseReason = -3;
  TranscodeManager manager(camera.link(), TranscodeManager::Timing{5, 1});
  service->setTranscoder(&manager);
  sourceAndProxy(kDerivativeType_Image);
  std::shared_ptr<UploadItem> item = liveItem(share("photo"));
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(waitFor([&] { return item->getState() == kUploadStatus_Error; }));
  EXPECT_EQ(item->getError(), kUploadError_TranscodeError);
  EXPECT_GE(LogCapture::count("TranMan: entering Transcode()"), 1);
  EXPECT_EQ(service->getQueue().getCount(), 1u);
  ASSERT_TRUE(waitFor([&] { return service->getPlugin(0)->isIdle(); }));
  service->getController().terminate();
}

}  // namespace
