/*
 * Runs media offloads as an event-driven state machine. A received message is parsed into an
 * event, the event is dispatched against the current state, and its handler starts or stops the
 * child processes, requests or releases the station network, records the status and moves to the
 * next state. The run begins by giving back what an earlier supervisor left and subscribing to its
 * keys one reply at a time; it ends by unsubscribing from them in the same manner. What is held
 * (access mode and network handle) is also kept in a file, so that it can be given back after a
 * sudden end.
 */
#include "yvoSupervisor.h"

#include <cmath>

#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "yvoLog.h"

namespace YVO {

namespace {

constexpr uint8_t kSubscriptionKeys[4] = {CSI_STA_NETWORK_OWNER_STATE, CSI_STA_NETWORK_OWNER_ENUM,
                                          CSI_SD_CARD_STATE, CSI_WMS_REQUEST};
// Index of the last entry of kSubscriptionKeys; the two must change together, since the replies
// are counted against it.
constexpr uint32_t kLastSubscription = 3;
// Both limits count Tick events. The wait is compared with >= and ends on tick 240; the pause or
// resume wait is compared with > and ends on tick 11.
constexpr uint32_t kWaitTickLimit = 240;
constexpr uint32_t kPauseResumeTickLimit = 10;
// Has to equal the owner type that nraAllocateMessage sends, because the owner read back is
// compared with it to tell whether the network is this supervisor's.
constexpr uint32_t kOwnerOffloadToCloud = 2;
// CSI_WMS_TRIGGER_TYPE of a trigger that turns the camera off once the
// upload is complete; every other value leaves it on.
constexpr uint32_t kTriggerTurnOff = 1;

// CSI_WMS_STATE of each state on entry, -1 for none.
constexpr int kWmsState[kYvoState_Invalid] = {-1, -1, -1, -1, -1, 0, 11, 1,  12, -1,
                                              9,  2,  7,  3,  3,  5, 6,  -1, 14, 15};

// State record errors.
enum : uint32_t {
  // Written to key 98 on state entry, so it replaces the error record there. Handlers therefore
  // copy the error and set the event before they call enterState.
  kErrEntered = 0,
  kErrReceive = 3,
  kErrCsi = 5,
  kErrInvalidEvent = 6,
  kErrXevExited = 8,
  kErrNraRefused = 9,
  kErrOtherOwner = 10,
  kErrNetworkTimeout = 11,
  kErrNetworkLost = 12,
  kErrXevNetworkFail = 13,
  kErrCard = 14,
  kErrNoNewMedia = 16,
  kErrChecker = 18,
  kErrXevConnect = 19,
  kErrDelinked = 21,
  kErrCloudFull = 22,
  kErrResumeTimeout = 23,
  kErrPauseTimeout = 24,
};

// CSI_YVO_EVENT values.
enum : uint32_t {
  kEvReset = 0,
  kEvNoNewMedia = 1,
  kEvNetwork = 2,
  kEvXevConnect = 3,
  kEvCard = 4,
  kEvDelinked = 7,
  kEvFailure = 8,
  kEvCloudFull = 9,
};

}  // namespace

// `dropCaches` may be empty and is tested before use; `send` is called without a test and has to
// be callable.
Supervisor::Supervisor(SendFn send, ChildControl* children, DropCachesFn dropCaches, std::string heldPath)
    : send_(std::move(send)),
      children_(children),
      dropCaches_(std::move(dropCaches)),
      heldFile_(std::move(heldPath)) {
  stopwatch_ = zcore_timer_create();
  zcore_timer(stopwatch_, ZCORE_TIMER_CALIBRATE);
  // Running from the start, so that a reading is never of an unset watch.
  startStopwatch();
}

Supervisor::~Supervisor() {
  zcore_timer_destroy(stopwatch_);
}

// The first subscription is sent here and the other three follow from onRegisterReply, which
// counts a reply as a subscription only in CSISubscribe.
void Supervisor::start() {
  giveBackLeftovers();
  subscriptionIndex_ = 0;
  subscribeCSI(kSubscriptionKeys[0]);
  enterState(kYvoState_CSISubscribe);
}

void Supervisor::failStart(uint32_t error, uint16_t code) {
  status_.reportStateError(error);
  status_.reportCode(code);
  enterErrorState();
}

// One second while a tick has work to do: onTick polls the running children and counts the network
// wait. In other states a tick changes nothing, so 60 is enough.
int Supervisor::receiveSeconds() const {
  const bool child = children_->running(kUploader) || children_->running(kChecker);
  return child || waitingForNetwork() ? 1 : 60;
}

bool Supervisor::waitingForNetwork() const {
  return state_ == kYvoState_Entered || state_ == kYvoState_NraAcked || state_ == kYvoState_ConnectingToSink;
}

// Paused is left out on purpose of the callers: an end event of the uploader is acted on only in
// these three states, while a lost network, another owner or a card fault goes by uploading() and
// ends a paused upload too.
bool Supervisor::offloading() const {
  return state_ == kYvoState_OffloadingXEV || state_ == kYvoState_ConnectingToCloud ||
         state_ == kYvoState_EnumeratingMedia;
}

bool Supervisor::uploading() const {
  return offloading() || state_ == kYvoState_Paused;
}

// The caller cannot rely on `next` being reached: if the WMS state cannot be written, the
// supervisor starts its exit instead, and further state changes within the same event are ignored.
// The wait count restarts on entry, so Entered, NraAcked and ConnectingToSink have their own 240
// ticks.
void Supervisor::enterState(YvoState next) {
  if (exitStarted_) {
    return;
  }
  const YvoName from = stateName(state_);
  const YvoName to = stateName(next);
  YVO_INFO("   [INFO]: [YVO]: %s: %s->%s\n", "enterState", from.text, to.text);
  state_ = next;
  waitTicks_ = 0;
  if (next < kYvoState_Invalid && kWmsState[next] >= 0) {
    const uint32_t v = static_cast<uint32_t>(kWmsState[next]);
    // The largest number in kWmsState is 15, so one byte holds it and the three zeros complete the
    // little-endian value.
    const uint8_t value[4] = {static_cast<uint8_t>(v), 0, 0, 0};
    if (CsiSetLocked(CSI_WMS_STATE, value, 4) != 0) {
      YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to set WMS state CSI\n", "enterState");
      status_.reportCode(12);
      status_.reportStateError(kErrCsi);
      // The exit is started by hand here, as startUnsubscribe would call back into enterState.
      // Returning before the kErrEntered record leaves the CSI error standing in key 98.
      subscriptionIndex_ = 0;
      unsubscribeCSI(kSubscriptionKeys[0]);
      state_ = kYvoState_CSIUnsubscribe;
      exitStarted_ = true;
      return;
    }
  }
  status_.reportStateError(kErrEntered);
}

// Error is passed through at once on the way to CSIUnsubscribe. If writing its WMS state fails,
// enterState has already started the exit and startUnsubscribe returns without sending the first
// request twice.
void Supervisor::enterErrorState() {
  enterState(kYvoState_Error);
  startUnsubscribe();
}

void Supervisor::startUnsubscribe() {
  if (exitStarted_) {
    return;
  }
  subscriptionIndex_ = 0;
  unsubscribeCSI(kSubscriptionKeys[0]);
  enterState(kYvoState_CSIUnsubscribe);
  // Set after enterState, which would otherwise refuse this very change. From here a handler that
  // still has an enterState ahead of it cannot pull the supervisor back out of its exit.
  exitStarted_ = true;
}

// The log line tells that the request was sent; the answer arrives later as a CSIRegisterAck or
// CSIRegisterNack event.
void Supervisor::subscribeCSI(uint8_t key) {
  send_(csiRegisterMessage(1, key), QVMBOXtoQVNET);
  YVO_INFO("   [INFO]: [YVO]: %s: Subscribed 0x%02X\n", "subscribeCSI", key);
}

void Supervisor::unsubscribeCSI(uint8_t key) {
  send_(csiRegisterMessage(0, key), QVMBOXtoQVNET);
  YVO_INFO("   [INFO]: [YVO]: %s: Unsubscribed 0x%02X\n", "unsubscribeCSI", key);
}

void Supervisor::nraAllocate() {
  YVO_INFO("   [INFO]: [YVO]: %s\n", "nraAllocate");
  send_(nraAllocateMessage(), QVMBOXtoQVNET);
  YVO_INFO("   [INFO]: [YVO]: %s: Sent NRA Allocate message\n", "nraAllocate");
}

// May be called when nothing is held: the release is sent only for a granted network, so a handle
// is not released twice, while access mode 0 is written on every call.
void Supervisor::nraDeallocate() {
  YVO_INFO("   [INFO]: [YVO]: %s\n", "nraDeallocate");
  if (networkAllocated_) {
    send_(nraDeallocateMessage(networkHandle_), QVMBOXtoQVNET);
    YVO_INFO("   [INFO]: [YVO]: %s: Sent NRA Deallocate message\n", "nraDeallocate");
  }
  // Cleared before setAccessMode, whose keepHeld then saves a record that no longer names the
  // released network.
  networkAllocated_ = false;
  // A failed write is logged and recorded; the network is given back all
  // the same, so the run goes on.
  if (setAccessMode(0) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to set access mode.", "nraDeallocate");
  }
}

int Supervisor::setAccessMode(uint32_t value) {
  // The record names the mode before it is set, so that a supervisor
  // killed in between leaves nothing unnamed; 0 lets go of it once written.
  if (value != 0) {
    accessModeSet_ = true;
    keepHeld();
  }
  const int rc = status_.setAccessMode(value);
  // If writing 0 fails, the flag stays set: the held record goes on naming the mode, and the next
  // start tries again to give it back.
  if (rc == 0 && value == 0) {
    accessModeSet_ = false;
  }
  keepHeld();
  return rc;
}

void Supervisor::keepHeld() {
  Held held;
  held.accessMode = accessModeSet_;
  held.network = networkAllocated_;
  held.handle = networkHandle_;
  // Written on a change only; a failed write (logged) is tried again with
  // the next one.
  const std::string text = heldText(held);
  if (text != heldKept_ && heldFile_.save(held)) {
    heldKept_ = text;
  }
}

// A supervisor killed while it offloaded (the platform starts it again)
// leaves the camera in its offload's access mode, which refuses the phone,
// and the station network owned with a handle only it knew. Both are given
// back before anything else. The release goes out only while the network's
// owner type is still the supervisor's own: another owner has its own
// handle, and the network manager refuses a stale one anyway. A start with
// no record (the earlier run ended whole) sends nothing.
void Supervisor::giveBackLeftovers() {
  Held left;
  if (!heldFile_.load(&left)) {
    return;
  }
  YVO_WARNING("[WARNING]: [YVO]: %s: an earlier supervisor left %s", "giveBackLeftovers",
              heldText(left).c_str());
  if (left.network) {
    uint32_t owner = 0;
    // A failed read counts as a foreign owner, so the old handle is not released on a guess.
    if (status_.getNraOwner(&owner) == 0 && owner == kOwnerOffloadToCloud) {
      networkAllocated_ = true;
      networkHandle_ = left.handle;
    } else {
      YVO_INFO("   [INFO]: [YVO]: %s: the network is owned by type %u now; not releasing it\n",
               "giveBackLeftovers", owner);
    }
  }
  accessModeSet_ = left.accessMode;
  // Seeded with what the file holds now, so that keepHeld writes again only once the give-back has
  // changed something.
  heldKept_ = heldText(left);
  if (networkAllocated_ || accessModeSet_) {
    nraDeallocate();
  }
  // A network owned by another is no longer this supervisor's to keep.
  keepHeld();
}

// Posts to the supervisor's own mailbox, so the event is handled as a message of its own after the
// current handler has finished, unlike a direct call of onEvent, which runs inside it.
void Supervisor::sendEvent(YvoEvent event) {
  send_(eventMessage(event), QVMBOXtoYVO);
}

// Started when the network is requested and again when it is lost during an upload;
// onNetworkConnected stops it and reports the time.
void Supervisor::startStopwatch() {
  zcore_timer(stopwatch_, ZCORE_TIMER_RESET | ZCORE_TIMER_START);
}

// Logs the fault, reports its code, stores a granted handle and then dispatches the event, in that
// order. The event is dispatched after a fault too; a malformed message carries NOP.
void Supervisor::onMessage(const uint8_t* message, int length) {
  const Intake in = parseMessage(message, length);
  switch (in.fault) {
    case kIntakeOk:
      break;
    case kCnBadCommand:
      YVO_ERROR("  [ERROR]: [YVO]: Unexpected Response type on CSI notification [%s]\n",
                qvLogEscape(in.command).c_str());
      break;
    case kCnNoArgument:
    case kCrNoStatus:
      YVO_ERROR("  [ERROR]: [YVO]: Failed to find TLV_CMDARG in message from qvNet\n");
      break;
    case kCrBadCommand:
      YVO_ERROR("  [ERROR]: [YVO]: Unexpected Response type on CSI subscribe response [%s]\n",
                qvLogEscape(in.command).c_str());
      break;
    case kEvBadCommand:
      YVO_ERROR("  [ERROR]: [YVO]: Unexpected YVO Command [%s]\n", qvLogEscape(in.command).c_str());
      break;
    case kEvNoArgument:
      YVO_ERROR("  [ERROR]: [YVO]: Failed to find TLV_CMDARG in message from YVO command\n");
      break;
    case kNraNoCommand:
      YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to find TLV command in message buffer.\n", "parseMsg");
      break;
    case kNraBadCommand:
      YVO_ERROR("  [ERROR]: [YVO]: Unexpected Response type on NRA (de)allocation response [%s]\n",
                qvLogEscape(in.command).c_str());
      break;
    case kNaNoStatus:
      YVO_ERROR("  [ERROR]: [YVO]: Failed to find TLV_RSPARG in message from qvNet");
      break;
    case kMalformed:
      YVO_WARNING("[WARNING]: [YVO]: %s: dropped a malformed message of %d bytes\n", "parseMsg", length);
      break;
    case kUnhandledCategory:
      YVO_WARNING("[WARNING]: [YVO]: %s: unhandled message category: %d\n", "parseMsg", in.category);
      break;
    case kCnBadValue:
      YVO_WARNING("[WARNING]: [YVO]: %s: CSI notification without a 1- or 4-byte value\n", "parseMsg");
      break;
    case kNrReply:
      YVO_INFO("   [INFO]: [YVO]: %s: Ignoring NRA deallocate response.", "parseMsg");
      break;
  }
  // The faults 3 to 11 are themselves the codes to report. kIntakeOk (-1) and the logged-only
  // faults from 100 up lie outside the range, so a new fault has to be numbered on the right side
  // of it.
  if (in.fault >= kCnBadCommand && in.fault <= kNaNoStatus) {
    status_.reportCode(static_cast<uint16_t>(in.fault));
  }
  if (in.granted) {
    // The handle is stored and saved before the event runs, because the handler of NraAck may
    // already have to release the network, and a supervisor killed meanwhile must leave the handle
    // on record.
    networkHandle_ = in.handle;
    networkAllocated_ = true;
    keepHeld();
    // A grant that comes after the request was given up (a cancel while
    // waiting for it) would keep the station network owned until the next
    // offload: it goes back at once.
    if (state_ != kYvoState_Entered) {
      YVO_WARNING("[WARNING]: [YVO]: %s: network granted in state %s, giving it back\n", "parseMsg",
                  stateName(state_).text);
      nraDeallocate();
    }
  }
  // Valid for this one event: onSuspend answers to it, and clearing it afterwards keeps a later
  // event from being acknowledged to an old sender.
  replyBox_ = in.replyBox;
  onEvent(in.event);
  replyBox_.clear();
}

// Runs one event to its end. Most cases first test the state, and an event that does not fit it is
// dropped without an error, so late or repeated notifications do no harm to the run.
void Supervisor::onEvent(uint32_t event) {
  if (event != kYvoEvent_NOP && event != kYvoEvent_Tick) {
    const YvoName e = eventName(event);
    const YvoName s = stateName(state_);
    YVO_INFO("   [INFO]: [YVO]: %s: received event %s while in state %s\n", "onEvent", e.text, s.text);
  }
  // A follow-up event runs inside its handler's event and keeps its flag.
  const bool outer = !exitStarted_;
  switch (event) {
    case kYvoEvent_CSIRegisterAck:
      onRegisterReply(true);
      break;
    case kYvoEvent_CSIRegisterNack:
      onRegisterReply(false);
      break;
    case kYvoEvent_WMSRequestTrigger:
      onTrigger();
      break;
    case kYvoEvent_WMSRequestExit:
      // These are the states in which a run has ended; leaving them resets the last event and,
      // through event 0, the error copy.
      if (state_ == kYvoState_NotEntered || state_ == kYvoState_CancelOkStayOn ||
          state_ == kYvoState_FailedStayOn || state_ == kYvoState_CompleteStayOn ||
          state_ == kYvoState_CompleteTurnOff) {
        status_.setYVOEvent(kEvReset);
        enterState(kYvoState_NotTriggered);
      }
      break;
    case kYvoEvent_WMSRequestUXCancel:
      onCancel(false);
      break;
    case kYvoEvent_WMSRequestPOff:
      onCancel(true);
      break;
    case kYvoEvent_NraAck:
      if (state_ == kYvoState_Entered) {
        onNraAck();
      }
      break;
    case kYvoEvent_NraNack:
      if (state_ == kYvoState_Entered) {
        status_.analytics('r', 2, 2, 1);
        status_.reportStateError(kErrNraRefused);
        status_.setYVOEvent(kEvNetwork);
        // Nothing was granted, so there is no handle to release and the access mode alone is taken
        // back.
        setAccessMode(0);
        enterState(kYvoState_NotEntered);
      }
      break;
    case kYvoEvent_NetworkSearchingProvisioning:
      // While still connecting, the stopwatch keeps running from the request. In the second branch
      // an upload loses its network: the uploader is stopped and the stopwatch restarted to time
      // the reconnection, after which onNetworkConnected starts the uploader afresh. No event is
      // set there, as the run goes on.
      if (state_ == kYvoState_NraAcked || state_ == kYvoState_ConnectingToSink) {
        children_->stop(kUploader);
        enterState(kYvoState_ConnectingToSink);
      } else if (uploading()) {
        status_.analytics('r', 2, 2, 2);
        children_->stop(kUploader);
        status_.reportStateError(kErrNetworkLost);
        enterState(kYvoState_ConnectingToSink);
        startStopwatch();
      }
      break;
    case kYvoEvent_NetworkConnected:
      onNetworkConnected();
      break;
    case kYvoEvent_NetworkTimeout:
      if (state_ == kYvoState_ConnectingToSink) {
        status_.analytics('r', 2, 2, 3);
        // Released before the error is reported: a failed access mode write puts its own error 5
        // into key 98, and setYVOEvent may copy that key into the sticky error.
        nraDeallocate();
        status_.reportStateError(kErrNetworkTimeout);
        status_.setYVOEvent(kEvNetwork);
        enterState(kYvoState_FailedStayOn);
      }
      break;
    case kYvoEvent_NetworkOwnerNotMe:
      // Before the upload the loss of ownership ends in NotEntered; once the uploader has run it
      // ends in FailedStayOn and the child is stopped first.
      if (state_ == kYvoState_NraAcked || state_ == kYvoState_ConnectingToSink) {
        nraDeallocate();
        status_.reportStateError(kErrOtherOwner);
        status_.setYVOEvent(kEvNetwork);
        enterState(kYvoState_NotEntered);
      } else if (uploading()) {
        status_.analytics('r', 2, 2, 0);
        children_->stop(kUploader);
        nraDeallocate();
        status_.reportStateError(kErrOtherOwner);
        status_.setYVOEvent(kEvNetwork);
        enterState(kYvoState_FailedStayOn);
      }
      break;
    // Progress is taken in one order, ConnectingToCloud, EnumeratingMedia, OffloadingXEV; a report
    // that skips a step is ignored.
    case kYvoEvent_XEVConnected:
      if (state_ == kYvoState_ConnectingToCloud) {
        enterState(kYvoState_EnumeratingMedia);
      }
      break;
    case kYvoEvent_XEVOffloading:
      if (state_ == kYvoState_EnumeratingMedia) {
        enterState(kYvoState_OffloadingXEV);
      }
      break;
    case kYvoEvent_XEVComplete:
    case kYvoEvent_XEVConnectFailed:
    case kYvoEvent_XEVDelinked:
    case kYvoEvent_XEVFailed:
    case kYvoEvent_XEVCloudFull:
    case kYvoEvent_XEVNetworkFail:
      if (offloading()) {
        onStop(event);
      }
      break;
    case kYvoEvent_RequestPause:
      // Only asks the uploader to pause. The state changes with the Pause event, and until then
      // onTick counts the ticks of the pending request. Resuming works the same way from Paused.
      if (state_ == kYvoState_OffloadingXEV) {
        pauseResumeTicks_ = 0;
        pendingRequest_ = kPendingPause;
        children_->pause();
      }
      break;
    case kYvoEvent_Pause:
      if (state_ == kYvoState_OffloadingXEV) {
        pendingRequest_ = kPendingNone;
        enterState(kYvoState_Paused);
      }
      break;
    case kYvoEvent_RequestResume:
      if (state_ == kYvoState_Paused) {
        pauseResumeTicks_ = 0;
        pendingRequest_ = kPendingResume;
        children_->resume();
      }
      break;
    case kYvoEvent_Resume:
      if (state_ == kYvoState_Paused) {
        pendingRequest_ = kPendingNone;
        enterState(kYvoState_OffloadingXEV);
      }
      break;
    case kYvoEvent_SDNotOk:
      // Runs in whatever state the supervisor is; just the teardown below depends on there being a
      // network wait or an upload.
      if (dropCaches_) {
        dropCaches_();
      }
      if (waitingForNetwork() || uploading()) {
        children_->stop(kUploader);
        nraDeallocate();
        status_.reportStateError(kErrCard);
        status_.setYVOEvent(kEvCard);
        enterState(kYvoState_FailedStayOn);
      }
      break;
    case kYvoEvent_Tick:
      onTick();
      break;
    case kYvoEvent_MsgReceiveFailed:
      status_.reportStateError(kErrReceive);
      enterErrorState();
      break;
    case kYvoEvent_NoNewMedia:
    case kYvoEvent_NewMedia:
    case kYvoEvent_NewMediaCheckFailed:
      onCheckerEvent(event);
      break;
    case kYvoEvent_NOP:
      break;
    case kYvoEvent_Terminate:
      children_->stop(kUploader);
      nraDeallocate();
      startUnsubscribe();
      break;
    case kYvoEvent_Suspend:
      onSuspend();
      break;
    default:
      YVO_ERROR("  [ERROR]: [YVO]: %s: received invalid event\n", "onkYvoEvent_Invalid");
      status_.reportStateError(kErrInvalidEvent);
      break;
  }
  // Lifts the block on enterState, so that the later unsubscribe replies can lead to Exit. A
  // nested call that began with the flag set leaves it for the event around it.
  if (outer) {
    exitStarted_ = false;
  }
}

// Moves the subscription list on by one key per reply. The first three acknowledgements bring the
// index to 1, 2 and 3 and request the next key; the fourth makes it 4, past kLastSubscription, and
// the supervisor is ready for a trigger.
void Supervisor::onRegisterReply(bool ack) {
  if (state_ == kYvoState_CSISubscribe) {
    if (!ack) {
      enterErrorState();
      return;
    }
    ++subscriptionIndex_;
    if (subscriptionIndex_ <= kLastSubscription) {
      subscribeCSI(kSubscriptionKeys[subscriptionIndex_]);
      return;
    }
    status_.setYVOEvent(kEvReset);
    enterState(kYvoState_NotTriggered);
    // A trigger that came during the subscription is posted again now that NotTriggered is
    // entered. Being a flag, it turns several early triggers into one.
    if (triggerDeferred_) {
      triggerDeferred_ = false;
      sendEvent(kYvoEvent_WMSRequestTrigger);
    }
  } else if (state_ == kYvoState_CSIUnsubscribe) {
    // A refused unsubscription moves on to the next key all the same.
    ++subscriptionIndex_;
    if (subscriptionIndex_ <= kLastSubscription) {
      unsubscribeCSI(kSubscriptionKeys[subscriptionIndex_]);
    } else {
      enterState(kYvoState_Exit);
    }
  }
}

// Checks the card and the feature flag, then starts the checker and stays in Eval until its result
// arrives; a refusal on the way ends in NotEntered. An unreadable trigger type gives 0, which
// leaves the camera on after the upload.
void Supervisor::onTrigger() {
  if (state_ == kYvoState_CSISubscribe) {
    triggerDeferred_ = true;
    return;
  }
  if (state_ != kYvoState_NotTriggered) {
    return;
  }
  // A trigger type that cannot be read is logged and recorded; the
  // evaluation goes on as for an ordinary trigger.
  status_.getTriggerType(&triggerType_);
  enterState(kYvoState_Eval);
  uint32_t card = 0;
  if (status_.getSDCardState(&card) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: getSDCardState() failed\n");
    status_.reportStateError(kErrCsi);
    status_.setYVOEvent(kEvCard);
    enterState(kYvoState_NotEntered);
    return;
  }
  // The values 0 and 1 let the evaluation go on; 2 and above end it.
  if (card > 1) {
    YVO_INFO("   [INFO]: [YVO]: SD card not OK.\n");
    status_.reportStateError(kErrCard);
    status_.setYVOEvent(kEvCard);
    enterState(kYvoState_NotEntered);
    return;
  }
  YVO_INFO("   [INFO]: [YVO]: XEV flow\n");
  // From here the first event above 1 sets the sticky error again. A card refusal above still
  // belongs to the evaluation before.
  status_.clearStickyRecorded();
  bool enabled = false;
  if (status_.getXEVFeatureEnable(&enabled) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: getXEVFeatureEnable() failed\n");
    status_.reportStateError(kErrCsi);
    // Has to precede event 8, for which setStickyError reads the error copy in key 100 instead of
    // the state record.
    status_.copyError(CSI_XEV_YVO_STAER);
    status_.setYVOEvent(kEvFailure);
    enterState(kYvoState_NotEntered);
    return;
  }
  if (!enabled) {
    YVO_INFO("   [INFO]: [YVO]: XEV Feature not enabled.\n");
    status_.setYVOEvent(kEvReset);
    enterState(kYvoState_NotEntered);
    return;
  }
  if (children_->start(kChecker) != 0) {
    status_.copyError(CSI_XEV_YVO_STAER);
    status_.setYVOEvent(kEvFailure);
    enterState(kYvoState_NotEntered);
  }
}

void Supervisor::onCheckerEvent(uint32_t event) {
  // Stopped before the state is tested, so that a result arriving after a cancel still ends the
  // checker although it is otherwise ignored.
  children_->stop(kChecker);
  if (state_ != kYvoState_Eval) {
    return;
  }
  switch (event) {
    case kYvoEvent_NoNewMedia:
      YVO_ERROR("  [ERROR]: [YVO]: No new media to upload.\n");
      status_.reportStateError(kErrNoNewMedia);
      // Event 1 is not above the sticky threshold, so finding nothing to upload leaves the sticky
      // error as it was.
      status_.setYVOEvent(kEvNoNewMedia);
      enterState(kYvoState_NotEntered);
      break;
    case kYvoEvent_NewMedia:
      // A failed write is logged and recorded; the upload goes ahead.
      if (setAccessMode(1) != 0) {
        YVO_ERROR("  [ERROR]: [YVO]: setAccessMode() failed\n");
      }
      // A grant is kept only in Entered. If the WMS write fails here, the request below still goes
      // out, and onMessage gives the network back when it is granted.
      enterState(kYvoState_Entered);
      nraAllocate();
      startStopwatch();
      break;
    default:
      status_.reportStateError(kErrChecker);
      status_.copyError(CSI_XEV_YVO_STAER);
      status_.setYVOEvent(kEvFailure);
      enterState(kYvoState_NotEntered);
      break;
  }
}

// Reads owner and state at once instead of waiting for a notification, as the network may already
// be up. State 1 is handled as searching and 2 as connected; with another value the supervisor
// stays in NraAcked until a notification or the tick limit.
void Supervisor::onNraAck() {
  enterState(kYvoState_NraAcked);
  uint32_t owner = 0;
  uint32_t ownerState = 0;
  if (status_.getNraOwner(&owner) != 0 || status_.getNraState(&ownerState) != 0) {
    nraDeallocate();
    enterErrorState();
    return;
  }
  if (owner != kOwnerOffloadToCloud) {
    // Called directly, not posted, so that it acts on the state just read while the supervisor is
    // still in NraAcked.
    onEvent(kYvoEvent_NetworkOwnerNotMe);
  } else if (ownerState == 1) {
    onEvent(kYvoEvent_NetworkSearchingProvisioning);
  } else if (ownerState == 2) {
    onEvent(kYvoEvent_NetworkConnected);
  }
}

void Supervisor::onNetworkConnected() {
  if (state_ == kYvoState_NraAcked) {
    enterState(kYvoState_ConnectingToSink);
  }
  // Also catches a failed entry just above, which leaves the supervisor in CSIUnsubscribe, and a
  // repeated notification once the uploader has been started.
  if (state_ != kYvoState_ConnectingToSink) {
    return;
  }
  waitTicks_ = 0;
  pauseResumeTicks_ = 0;
  pendingRequest_ = kPendingNone;
  const double took = zcore_timer(stopwatch_, ZCORE_TIMER_STOP);
  // Rounded to the nearest second, so 12.6 is reported as 13.
  const int seconds = static_cast<int>(std::lround(took));
  YVO_INFO("   [INFO]: [YVO]: %s: Network connect took %d seconds.\n", "onkYvoEvent_NetworkConnected",
           seconds);
  status_.analytics('t', 2, 0, 2);
  status_.analyticsSeconds(static_cast<uint32_t>(seconds));
  if (children_->start(kUploader) == 0) {
    enterState(kYvoState_ConnectingToCloud);
    return;
  }
  // Copied before nraDeallocate and enterState, both of which can overwrite key 98.
  status_.copyError(CSI_XEV_YVO_STAER);
  status_.setYVOEvent(kEvFailure);
  nraDeallocate();
  enterState(kYvoState_FailedStayOn);
}

// Ends an upload for the event the uploader reported. Completion has its own ending and returns;
// the failures record their error and share the teardown at the bottom, which leads to
// FailedStayOn.
void Supervisor::onStop(uint32_t event) {
  switch (event) {
    case kYvoEvent_XEVComplete:
      status_.analytics('p', 1, 2);
      children_->stop(kUploader);
      nraDeallocate();
      enterState(triggerType_ == kTriggerTurnOff ? kYvoState_CompleteTurnOff : kYvoState_CompleteStayOn);
      return;
    case kYvoEvent_XEVConnectFailed:
      status_.analytics('s', 1, 5);
      status_.reportStateError(kErrXevConnect);
      status_.setYVOEvent(kEvXevConnect);
      break;
    case kYvoEvent_XEVDelinked:
      status_.analytics('s', 1, 7);
      status_.reportStateError(kErrDelinked);
      status_.setYVOEvent(kEvDelinked);
      break;
    case kYvoEvent_XEVFailed:
      // onEvent lets this through in three states only, so the remaining value 4 stands for
      // ConnectingToCloud.
      status_.analytics('s', 1,
                        state_ == kYvoState_OffloadingXEV      ? 2
                        : state_ == kYvoState_EnumeratingMedia ? 3
                                                               : 4);
      // The error comes from key 99 here and no state error is reported; event 8 then makes the
      // same record the sticky error if none is recorded yet.
      status_.copyError(CSI_XEV_XEVA_STAER);
      status_.setYVOEvent(kEvFailure);
      break;
    case kYvoEvent_XEVCloudFull:
      status_.analytics('s', 1, 8);
      status_.reportStateError(kErrCloudFull);
      status_.setYVOEvent(kEvCloudFull);
      break;
    // Relies on the case list in onEvent: another event added there without a case here would be
    // recorded as a network failure.
    default:  // kYvoEvent_XEVNetworkFail
      status_.analytics('r', 1, 0);
      status_.reportStateError(kErrXevNetworkFail);
      status_.setYVOEvent(kEvNetwork);
      break;
  }
  children_->stop(kUploader);
  nraDeallocate();
  enterState(kYvoState_FailedStayOn);
}

// A cancel from the user waits in CancelOkStayOn for WMSRequestExit, while a power-off returns
// straight to NotTriggered. A run that has already completed or failed is left as it is.
void Supervisor::onCancel(bool powerOff) {
  bool ending = false;
  switch (state_) {
    case kYvoState_NotTriggered:
    case kYvoState_FailedStayOn:
    case kYvoState_CompleteStayOn:
    case kYvoState_CompleteTurnOff:
      return;
    // The supervisor is ending: the cancel stops what still runs and gives
    // the network back, but the exit goes on. Taken out of it, the
    // supervisor would never end (the acknowledgements of the rest of the
    // unsubscription are ignored outside it), and it would live on with its
    // keys unsubscribed in list order (84, 83, 62, 73): deaf to the network
    // owner first, so it would not hear another owner take its network, and
    // once the exit was reached, to the request key 73 too.
    case kYvoState_Error:
    case kYvoState_Exit:
    case kYvoState_CSIUnsubscribe:
      ending = true;
      break;
    default:
      break;
  }
  status_.analytics('r', 2, 5, powerOff ? 1 : 0);
  children_->stop(kChecker);
  children_->stop(kUploader);
  // If the network request is still unanswered there is no handle to release yet; onMessage gives
  // back a grant that comes later.
  nraDeallocate();
  status_.setYVOEvent(kEvReset);
  if (!ending) {
    enterState(powerOff ? kYvoState_NotTriggered : kYvoState_CancelOkStayOn);
  }
}

// In the first four states just the acknowledgement is sent. Otherwise the run is torn down first,
// so the sender hears back after the children were told to end and the network release was sent.
void Supervisor::onSuspend() {
  switch (state_) {
    case kYvoState_Exit:
    case kYvoState_CSISubscribe:
    case kYvoState_CSIUnsubscribe:
    case kYvoState_NotTriggered:
      break;
    default:
      children_->killAll();
      nraDeallocate();
      status_.setYVOEvent(kEvReset);
      status_.setWMSRequest(0);
      enterState(kYvoState_NotTriggered);
      break;
  }
  if (!replyBox_.empty()) {
    send_(suspendAckMessage(replyBox_), replyBox_);
  }
}

// Notices what no message reports: a child that ended by itself, a pause or resume without an
// answer, and a network that does not come.
void Supervisor::onTick() {
  if (children_->running(kUploader)) {
    if (children_->poll(kUploader) == kChildEnded) {
      status_.reportCode(28);
      YVO_ERROR("  [ERROR]: [YVO]: %s: qvXevApp exited unexpectedly\n", "onkYvoEvent_Tick");
      // Released first, so that the record copied two steps later is kErrXevExited and not an
      // error from the access mode write.
      nraDeallocate();
      status_.reportStateError(kErrXevExited);
      status_.copyError(CSI_XEV_YVO_STAER);
      status_.setYVOEvent(kEvFailure);
      enterState(kYvoState_FailedStayOn);
    }
    // The count advances only while a request is pending. The state test after it also keeps an
    // uploader that was just found ended from being reported a second time, since the state is
    // then no longer an uploading one.
    if (pendingRequest_ != kPendingNone && ++pauseResumeTicks_ > kPauseResumeTickLimit &&
        (state_ == kYvoState_OffloadingXEV || state_ == kYvoState_Paused)) {
      pauseResumeTicks_ = 0;
      const YvoName s = stateName(state_);
      YVO_ERROR("  [ERROR]: [YVO]: %s: Timed out waiting for pause/resume state: %s\n", "onkYvoEvent_Tick",
                s.text);
      status_.analytics('s', 1, 1);
      // Picked before pendingRequest_ is cleared: 24 for a pause, 23 for a resume.
      status_.reportStateError(pendingRequest_ == kPendingPause ? kErrPauseTimeout : kErrResumeTimeout);
      pendingRequest_ = kPendingNone;
      children_->stop(kUploader);
      nraDeallocate();
      enterState(kYvoState_FailedStayOn);
    }
  }
  if (children_->running(kChecker) && children_->poll(kChecker) == kChildEnded) {
    status_.reportCode(29);
    YVO_ERROR("  [ERROR]: [YVO]: %s: qvMediaChecker exited unexpectedly\n", "onkYvoEvent_Tick");
    status_.reportStateError(kErrChecker);
    status_.copyError(CSI_XEV_YVO_STAER);
    status_.setYVOEvent(kEvFailure);
    enterState(kYvoState_NotEntered);
  }
  // The count advances only in the three waiting states, and a state entered earlier in this same
  // tick starts again from 0.
  if (waitingForNetwork() && ++waitTicks_ >= kWaitTickLimit) {
    status_.reportCode(30);
    const YvoName s = stateName(state_);
    YVO_ERROR("  [ERROR]: [YVO]: %s: Timed out waiting for state change from: %s\n", "onkYvoEvent_Tick",
              s.text);
    nraDeallocate();
    status_.reportStateError(kErrNetworkTimeout);
    status_.setYVOEvent(kEvNetwork);
    enterState(kYvoState_FailedStayOn);
  }
}

}  // namespace YVO
