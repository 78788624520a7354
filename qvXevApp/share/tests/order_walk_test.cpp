// The orders in which the share service's threads can meet, walked one by
// one. Each scenario runs the service with a cloud and a transcoder whose
// every step (a derivative list, a collection's creation, an upload, a
// completion, a transcode, a transcoder's stop) waits until it is let go,
// with media files whose reports and whose part in the plug-in's walks over
// their item's files wait too, and with a client whose reports (status,
// upload and transcode progress, each asking for the job's status) wait and
// whose calls (a retry, a cancel, a pause and a resume, a stop, a second
// job for the same medium) run on threads of their own. Once every thread
// of the service and of the client either waits at such a step or has
// nothing to do, the walker lets one step go or makes one call, and again,
// until nothing is left. It walks every order where they are few and many
// seeded random ones where they are not, and after each order checks what
// every order must end with: each job ends in a final state (uploaded or
// cancelled and gone, or failed and kept), the client's last report says so
// (an upload's end while the service still answers for the job), a job
// ends failed only for a failure that came after the last retry the
// service took, no file is uploaded twice, no upload or transcode starts
// while the client's pause or stop holds, every client call returns, and
// every file is freed (the sanitizer trees check the rest).
//
// A failing order is printed with its steps; SHARE_WALK=<scenario>:<path>
// runs one order again, the path being the choices' indexes joined by
// dots, or seed=<n> for a random order. Threads that wake at once after a
// step (a lock let go to two waiters) run in the scheduler's order, so a
// path walks the same choices but not always the same thread switches.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_test_util.h"
#include "share/ShareService.h"
#include "share_test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WALK_HAS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WALK_HAS_SANITIZER 1
#endif
#ifdef WALK_HAS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

using namespace sharetest;

namespace {

using Clock = std::chrono::steady_clock;

// --- the threads of the process, at rest or not ---

pid_t currentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

std::set<pid_t> listTasks() {
  std::set<pid_t> tasks;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') {
        tasks.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
      }
    }
    closedir(dir);
  }
  return tasks;
}

bool readSmall(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char buffer[2048];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) {
    return false;
  }
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

// What a thread is doing: its scheduler state, the system call it sleeps
// in (with whether it has a time limit) and how often it has given up the
// processor.
struct TaskLook {
  char state = '?';
  long call = -1;
  bool timed = false;
  unsigned long long switches = 0;
};

// False when the thread has gone.
bool lookAt(pid_t tid, TaskLook* look) {
  const std::string base = "/proc/self/task/" + std::to_string(tid) + "/";
  std::string text;
  if (!readSmall(base + "stat", &text)) {
    return false;
  }
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) {
    return false;
  }
  look->state = text[close + 2];
  if (look->state != 'S') {
    return true;
  }
  if (!readSmall(base + "syscall", &text)) {
    return false;
  }
  std::istringstream words(text);
  std::string first;
  words >> first;
  look->call = first == "running" ? -1 : std::strtol(first.c_str(), nullptr, 10);
  std::string arg;
  for (int i = 0; i < 4 && words >> arg; ++i) {
    if (i == 3) {
      look->timed = std::strtoull(arg.c_str(), nullptr, 16) != 0;
    }
  }
  if (!readSmall(base + "status", &text)) {
    return false;
  }
  for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
    const size_t at = text.find(key);
    if (at != std::string::npos) {
      look->switches += std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
    }
  }
  return true;
}

// The service's threads and the client's are at rest when each sleeps
// without a time limit (at a held step, on a lock or condition some other
// resting thread holds, or waiting for work), and none has run between two
// looks. The one exception: the transcode thread waits for the last
// transcoded output to be uploaded by looking at it now and then, which it
// may do for as long as the output is there.
class RestWatch {
 public:
  // Threads alive now are not watched (the test's own, the sanitizers').
  void ignoreCurrent() { mIgnored = listTasks(); }

  // `outputWaits` tells, once the threads have been looked at, whether the
  // poller's output is still there.
  bool atRest(pid_t poller, const std::function<bool()>& outputWaits) {
    std::map<pid_t, unsigned long long> first;
    std::map<pid_t, unsigned long long> second;
    bool polling = false;
    return look(poller, &polling, &first) && look(poller, &polling, &second) && first == second &&
           (!polling || outputWaits());
  }

 private:
  bool look(pid_t poller, bool* polling, std::map<pid_t, unsigned long long>* switches) {
    for (pid_t tid : listTasks()) {
      if (mIgnored.count(tid) != 0) {
        continue;
      }
      TaskLook task;
      if (!lookAt(tid, &task) || task.state == 'Z' || task.state == 'X') {
        continue;
      }
      if (task.state != 'S') {
        return false;
      }
      const bool sleeps = task.call == SYS_nanosleep || task.call == SYS_clock_nanosleep;
      if (tid == poller && sleeps) {
        *polling = true;
        continue;
      }
      if (task.call != SYS_futex || task.timed) {
        return false;
      }
      (*switches)[tid] = task.switches;
    }
    return true;
  }

  std::set<pid_t> mIgnored;
};

// --- steps that wait to be let go ---

// What the scenario makes of a step: 0, or the error the step ends with.
struct Rule {
  const char* step;  // the step's label without its count, e.g. "upload m0/source"
  int first;         // the how-manieth such steps, from 1
  int last;
  int result;
};

class Steps {
 public:
  explicit Steps(Rule failing) : mFailing(failing) {}

  // Blocks the calling thread at the step until the walker lets it go
  // (true) or `stopped` holds (false; checked under the lock, the caller
  // wakes the step with wake()). Sets the result the scenario gives it.
  bool hold(const std::string& name, const std::function<bool()>& stopped, int* result) {
    std::unique_lock<std::mutex> lock(m);
    const int count = ++mCounts[name];
    *result = resultOf(name, count);
    if (mDraining) {
      return true;
    }
    Step step;
    step.label = name + " #" + std::to_string(count);
    mWaiting.push_back(&step);
    step.cv.wait(lock, [&] { return step.let || mDraining || (stopped && stopped()); });
    mWaiting.erase(std::find(mWaiting.begin(), mWaiting.end(), &step));
    return step.let || mDraining;
  }
  // Wakes the steps to look at their stop condition again (caller holds m).
  void wake() {
    for (Step* step : mWaiting) {
      step->cv.notify_all();
    }
  }
  std::vector<std::string> waiting() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::string> labels;
    for (Step* step : mWaiting) {
      labels.push_back(step->label);
    }
    return labels;
  }
  void let(const std::string& label) {
    std::lock_guard<std::mutex> lock(m);
    for (Step* step : mWaiting) {
      if (step->label == label) {
        step->let = true;
        step->cv.notify_all();
      }
    }
  }
  // From now on every step passes at once.
  void drain() {
    std::lock_guard<std::mutex> lock(m);
    mDraining = true;
    wake();
  }

  // A clock of events: the failures the stand-ins hand out and the starts
  // of the client's retries are stamped with it.
  int noteFailure() {
    std::lock_guard<std::mutex> lock(m);
    mLastFailure = ++mTick;
    return mLastFailure;
  }
  int tick() {
    std::lock_guard<std::mutex> lock(m);
    return ++mTick;
  }
  int lastFailure() {
    std::lock_guard<std::mutex> lock(m);
    return mLastFailure;
  }
  // While the client's pause or stop holds (the call returned, no resume
  // yet), no upload or transcode may start.
  void setClientHold(bool held) {
    std::lock_guard<std::mutex> lock(m);
    mClientHold = held;
  }
  void noteStart(const std::string& what) {
    std::lock_guard<std::mutex> lock(m);
    if (mClientHold) {
      mViolations.push_back(what + " started while the client's pause or stop held");
    }
  }
  std::vector<std::string> violations() {
    std::lock_guard<std::mutex> lock(m);
    return mViolations;
  }

  std::mutex m;

 private:
  struct Step {
    std::string label;
    bool let = false;
    std::condition_variable cv;
  };
  int resultOf(const std::string& name, int count) const {
    const bool fails = name == mFailing.step && count >= mFailing.first && count <= mFailing.last;
    return fails ? mFailing.result : 0;
  }

  Rule mFailing;
  std::map<std::string, int> mCounts;
  std::vector<Step*> mWaiting;
  bool mDraining = false;
  int mTick = 0;
  int mLastFailure = 0;
  bool mClientHold = false;
  std::vector<std::string> mViolations;
};

// "m<member>" of a collection member's (or a single item's) file, with the
// file's label.
std::string memberOf(UploadItem* item) {
  auto* single = dynamic_cast<SingleUploadItem*>(item);
  int member = 0;
  if (std::shared_ptr<MediaUploadCollection> collection = single ? single->getCollection() : nullptr) {
    for (uint32_t i = 0; i < collection->getItemCount(); ++i) {
      if (collection->getItem(i) == single) {
        member = static_cast<int>(i);
      }
    }
  }
  return "m" + std::to_string(member);
}

std::string subjectOf(MediaFile* file) {
  return memberOf(file->getSourceMedia().get()) + "/" + file->getLabel();
}

const char* fileStateName(uint32_t state) {
  const char* name = mediaFileStateToString(state);
  const char* bar = std::strrchr(name, '_');
  return bar ? bar + 1 : name;
}

// What the walker holds besides the stand-ins' calls.
struct Holds {
  // A file's report of these states waits between the stored state and
  // the service ("state m0/source Error").
  std::set<uint32_t> reports;
  // The plug-in's walk over an item's files waits at each file it writes
  // ("sibling m1/source").
  bool siblings = false;
};

// A media file whose report and whose part in a walk over its item's files
// wait at steps.
class WalkFile : public CountedFile {
 public:
  WalkFile(Steps* steps, const Holds* holds, DerivativeType type, uint32_t width, uint32_t height,
           uint32_t bitrate, const std::string& label)
      : CountedFile(type, width, height, bitrate, label), mSteps(steps), mHolds(holds) {}
  void reportState(MediaFileState state, UploadError error) override {
    if (mHolds->reports.count(state) != 0) {
      int result = 0;
      mSteps->hold(std::string("state ") + subjectOf(this) + " " + fileStateName(state), nullptr, &result);
    }
    CountedFile::reportState(state, error);
  }
  void setDerivativeId(const std::string& id, bool alsoMatchingFiles) override {
    if (!alsoMatchingFiles && mHolds->siblings) {
      int result = 0;
      mSteps->hold("sibling " + subjectOf(this), nullptr, &result);
    }
    CountedFile::setDerivativeId(id, alsoMatchingFiles);
  }

 private:
  Steps* mSteps;
  const Holds* mHolds;
};

// The derivative lists the cloud hands out: for videos a source and a proxy
// to transcode, for photos a source, for each member (of a collection) or
// the item.
std::function<UploadError(UploadItem*, std::vector<MediaFile*>&)> derivativesOf(Steps* steps,
                                                                                const Holds* holds,
                                                                                bool videos) {
  return [steps, holds, videos](UploadItem* item, std::vector<MediaFile*>& list) {
    for (SingleUploadItem* single : singlesOf(item)) {
      std::vector<MediaFile*> files;
      if (videos) {
        auto* source = new WalkFile(steps, holds, kDerivativeType_Video, 1920, 1080, 0, "source");
        source->setTranscodeRequired(false);
        auto* proxy =
            new WalkFile(steps, holds, kDerivativeType_Video, 1280, 720, 4000000, "high_res_proxy_mp4");
        proxy->setTranscodeRequired(true);
        files = {source, proxy};
      } else {
        auto* photo = new WalkFile(steps, holds, kDerivativeType_Image, 10, 10, 0, "source");
        photo->setTranscodeRequired(false);
        files = {photo};
      }
      for (MediaFile* f : files) {
        single->addMediaFile(f);
        list.push_back(f);
      }
    }
    return kUploadError_None;
  };
}

// The cloud: every call waits at a step. An upload that fails with a
// result the upload thread tries again fails the same way at once on the
// further attempts of that request. A cancel or pause stops a waiting
// upload, as a real transfer stops early.
class HeldCloud : public SharePluginImpl {
 public:
  HeldCloud(Steps* steps, std::function<UploadError(UploadItem*, std::vector<MediaFile*>&)> list,
            bool progress, bool walksSiblings, bool stopsLate)
      : mSteps(steps),
        mList(std::move(list)),
        mProgress(progress),
        mWalksSiblings(walksSiblings),
        mStopsLate(stopsLate) {}

  void setCredentials(std::string, std::string, bool) override {}
  UploadError createCollection(std::string title, std::string, std::string, SharingLevel,
                               ShareCollection** out) override {
    int result = 0;
    mSteps->hold("collection job", nullptr, &result);
    if (result != 0) {
      mSteps->noteFailure();
      return static_cast<UploadError>(result);
    }
    *out = new ShareCollection();
    (*out)->title = title;
    return kUploadError_None;
  }
  UploadError getAndFillDerivativeList(UploadItem* item, std::vector<MediaFile*>& list) override {
    list.clear();
    int result = 0;
    mSteps->hold("list job", nullptr, &result);
    if (result != 0) {
      mSteps->noteFailure();
      return static_cast<UploadError>(result);
    }
    return mList(item, list);
  }
  UploadError setUploadComplete(UploadItem* item) override {
    const std::string member = memberOf(item);
    int result = 0;
    mSteps->hold("complete " + member, nullptr, &result);
    if (result != 0) {
      mSteps->noteFailure();
    } else {
      std::lock_guard<std::mutex> lock(mSteps->m);
      mCompleted.insert(member);
    }
    return static_cast<UploadError>(result);
  }
  UploadError uploadFile(MediaFile* file, std::string, std::string, std::string, std::string, std::string,
                         SharingLevel) override {
    return upload(file);
  }
  UploadError uploadFileToCollection(ShareCollection*, MediaFile* file) override { return upload(file); }
  bool cancelUpload() override {
    std::lock_guard<std::mutex> lock(mSteps->m);
    mCancel = true;
    mRepeats = 0;
    mSteps->wake();
    return true;
  }
  void pauseUploads() override {
    std::lock_guard<std::mutex> lock(mSteps->m);
    mPause = true;
    mRepeats = 0;
    mSteps->wake();
  }
  void clearStopRequests() override {
    std::lock_guard<std::mutex> lock(mSteps->m);
    mCancel = false;
    mPause = false;
  }

  // Successful uploads per file (by serial).
  std::map<int, int> uploaded() {
    std::lock_guard<std::mutex> lock(mSteps->m);
    return mUploaded;
  }
  // The members ("m0", ...) the cloud was told are complete.
  std::set<std::string> completed() {
    std::lock_guard<std::mutex> lock(mSteps->m);
    return mCompleted;
  }
  // How many further attempts a result gets (the upload thread's count).
  std::function<uint32_t(UploadError)> retries;

 private:
  UploadError upload(MediaFile* file) {
    auto* counted = dynamic_cast<CountedFile*>(file);
    const int serial = counted ? counted->serial : 0;
    const std::string subject = subjectOf(file);
    mSteps->noteStart("an upload of " + subject);
    {
      std::lock_guard<std::mutex> lock(mSteps->m);
      if (mRepeats > 0 && serial == mRepeatSerial) {
        --mRepeats;
        return mRepeatResult;
      }
    }
    if (mWalksSiblings) {
      // As the cloud plug-in gives the files of a size and label their
      // derivative id, walking the item's files.
      file->setDerivativeId("derivative", true);
    }
    if (mProgress) {
      // Half of the file sent: its progress reaches the client.
      file->setFileSize(100);
      file->setBytesUploaded(50);
      file->reportUploadProgress(50);
    }
    int result = 0;
    std::function<bool()> stopped = [this] { return mCancel || mPause; };
    const bool let = mSteps->hold("upload " + subject, mStopsLate ? nullptr : stopped, &result);
    UploadError error = static_cast<UploadError>(result);
    {
      std::lock_guard<std::mutex> lock(mSteps->m);
      if (!let || (mStopsLate && (mCancel || mPause))) {
        return mCancel ? kUploadError_Canceled : kUploadError_None;
      }
      if (error == kUploadError_None) {
        ++mUploaded[serial];
        return error;
      }
      mRepeatSerial = serial;
      mRepeatResult = error;
      mRepeats = retries ? retries(error) : 0;
    }
    mSteps->noteFailure();
    return error;
  }

  Steps* mSteps;
  std::function<UploadError(UploadItem*, std::vector<MediaFile*>&)> mList;
  bool mProgress;
  bool mWalksSiblings;
  bool mStopsLate;
  bool mCancel = false;
  bool mPause = false;
  int mRepeats = 0;
  int mRepeatSerial = 0;
  UploadError mRepeatResult = kUploadError_None;
  std::map<int, int> mUploaded;
  std::set<std::string> mCompleted;
};

// The transcoder: a transcode waits at a step, and so does a stop, which
// then ends the running transcode. A transcode that fails fails for good.
class HeldTranscoder : public ShareTranscoderInterface {
 public:
  HeldTranscoder(Steps* steps, std::string folder, bool progress)
      : mSteps(steps), mFolder(std::move(folder)), mProgress(progress) {}

  TranscodeResult Transcode(TranscodeParams params) override {
    const std::string subject = params.Derivative ? subjectOf(params.Derivative) : std::string("?");
    mSteps->noteStart("a transcode of " + subject);
    ShareTranscoderCallbackInterface* callback;
    {
      std::lock_guard<std::mutex> lock(mSteps->m);
      mThread = currentTid();
      mRunning = subject;
      mStopped = false;
      callback = mCallback;
    }
    if (mProgress && callback) {
      // Half made: the transcoder reports its progress (from the transcode
      // thread here; the camera's transcoder reports from its own).
      callback->transcodeProgress(50.0, 100.0);
    }
    int result = 0;
    const bool let = mSteps->hold(
        "transcode " + subject, [this] { return mStopped; }, &result);
    TranscodeResult out;
    std::string output;
    {
      std::lock_guard<std::mutex> lock(mSteps->m);
      mRunning.clear();
      if (!let) {
        out.ErrorCode = 1;
        return out;
      }
      output = mFolder + "/out" + std::to_string(++mMade) + ".bin";
    }
    if (result != 0) {
      mSteps->noteFailure();
      out.ErrorCode = 2;
      return out;
    }
    if (FILE* f = std::fopen(output.c_str(), "w")) {
      std::fputs("derivative", f);
      std::fclose(f);
    }
    out.OutputPath = output;
    return out;
  }
  int stop() override {
    std::string subject;
    {
      std::lock_guard<std::mutex> lock(mSteps->m);
      subject = mRunning.empty() ? std::string("idle") : mRunning;
    }
    int result = 0;
    mSteps->hold("stop " + subject, nullptr, &result);
    std::lock_guard<std::mutex> lock(mSteps->m);
    if (!mRunning.empty()) {
      mStopped = true;
      mSteps->wake();
    }
    return 0;
  }
  int resume() override { return 0; }
  int pause() override { return 0; }
  void setCallback(ShareTranscoderCallbackInterface* callback) override {
    std::lock_guard<std::mutex> lock(mSteps->m);
    mCallback = callback;
  }
  void clearCallback() override {
    std::lock_guard<std::mutex> lock(mSteps->m);
    mCallback = nullptr;
  }

  // The thread that transcodes, which also waits for its last output to go.
  pid_t thread() {
    std::lock_guard<std::mutex> lock(mSteps->m);
    return mThread;
  }

 private:
  Steps* mSteps;
  std::string mFolder;
  pid_t mThread = 0;
  std::string mRunning;
  bool mStopped = false;
  int mMade = 0;
  bool mProgress;
  ShareTranscoderCallbackInterface* mCallback = nullptr;
};

// The client's progress callbacks (upload or transcode) as the upload
// program has them: each report waits at a step, then asks for the job's
// status.
template <class Base>
class ListeningProgress : public Base {
 public:
  ListeningProgress(Listener* listener, Steps* steps, std::string step)
      : listener(listener), steps(steps), step(std::move(step)) {}
  void Call() override {
    int result = 0;
    steps->hold(step, nullptr, &result);
    QVMessageBus::ShareService::QVMsgUploadStatus status;
    listener->service->getUploadStatus(this->text, status);
  }
  GlobalCallerCallType* clone() const override { return new ListeningProgress(listener, steps, step); }
  Listener* listener;
  Steps* steps;
  std::string step;
};
using ListeningUploadProgress = ListeningProgress<GlobalCallerCallType_double_double_string>;
using ListeningTranscodeProgress = ListeningProgress<GlobalCallerCallType_double_string>;

// --- scenarios ---

struct Scenario {
  const char* name;
  // Videos (a source and a proxy to transcode each) or photos (a source).
  bool videos;
  // 1: a single item; 2: a collection of two.
  int media;
  // The steps that fail (none: the rule's step is empty).
  Rule failing;
  // The client's calls, each once: "retry" once it has heard of an error
  // (or of the job, with retryAnytime), "retry again" once it has heard of
  // an error after its first retry returned, "cancel", "pause", "stop" and
  // "share again" (a second job, stronger, for the same medium) once it
  // has heard of the job, "resume" once its pause returned.
  std::vector<const char*> calls;
  // 0: every order; else this many seeded random orders.
  int randomOrders;
  // The files' reports that wait, and whether the plug-in's walks over an
  // item's files wait at each file.
  std::set<uint32_t> heldReports = {};
  bool siblings = false;
  // Uploads and transcodes report progress, which the client hears (and
  // asks for the job's status from).
  bool progress = false;
  // A stopped upload ends only when its step is let go.
  bool stopsLate = false;
  bool retryAnytime = false;
  // The client's reports do not wait (fewer orders, for a scenario about
  // the service's own threads).
  bool quietClient = false;
};

// Every report of the client waits at a step too (as a slow client), before
// it asks for the job's status.
const Scenario kScenarios[] = {
    {"photo-cancel-meets-completion", false, 1, {"", 0, 0, 0}, {"cancel"}, 0},
    {"photo-completion-fails-retry-cancel", false, 1, {"complete m0", 1, 5, 12}, {"retry", "cancel"}, 0},
    {"video-source-fails-20-during-transcode-retry", true, 1, {"upload m0/source", 1, 1, 20}, {"retry"}, 0},
    {"video-transcode-fails-21-retry", true, 1, {"transcode m0/high_res_proxy_mp4", 1, 1, 2}, {"retry"}, 0},
    {"video-source-fails-28-retry-cancel", true, 1, {"upload m0/source", 1, 1, 28}, {"retry", "cancel"}, 80},
    {"collection-22-retry-meets-completion", false, 2, {"upload m0/source", 1, 1, 22}, {"retry"}, 0},
    {"collection-completion-fails-retry-meets-completion", false, 2, {"complete m0", 1, 5, 12}, {"retry"}, 0},
    {"collection-23-cancel-meets-retry", false, 2, {"upload m0/source", 1, 1, 23}, {"retry", "cancel"}, 80},
    {"video-collection-22-retry", true, 2, {"upload m0/source", 1, 1, 22}, {"retry"}, 40},
    // The plug-in writes the other files of a medium while a second retry
    // drops one of them.
    {"collection-22-twice-plug-in-walks-siblings",
     false,
     2,
     {"upload m0/source", 1, 2, 22},
     {"retry", "retry again"},
     0,
     {},
     true,
     false,
     false,
     false,
     true},
    // A failure's report waits between its state and the service; the client
    // retries at any time.
    {"photo-failure-report-held-retry",
     false,
     1,
     {"upload m0/source", 1, 1, 11},
     {"retry"},
     0,
     {kMediaFileState_Error},
     false,
     false,
     false,
     true},
    {"video-failure-reports-held-retry-cancel",
     true,
     1,
     {"upload m0/source", 1, 1, 11},
     {"retry", "cancel"},
     60,
     {kMediaFileState_Error, kMediaFileState_Cancelled},
     false,
     false,
     false,
     true},
    // A stronger job for the same medium cancels the running upload of the
    // weaker one, which takes its time to stop, while the client pauses.
    {"photo-stronger-job-during-pause",
     false,
     1,
     {"", 0, 0, 0},
     {"share again", "pause", "resume"},
     0,
     {},
     false,
     false,
     true},
    // Progress reports that ask for the job's status meet a second job's
    // intake.
    {"video-progress-queries-second-job", true, 1, {"", 0, 0, 0}, {"share again"}, 60, {}, false, true},
    // Pause, stop and resume with work in flight.
    {"video-pause-stop-with-work-in-flight",
     true,
     1,
     {"upload m0/source", 1, 1, 20},
     {"pause", "stop", "retry", "resume"},
     60,
     {},
     false,
     false,
     true},
};

// --- one order ---

// What the sanitizers print when they end the process: the order that ran.
char gCurrentOrder[4096];

void noteOrder(const std::string& text) {
  std::snprintf(gCurrentOrder, sizeof gCurrentOrder, "%s", text.c_str());
}

#ifdef WALK_HAS_SANITIZER
void printOrderOnDeath() {
  std::fprintf(stderr, "share order walk: the process ended in %s\n", gCurrentOrder);
}
#endif

// Ends the process, naming the order, when an order outlasts its limit (a
// thread that never comes to rest, a call that never returns).
class Deadline {
 public:
  Deadline()
      : mThread([this] {
          std::unique_lock<std::mutex> lock(mMutex);
          while (!mQuit) {
            if (mArmed && Clock::now() > mEnd) {
              std::fprintf(stderr, "share order walk: no end in %s\n", gCurrentOrder);
              std::fflush(nullptr);
              std::_Exit(1);
            }
            mCv.wait_for(lock, std::chrono::milliseconds(200));
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mQuit = true;
    }
    mCv.notify_all();
    mThread.join();
  }
  void arm(int seconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mArmed = true;
    mEnd = Clock::now() + std::chrono::seconds(seconds);
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(mMutex);
    mArmed = false;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  bool mArmed = false;
  bool mQuit = false;
  Clock::time_point mEnd;
  std::thread mThread;
};

// Picks one of the options at each step: by a path of indexes, then the
// first; or at random.
class Chooser {
 public:
  virtual ~Chooser() = default;
  virtual size_t choose(size_t step, const std::vector<std::string>& options) = 0;
};

class PathChooser : public Chooser {
 public:
  explicit PathChooser(std::vector<size_t> path) : mPath(std::move(path)) {}
  size_t choose(size_t step, const std::vector<std::string>& options) override {
    if (step < mPath.size()) {
      if (mPath[step] < options.size()) {
        return mPath[step];
      }
      diverged = true;
    }
    return 0;
  }
  bool diverged = false;

 private:
  std::vector<size_t> mPath;
};

// The orders walked so far, as a tree of the options met at each step.
struct Node {
  std::map<std::string, std::unique_ptr<Node>> next;
  // Every order through here has been walked (or cannot be reached again).
  bool done = false;
};

// Walks the tree depth first: at each step the first option not yet walked
// to its end. When the threads meet none of the options still open at a
// step (they took another way after a lock was let go to two threads at
// once), the rest of that step is given up.
class TreeChooser : public Chooser {
 public:
  explicit TreeChooser(Node* root) : mNode(root) { mPath.push_back(root); }
  size_t choose(size_t, const std::vector<std::string>& options) override {
    for (const std::string& option : options) {
      if (mNode->next.count(option) == 0) {
        mNode->next[option] = std::make_unique<Node>();
      }
    }
    size_t pick = options.size();
    for (size_t i = 0; i < options.size() && pick == options.size(); ++i) {
      if (!mNode->next[options[i]]->done) {
        pick = i;
      }
    }
    if (pick == options.size()) {
      mNode->done = true;
      ++gaveUp;
      pick = 0;
    }
    mNode = mNode->next[options[pick]].get();
    mPath.push_back(mNode);
    return pick;
  }
  // At the end of the order: what it walked to its end is done.
  void finish() {
    mNode->done = true;
    for (auto node = mPath.rbegin(); node != mPath.rend(); ++node) {
      bool all = true;
      for (const auto& entry : (*node)->next) {
        all = all && entry.second->done;
      }
      (*node)->done = (*node)->done || all;
    }
  }
  int gaveUp = 0;

 private:
  Node* mNode;
  std::vector<Node*> mPath;
};

class RandomChooser : public Chooser {
 public:
  explicit RandomChooser(uint32_t seed) : mRandom(seed) {}
  size_t choose(size_t, const std::vector<std::string>& options) override {
    return std::uniform_int_distribution<size_t>(0, options.size() - 1)(mRandom);
  }

 private:
  std::mt19937 mRandom;
};

struct OrderResult {
  std::vector<std::vector<std::string>> options;
  std::vector<size_t> chosen;
  std::vector<std::string> problems;
};

std::string describe(const Scenario& scenario, const OrderResult& order) {
  std::ostringstream out;
  out << "scenario " << scenario.name << ", path ";
  for (size_t i = 0; i < order.chosen.size(); ++i) {
    out << (i ? "." : "") << order.chosen[i];
  }
  out << " (";
  for (size_t i = 0; i < order.chosen.size(); ++i) {
    out << (i ? " > " : "") << order.options[i][order.chosen[i]];
  }
  out << ")";
  return out.str();
}

// Sets the upload thread's pause between two attempts.
struct RetryDelay : SharePluginInterface {
  static void set(SharePluginInterface* plugin, uint32_t ms) { plugin->*(&RetryDelay::mRetryDelayMs) = ms; }
};

// Sets how often the transcode thread looks whether its last output has
// gone.
struct HoldBackPoll : ShareTranscoderController {
  static void set(ShareTranscoderController* controller, uint32_t ms) {
    controller->*(&HoldBackPoll::mHoldBackPollMs) = ms;
  }
};

Steps* gSteps = nullptr;
HeldCloud* gCloud = nullptr;
const Scenario* gScenario = nullptr;
std::function<UploadError(UploadItem*, std::vector<MediaFile*>&)> gList;

SharePluginImpl* makeHeldCloud() {
  gCloud = new HeldCloud(gSteps, gList, gScenario->progress, gScenario->siblings, gScenario->stopsLate);
  return gCloud;
}

// The item state's name without its prefix.
const char* stateName(uint32_t state) {
  const char* name = itemStateToString(state);
  const char* bar = std::strrchr(name, '_');
  return bar ? bar + 1 : name;
}

class Walker {
 public:
  Walker() {
    // The card: a folder of this run's own.
    const std::string pattern = ::testing::TempDir() + "share_walk_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) {
      mFolder = name.data();
    } else {
      ADD_FAILURE() << "no folder " << pattern;
    }
    for (const char* file : {"m0.bin", "m1.bin"}) {
      if (FILE* f = std::fopen((mFolder + "/" + file).c_str(), "w")) {
        std::fputs("captured", f);
        std::fclose(f);
      }
    }
#ifdef WALK_HAS_SANITIZER
    __sanitizer_set_death_callback(&printOrderOnDeath);
#endif
  }
  ~Walker() {
    if (DIR* dir = opendir(mFolder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
          unlink((mFolder + "/" + entry->d_name).c_str());
        }
      }
      closedir(dir);
    }
    rmdir(mFolder.c_str());
  }

  OrderResult run(const Scenario& scenario, Chooser& chooser, const std::string& label) {
    OrderResult order;
    noteOrder(std::string("scenario ") + scenario.name + ", " + label + ", at its start");
    mDeadline.arm(120);
    Steps steps(scenario.failing);
    gSteps = &steps;
    gScenario = &scenario;
    Holds holds;
    holds.reports = scenario.heldReports;
    holds.siblings = scenario.siblings;
    gList = derivativesOf(&steps, &holds, scenario.videos);
    HeldTranscoder transcoder(&steps, mFolder, scenario.progress);
    RestWatch watch;
    watch.ignoreCurrent();
    SharePluginInterface::sCloudPluginFactory = &makeHeldCloud;
    auto service = std::make_unique<ShareService>();
    HeldCloud* cloud = gCloud;
    ShareServiceImpl* impl = service->getImpl();
    impl->setMediaRoot(mFolder);
    impl->mRetrySleepMs = 0;
    SharePluginInterface* plugin = impl->getPlugin(0);
    RetryDelay::set(plugin, 0);
    HoldBackPoll::set(&impl->getController(), 2);
    cloud->retries = [plugin](UploadError error) { return plugin->getRetryCount(error); };
    service->setTranscoder(&transcoder);

    // The client: each job's reports wait at a step, then ask for the job's
    // status.
    Listener first;
    Listener second;
    first.service = service.get();
    second.service = service.get();
    if (!scenario.quietClient) {
      first.dwell = [&steps](uint32_t state) {
        int result = 0;
        steps.hold(std::string("report ") + stateName(state), nullptr, &result);
      };
    }
    second.dwell = [&steps](uint32_t state) {
      int result = 0;
      steps.hold(std::string("second job report ") + stateName(state), nullptr, &result);
    };
    ListeningStatus firstStatus(&first);
    ListeningStatus secondStatus(&second);
    ListeningUploadProgress firstProgress(&first, &steps, "report upload progress");
    ListeningUploadProgress secondProgress(&second, &steps, "second job report upload progress");
    ListeningTranscodeProgress firstTranscode(&first, &steps, "report transcode progress");
    ListeningTranscodeProgress secondTranscode(&second, &steps, "second job report transcode progress");
    UploadCallbacks firstCallbacks;
    UploadCallbacks secondCallbacks;
    firstCallbacks.status = &firstStatus;
    secondCallbacks.status = &secondStatus;
    if (scenario.progress) {
      firstCallbacks.progress = &firstProgress;
      firstCallbacks.transcodeProgress = &firstTranscode;
      secondCallbacks.progress = &secondProgress;
      secondCallbacks.transcodeProgress = &secondTranscode;
    }
    ShareMediaList media;
    for (int i = 0; i < scenario.media; ++i) {
      MediaShareInfo medium;
      medium.fileNames = {mFolder + "/m" + std::to_string(i) + ".bin"};
      medium.mediaType = kMediaType_SessionFile;
      medium.zumi = "ZM" + std::to_string(i);
      media.push_back(medium);
    }
    if (scenario.media == 1) {
      service->enqueueFileForShare(0, media[0], "t", "d", "a", "l", "e", 2, firstCallbacks, 50);
    } else {
      service->enqueueCollectionForShare(0, media, "c", "d", "a", 2, firstCallbacks);
    }

    struct Call {
      std::string name;
      std::thread thread;
      std::atomic<bool> done{false};
    };
    std::vector<std::unique_ptr<Call>> calls;
    std::set<std::string> made;
    // The tick at which the last retry the service took began, and the
    // errors the client had heard when its first retry returned.
    std::atomic<int> acceptedRetry{0};
    std::atomic<int> errorsAfterRetry{-1};
    bool secondJob = false;
    for (size_t step = 0;; ++step) {
      if (!awaitRest(watch, transcoder, impl)) {
        order.problems.push_back("the threads never came to rest");
        break;
      }
      std::vector<std::string> options = steps.waiting();
      std::sort(options.begin(), options.end());
      {
        std::lock_guard<std::mutex> lock(first.m);
        auto done = [&](const char* name) {
          for (const auto& call : calls) {
            if (call->name == name && call->done) {
              return true;
            }
          }
          return false;
        };
        for (const char* call : scenario.calls) {
          bool enabled = !first.job.empty();
          if (std::strcmp(call, "retry") == 0) {
            enabled = enabled && (scenario.retryAnytime || first.heardError);
          } else if (std::strcmp(call, "retry again") == 0) {
            enabled = enabled && done("retry") && errorsAfterRetry >= 0 && first.errors > errorsAfterRetry;
          } else if (std::strcmp(call, "resume") == 0) {
            enabled = enabled && done("pause");
          }
          if (enabled && made.count(call) == 0) {
            options.push_back(std::string("call ") + call);
          }
        }
      }
      if (options.empty()) {
        break;
      }
      const size_t pick = chooser.choose(step, options);
      order.options.push_back(options);
      order.chosen.push_back(pick);
      noteOrder(describe(scenario, order) + ", " + label);
      const std::string& option = options[pick];
      if (option.compare(0, 5, "call ") != 0) {
        steps.let(option);
        continue;
      }
      const std::string name = option.substr(5);
      made.insert(name);
      std::string job;
      {
        std::lock_guard<std::mutex> lock(first.m);
        job = first.job;
      }
      secondJob = secondJob || name == "share again";
      auto call = std::make_unique<Call>();
      call->name = name;
      Call* raw = call.get();
      ShareService* target = service.get();
      const MediaShareInfo medium = media[0];
      call->thread = std::thread([&, raw, target, job, medium] {
        if (raw->name == "retry" || raw->name == "retry again") {
          const int start = steps.tick();
          if (target->retryUpload(job)) {
            acceptedRetry = std::max(acceptedRetry.load(), start);
          }
          if (raw->name == "retry") {
            std::lock_guard<std::mutex> lock(first.m);
            errorsAfterRetry = first.errors;
          }
        } else if (raw->name == "cancel") {
          target->cancelUpload(job);
        } else if (raw->name == "pause") {
          target->pauseUploads();
          steps.setClientHold(true);
        } else if (raw->name == "resume") {
          steps.setClientHold(false);
          target->resumeUploads(false);
        } else if (raw->name == "stop") {
          target->stop();
          steps.setClientHold(true);
        } else if (raw->name == "share again") {
          target->enqueueFileForShare(0, medium, "t", "d", "a", "l", "e", 2, secondCallbacks, 60);
        }
        raw->done = true;
      });
      calls.push_back(std::move(call));
    }

    bool hung = false;
    for (auto& call : calls) {
      if (!call->done) {
        order.problems.push_back("the client's " + call->name + " never returned");
        hung = true;
      }
    }
    if (hung) {
      // Nothing can be taken down: the threads wait for each other.
      std::fprintf(stderr, "share order walk: %s: %s\n", describe(scenario, order).c_str(),
                   order.problems.back().c_str());
      std::fflush(nullptr);
      std::_Exit(1);
    }
    for (auto& call : calls) {
      call->thread.join();
    }
    if (order.problems.empty()) {
      checkJob(service.get(), first, "the job", cloud, scenario.media, acceptedRetry, steps.lastFailure(),
               &order.problems);
      if (secondJob) {
        checkJob(service.get(), second, "the second job", nullptr, 0, 0, 0, &order.problems);
      }
      for (const auto& entry : cloud->uploaded()) {
        if (entry.second > 1) {
          order.problems.push_back("file " + std::to_string(entry.first) + " was uploaded " +
                                   std::to_string(entry.second) + " times");
        }
      }
      for (const std::string& violation : steps.violations()) {
        order.problems.push_back(violation);
      }
      if (impl->getController().getTranscodedCount() != 0 || madeOutputs() != 0) {
        order.problems.push_back("a transcoded output was left on the card");
      }
    }
    if (!order.problems.empty()) {
      // Where the threads are and what the service holds, for the report.
      order.problems.push_back("  transcoded count " +
                               std::to_string(impl->getController().getTranscodedCount()) +
                               ", transcode thread " + std::to_string(transcoder.thread()));
      for (pid_t tid : listTasks()) {
        TaskLook task;
        std::string stat;
        if (lookAt(tid, &task) && readSmall("/proc/self/task/" + std::to_string(tid) + "/stat", &stat)) {
          order.problems.push_back("  thread " + stat.substr(0, stat.find(')') + 1) + " " + task.state +
                                   " call " + std::to_string(task.call) + (task.timed ? " timed" : ""));
        }
      }
      LogCapture log;
      service->logItems();
      for (const std::string& line : LogCapture::matching("[INFO]")) {
        order.problems.push_back("    " + line.substr(0, line.find_last_not_of("\n") + 1));
      }
    }
    steps.drain();
    service.reset();
    if (CountedFile::live != 0) {
      order.problems.push_back(std::to_string(CountedFile::live.load()) + " media files were never freed");
      CountedFile::live = 0;
    }
    SharePluginInterface::sCloudPluginFactory = nullptr;
    gSteps = nullptr;
    gScenario = nullptr;
    mDeadline.disarm();
    return order;
  }

 private:
  bool awaitRest(RestWatch& watch, HeldTranscoder& transcoder, ShareServiceImpl* impl) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      if (watch.atRest(transcoder.thread(),
                       [impl] { return impl->getController().getTranscodedCount() != 0; })) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // Transcoded outputs on the card.
  int madeOutputs() {
    int count = 0;
    if (DIR* dir = opendir(mFolder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        count += std::strncmp(entry->d_name, "out", 3) == 0 ? 1 : 0;
      }
      closedir(dir);
    }
    return count;
  }

  // How one job ended, against what its client heard. A job that the
  // service took a retry of ends failed only for a failure that came after
  // that retry began (an earlier one's late report must not undo it).
  static void checkJob(ShareService* service, Listener& client, const std::string& which, HeldCloud* cloud,
                       int members, int acceptedRetry, int lastFailure, std::vector<std::string>* problems) {
    std::lock_guard<std::mutex> lock(client.m);
    if (client.reports.empty()) {
      problems->push_back("the client heard nothing of " + which);
      return;
    }
    const Listener::Report& last = client.reports.back();
    QVMessageBus::ShareService::QVMsgUploadStatus status;
    if (!service->getUploadStatus(client.job, status)) {
      if (last.state != kUploadStatus_Uploaded && last.state != kUploadStatus_Cancelled) {
        problems->push_back(which + " is gone, but the client last heard " + stateName(last.state));
      }
      if (last.state == kUploadStatus_Uploaded &&
          !(last.answered && last.answeredState == static_cast<int>(kUploadStatus_Uploaded))) {
        problems->push_back("the client heard " + which +
                            " uploaded from a service that no longer answered for it");
      }
      if (cloud && last.state == kUploadStatus_Uploaded &&
          static_cast<int>(cloud->completed().size()) != members) {
        problems->push_back(which + " was uploaded, but not every medium was marked complete on the cloud");
      }
      return;
    }
    const auto state = static_cast<uint32_t>(status.uploadStatus.getVal());
    if (state != kUploadStatus_Error) {
      problems->push_back(which + " stays in " + stateName(state) + " with nothing under way");
    }
    if (last.state != state) {
      problems->push_back(which + " is " + stateName(state) + ", but the client last heard " +
                          stateName(last.state));
    }
    if (state == kUploadStatus_Error && acceptedRetry > lastFailure) {
      problems->push_back(which + " ends failed, though nothing failed after the retry the service took");
    }
  }

  std::string mFolder;
  Deadline mDeadline;
};

// SHARE_WALK=<scenario> walks one scenario; <scenario>:<path> or
// <scenario>:seed=<n> one order of it.
bool onlyScenario(std::string* scenario, std::string* order, bool* oneOrder) {
  const char* only = std::getenv("SHARE_WALK");
  if (!only || !*only) {
    return false;
  }
  const std::string text(only);
  const size_t colon = text.find(':');
  *scenario = text.substr(0, colon);
  *oneOrder = colon != std::string::npos;
  *order = *oneOrder ? text.substr(colon + 1) : std::string();
  return true;
}

std::vector<size_t> parsePath(const std::string& text) {
  std::vector<size_t> path;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, '.')) {
    if (!part.empty()) {
      path.push_back(static_cast<size_t>(std::strtoul(part.c_str(), nullptr, 10)));
    }
  }
  return path;
}

TEST(ShareOrderWalk, EveryOrderEndsInAFinalStateItsClientHeard) {
  Walker walker;
  std::string onlyName;
  std::string onlyPath;
  bool one = false;
  const bool only = onlyScenario(&onlyName, &onlyPath, &one);
  int total = 0;
  for (const Scenario& scenario : kScenarios) {
    if (only && onlyName != scenario.name) {
      continue;
    }
    SCOPED_TRACE(scenario.name);
    const auto started = Clock::now();
    int orders = 0;
    int diverged = 0;  // steps where the threads took another way
    const bool verbose = std::getenv("SHARE_WALK_VERBOSE") != nullptr;
    auto report = [&](const OrderResult& order, const std::string& how) {
      if (verbose) {
        std::printf("  %s %s\n", describe(scenario, order).c_str(), how.c_str());
      }
      if (order.problems.empty()) {
        return true;
      }
      std::string text = describe(scenario, order) + " " + how + ":";
      for (const std::string& problem : order.problems) {
        text += "\n  " + problem;
      }
      ADD_FAILURE() << text;
      return false;
    };
    if (one) {
      if (onlyPath.compare(0, 5, "seed=") == 0) {
        RandomChooser chooser(static_cast<uint32_t>(std::strtoul(onlyPath.c_str() + 5, nullptr, 10)));
        report(walker.run(scenario, chooser, onlyPath), onlyPath);
      } else {
        PathChooser chooser(parsePath(onlyPath));
        const OrderResult order = walker.run(scenario, chooser, "path " + onlyPath);
        report(order, chooser.diverged ? "(the threads took another way than the path)" : "");
      }
      ++orders;
    } else if (scenario.randomOrders > 0) {
      for (int seed = 1; seed <= scenario.randomOrders; ++seed) {
        RandomChooser chooser(static_cast<uint32_t>(seed));
        const std::string how = "seed=" + std::to_string(seed);
        ++orders;
        if (!report(walker.run(scenario, chooser, how), "(" + how + ")")) {
          break;
        }
      }
    } else {
      Node root;
      while (!root.done) {
        TreeChooser chooser(&root);
        const OrderResult order = walker.run(scenario, chooser, "every order");
        chooser.finish();
        ++orders;
        diverged += chooser.gaveUp;
        if (!report(order, "")) {
          break;
        }
      }
    }
    total += orders;
    const std::string givenUp = diverged ? ", " + std::to_string(diverged) + " steps given up" : "";
    std::printf("share order walk: %s: %d orders (%s)%s in %lld ms\n", scenario.name, orders,
                scenario.randomOrders > 0 ? "seeded random" : "every order", givenUp.c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  }
  std::printf("share order walk: %d orders in all\n", total);
}

}  // namespace
