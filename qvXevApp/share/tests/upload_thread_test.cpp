// The upload thread of one destination with a scripted plug-in: ranking,
// retries, pause, resume and cancel handshakes, and the file states it
// sets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "share/SharePluginInterface.h"
#include "share/UploadItem.h"
#include "share_test_util.h"

using namespace sharetest;

namespace {

ScriptedPlugin* gPlugin = nullptr;

SharePluginImpl* makeScripted() {
  gPlugin = new ScriptedPlugin;
  return gPlugin;
}

// Records every state a file reports, and can run a hook on one state.
class StateLog : public GlobalCallerCallType_uint32_uint32_string {
 public:
  explicit StateLog(std::shared_ptr<std::vector<std::pair<uint32_t, uint32_t>>> sink,
                    std::shared_ptr<std::mutex> m, std::function<void(uint32_t)> hook = nullptr)
      : mSink(std::move(sink)), mMutex(std::move(m)), mHook(std::move(hook)) {}
  void Call() override {
    {
      std::lock_guard<std::mutex> lock(*mMutex);
      mSink->emplace_back(first, second);
    }
    if (mHook) {
      mHook(first);
    }
  }
  GlobalCallerCallType* clone() const override { return new StateLog(mSink, mMutex, mHook); }

 private:
  std::shared_ptr<std::vector<std::pair<uint32_t, uint32_t>>> mSink;
  std::shared_ptr<std::mutex> mMutex;
  std::function<void(uint32_t)> mHook;
};

// One item with one file on disk, recording its file's states.
struct Upload {
  explicit Upload(const std::string& name, int32_t priority = 50,
                  std::function<void(uint32_t)> hook = nullptr) {
    path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("bytes", f);
    std::fclose(f);
    MediaShareInfo info;
    info.fileNames = {path};
    info.mediaType = kMediaType_Video;
    info.zumi = name;
    item =
        std::make_shared<ZelkoUploadItem>(0, "title", "description", "activities", "location", "", 0, info);
    item->setPriority(priority);
    file = new MediaFile(kDerivativeType_Video, 1920, 1080, 0, "source");
    file->setFilePath(path);
    item->addMediaFile(file);
    UploadCallbacks holder;
    StateLog log(states, mutex, std::move(hook));
    holder.status = &log;
    file->setCallbacks(holder);
  }
  ~Upload() { std::remove(path.c_str()); }
  std::vector<std::pair<uint32_t, uint32_t>> seen() {
    std::lock_guard<std::mutex> lock(*mutex);
    return *states;
  }
  std::pair<uint32_t, uint32_t> last() {
    std::lock_guard<std::mutex> lock(*mutex);
    return states->empty() ? std::make_pair(99u, 99u) : states->back();
  }

  std::string path;
  std::shared_ptr<ZelkoUploadItem> item;
  MediaFile* file;
  std::shared_ptr<std::vector<std::pair<uint32_t, uint32_t>>> states =
      std::make_shared<std::vector<std::pair<uint32_t, uint32_t>>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
};

class UploadThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SharePluginInterface::sCloudPluginFactory = &makeScripted;
    plugin = std::make_unique<QVSharePluginInterface>(0);
  }
  void TearDown() override {
    plugin.reset();
    SharePluginInterface::sCloudPluginFactory = nullptr;
  }
  void enqueue(Upload& u) {
    plugin->enqueueUpload(*u.file, {"title", "description", "location", "activities", "", 0});
  }
  // The file reached the state and the thread is done with it.
  bool ended(Upload& u, uint32_t state) {
    return waitFor([&] { return u.last().first == state; }) && waitFor([&] { return plugin->isIdle(); });
  }

  LogCapture log;
  std::unique_ptr<QVSharePluginInterface> plugin;
};

TEST_F(UploadThreadTest, HigherItemPriorityGoesFirstEqualOnesInArrivalOrder) {
  Upload a("a", 50), b("b", 80), c("c", 50);
  enqueue(a);
  enqueue(b);
  enqueue(c);
  EXPECT_TRUE(plugin->isUploadQueued("b"));
  EXPECT_FALSE(plugin->isUploadQueued("x"));
  ASSERT_EQ(plugin->startUploadThread(), 0);
  ASSERT_TRUE(ended(c, kMediaFileState_Uploaded));
  const auto calls = gPlugin->callList();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].file, b.file);
  EXPECT_EQ(calls[1].file, a.file);
  EXPECT_EQ(calls[2].file, c.file);
  EXPECT_EQ(gPlugin->strings,
            (std::vector<std::string>{"title", "description", "location", "activities", ""}));
  EXPECT_EQ(a.seen(), (std::vector<std::pair<uint32_t, uint32_t>>{{kMediaFileState_QueuedForUpload, 0},
                                                                  {kMediaFileState_Uploading, 0},
                                                                  {kMediaFileState_Uploaded, 0}}));
  plugin.reset();
}

TEST_F(UploadThreadTest, ResultsBecomeFileStatesWithRetriesHalfASecondApart) {
  const struct {
    const char* name;
    std::vector<UploadError> results;
    size_t calls;
    uint32_t state;
    uint32_t error;
  } cases[] = {
      {"network every time", std::vector<UploadError>(6, kUploadError_Network), 6, kMediaFileState_Error, 20},
      {"network, then done", {kUploadError_Network, kUploadError_None}, 2, kMediaFileState_Uploaded, 0},
      {"upload error is final", {kUploadError_Upload}, 1, kMediaFileState_Error, 11},
      {"cancelled by the plug-in", {kUploadError_Canceled}, 1, kMediaFileState_Cancelled, 0},
      {"duplicate counts as uploaded", {kUploadError_DuplicateRequest}, 1, kMediaFileState_Uploaded, 0},
  };
  ASSERT_EQ(plugin->startUploadThread(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upload u(c.name);
    {
      std::lock_guard<std::mutex> lock(gPlugin->m);
      gPlugin->calls.clear();
      gPlugin->steps.clear();
      for (UploadError r : c.results) {
        gPlugin->steps.push_back({r, false});
      }
    }
    enqueue(u);
    ASSERT_TRUE(ended(u, c.state));
    EXPECT_EQ(u.last().second, c.error);
    const auto calls = gPlugin->callList();
    EXPECT_EQ(calls.size(), c.calls);
    for (size_t i = 1; i < calls.size(); ++i) {
      EXPECT_GE(msBetween(calls[i - 1].at, calls[i].at), 490) << "attempt " << i;
    }
  }
}

TEST_F(UploadThreadTest, InvalidRequestTypeIsLoggedAndEndsInError) {
  Upload u("bad");
  auto* request = new SharePluginItemUploadRequest;
  request->type = static_cast<UploadRequestType>(5);
  request->file = u.file->shared_from_this();
  plugin->addEvent(request);
  ASSERT_EQ(plugin->startUploadThread(), 0);
  ASSERT_TRUE(ended(u, kMediaFileState_Error));
  EXPECT_EQ(u.last().second, 2u);
  EXPECT_EQ(LogCapture::count("  [ERROR]: Invalid Request type = [5]"), 1);
  EXPECT_EQ(gPlugin->callCount(), 0u);
  plugin.reset();
}

TEST_F(UploadThreadTest, MissingFileFailsWithoutAnAttempt) {
  Upload u("gone");
  std::remove(u.path.c_str());
  ASSERT_EQ(plugin->startUploadThread(), 0);
  enqueue(u);
  ASSERT_TRUE(ended(u, kMediaFileState_Error));
  EXPECT_EQ(u.last().second, 5u);
  EXPECT_EQ(gPlugin->callCount(), 0u);
  plugin.reset();
}

TEST_F(UploadThreadTest, PauseStopsTheUploadKeepsItFirstAndResumeStartsItAgain) {
  Upload running("running"), waiting("waiting");
  gPlugin->push({kUploadError_None, true});
  ASSERT_EQ(plugin->startUploadThread(), 0);
  enqueue(running);
  ASSERT_TRUE(waitFor([&] { return gPlugin->isBlocked(); }));
  enqueue(waiting);
  plugin->pauseUploads();
  EXPECT_EQ(plugin->getState(), 2);
  EXPECT_EQ(running.file->getState(), kMediaFileState_Uploading);
  EXPECT_EQ(waiting.file->getState(), kMediaFileState_QueuedForUpload);
  EXPECT_TRUE(plugin->isUploadQueued("running"));
  EXPECT_EQ(gPlugin->callCount(), 1u);

  plugin->resumeUploads();
  ASSERT_TRUE(ended(waiting, kMediaFileState_Uploaded));
  const auto calls = gPlugin->callList();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].file, running.file);
  EXPECT_EQ(calls[2].file, waiting.file);
  EXPECT_EQ(running.file->getState(), kMediaFileState_Uploaded);
  plugin.reset();
}

// A pause that lands after the file was taken but before the plug-in was
// called must still hold the upload.
TEST_F(UploadThreadTest, PauseBeforeThePlugInIsCalledIsNotLost) {
  std::thread pauser;
  std::atomic<bool> fired{false};
  Upload u("window", 50, [&](uint32_t state) {
    if (state == kMediaFileState_Uploading && !fired) {
      pauser = std::thread([&] { plugin->pauseUploads(); });
      fired = true;
      waitFor([&] { return gPlugin->pauseRequested(); });
    }
  });
  ASSERT_EQ(plugin->startUploadThread(), 0);
  enqueue(u);
  ASSERT_TRUE(waitFor([&] { return fired.load(); }));
  pauser.join();
  EXPECT_EQ(plugin->getState(), 2);
  EXPECT_EQ(gPlugin->callCount(), 0u);
  EXPECT_EQ(u.file->getState(), kMediaFileState_Uploading);
  plugin->resumeUploads();
  ASSERT_TRUE(ended(u, kMediaFileState_Uploaded));
  EXPECT_EQ(gPlugin->callCount(), 1u);
  plugin.reset();
}

TEST_F(UploadThreadTest, CancelRemovesAWaitingFileStopsTheRunningOneAndIgnoresOthers) {
  Upload running("running"), waiting("waiting"), other("other");
  gPlugin->push({kUploadError_None, true});
  ASSERT_EQ(plugin->startUploadThread(), 0);
  enqueue(running);
  ASSERT_TRUE(waitFor([&] { return gPlugin->isBlocked(); }));
  enqueue(waiting);

  EXPECT_TRUE(plugin->cancelUpload(waiting.file, false));
  EXPECT_EQ(waiting.last(), std::make_pair(uint32_t{kMediaFileState_Cancelled}, 0u));
  EXPECT_FALSE(plugin->isUploadQueued("waiting"));

  EXPECT_TRUE(plugin->cancelUpload(running.file, false));
  // Returns once the upload thread has stored the file's end; its report
  // follows.
  EXPECT_EQ(running.file->getState(), kMediaFileState_Cancelled);
  ASSERT_TRUE(ended(running, kMediaFileState_Cancelled));

  EXPECT_FALSE(plugin->cancelUpload(other.file, false));
  EXPECT_EQ(plugin->getState(), 1);
  EXPECT_EQ(gPlugin->callCount(), 1u);
  plugin.reset();
}

// A cancel of the running upload keeps the thread from taking the next
// request for its run; a pause the client asks for meanwhile is its own:
// when the cancel is done the thread stays paused for the client, whose
// call returns only once it has paused, and the cancelled upload is not
// taken again.
TEST_F(UploadThreadTest, APauseAskedForDuringACancelOutlastsTheCancel) {
  Upload running("running"), waiting("waiting");
  gPlugin->stopsLate = true;
  gPlugin->push({kUploadError_None, true});
  ASSERT_EQ(plugin->startUploadThread(), 0);
  enqueue(running);
  ASSERT_TRUE(waitFor([&] { return gPlugin->isBlocked(); }));
  enqueue(waiting);
  std::atomic<pid_t> cancelTid{0};
  std::atomic<pid_t> pauseTid{0};
  std::atomic<int> stateWhenPaused{-1};
  std::thread canceller([&] {
    cancelTid = threadId();
    plugin->cancelUpload(running.file, false);
  });
  ASSERT_TRUE(waitFor([&] { return gPlugin->cancelRequested() && cancelTid != 0 && isAsleep(cancelTid); }));
  std::thread pauser([&] {
    pauseTid = threadId();
    plugin->pauseUploads();
    stateWhenPaused = plugin->getState();
  });
  ASSERT_TRUE(waitFor([&] { return gPlugin->pauseRequested() && pauseTid != 0 && isAsleep(pauseTid); }));
  // The transfer ends: the cancel is done, the client's pause goes on.
  gPlugin->release();
  canceller.join();
  pauser.join();
  EXPECT_EQ(stateWhenPaused, 2);
  EXPECT_EQ(plugin->getState(), 2);
  EXPECT_EQ(running.file->getState(), kMediaFileState_Cancelled);
  EXPECT_EQ(waiting.file->getState(), kMediaFileState_QueuedForUpload);
  EXPECT_EQ(gPlugin->callCount(), 1u);
  plugin->resumeUploads();
  ASSERT_TRUE(ended(waiting, kMediaFileState_Uploaded));
  EXPECT_EQ(running.file->getState(), kMediaFileState_Cancelled);
  EXPECT_EQ(gPlugin->callCount(), 2u);
  plugin.reset();
}

// A handle whose thread's pause or resume, once armed, waits before it is
// taken until the call the test makes meanwhile on another thread has
// returned, or waits for the handle's lock.
class SteppedPlugin : public QVSharePluginInterface {
 public:
  SteppedPlugin() : QVSharePluginInterface(0) {}
  ~SteppedPlugin() override { shutdown(); }
  void pause(bool noWait) override {
    hold(pauseArmed);
    QVSharePluginInterface::pause(noWait);
  }
  void resume() override {
    hold(resumeArmed);
    QVSharePluginInterface::resume();
  }
  std::atomic<bool> pauseArmed{false};
  std::atomic<bool> resumeArmed{false};
  // The armed step has been reached.
  std::atomic<bool> held{false};
  // The other call's thread, and whether the call has returned.
  std::atomic<pid_t> other{0};
  std::atomic<bool> otherReturned{false};

 private:
  void hold(std::atomic<bool>& armed) {
    if (armed.exchange(false)) {
      held = true;
      waitFor([&] { return otherReturned || (other != 0 && isAsleep(other)); });
    }
  }
};

// The client pauses and resumes from two threads at once, the second call
// coming while the first one is being taken: each call is taken whole
// before or after the other, so the thread ends as the later call says,
// and the client's next resume is heard.
TEST_F(UploadThreadTest, APauseAndAResumeOnTwoThreadsEndAsTheLaterSays) {
  const struct {
    const char* name;
    bool pauseFirst;
    int state;  // what the later call leaves
  } cases[] = {
      {"a resume while a pause is taken", true, 1},
      {"a pause while a resume is taken", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* stepped = new SteppedPlugin;
    plugin.reset(stepped);
    ASSERT_EQ(plugin->startUploadThread(), 0);
    auto call = [&](bool pause) {
      return std::thread([this, pause] { pause ? plugin->pauseUploads() : plugin->resumeUploads(); });
    };
    auto otherCall = [&](bool pause) {
      return std::thread([this, stepped, pause] {
        stepped->other = threadId();
        pause ? plugin->pauseUploads() : plugin->resumeUploads();
        stepped->otherReturned = true;
      });
    };
    if (!c.pauseFirst) {
      plugin->pauseUploads();
    }
    (c.pauseFirst ? stepped->pauseArmed : stepped->resumeArmed) = true;
    std::thread first = call(c.pauseFirst);
    ASSERT_TRUE(waitFor([&] { return stepped->held.load(); }));
    std::thread second = otherCall(!c.pauseFirst);
    first.join();
    second.join();
    EXPECT_EQ(plugin->getState(), c.state);
    // The client's next resume is heard: an upload goes through.
    plugin->resumeUploads();
    Upload u(std::string("stepped") + (c.pauseFirst ? "1" : "2"));
    enqueue(u);
    ASSERT_TRUE(ended(u, kMediaFileState_Uploaded));
    plugin.reset();
  }
}

TEST(UploadThreadWithoutPlugIn, RequestsAreDiscardedAndForwardsGiveDefaults) {
  SharePluginInterface::sCloudPluginFactory = nullptr;
  Upload u("nowhere");  // outlives the upload thread
  QVSharePluginInterface plugin(1);
  ASSERT_EQ(plugin.startUploadThread(), 0);
  EXPECT_EQ(plugin.startUploadThread(), -1);
  plugin.enqueueUpload(*u.file, UploadDetails());
  EXPECT_EQ(plugin.setUploadComplete(u.item.get()), kUploadError_Unknown);
  EXPECT_EQ(plugin.createCollection("", "", "", 0, nullptr), kUploadError_InvalidParam);
  EXPECT_FALSE(plugin.cancelUpload(u.file, false));
  EXPECT_FALSE(plugin.isUploadQueued("nowhere"));
  EXPECT_EQ(plugin.getRetryCount(kUploadError_Network), 2u);
  EXPECT_EQ(plugin.getRetryCount(kUploadError_Upload), 0u);
}

}  // namespace
