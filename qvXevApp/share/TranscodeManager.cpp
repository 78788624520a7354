/*
 * Runs one camera transcode at a time on a worker thread while the caller waits as in a plain
 * call. Transcode(), stop(), pause() and resume() post a request to mRequestQueue and block on a
 * reply queue of their own; run() takes the requests in turn and fsm() moves between IDLE,
 * IN_PROGRESS and PAUSED. During a job, receive timeouts become ticks on which poll() asks the
 * camera for its status. Transcode() is answered only when the job ends, so a pause keeps its
 * caller waiting. deleteTranscode() bypasses the queue and sends its command from the caller's
 * thread.
 */
#include "share/TranscodeManager.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "qvLog.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

namespace {

constexpr uint32_t kModule = 3;
constexpr const char* kCardRoot = "/tmp/fuse_d/";
constexpr const char* kCardDcim = "/tmp/fuse_d/DCIM/";

// The attribute lets the compiler check calls as it does for printf: the format is argument 2 and
// its values start at argument 3.
void tmLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tmLog(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zcore::Logger::vdebug(kModule, level, format, args);
  va_end(args);
}

constexpr uint32_t kError = 1;
constexpr uint32_t kInfo = 8;
constexpr uint32_t kNoise = 16;

// A path below the card's DCIM folder with no ".." component: the only
// files the share service asks the camera to delete.
bool isCardMediaPath(const std::string& path) {
  // The whole prefix must match and something must follow it, so "/tmp/fuse_d/DCIM/" itself is
  // refused.
  if (path.compare(0, strlen(kCardDcim), kCardDcim) != 0 || path.size() == strlen(kCardDcim)) {
    return false;
  }
  size_t start = 0;
  // Checks one component at a time. "/tmp/fuse_d/DCIM/a/../b" is refused when the loop reaches
  // "..", while "a..b" passes because only a whole component counts. The <= lets start reach
  // size(), where the empty piece after a trailing slash is compared and the loop then ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
      return false;
    }
    start = end + 1;
  }
  // The loop splits at '/' only, but fixFileName() later turns each '/' into a backslash, after
  // which a backslash already in the name would look like one more separator. A component such as
  // "a\..\b" would otherwise pass as a single harmless name.
  return path.find('\\') == std::string::npos;
}

}  // namespace

TranscodeManager::TranscodeManager(CameraLink link, Timing timing) : mLink(std::move(link)), mTiming(timing) {
  init();
}

// Builds the mutex, the tables and the queues before start(), because run() may use them at once.
// A link that does not open does not keep the thread from starting: mInterfaceOpened is then false
// and Transcode() turns requests down with code 3.
void TranscodeManager::init() {
  mStateMutex = zcore_mutex_create();
  zcore_mutex_init(mStateMutex, nullptr);
  // Keyed by height, then width: height 1080 and width 1920 give code 1. getCamRes() searches in
  // the same order, so the two have to change together.
  mResolutionMap[1440][1920] = 8;
  mResolutionMap[1080][1920] = 1;
  mResolutionMap[960][1280] = 2;
  mResolutionMap[720][1280] = 3;
  mResolutionMap[480][848] = 4;
  mResolutionMap[480][640] = 5;
  mResolutionMap[240][432] = 6;
  mResolutionMap[240][320] = 7;
  // Index and divisor are the same number. getCamFPSDivisor() falls back on entry 1, which keeps
  // the source's rate, so the list needs at least two entries.
  mFpsDivisors = {0, 1, 2, 3, 4, 5};
  // Maps whole frames per second to the code sent to the camera, for example 30 to 8. getCamFPS()
  // falls back on the entry for 60, so that one has to stay.
  fpsMap = {{240, 0}, {120, 1}, {100, 2}, {90, 3},  {80, 4},  {60, 5}, {50, 6},
            {48, 7},  {30, 8},  {25, 9},  {24, 10}, {15, 11}, {12, 12}};
  mInterfaceOpened = mLink.open && mLink.open() == 0;
  zcore_msgq_t** queues[] = {&mRequestQueue, &mTranscodeRspQueue, &mStopRspQueue, &mPauseRspQueue,
                             &mResumeRspQueue};
  for (zcore_msgq_t** queue : queues) {
    *queue = zcore_msgq_create();
    zcore_msgq_init(*queue);
  }
  setName("transcoderThread");
  tmLog(kInfo, "   [INFO]: TranMan: TranMan: starting the transcode thread\n");
  start(nullptr);
}

TranscodeManager::~TranscodeManager() {
  tmLog(kInfo, "   [INFO]: TranMan: TranMan: %s: DTOR called!\n", "~TranscodeManager");
  // The order matters. The message makes run() return, and without it join() would wait for good.
  // The link is closed only after the join, since fsm() may still send the camera a cancel while
  // shutting down. The queues go last, when the worker can no longer use them.
  zcore_msgq_send(mRequestQueue, MQ_SHUTDOWN, nullptr);
  join(nullptr);
  if (mLink.close) {
    mLink.close();
  }
  for (zcore_msgq_t* queue :
       {mRequestQueue, mTranscodeRspQueue, mStopRspQueue, mPauseRspQueue, mResumeRspQueue}) {
    uint32_t type = 0;
    void* data = nullptr;
    // Answers nobody took any more.
    while (zcore_msgq_recv(queue, -1, &type, &data) == 0 && data) {
      // Only the reply queues carry results that sendRsp() made with new. The data of an
      // MQ_TRANSCODE request points at the caller's own params, which must not be deleted here.
      if (queue != mRequestQueue) {
        delete static_cast<TranscodeResult*>(data);
      }
    }
    zcore_msgq_destroy(queue);
  }
  zcore_mutex_destroy(mStateMutex);
}

// Takes one reply with timeout 0, the value run() also goes back to when polling stops; the
// destructor's drain passes -1 instead. The receiver of the data owns it and has to delete it.
int TranscodeManager::receiveAnswer(zcore_msgq_t* queue, uint32_t* type, void** data) {
  return zcore_msgq_recv(queue, 0, type, data);
}

int TranscodeManager::getLastError() {
  zcore::AutoLock lock(&mFieldLock);
  tmLog(kInfo, "   [INFO]: TranMan: getLastError: mLastError is %d\n", mLastError);
  return mLastError;
}

// The pointer is stored but not owned. poll() copies it under the same lock and calls it on the
// worker thread.
void TranscodeManager::setCallback(ShareTranscoderCallbackInterface* callback) {
  zcore::AutoLock lock(&mFieldLock);
  mCallback = callback;
}

void TranscodeManager::clearCallback() {
  zcore::AutoLock lock(&mFieldLock);
  mCallback = nullptr;
}

// Refuses bad input on the caller's thread, then hands the job over and blocks until it ends.
// ErrorCode 0 is a finished file, 1 a stopped job, 2 a bad parameter, -3 a source path without
// "DCIM", 3 a link that is not open, 9 a second call while one is running, and 11 a failure
// reported by the camera or in getting its answer.
TranscodeResult TranscodeManager::Transcode(TranscodeParams params) {
  TranscodeResult result;
  tmLog(kInfo, "   [INFO]: TranMan: entering Transcode()\n");
  auto fail = [&](int code, const char* text) {
    zcore::AutoLock lock(&mFieldLock);
    mLastError = code;
    result.ErrorCode = code;
    result.Message = text;
    return result;
  };
  if (!mInterfaceOpened) {
    tmLog(kError, "  [ERROR]: TranMan: qvControlD interface not opened!\n");
    return fail(3, "qvControlD interface not opened!");
  }
  if (params.TargetPath.empty()) {
    tmLog(kError, "  [ERROR]: TranMan: params.TargetPath not set!\n");
    return fail(2, "params.TargetPath not set!");
  }
  if (params.Sources.empty()) {
    tmLog(kError, "  [ERROR]: TranMan: params.Sources has no files!\n");
    return fail(2, "params.Sources has no files!");
  }
  const int type = params.SourceMediaType;
  // By the table in mediaTypeToString() these are Video, TimeLapse, TimeLapseVideo, LoopedVideo
  // and NightLapsePhoto, the five types startTranscode() has a request for. A new type has to be
  // added in both places.
  if (type != 1 && type != 3 && type != 4 && type != 5 && type != 9) {
    tmLog(kError, "  [ERROR]: TranMan: params.SourceMediaType invalid: %d\n", type);
    return fail(2, "params.SourceMediaType invalid!");
  }
  {
    // Testing and setting the flag under one lock lets only one of two simultaneous callers
    // through. This also guards mParams, which the worker reads without the lock: it is written
    // before the message goes out, and a second call is refused before it could overwrite it.
    zcore::AutoLock lock(&mFieldLock);
    if (mTranscodeInProgress) {
      tmLog(kError, "  [ERROR]: TranMan: transcode already in progress!\n");
      mLastError = 9;
      result.ErrorCode = 9;
      result.Message = "transcode already in progress!";
      return result;
    }
    mNoProgressCount = 0;
    mCancelCompleteCount = 0;
    mParams = params;
    mTranscodeInProgress = true;
  }
  tmLog(kInfo, "   [INFO]: TranMan: sending MQ_TRANSCODE to transcode thread.\n");
  // fsm() ignores this pointer and works from mParams, so the copy above has to be made before the
  // message is sent.
  zcore_msgq_send(mRequestQueue, MQ_TRANSCODE, &params);
  tmLog(kInfo, "   [INFO]: TranMan: waiting for response from transcode thread.\n");
  uint32_t answerType = 0;
  void* data = nullptr;
  const int rc = mReceiveAnswer(mTranscodeRspQueue, &answerType, &data);
  if (rc != 0 || !data) {
    // Without an answer the transcode did not succeed: say so, and let the
    // next transcode be asked for.
    tmLog(kError, "  [ERROR]: TranMan: zcore_msq_recv failed: %d.\n", rc);
    zcore::AutoLock lock(&mFieldLock);
    mTranscodeInProgress = false;
    result.ErrorCode = 11;
    result.Message = "no answer from the transcode thread";
    return result;
  }
  auto* answer = static_cast<TranscodeResult*>(data);
  tmLog(kInfo, "   [INFO]: TranMan: got response from transcode thread: output = %s\n",
        qvLogEscape(answer->OutputPath).c_str());
  {
    zcore::AutoLock lock(&mFieldLock);
    mTranscodeInProgress = false;
  }
  if (answerType == 1 || answerType == 2) {
    if (answerType == 1) {
      tmLog(kInfo, "   [INFO]: TranMan: transcode successful!\n");
    } else {
      tmLog(kError, "  [ERROR]: TranMan: transcode failed!\n");
    }
    // The reply's path is taken as relative to the card's root: "DCIM/100/A.MP4" becomes
    // "/tmp/fuse_d/DCIM/100/A.MP4". An empty path stays empty, and together with code 0 the check
    // further down turns it into a failure.
    if (!answer->OutputPath.empty()) {
      answer->OutputPath = kCardRoot + answer->OutputPath;
    }
  } else {
    tmLog(kError, "  [ERROR]: TranMan: unknown message type!\n");
  }
  result.ErrorCode = answer->ErrorCode;
  result.OutputPath = answer->OutputPath;
  result.Message = answer->Message;
  delete answer;
  if (result.ErrorCode == 0 && !isCardMediaPath(result.OutputPath)) {
    // The card's output name is outside input: never point a file (and a
    // later delete) outside the card's DCIM folder.
    tmLog(kError, "  [ERROR]: TranMan: output outside the card's DCIM folder: %s\n",
          qvLogEscape(result.OutputPath).c_str());
    result.ErrorCode = 11;
    result.Message = "Error from camera transcoder: bad output path";
    result.OutputPath.clear();
  }
  return result;
}

// Common tail of stop(), pause() and resume(). The flag is cleared whatever came back, so a lost
// reply does not block later calls. Returns -1 and leaves code untouched when there was no reply,
// otherwise the reply's type: 1 for success, 2 for failure.
int TranscodeManager::waitAnswer(zcore_msgq_t* queue, bool* flag, const char* name, int* code) {
  tmLog(kInfo, "   [INFO]: TranMan: %s() waiting for response from transcode thread.\n", name);
  uint32_t type = 0;
  void* data = nullptr;
  const int rc = mReceiveAnswer(queue, &type, &data);
  tmLog(kInfo, "   [INFO]: TranMan: %s() got response from transcode thread!\n", name);
  {
    zcore::AutoLock lock(&mFieldLock);
    *flag = false;
  }
  if (rc != 0 || !data) {
    tmLog(kError, "  [ERROR]: TranMan: %s() zcore_msgq_recv failed: %d.\n", name, rc);
    return -1;
  }
  auto* answer = static_cast<TranscodeResult*>(data);
  if (type == 1) {
    tmLog(kInfo, "   [INFO]: TranMan: %s successful!\n", name);
  } else if (type == 2) {
    tmLog(kError, "  [ERROR]: TranMan: %s failed!\n", name);
  } else {
    tmLog(kError, "  [ERROR]: TranMan: unknown message type!\n");
  }
  *code = answer->ErrorCode;
  delete answer;
  return static_cast<int>(type);
}

// Has to come from another thread than the one held in Transcode(), which gets its own answer from
// the same stop. The reply's code is dropped and anything but success becomes 3: with nothing
// running, fsm() answers 9 and this returns 3.
int TranscodeManager::stop() {
  tmLog(kInfo, "   [INFO]: TranMan: stop()\n");
  {
    zcore::AutoLock lock(&mFieldLock);
    if (mStopInProgress) {
      tmLog(kError, "  [ERROR]: TranMan: stop already in progress!\n");
      return 9;
    }
    mStopInProgress = true;
  }
  tmLog(kInfo, "   [INFO]: TranMan: stop() sending message to transcode thread.\n");
  zcore_msgq_send(mRequestQueue, MQ_STOP, nullptr);
  int code = 0;
  const int type = waitAnswer(mStopRspQueue, &mStopInProgress, "stop", &code);
  return type == 1 ? 0 : 3;
}

// Returns 0 at once when no transcode is running. mTranscodeInProgress stays true during a pause,
// so a second pause does reach the worker, which refuses it with 11.
int TranscodeManager::pause() {
  tmLog(kInfo, "   [INFO]: TranMan: pause()\n");
  {
    zcore::AutoLock lock(&mFieldLock);
    if (!mTranscodeInProgress) {
      tmLog(kInfo, "   [INFO]: TranMan: Transcode not in progress returning!\n");
      return 0;
    }
    if (mPauseInProgress) {
      tmLog(kError, "  [ERROR]: TranMan: pause already in progress!\n");
      return 9;
    }
    mPauseInProgress = true;
  }
  tmLog(kInfo, "   [INFO]: TranMan: pause() sending message to transcode thread.\n");
  zcore_msgq_send(mRequestQueue, MQ_PAUSE, nullptr);
  int code = 0;
  // Without an answer the pause is not known to have happened: a failure.
  return waitAnswer(mPauseRspQueue, &mPauseInProgress, "pause", &code) < 0 ? 3 : code;
}

// Unlike pause(), this asks the worker even when nothing is running: fsm() then answers 9 in IDLE,
// and 11 when the job is in progress and not paused.
int TranscodeManager::resume() {
  tmLog(kInfo, "   [INFO]: TranMan: resume()\n");
  {
    zcore::AutoLock lock(&mFieldLock);
    if (mResumeInProgress) {
      tmLog(kError, "  [ERROR]: TranMan: resume already in progress!\n");
      return 9;
    }
    mResumeInProgress = true;
  }
  tmLog(kInfo, "   [INFO]: TranMan: resume() sending message to transcode thread.\n");
  zcore_msgq_send(mRequestQueue, MQ_RESUME, nullptr);
  int code = 0;
  return waitAnswer(mResumeRspQueue, &mResumeInProgress, "resume", &code) < 0 ? 3 : code;
}

// The worker's loop, and the only caller of fsm(). Since state changes happen only in fsm() and in
// poll(), which fsm() calls, they all come from this thread and cannot overtake each other; the
// state mutex serves readers on other threads.
void* TranscodeManager::run(void* /*arg*/) {
  for (;;) {
    tmLog(kNoise, "  [NOISE]: TranMan: thread body waiting on queue...\n");
    uint32_t type = 0;
    void* data = nullptr;
    const int rc = zcore_msgq_recv(mRequestQueue, mQueueTimeout, &type, &data);
    tmLog(kNoise, "  [NOISE]: TranMan: thread body got iMsgType: %d from queue.\n", static_cast<int>(type));
    // A receive that brings no message is treated as a timeout and becomes a tick. In IDLE fsm()
    // drops it, in IN_PROGRESS it triggers a poll.
    if (rc != 0 || type == 0) {
      tmLog(kNoise, "  [NOISE]: TranMan: thread body got queue timeout\n");
      fsm(MQ_TIMERTICK, nullptr);
      continue;
    }
    switch (type) {
      case MQ_SHUTDOWN:
        tmLog(kInfo, "   [INFO]: TranMan: %s: MQ_SHUTDOWN received!\n", "run");
        fsm(MQ_SHUTDOWN, data);
        return nullptr;
      case MQ_STARTTIMEOUT:
        tmLog(kNoise, "  [NOISE]: TranMan: %s: MQ_STARTTIMEOUT received!\n", "run");
        // From now on a receive waits at most pollMs. A request that arrives earlier is served
        // first, and the wait for the next tick then begins anew.
        mQueueTimeout = static_cast<int32_t>(mTiming.pollMs);
        break;
      case MQ_STOPTIMEOUT:
        tmLog(kNoise, "  [NOISE]: TranMan: %s: MQ_STOPTIMEOUT received!\n", "run");
        mQueueTimeout = 0;
        break;
      default:
        tmLog(kInfo, "   [INFO]: TranMan: run() calling fsm() with event: %d\n", static_cast<int>(type));
        fsm(type, data);
        break;
    }
  }
}

int TranscodeManager::getState() {
  zcore_mutex_lock(mStateMutex);
  const int32_t state = mState;
  zcore_mutex_unlock(mStateMutex);
  return state;
}

void TranscodeManager::setState(int32_t state) {
  zcore_mutex_lock(mStateMutex);
  tmLog(kInfo, "   [INFO]: TranMan: State trans: %d -> %d\n", mState, state);
  mState = state;
  zcore_mutex_unlock(mStateMutex);
}

// Posts a message instead of setting mQueueTimeout, so the change keeps its place among the
// requests. Suppose a new MQ_TRANSCODE arrives between the last job's reply and its
// MQ_STOPTIMEOUT: the new job's MQ_STARTTIMEOUT is queued behind that stop, so polling still ends
// up on.
void TranscodeManager::startPollTimer() {
  zcore_msgq_send(mRequestQueue, MQ_STARTTIMEOUT, nullptr);
}

void TranscodeManager::stopPollTimer() {
  zcore_msgq_send(mRequestQueue, MQ_STOPTIMEOUT, nullptr);
}

// Answers the request named by event on the queue its caller waits on. The type is 1 for success
// or 2 for failure, and code becomes the ErrorCode. The result allocated here passes to the
// receiver, which deletes it; an event without a reply queue returns before the allocation.
void TranscodeManager::sendRsp(uint32_t event, uint32_t type, int code, const std::string& message,
                               const std::string& output) {
  tmLog(kInfo, "   [INFO]: TranMan: sendRsp() iMsgType: %d\n", static_cast<int>(event));
  zcore_msgq_t* queue = nullptr;
  switch (event) {
    case MQ_TRANSCODE:
      tmLog(kInfo, "   [INFO]: TranMan: sendRsp sending response to MQ_TRANSCODE event.\n");
      queue = mTranscodeRspQueue;
      break;
    case MQ_STOP:
      queue = mStopRspQueue;
      break;
    case MQ_PAUSE:
      queue = mPauseRspQueue;
      break;
    case MQ_RESUME:
      queue = mResumeRspQueue;
      break;
    default:
      tmLog(kError, "  [ERROR]: TranMan: Unknown iMsgType: %d\n", static_cast<int>(event));
      return;
  }
  auto* result = new TranscodeResult;
  result->ErrorCode = code;
  result->OutputPath = output;
  // Text travels with code 11 only; with other codes, such as 2 or 9, the caller gets an empty
  // message.
  result->Message = code == 11 ? message : std::string();
  zcore_msgq_send(queue, type, result);
}

// One step of the state machine. Two callers may be waiting at once, one in Transcode() and one in
// stop(), pause() or resume(). A path that ends the job has to answer MQ_TRANSCODE exactly once,
// or that caller stays blocked, and the request being handled needs its own reply too. Replies may
// go out before setState(), because a new request sent in response is not read until this step has
// returned.
void TranscodeManager::fsm(uint32_t event, void* /*data*/) {
  transcode_status_t status;
  // Zeroed so that a command which fails without filling in the reply leaves reason 0 and an empty
  // output, not leftover stack contents.
  std::memset(&status, 0, sizeof status);
  auto setLastError = [this](int32_t value) {
    zcore::AutoLock lock(&mFieldLock);
    mLastError = value;
  };
  const std::string eventText = std::to_string(event);
  const int state = getState();
  switch (state) {
    case IDLE:
      tmLog(kNoise, "  [NOISE]: TranMan: State: IDLE\n");
      if (event == MQ_SHUTDOWN || event == MQ_TIMERTICK) {
        return;
      }
      if (event == MQ_TRANSCODE) {
        tmLog(kNoise, "  [NOISE]: TranMan: calling startTranscode().\n");
        const int r = startTranscode(&status);
        tmLog(kNoise, "  [NOISE]: TranMan: startTranscode() returned: %d\n", r);
        if (r == 0) {
          // No reply is sent on success: Transcode() goes on waiting until a later tick, stop or
          // shutdown ends the job.
          startPollTimer();
          setState(IN_PROGRESS);
        } else if (r == 11) {
          tmLog(kError, "  [ERROR]: TranMan: ERROR! transcode returned native error: %d\n", 11);
          setLastError(status.failure_reason);
          sendRsp(MQ_TRANSCODE, 2, 11,
                  "Error from camera transcoder: " + std::to_string(status.failure_reason), "");
        } else {
          tmLog(kError, "  [ERROR]: TranMan: ERROR! transcode returned error: %d\n", r);
          sendRsp(MQ_TRANSCODE, 2, r, "", "");
        }
        return;
      }
      if (event == MQ_PAUSE) {
        // A pause that raced with the end of the transcode: nothing is left
        // to pause, and the caller still waits for its answer.
        tmLog(kInfo, "   [INFO]: TranMan: PAUSE event received in IDLE state.\n");
        sendRsp(MQ_PAUSE, 1, 0, "", "");
        return;
      }
      tmLog(kError, "  [ERROR]: TranMan: Invalid event in IDLE state: %d\n", static_cast<int>(event));
      sendRsp(event, 2, 9, "", "");
      return;
    case IN_PROGRESS:
      tmLog(kNoise, "  [NOISE]: TranMan: State: IN_PROGRESS\n");
      switch (event) {
        case MQ_TIMERTICK:
          poll();
          return;
        case MQ_SHUTDOWN: {
          tmLog(kInfo, "   [INFO]: TranMan: shutdown event received in IN_PROGRESS state.\n");
          const int r = cancelTranscode(&status);
          tmLog(kInfo, "   [INFO]: TranMan: cancelTranscode() after shutdown. iRet: %d; status: %d\n", r,
                status.status);
          // Releases the caller held in Transcode() whatever the cancel returned, since no worker
          // will be left to answer it later.
          sendRsp(MQ_TRANSCODE, 1, 1, "", status.output);
          stopPollTimer();
          setState(IDLE);
          return;
        }
        case MQ_STOP: {
          tmLog(kInfo, "   [INFO]: TranMan: stop event received in IN_PROGRESS state.\n");
          // For the callers the job is over even if the cancel fails: stop() hears of the failure,
          // Transcode() gets code 1 with the output name the camera gave, and the state returns to
          // IDLE either way.
          const int r = cancelTranscode(&status);
          if (r == 0) {
            tmLog(kInfo, "   [INFO]: TranMan: tstatus.status: %d\n", status.status);
            tmLog(kInfo, "   [INFO]: TranMan: Transcode successfully stopped!\n");
            sendRsp(MQ_STOP, 1, 0, "", "");
          } else {
            tmLog(kError, "  [ERROR]: TranMan: cancelTranscode() failed!: %d\n", r);
            setLastError(status.failure_reason);
            sendRsp(MQ_STOP, 2, 11, "Error from camera transcoder: " + std::to_string(status.failure_reason),
                    "");
          }
          sendRsp(MQ_TRANSCODE, 1, 1, "", status.output);
          stopPollTimer();
          setState(IDLE);
          return;
        }
        case MQ_PAUSE: {
          tmLog(kInfo, "   [INFO]: TranMan: pause event received!\n");
          // For the camera a pause is a plain cancel; mParams is kept so that a resume can send
          // the request again. Transcode() is deliberately not answered here. If the cancel fails,
          // state and polling stay as they are and the job goes on.
          const int r = cancelTranscode(&status);
          if (r == 0) {
            tmLog(kInfo, "   [INFO]: TranMan: Transcode successfully stopped!\n");
            stopPollTimer();
            sendRsp(MQ_PAUSE, 1, 0, "", "");
            setState(PAUSED);
          } else {
            tmLog(kError, "  [ERROR]: TranMan: cancelTranscode() failed!: %d\n", r);
            setLastError(status.failure_reason);
            sendRsp(MQ_PAUSE, 2, 11,
                    "Error cancelling camera transcoder: " + std::to_string(status.failure_reason), "");
          }
          return;
        }
        default:
          tmLog(kError, "  [ERROR]: TranMan: Invalid event for IN_PROGRESS state: %d!\n",
                static_cast<int>(event));
          sendRsp(event, 2, 11, "Invalid event: " + eventText + " in IN_PROGRESS state.", "");
          return;
      }
    case PAUSED:
      tmLog(kInfo, "   [INFO]: TranMan: TranMan: State: PAUSED\n");
      if (event == MQ_STOP) {
        tmLog(kInfo, "   [INFO]: TranMan: TranMan: stop event received in PAUSED state!\n");
        // The pause has already cancelled the camera's job, so no command is sent. Both waiting
        // callers are answered, Transcode() with code 1 and no output name.
        stopPollTimer();
        sendRsp(MQ_STOP, 1, 0, "", "");
        sendRsp(MQ_TRANSCODE, 1, 1, "", "");
        setState(IDLE);
      } else if (event == MQ_RESUME) {
        tmLog(kInfo, "   [INFO]: TranMan: TranMan: We have been resumed!\n");
        // Sends a new request built from the same mParams, and the job goes on under the new id.
        // On failure there is no job left to continue, so resume() and Transcode() both get 11 and
        // the state falls back to IDLE.
        const int r = startTranscode(&status);
        if (r == 0) {
          startPollTimer();
          sendRsp(MQ_RESUME, 1, 0, "", "");
          setState(IN_PROGRESS);
        } else {
          tmLog(kError, "  [ERROR]: TranMan: ERROR! transcode returned: %d. Reason: %d\n", r,
                status.failure_reason);
          setLastError(status.failure_reason);
          const std::string text =
              "Error resuming camera transcoder: " + std::to_string(status.failure_reason);
          sendRsp(MQ_RESUME, 2, 11, text, "");
          sendRsp(MQ_TRANSCODE, 2, 11, text, "");
          stopPollTimer();
          setState(IDLE);
        }
      } else if (event == MQ_SHUTDOWN) {
        // The thread ends: a caller held in Transcode hears that it stopped
        // (answered with the shutdown's failure alone, it would wait for
        // good).
        tmLog(kError, "  [ERROR]: TranMan: TranMan: invalid event for PAUSED state: %d\n",
              static_cast<int>(event));
        sendRsp(MQ_TRANSCODE, 1, 1, "", "");
        setState(IDLE);
      } else {
        tmLog(kError, "  [ERROR]: TranMan: TranMan: invalid event for PAUSED state: %d\n",
              static_cast<int>(event));
        sendRsp(event, 2, 11, "Invalid event: " + eventText + " in PAUSED state.", "");
      }
      return;
    default:
      tmLog(kError, "  [ERROR]: TranMan: No state to handle event: %d\n", static_cast<int>(event));
      sendRsp(event, 2, 11, "No state to handle event: " + eventText, "");
      return;
  }
}

// Asks the camera once for the job's status and acts on it; called for each tick in IN_PROGRESS.
// Either the job goes on and nothing is answered, or the job is over: then Transcode() gets its
// reply, the ticks are turned off and the state returns to IDLE. One failed query is enough to end
// the job.
void TranscodeManager::poll() {
  transcode_status_t status;
  std::memset(&status, 0, sizeof status);
  const int r = sendCommandToQvCtrl(QVCONTROL_TRANSCODE_STATUS, &mTranscodeId, 8, &status, sizeof status);
  if (r != 0) {
    tmLog(kError, "  [ERROR]: TranMan: QVCONTROL_TRANSCODE_STATUS failed: %d!\n", r);
    {
      zcore::AutoLock lock(&mFieldLock);
      mLastError = 3;
    }
    sendRsp(MQ_TRANSCODE, 2, 11, "", "");
    stopPollTimer();
    setState(IDLE);
    return;
  }
  // The camera fills this buffer, so it is terminated here before being read as a C string.
  status.output[sizeof status.output - 1] = '\0';
  tmLog(kInfo, "   [INFO]: TranMan: Transcode status: %d, percent complete: %d\n", status.status,
        static_cast<int>(status.completion));
  ShareTranscoderCallbackInterface* callback;
  {
    zcore::AutoLock lock(&mFieldLock);
    callback = mCallback;
  }
  // Called without the field lock: the receiver takes its own lock, under
  // which it may clear the callback.
  if (callback) {
    // Runs on the worker thread. A receiver that called stop() or pause() from here would wait for
    // a reply that only this same thread can send.
    callback->transcodeProgress(static_cast<double>(status.completion), 100.0);
  }
  switch (status.status) {
    case 2:
      tmLog(kInfo, "   [INFO]: TranMan: transcode succeeded! output = %s\n",
            qvLogEscape(status.output).c_str());
      sendRsp(MQ_TRANSCODE, 1, 0, "", status.output);
      stopPollTimer();
      setState(IDLE);
      return;
    case 4: {
      tmLog(kError, "  [ERROR]: TranMan: transcode failed: failure_reason: %d!\n", status.failure_reason);
      {
        zcore::AutoLock lock(&mFieldLock);
        mLastError = status.failure_reason;
      }
      sendRsp(MQ_TRANSCODE, 2, 11, "Error from camera transcoder: " + std::to_string(status.failure_reason),
              "");
      stopPollTimer();
      setState(IDLE);
      return;
    }
    case 3:
      // A cancel that worked takes the state out of IN_PROGRESS, so a poll is not expected to see
      // this status. Nine such polls are tolerated and the tenth fails the job with -256. A change
      // in the percentage in between starts the count again.
      ++mCancelCompleteCount;
      tmLog(kError,
            "  [ERROR]: TranMan: transcode error unexpected TRANSCODE_CANCEL_COMPLETE: times reached: %d!\n",
            static_cast<int>(mCancelCompleteCount));
      if (mCancelCompleteCount >= 10) {
        mCancelCompleteCount = 0;
        tmLog(kError,
              "  [ERROR]: TranMan: transcode failed: unexpected cancel complete: failure_reason %d!\n",
              status.failure_reason);
        transcode_status_t cancel;
        std::memset(&cancel, 0, sizeof cancel);
        const int c = cancelTranscode(&cancel);
        tmLog(kError,
              "  [ERROR]: TranMan: cancelTranscode() after TRANSCODE_CANCEL_COMPLETE. iRet: %d; status: %d\n",
              c, cancel.status);
        {
          zcore::AutoLock lock(&mFieldLock);
          mLastError = -256;
        }
        sendRsp(MQ_TRANSCODE, 2, 11,
                "Error from camera transcoder - unexpected TRANSCODE_CANCEL_COMPLETE: -256", "");
        stopPollTimer();
        setState(IDLE);
      }
      return;
    case 0:
    case 1:
      tmLog(kNoise, "  [NOISE]: TranMan: TranMan: transcode continuing...\n");
      // Any change in the percentage, up or down, counts as progress and clears both counters.
      if (status.completion != mLastPercentComplete) {
        mNoProgressCount = 0;
        mCancelCompleteCount = 0;
        mLastPercentComplete = status.completion;
        return;
      }
      ++mNoProgressCount;
      tmLog(kNoise, "  [NOISE]: TranMan: mNoProgressCount: %d\n", static_cast<int>(mNoProgressCount));
      // Reached at the 181st poll without a change, so the time allowed depends on pollMs: at 1000
      // ms it would be about three minutes.
      if (mNoProgressCount > 180) {
        tmLog(kError, "  [ERROR]: TranMan: transcode timed out! Percent complete: %d\n",
              static_cast<int>(status.completion));
        // The caller is answered before the cancel goes out and may already queue its next
        // transcode. The worker reads that request only after this step has returned, so the
        // cancel still applies to the old job.
        sendRsp(MQ_TRANSCODE, 2, 11, "Transcode did not complete in time.", "");
        stopPollTimer();
        transcode_status_t cancel;
        std::memset(&cancel, 0, sizeof cancel);
        const int c = cancelTranscode(&cancel);
        tmLog(kInfo, "   [INFO]: TranMan: TranMan: cancelTranscode() after timeout. iRet: %d; status: %d\n",
              c, cancel.status);
        mNoProgressCount = 0;
        setState(IDLE);
        mLastPercentComplete = cancel.completion;
      }
      return;
    default:
      // Other status values change neither counter nor state; the next tick asks again.
      return;
  }
}

int TranscodeManager::sendCommandToQvCtrl(uint32_t command, const void* arg, uint16_t length,
                                          transcode_status_t* reply, uint16_t replyLength) {
  if (!mLink.send) {
    return -1;
  }
  // The worker and callers of deleteTranscode() share the link. The lock is held across the
  // retries as well, so no other command gets in between, and a delete may have to wait until they
  // are done.
  zcore::AutoLock lock(&mCommandLock);
  int r = mLink.send(command, arg, length, reply, replyLength);
  // Sends again while the reply gives reason -4, at most 21 times after the first, so 22 sends in
  // all. With a busyRetryMs of 100 the sleeps would add up to 2.1 seconds. The loop goes by the
  // reply and not by r, so a command without a reply buffer is sent just once.
  for (int i = 0; reply && reply->failure_reason == -4 && i < 21; ++i) {
    tmLog(kInfo, "   [INFO]: TranMan: ------------- sleeping in sendCommandToQvCtrl\n");
    zcore_sleep_ms(mTiming.busyRetryMs);
    r = mLink.send(command, arg, length, reply, replyLength);
  }
  return r;
}

// Turns a card path into the backslash form used in the camera's commands, starting from the
// marker. In "/tmp/fuse_d/DCIM/100/A.MP4" the marker "DCIM" is found at 12: offset 0 gives
// "DCIM\100\A.MP4" and offset 4 gives "\100\A.MP4". Callers treat an empty result as an unusable
// path.
std::string TranscodeManager::fixFileName(const std::string& path, const std::string& marker, size_t offset) {
  std::string result = path;
  for (char& c : result) {
    if (c == '/') {
      c = '\\';
    }
  }
  const size_t at = result.find(marker);
  if (at == std::string::npos) {
    tmLog(kError, "  [ERROR]: TranMan: %s not found in file path!\n", marker.c_str());
    return "";
  }
  // substr() throws when asked to start past the end, hence the test; a start exactly at the end
  // gives an empty string.
  return at + offset <= result.size() ? result.substr(at + offset) : std::string();
}

int TranscodeManager::getCamRes(int height, int width) {
  tmLog(kInfo, "   [INFO]: TranMan: getCamRes looking for %d:%d\n", height, width);
  // Looks up with find() because [] would insert an entry for each unknown size. The [] further
  // down is reached only for a width known to be present.
  auto row = mResolutionMap.find(height);
  if (row == mResolutionMap.end() || row->second.find(width) == row->second.end()) {
    tmLog(kError, "  [ERROR]: TranMan: %s: res %d:%d not found!\n", "getCamRes", height, width);
    return -1;
  }
  const int code = row->second[width];
  tmLog(kInfo, "   [INFO]: TranMan: found res: %d\n", code);
  return code;
}

// Finds the whole number by which to divide the source's frame rate to come nearest the target. A
// source of 59.94 and a target of 29.97 give 2. A source of 240 and a target of 30 give 8, which
// is past the last index, 5, so the fallback of 1 keeps the source's rate. Missing input ends in
// the same fallback.
int TranscodeManager::getCamFPSDivisor() {
  const char* name = "getCamFPSDivisor";
  tmLog(kNoise, "  [NOISE]: TranMan: getCamFPSDivisor\n");
  if (mParams.FramerateDenominator < 1) {
    tmLog(kError, "  [ERROR]: TranMan: %s: FramerateDenominator is 0; using source FPS!\n", name);
    return mFpsDivisors[1];
  }
  if (!mParams.Derivative) {
    tmLog(kError, "  [ERROR]: TranMan: %s: mParams.Derivative is 0!\n", name);
    return mFpsDivisors[1];
  }
  // owner keeps the source media alive while the raw pointer item is in use. The cast gives null
  // both for a missing owner and for media of another kind.
  const std::shared_ptr<UploadItem> owner = mParams.Derivative->getSourceMedia();
  auto* item = dynamic_cast<SingleUploadItem*>(owner.get());
  if (!item) {
    tmLog(kError, "  [ERROR]: TranMan: %s: mParams.Derivative->getSourceMedia() returned 0!\n", name);
    return mFpsDivisors[1];
  }
  const double target = static_cast<double>(mParams.FramerateNumerator) / mParams.FramerateDenominator;
  const std::pair<uint32_t, uint32_t> rate = item->getFrameRate();
  // A denominator of 0 gives infinity or NaN in floating point. Neither passes the range test
  // below, so the divisor becomes 1.
  const double source = static_cast<double>(rate.first) / static_cast<double>(rate.second);
  tmLog(kInfo, "   [INFO]: TranMan: %s: Source Framerate: %lf.  Target Framerate: %lf\n", name, source,
        target);
  // A numerator of 0 makes the target 0, which must not reach the division below.
  if (!(target > 0)) {
    tmLog(kError, "  [ERROR]: TranMan: Target Framerate invalid: %lf!\n", target);
    return mFpsDivisors[1];
  }
  const double index = std::floor(source / target + 0.5);
  tmLog(kInfo, "   [INFO]: TranMan: %s: dIndex = %lf; vector size = %d\n", name, index,
        static_cast<int>(mFpsDivisors.size()));
  if (index >= 0 && index < static_cast<double>(mFpsDivisors.size())) {
    return mFpsDivisors[static_cast<size_t>(index)];
  }
  tmLog(kError, "  [ERROR]: TranMan: %s: FPS not found at index: %lf!\n", name, index);
  return mFpsDivisors[1];
}

int TranscodeManager::getCamFPS() {
  if (mParams.FramerateDenominator < 1) {
    tmLog(kError, "  [ERROR]: TranMan: %s: FramerateDenominator is 0; using source FPS!\n", "getCamFPS");
    return fpsMap[60];
  }
  const double target = static_cast<double>(mParams.FramerateNumerator) / mParams.FramerateDenominator;
  // Rounds to the nearest whole rate, since the map has integer keys: 30000/1001 is about 29.97,
  // which becomes 30 and gives code 8. A rate without an entry, such as 20, gets 5, the code for
  // 60.
  const double key = std::floor(target + 0.5);
  tmLog(kInfo, "   [INFO]: TranMan: %s: dTargetFPS = %lf, dIndex to fpsMap = %lf\n", "getCamFPS", target,
        key);
  auto found = fpsMap.find(static_cast<int>(key));
  if (found != fpsMap.end()) {
    return found->second;
  }
  tmLog(kError, "  [ERROR]: TranMan: %s: FPS not found in FPS map: %lf!\n", "getCamFPS", key);
  return fpsMap[60];
}

// Picks the request by source type. A result of 0 means the camera accepted the job and
// mTranscodeId is set, 11 that the command failed. With 2 or -3 no command was sent, so status
// still holds the caller's zeros.
int TranscodeManager::startTranscode(transcode_status_t* status) {
  switch (mParams.SourceMediaType) {
    case kMediaType_Video:
    case kMediaType_TimeLapseVideo:
    case kMediaType_LoopedVideo:
      return startVideoToVideoTranscode(status);
    case kMediaType_TimeLapse:
    case kMediaType_NightLapsePhoto:
      return startPhotoToVideoTranscode(status);
    default:
      tmLog(kError, "  [ERROR]: TranMan: Unrecognized media type.\n");
      return 2;
  }
}

// Uses only the first entry of Sources, which exists because Transcode() refuses an empty list.
// Path and resolution are checked before anything is sent.
int TranscodeManager::startVideoToVideoTranscode(transcode_status_t* status) {
  transcode_video_request_t request;
  // Fields that are not set below, such as in_ms and out_ms, go to the camera as 0.
  std::memset(&request, 0, sizeof request);
  const std::string name = fixFileName(mParams.Sources.front(), "DCIM", 0);
  if (name.empty()) {
    tmLog(kError, "  [ERROR]: TranMan: Source file invalid.\n");
    zcore::AutoLock lock(&mFieldLock);
    mLastError = 2;
    return -3;
  }
  // Copies at most 255 characters. strncpy() adds no terminator to a name that long, so its end
  // relies on the zeroed request.
  std::strncpy(request.filename, name.c_str(), 255);
  tmLog(kInfo, "   [INFO]: TranMan: Video-to-video source file to be transcoded: %s\n",
        qvLogEscape(request.filename).c_str());
  request.resolution = getCamRes(mParams.Height, mParams.Width);
  if (request.resolution == -1) {
    tmLog(kError, "  [ERROR]: TranMan: Error: requested resolution not recognized!\n");
    zcore::AutoLock lock(&mFieldLock);
    mLastError = 2;
    return 2;
  }
  request.fps_divisor = getCamFPSDivisor();
  request.bitrate = mParams.Bitrate;
  request.create_mp4_only = 1;
  tmLog(kInfo, "   [INFO]: TranMan: Video Params: \n");
  tmLog(kInfo, "   [INFO]: TranMan: allowIndexing: %d\n", request.allowIndexing);
  tmLog(kInfo, "   [INFO]: TranMan: bitrate: %d\n", request.bitrate);
  tmLog(kInfo, "   [INFO]: TranMan: create_lrv_only: %d\n", request.create_lrv_only);
  tmLog(kInfo, "   [INFO]: TranMan: create_mp4_only: %d\n", request.create_mp4_only);
  tmLog(kInfo, "   [INFO]: TranMan: fps_divisor: %d\n", request.fps_divisor);
  tmLog(kInfo, "   [INFO]: TranMan: gop_m: %d\n", request.gop_m);
  tmLog(kInfo, "   [INFO]: TranMan: gop_n: %d\n", request.gop_n);
  tmLog(kInfo, "   [INFO]: TranMan: idr_interval: %d\n", request.idr_interval);
  tmLog(kInfo, "   [INFO]: TranMan: in_ms: %d\n", request.in_ms);
  tmLog(kInfo, "   [INFO]: TranMan: out_ms: %d\n", request.out_ms);
  tmLog(kInfo, "   [INFO]: TranMan: resolution: %d\n", request.resolution);
  tmLog(kInfo, "   [INFO]: TranMan: filename: %s\n", qvLogEscape(request.filename).c_str());
  tmLog(kInfo,
        "   [INFO]: TranMan: calling sendCommandToQvCtrl(QVCONTROL_TRANSCODE_VIDEO_TO_VIDEO_REQUEST)\n");
  const int r = sendCommandToQvCtrl(QVCONTROL_TRANSCODE_VIDEO_TO_VIDEO_REQUEST, &request, sizeof request,
                                    status, sizeof *status);
  tmLog(kNoise, "  [NOISE]: TranMan: sendCommandToQvCtrl() returned: %d\n", r);
  if (r == 0) {
    // poll() and cancelTranscode() address the job by this id. It changes only when a start
    // succeeds, and only on the worker thread, so it is used without a lock.
    mTranscodeId = status->id;
    tmLog(kInfo, "   [INFO]: TranMan: %s: iRet: %d, status: %d, trancodeID: %llu\n",
          "startVideoToVideoTranscode", 0, status->status, static_cast<unsigned long long>(mTranscodeId));
    return 0;
  }
  {
    zcore::AutoLock lock(&mFieldLock);
    mLastError = status->failure_reason;
  }
  tmLog(kError,
        "  [ERROR]: TranMan: QVCONTROL_TRANSCODE_VIDEO_TO_VIDEO_REQUEST iRet != QV_OK: %d; reason: %d\n", 11,
        status->failure_reason);
  return 11;
}

// Follows the video request's steps for a sequence of photos. The camera gets the first file's
// name and the number of files, not the whole list, so the first entry has to be the one the
// sequence starts with. The rate is sent as a code from getCamFPS() and not as a divisor.
int TranscodeManager::startPhotoToVideoTranscode(transcode_status_t* status) {
  transcode_photo_request_t request;
  std::memset(&request, 0, sizeof request);
  const std::string name = fixFileName(mParams.Sources.front(), "DCIM", 0);
  if (name.empty()) {
    tmLog(kError, "  [ERROR]: TranMan: Source file invalid.\n");
    zcore::AutoLock lock(&mFieldLock);
    mLastError = 2;
    return -3;
  }
  std::strncpy(request.filename, name.c_str(), 255);
  request.sequence_count = static_cast<int32_t>(mParams.Sources.size());
  tmLog(kInfo, "   [INFO]: TranMan: Photo-to-video source file to be transcoded: %s, count: %d\n",
        qvLogEscape(request.filename).c_str(), request.sequence_count);
  const int resolution = getCamRes(mParams.Height, mParams.Width);
  // An unknown size does not end the start here as it does for video: resolution keeps the 0 from
  // the memset and the request is sent.
  if (resolution == -1) {
    tmLog(kError, "  [ERROR]: TranMan: Error: requested resolution not recognized!\n");
  } else {
    request.resolution = resolution;
    tmLog(kNoise, "  [NOISE]: TranMan: %s: setting resolution to %d\n", "startPhotoToVideoTranscode",
          resolution);
  }
  request.fps = getCamFPS();
  request.bitrate = mParams.Bitrate;
  tmLog(kInfo, "   [INFO]: TranMan: Video Params: \n");
  tmLog(kInfo, "   [INFO]: TranMan: allowIndexing: %d\n", request.allowIndexing);
  tmLog(kInfo, "   [INFO]: TranMan: sequence count: %d\n", request.sequence_count);
  tmLog(kInfo, "   [INFO]: TranMan: resolution: %d\n", request.resolution);
  tmLog(kInfo, "   [INFO]: TranMan: fps: %d\n", request.fps);
  tmLog(kInfo, "   [INFO]: TranMan: bitrate: %d\n", request.bitrate);
  tmLog(kInfo, "   [INFO]: TranMan: filename: %s\n", qvLogEscape(request.filename).c_str());
  const int r = sendCommandToQvCtrl(QVCONTROL_TRANSCODE_PHOTO_TO_VIDEO_REQUEST, &request, sizeof request,
                                    status, sizeof *status);
  tmLog(kInfo, "   [INFO]: TranMan: iRet: %d, status: %d, reason: %d, Transcode id: %llu\n", r,
        status->status, status->failure_reason, static_cast<unsigned long long>(status->id));
  if (r == 0) {
    mTranscodeId = status->id;
    tmLog(kInfo, "   [INFO]: TranMan: %s: iRet: %d, status: %d, trancodeID: %llu\n",
          "startPhotoToVideoTranscode", 0, status->status, static_cast<unsigned long long>(mTranscodeId));
    return 0;
  }
  tmLog(kError,
        "  [ERROR]: TranMan: QVCONTROL_TRANSCODE_PHOTO_TO_VIDEO_REQUEST iRet != QV_OK: %d; reason: %d\n", 11,
        status->failure_reason);
  zcore::AutoLock lock(&mFieldLock);
  mLastError = status->failure_reason;
  return 11;
}

// Cancels the job named by mTranscodeId, passed as 8 bytes. Returns the link's own result and not
// 11; the failure reason and the output name come back in status. The output is terminated here
// because fsm() passes it on as a string.
int TranscodeManager::cancelTranscode(transcode_status_t* status) {
  tmLog(kInfo, "   [INFO]: TranMan: cancelTranscode canceling transcode id: %llu\n",
        static_cast<unsigned long long>(mTranscodeId));
  const int r = sendCommandToQvCtrl(QVCONTROL_TRANSCODE_CANCEL, &mTranscodeId, 8, status, sizeof *status);
  status->output[sizeof status->output - 1] = '\0';
  tmLog(kInfo, "   [INFO]: TranMan: CANCEL iRet: %d, status: %d, reason: %d, Transcode id: %llu\n", r,
        status->status, status->failure_reason, static_cast<unsigned long long>(status->id));
  return r;
}

// Runs on the caller's thread and leaves the state machine alone, so it can be called during a
// transcode; mCommandLock makes it take turns with the worker. Returns 0 on success, 2 for a path
// it refuses and 11 when the camera's delete fails.
int TranscodeManager::deleteTranscode(std::string mediaFilename) {
  if (mediaFilename.empty()) {
    tmLog(kError, "  [ERROR]: TranMan: deleteTranscode: mediaFilename empty!\n");
    zcore::AutoLock lock(&mFieldLock);
    mLastError = 2;
    return 2;
  }
  // Only a transcode output below the card's DCIM folder is ever deleted.
  const std::string name =
      isCardMediaPath(mediaFilename) ? fixFileName(mediaFilename, "DCIM", 4) : std::string();
  // The name is empty when the path was refused. Otherwise offset 4 has cut off "DCIM" as well, so
  // "/tmp/fuse_d/DCIM/100/A.MP4" is sent as "\100\A.MP4".
  if (name.empty()) {
    tmLog(kError, "  [ERROR]: TranMan: fixFileName returned empty string!\n");
    zcore::AutoLock lock(&mFieldLock);
    mLastError = 2;
    return 2;
  }
  tmLog(kInfo, "   [INFO]: TranMan: %s: deleting filename: %s\n", "deleteTranscode",
        qvLogEscape(name).c_str());
  // The name goes out as counted bytes, without its terminator. As there is no reply buffer, the
  // command is not repeated.
  const int r =
      sendCommandToQvCtrl(QVCONTROL_DELETE, name.data(), static_cast<uint16_t>(name.size()), nullptr, 0);
  if (r != 0) {
    tmLog(kError, "  [ERROR]: TranMan: QVCONTROL_DELETE failed: %d\n", r);
    zcore::AutoLock lock(&mFieldLock);
    mLastError = 11;
    return 11;
  }
  return 0;
}
