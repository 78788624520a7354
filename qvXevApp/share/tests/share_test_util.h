// Test doubles of the share service's tests: the process log caught line by
// line, a scripted plug-in behind the plug-in interface, a scripted camera
// behind the transcode manager's link, and waiting on a condition.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "share/MediaFile.h"
#include "share/SharePluginImpl.h"
#include "share/TranscodeManager.h"
#include "zcore/Logger.h"

namespace sharetest {

using Clock = std::chrono::steady_clock;

// Polls the condition every 2 ms until it holds or the limit passes.
inline bool waitFor(const std::function<bool()>& condition, int limitMs = 20000) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The calling thread's id, and whether a thread sleeps (waits for a lock or
// a condition).
inline pid_t threadId() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

inline bool isAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

inline long long msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Every line of the process logger up to the information level (with
// `traces`, the trace lines too), kept for the test. The lines the level
// drops take no lock, which would order the threads under test.
class LogCapture {
 public:
  explicit LogCapture(bool traces = false) {
    zcore::Logger::init(traces ? 63 : 15, 0, 0xffffffffu, 8, "");
    zcore_log_add_callback(zcore::Logger::getDebugLog()->getHandle(), &collect);
    clear();
  }
  ~LogCapture() { zcore_log_remove_callback(zcore::Logger::getDebugLog()->getHandle(), &collect); }
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }
  static std::vector<std::string> matching(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }
  static int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex());
    int n = 0;
    for (const std::string& line : lines()) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

 private:
  static int collect(const char* line) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(line);
    return 0;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

// A destination whose uploads follow a script: each call takes the next
// step (or succeeds); a blocking step waits until the upload is asked to
// stop (cancel: kUploadError_Canceled; pause: 0) or released. With
// `stopsLate` a blocking step ends only when released, and a stop asked
// for meanwhile then decides its result, as a transfer that takes a while
// to stop. `onUpload` runs at the start of every upload, on the upload
// thread (a plug-in reads the item's other files there).
class ScriptedPlugin : public SharePluginImpl {
 public:
  struct Step {
    UploadError result = kUploadError_None;
    bool block = false;
  };
  struct Call {
    MediaFile* file;
    Clock::time_point at;
  };

  void setCredentials(std::string, std::string, bool) override {}
  UploadError createCollection(std::string title, std::string, std::string, SharingLevel,
                               ShareCollection** out) override {
    std::lock_guard<std::mutex> lock(m);
    ++collectionsCreated;
    if (out) {
      *out = new ShareCollection();
      (*out)->title = title;
      (*out)->collectionId = "collection-" + std::to_string(collectionsCreated);
    }
    return kUploadError_None;
  }
  UploadError uploadFile(MediaFile* file, std::string s1, std::string s2, std::string s3, std::string s4,
                         std::string s5, SharingLevel) override {
    {
      std::lock_guard<std::mutex> lock(m);
      strings = {s1, s2, s3, s4, s5};
    }
    return run(file);
  }
  // The cloud collection is read once the upload has ended, as a real one
  // reads it for its last part.
  UploadError uploadFileToCollection(ShareCollection* collection, MediaFile* file) override {
    const UploadError result = run(file);
    std::lock_guard<std::mutex> lock(m);
    collectionIds.push_back(collection ? collection->collectionId : std::string());
    return result;
  }
  bool cancelUpload() override {
    std::lock_guard<std::mutex> lock(m);
    cancel = true;
    cv.notify_all();
    return true;
  }
  void pauseUploads() override {
    std::lock_guard<std::mutex> lock(m);
    pause = true;
    cv.notify_all();
  }
  void clearStopRequests() override {
    std::lock_guard<std::mutex> lock(m);
    cancel = false;
    pause = false;
  }
  UploadError setUploadComplete(UploadItem*) override { return completeResult; }
  UploadError getAndFillDerivativeList(UploadItem* item, std::vector<MediaFile*>& list) override {
    list.clear();
    return derivatives ? derivatives(item, list) : kUploadError_None;
  }

  void push(Step step) {
    std::lock_guard<std::mutex> lock(m);
    steps.push_back(step);
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
  size_t callCount() {
    std::lock_guard<std::mutex> lock(m);
    return calls.size();
  }
  std::vector<Call> callList() {
    std::lock_guard<std::mutex> lock(m);
    return calls;
  }
  bool isBlocked() {
    std::lock_guard<std::mutex> lock(m);
    return blocked;
  }
  bool pauseRequested() {
    std::lock_guard<std::mutex> lock(m);
    return pause;
  }
  bool cancelRequested() {
    std::lock_guard<std::mutex> lock(m);
    return cancel;
  }

  std::mutex m;
  std::condition_variable cv;
  std::deque<Step> steps;
  std::vector<Call> calls;
  std::vector<std::string> strings;
  bool cancel = false;
  bool pause = false;
  bool released = false;
  bool blocked = false;
  bool stopsLate = false;
  std::function<void(MediaFile*)> onUpload;
  UploadError completeResult = kUploadError_None;
  int collectionsCreated = 0;
  // The collection id of every collection upload, in order.
  std::vector<std::string> collectionIds;
  std::function<UploadError(UploadItem*, std::vector<MediaFile*>&)> derivatives;
  // Byte counts an upload of a file with this label reports before it ends.
  std::map<std::string, std::vector<uint64_t>> progressByLabel;

 private:
  UploadError run(MediaFile* file) {
    if (onUpload) {
      onUpload(file);
    }
    std::vector<uint64_t> sent;
    {
      std::lock_guard<std::mutex> lock(m);
      auto found = progressByLabel.find(file->getLabel());
      if (found != progressByLabel.end()) {
        sent = found->second;
      }
    }
    // Progress as a transfer reports it: the bytes sent so far, then the
    // file's progress callback.
    for (uint64_t bytes : sent) {
      file->setBytesUploaded(bytes);
      file->reportUploadProgress(bytes);
    }
    std::unique_lock<std::mutex> lock(m);
    calls.push_back({file, Clock::now()});
    Step step;
    if (!steps.empty()) {
      step = steps.front();
      steps.pop_front();
    }
    if (!step.block) {
      return step.result;
    }
    blocked = true;
    released = false;
    cv.wait_for(lock, std::chrono::seconds(30),
                [&] { return released || (!stopsLate && (cancel || pause)); });
    blocked = false;
    if (cancel) {
      return kUploadError_Canceled;
    }
    return pause ? kUploadError_None : step.result;
  }
};

// The progress callback a transcoder is given, and the reports made
// through it from the calling thread (the camera's transcoder reports from
// a thread of its own).
class TranscoderCallback {
 public:
  void set(ShareTranscoderCallbackInterface* callback) {
    std::lock_guard<std::mutex> lock(m);
    mCallback = callback;
  }
  void report(double percent) {
    ShareTranscoderCallbackInterface* callback;
    {
      std::lock_guard<std::mutex> lock(m);
      callback = mCallback;
    }
    if (callback) {
      callback->transcodeProgress(percent, 100.0);
    }
  }

 private:
  std::mutex m;
  ShareTranscoderCallbackInterface* mCallback = nullptr;
};

// The control daemon and camera as the transcode manager sees them: start
// requests are accepted (after `busy` answers of -4, or refused with
// `refuseReason`), status polls walk through `polls` (the last one
// repeats), cancels answer status 3, deletes succeed.
class FakeCamera {
 public:
  struct Sent {
    uint32_t command;
    std::vector<uint8_t> arg;
    Clock::time_point at;
  };
  struct Poll {
    int32_t status;
    uint32_t completion;
  };

  CameraLink link() {
    CameraLink l;
    l.open = [this] { return openResult; };
    l.close = [] {};
    l.send = [this](uint32_t command, const void* arg, uint16_t length, void* reply, uint16_t replyLength) {
      return send(command, arg, length, reply, replyLength);
    };
    return l;
  }

  std::vector<Sent> sentOf(uint32_t command) {
    std::lock_guard<std::mutex> lock(m);
    std::vector<Sent> out;
    for (const Sent& s : sent) {
      if (s.command == command) {
        out.push_back(s);
      }
    }
    return out;
  }
  size_t countOf(uint32_t command) { return sentOf(command).size(); }
  void setPolls(std::vector<Poll> p) {
    std::lock_guard<std::mutex> lock(m);
    polls.assign(p.begin(), p.end());
  }

  std::mutex m;
  std::vector<Sent> sent;
  std::deque<Poll> polls;
  int openResult = 0;
  int busy = 0;
  int32_t refuseReason = 0;
  bool failPolls = false;
  std::string output = "DCIM/100ZELKO/ZELK0043.MP4";
  uint64_t nextId = 0x1122334455667788ull;

 private:
  int send(uint32_t command, const void* arg, uint16_t length, void* reply, uint16_t replyLength) {
    std::lock_guard<std::mutex> lock(m);
    const auto* bytes = static_cast<const uint8_t*>(arg);
    sent.push_back({command, std::vector<uint8_t>(bytes, bytes + length), Clock::now()});
    transcode_status_t status;
    std::memset(&status, 0, sizeof status);
    int rc = 0;
    switch (command) {
      case 45:
      case 46:
        std::strncpy(status.source, static_cast<const char*>(arg), 255);
        if (busy > 0) {
          --busy;
          status.status = 4;
          status.failure_reason = -4;
          rc = -1;
        } else if (refuseReason != 0) {
          status.status = 4;
          status.failure_reason = refuseReason;
          rc = -1;
        } else {
          status.id = ++nextId;
        }
        break;
      case 48: {
        if (failPolls) {
          return -1;
        }
        Poll p{1, 0};
        if (!polls.empty()) {
          p = polls.front();
          if (polls.size() > 1) {
            polls.pop_front();
          }
        }
        std::memcpy(&status.id, arg, 8);
        status.status = p.status;
        status.completion = p.completion;
        if (p.status == 2) {
          std::strncpy(status.output, output.c_str(), 263);
        }
        break;
      }
      case 49:
        std::memcpy(&status.id, arg, 8);
        status.status = 3;
        break;
      default:
        break;
    }
    if (reply && replyLength >= sizeof status) {
      std::memcpy(reply, &status, sizeof status);
    }
    return rc;
  }
};

}  // namespace sharetest
