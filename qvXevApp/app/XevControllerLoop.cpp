/*
 * Runs the upload controller's thread: callers put numbered commands, some with a heap payload, on
 * one queue, and run takes them off and hands each to its handler through Dispatch. A receive that
 * times out is a quiet tick instead, which drives the internet probe, the keep-alive ping and the
 * busy wait. A payload belongs to Post until it is queued, then to the handler that receives it,
 * or to the destructor if nobody did. Join needs a Stop before it, since only the stop command
 * lets run return.
 */
#include "XevControllerLoop.h"

#include "XevLog.h"

namespace {

constexpr int kQueueTimeout = 100;  // the queue's answer when nothing came
constexpr int kProbeRetries = 6;    // failures noted before the supervisor hears
// The ping count must exceed this, so the ping goes out on the 301st uploading tick: about 25
// minutes at the default 5000 ms.
constexpr int kPingTicks = 300;

}  // namespace

XevControllerLoop::XevControllerLoop(mqd_t yvoQueue, int32_t tickMs) : reporter_(yvoQueue), tickMs_(tickMs) {}

XevControllerLoop::~XevControllerLoop() {
  uint32_t command = 0;
  void* payload = nullptr;
  // Real commands start at 1, so a message of command 0 without payload ends the drain just as a
  // failed receive does.
  while (commandQueue_.receive(-1, &command, &payload) == 0 && (command != 0 || payload != nullptr)) {
    FreePayload(command, payload);
  }
}

// The command number alone tells the payload's type. A new command that carries a payload needs a
// branch here as well as in Dispatch, or its payload leaks when it is never handled.
void XevControllerLoop::FreePayload(uint32_t command, void* payload) {
  if (command == kXevCmd_UploadItemComplete) {
    delete static_cast<XevItemRecord*>(payload);
  } else if (command == kXevCmd_ProcessError) {
    delete static_cast<XevErrorPayload*>(payload);
  }
}

void XevControllerLoop::StateChange(uint32_t sub, uint32_t state, uint32_t cat, uint32_t err,
                                    uint32_t event) {
  reporter_.StateChange(sub, state, cat, err, event);
}

int XevControllerLoop::SendMessage(uint32_t command, void* payload) {
  if (commandQueue_.send(command, payload) == 0) {
    return 1;
  }
  ReportXevError(1, 11);
  XEV_LOG_ERROR("[XEVC]::%s() Failed to send %d controller command\n", "SendMessage", command);
  StateChange(1, kXevState_Error, kXevCat_InternalFailure, 3, kYvoEvent_XEVFailed);
  return 0;
}

int XevControllerLoop::Post(const char* name, uint32_t command, void* payload) {
  XEV_LOG_INFO("[XEVC]::%s() Called\n", name);
  // When the thread is not running, nothing is sent and no error is reported. In both failure
  // cases the payload is still ours, so it is freed here and callers must not touch it after Post.
  if (!isRunning() || SendMessage(command, payload) == 0) {
    FreePayload(command, payload);
    return 1;
  }
  return 0;
}

int XevControllerLoop::Start() {
  XEV_LOG_INFO("[XEVC]::%s() ************************************************* SESSION START\n", "Start");
  XEV_LOG_INFO("[XEVC]::%s() Called\n", "Start");
  if (start(nullptr) != 0) {
    ReportXevError(1, 3);
    XEV_LOG_ERROR("[XEVC]::%s() Controller start up failed\n", "Start");
    StateChange(1, kXevState_Error, kXevCat_Failure, 2, kYvoEvent_XEVFailed);
    return 1;
  }
  XEV_LOG_INFO("[XEVC]::%s() Controller is STARTED\n", "Start");
  return 0;
}

int XevControllerLoop::Stop() {
  // The thread may be waiting for room in the supervisor's mailbox, which
  // a supervisor hanging up on the program reads no more: that wait ends
  // here, so the thread comes to the stop command.
  reporter_.StopWaiting();
  return Post("Stop", kXevCmd_Stop, nullptr);
}

int XevControllerLoop::Pause() {
  return Post("Pause", kXevCmd_Pause, nullptr);
}

int XevControllerLoop::Resume() {
  return Post("Resume", kXevCmd_Resume, nullptr);
}

int XevControllerLoop::ItemEnqueuedInShareService() {
  return Post("ItemEnqueuedInShareService", kXevCmd_ItemEnqueued, nullptr);
}

int XevControllerLoop::UploadItemComplete(const std::string& path, const std::string& zumi) {
  // The record takes zumi before path, the reverse of the parameters; both are strings, so the
  // compiler would not notice a swap.
  return Post("UploadItemComplete", kXevCmd_UploadItemComplete, new XevItemRecord{zumi, path});
}

int XevControllerLoop::ProcessError(int code, const std::string& jobId, const XevItemRecord& item) {
  return Post("ProcessError", kXevCmd_ProcessError, new XevErrorPayload{code, jobId, item.zumi, item.path});
}

int XevControllerLoop::Join() {
  XEV_LOG_INFO("[XEVC]::%s() Called\n", "Join");
  const int rc = join(nullptr);
  if (rc == 1) {
    ReportXevError(1, 4);
    XEV_LOG_ERROR("[XEVC]::%s Failed to join thread\n", "Join");
  }
  return rc;
}

// The wait counts quiet ticks, not time: with 3 ticks of 5000 ms the retry comes after about 15
// seconds, later if commands arrive in between, because each one restarts the receive timeout.
void XevControllerLoop::BeginBusyWait(int ticks, const std::string& jobId) {
  busyWaitTicks_ = ticks;
  busyTickCount_ = 0;
  busyRetryJobId_ = jobId;
}

void XevControllerLoop::OnQuietTick(bool* connected, int* probeFailures) {
  ++quietTicks_;
  if (!*connected) {
    const int r = ConnectedToInternet();
    if (r == 0) {
      StateChange(1, kXevState_InternetConnected, kXevCat_Transition, 0, kYvoEvent_NOP);
      *connected = true;
      // Init goes through the queue rather than straight to its handler, so commands already
      // waiting run before it. The probe is not repeated after this, as nothing in the loop clears
      // the connected flag.
      SendMessage(kXevCmd_Init, nullptr);
    } else if (++*probeFailures <= kProbeRetries) {
      // Failures 1 to 6 are only noted; from the seventh on, each failed probe sends the
      // connect-failed event.
      StateChange(1, state(), kXevCat_RetryNote, r, kYvoEvent_NOP);
    } else {
      StateChange(1, state(), kXevCat_Failure, r, kYvoEvent_XEVConnectFailed);
    }
    return;
  }
  if (state() == kXevState_Uploading) {
    if (++pingCount_ > kPingTicks) {
      XEV_LOG_INFO("XEVC::%s() Ping Device Manager\n", "run");
      pingCount_ = 0;
      PingDeviceManager();
    }
  } else {
    pingCount_ = 0;
  }
  if (busyWaitTicks_ != 0 && ++busyTickCount_ >= busyWaitTicks_) {
    XEV_LOG_INFO("[XEVC]::%s() Server Busy Timeout COMPLETE... Try again!\n", "run");
    // The id is copied and the wait cleared before the retry, because the retry may begin a new
    // wait: that would overwrite the stored id, and clearing afterwards would cancel it.
    const std::string jobId = busyRetryJobId_;
    busyWaitTicks_ = 0;
    busyTickCount_ = 0;
    RetryBusyUpload(jobId);
  }
}

// Runs one command; false once the stop command has been handled.
bool XevControllerLoop::Dispatch(uint32_t command, void* payload) {
  switch (command) {
    case kXevCmd_Init:
      onMessageInit();
      break;
    case kXevCmd_Start:
      onMessageStart();
      break;
    case kXevCmd_GetNext:
      onMessageGetNext();
      break;
    case kXevCmd_Stop:
      onMessageStop();
      XEV_LOG_INFO("[XEVC]::%s() Exiting thread\n", "run");
      return false;
    case kXevCmd_UploadItemComplete:
      onMessageUploadItemComplete(std::unique_ptr<XevItemRecord>(static_cast<XevItemRecord*>(payload)));
      break;
    case kXevCmd_Pause:
      onMessagePause();
      break;
    case kXevCmd_Resume:
      onMessageResume();
      break;
    case kXevCmd_ItemEnqueued:
      onMessageItemEnqueued();
      break;
    case kXevCmd_ProcessError:
      onMessageProcessError(std::unique_ptr<XevErrorPayload>(static_cast<XevErrorPayload*>(payload)));
      break;
    default:  // reserved or unknown: nothing happens
      break;
  }
  return true;
}

void* XevControllerLoop::run(void*) {
  reporter_.reset();
  pingCount_ = 0;
  busyWaitTicks_ = 0;
  busyTickCount_ = 0;
  XEV_LOG_INFO("[XEVC]::%s() Called\n", "run");
  StateChange(1, kXevState_CheckingInternet, kXevCat_Transition, 0, kYvoEvent_NOP);
  bool connected = false;
  int probeFailures = 0;
  for (;;) {
    uint32_t command = 0;
    void* payload = nullptr;
    const int rc = commandQueue_.receive(tickMs_, &command, &payload);
    if (rc == kQueueTimeout) {
      OnQuietTick(&connected, &probeFailures);
      continue;
    }
    if (rc != 0) {
      ReportXevError(1, 2);
      XEV_LOG_ERROR("[XEVC]::%s() Error on the message queue err=%d\n", "run", rc);
      StateChange(1, state(), kXevCat_Failure, 1, kYvoEvent_XEVFailed);
      // A broken queue answers at once: wait a tick so the thread does not spin.
      zcore::Thread::sleep(static_cast<uint32_t>(tickMs_));
      continue;
    }
    if (!Dispatch(command, payload)) {
      return nullptr;
    }
  }
}
