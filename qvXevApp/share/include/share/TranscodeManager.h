// The share service's transcoder: makes derivatives with the camera's own
// transcoder through the control daemon's transcode commands. Every request
// becomes a message on the manager's thread, which runs a state machine
// (IDLE, IN_PROGRESS, PAUSED): it starts a camera job, polls it once a
// period while it runs, reports its percentage, gives up on a job that
// stops advancing or that the camera keeps reporting cancelled, and answers
// each waiting caller on its own answer queue.
//
// The camera is reached through a CameraLink (the control library's
// interface by default; tests give their own), which the manager's thread
// and deleteTranscode use under one command lock, since the control library
// handles one command at a time per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "qvControlWire.h"
#include "share/ShareTranscoderController.h"
#include "zcore/Mutex.h"
#include "zcore/Thread.h"
#include "zcore/zcore_msgq.h"
#include "zcore/zcore_os.h"

// The records travel as they lie in memory, in the processor's byte order,
// which the control daemon shares; each is zero-filled before use.
struct transcode_status_t {
  char source[264];
  uint64_t id;
  int32_t status;  // 0 started, 1 running, 2 complete, 3 cancel complete, 4 failed
  int32_t failure_reason;
  uint32_t estimate;
  uint32_t completion;
  char output[264];
};
static_assert(sizeof(transcode_status_t) == 552, "job record");
static_assert(offsetof(transcode_status_t, id) == 264, "job record id");
static_assert(offsetof(transcode_status_t, status) == 272, "job record status");
static_assert(offsetof(transcode_status_t, failure_reason) == 276, "job record reason");
static_assert(offsetof(transcode_status_t, estimate) == 280, "job record estimate");
static_assert(offsetof(transcode_status_t, completion) == 284, "job record completion");
static_assert(offsetof(transcode_status_t, output) == 288, "job record output");

struct transcode_video_request_t {
  char filename[260];
  int32_t allowIndexing;
  int32_t create_lrv_only;
  int32_t create_mp4_only;
  int32_t resolution;
  int32_t fps_divisor;
  int32_t in_ms;
  int32_t out_ms;
  int32_t idr_interval;
  int32_t gop_m;
  int32_t gop_n;
  int32_t bitrate;
};
static_assert(sizeof(transcode_video_request_t) == 304, "video request");
static_assert(offsetof(transcode_video_request_t, allowIndexing) == 260, "video request allowIndexing");
static_assert(offsetof(transcode_video_request_t, resolution) == 272, "video request resolution");
static_assert(offsetof(transcode_video_request_t, fps_divisor) == 276, "video request fps_divisor");
static_assert(offsetof(transcode_video_request_t, bitrate) == 300, "video request bitrate");

struct transcode_photo_request_t {
  char filename[260];
  int32_t allowIndexing;
  int32_t sequence_count;
  int32_t resolution;
  int32_t fps;
  int32_t bitrate;
};
static_assert(sizeof(transcode_photo_request_t) == 280, "photo request");
static_assert(offsetof(transcode_photo_request_t, sequence_count) == 264, "photo request count");
static_assert(offsetof(transcode_photo_request_t, resolution) == 268, "photo request resolution");
static_assert(offsetof(transcode_photo_request_t, fps) == 272, "photo request fps");
static_assert(offsetof(transcode_photo_request_t, bitrate) == 276, "photo request bitrate");

// How the manager reaches the control daemon.
struct CameraLink {
  std::function<int()> open;  // 0 when the interface opened
  std::function<void()> close;
  // (command, argument, length, reply or null, reply length) -> result
  std::function<int(uint32_t, const void*, uint16_t, void*, uint16_t)> send;
};

class TranscodeManager : public ShareTranscoderInterface, protected zcore::Thread {
 public:
  enum Event : uint32_t {
    MQ_SHUTDOWN = 1,
    MQ_TIMERTICK = 2,
    MQ_STARTTIMEOUT = 3,
    MQ_STOPTIMEOUT = 4,
    MQ_TRANSCODE = 5,
    MQ_STOP = 6,
    MQ_PAUSE = 7,
    MQ_RESUME = 8,
  };
  enum State : int32_t { IDLE = 0, IN_PROGRESS = 1, PAUSED = 2 };

  struct Timing {
    uint32_t pollMs = 1000;      // status polls of a running job
    uint32_t busyRetryMs = 500;  // repeats of a command the camera answered busy (-4)
  };

  // Through the camera control library.
  TranscodeManager();
  TranscodeManager(CameraLink link, Timing timing);
  ~TranscodeManager() override;

  TranscodeResult Transcode(TranscodeParams params) override;
  int stop() override;
  int resume() override;
  int pause() override;
  bool shouldUseNativeTranscodeDelete() override { return true; }
  int deleteTranscode(std::string mediaFilename) override;
  void setCallback(ShareTranscoderCallbackInterface* callback) override;
  void clearCallback() override;

  // How a caller takes one answer from its queue (0 when one came); tests
  // replace it to lose answers. Set before the operations are called.
  using AnswerReceiver = std::function<int(zcore_msgq_t* queue, uint32_t* type, void** data)>;
  void setAnswerReceiver(AnswerReceiver receiver) { mReceiveAnswer = std::move(receiver); }
  static int receiveAnswer(zcore_msgq_t* queue, uint32_t* type, void** data);

  int getLastError();
  int getState();

  // The camera's form of a local path: '/' turned into '\', from the
  // marker's position plus offset; "" when the marker is missing.
  std::string fixFileName(const std::string& path, const std::string& marker, size_t offset);
  int getCamRes(int height, int width);
  int getCamFPS();
  int getCamFPSDivisor();

 protected:
  void* run(void* arg) override;

 private:
  void init();
  void fsm(uint32_t event, void* data);
  void sendRsp(uint32_t event, uint32_t type, int code, const std::string& message,
               const std::string& output);
  void setState(int32_t state);
  void startPollTimer();
  void stopPollTimer();
  void poll();
  int waitAnswer(zcore_msgq_t* queue, bool* flag, const char* name, int* code);
  int sendCommandToQvCtrl(uint32_t command, const void* arg, uint16_t length, transcode_status_t* reply,
                          uint16_t replyLength);
  int startTranscode(transcode_status_t* status);
  int startVideoToVideoTranscode(transcode_status_t* status);
  int startPhotoToVideoTranscode(transcode_status_t* status);
  int cancelTranscode(transcode_status_t* status);

  CameraLink mLink;
  AnswerReceiver mReceiveAnswer = &TranscodeManager::receiveAnswer;
  Timing mTiming;
  int32_t mLastError = 0;
  uint32_t mLastPercentComplete = 0;
  uint32_t mNoProgressCount = 0;
  uint32_t mCancelCompleteCount = 0;
  int32_t mQueueTimeout = 0;
  int32_t mState = IDLE;
  uint64_t mTranscodeId = 0;
  TranscodeParams mParams;
  bool mInterfaceOpened = false;
  bool mTranscodeInProgress = false;
  bool mStopInProgress = false;
  bool mPauseInProgress = false;
  bool mResumeInProgress = false;
  zcore_mutex_t* mStateMutex = nullptr;
  zcore_msgq_t* mRequestQueue = nullptr;
  zcore_msgq_t* mTranscodeRspQueue = nullptr;
  zcore_msgq_t* mStopRspQueue = nullptr;
  zcore_msgq_t* mPauseRspQueue = nullptr;
  zcore_msgq_t* mResumeRspQueue = nullptr;
  std::map<int, std::map<int, int>> mResolutionMap;
  std::vector<int> mFpsDivisors;
  std::map<int, int> fpsMap;
  ShareTranscoderCallbackInterface* mCallback = nullptr;
  // Guards mCallback and the fields callers and the thread share.
  zcore::Mutex mFieldLock;
  // One control-library command at a time.
  zcore::Mutex mCommandLock;
};
