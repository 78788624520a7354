// The offload supervisor's state machine: which event, in which state,
// evaluates an offload request, starts the new-media checker, takes the
// station network from the network manager and runs, pauses, resumes or
// stops the upload program. Mailbox-free: messages leave through the send
// function, children through ChildControl, status keys through Status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "yvoChildren.h"
#include "yvoEvents.h"
#include "yvoHeld.h"
#include "yvoIntake.h"
#include "yvoStatus.h"
#include "zcore/zcore_os.h"

namespace YVO {

class Supervisor {
 public:
  // A pause or resume asked of the upload program and not yet confirmed.
  enum PendingRequest : uint32_t {
    kPendingNone = 0,
    kPendingPause = 1,
    kPendingResume = 2,
  };
  // Hands a whole message to a mailbox; the result is not used.
  using SendFn = std::function<void(const Bytes& message, const std::string& mailbox)>;
  // Writes "3" to "/proc/sys/vm/drop_caches".
  using DropCachesFn = std::function<void()>;

  // `children` is borrowed; it must report through status(). `heldPath`
  // names the record of what the supervisor holds (yvoHeld.h); "" keeps
  // none.
  Supervisor(SendFn send, ChildControl* children, DropCachesFn dropCaches, std::string heldPath = "");
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Gives back what an earlier supervisor left held (its record), then
  // subscribes the first key and enters kYvoState_CSISubscribe.
  void start();
  // "/to_yvo" could not be opened (error 1, code 0) or the buffer was not
  // allocated (error 2, code 1): the error exit.
  void failStart(uint32_t error, uint16_t code);
  // One received message: its event, with the reply box of a suspend.
  void onMessage(const uint8_t* message, int length);
  void onEvent(uint32_t event);

  YvoState state() const { return state_; }
  bool exited() const { return state_ == kYvoState_Exit; }
  // Seconds the next receive waits: 1 while a child runs or the network is
  // being obtained, else 60.
  int receiveSeconds() const;
  Status& status() { return status_; }

  // For tests: puts the machine into a state with the network as given.
  void setState(YvoState state) { state_ = state; }
  void setNetwork(bool allocated, uint8_t handle) {
    networkAllocated_ = allocated;
    networkHandle_ = handle;
  }
  void setTriggerType(uint32_t type) { triggerType_ = type; }
  void setPending(PendingRequest request) { pendingRequest_ = request; }
  bool networkAllocated() const { return networkAllocated_; }
  bool triggerDeferred() const { return triggerDeferred_; }
  uint32_t subscriptionIndex() const { return subscriptionIndex_; }

 private:
  void enterState(YvoState next);
  void enterErrorState();
  void startUnsubscribe();
  void subscribeCSI(uint8_t key);
  void unsubscribeCSI(uint8_t key);
  void nraAllocate();
  void nraDeallocate();
  // Writes key 103 (Status::setAccessMode's result) and keeps the record
  // of what is held up to date.
  int setAccessMode(uint32_t value);
  void keepHeld();
  void giveBackLeftovers();
  void sendEvent(YvoEvent event);
  void startStopwatch();

  void onRegisterReply(bool ack);
  void onTrigger();
  void onNraAck();
  void onNetworkConnected();
  void onStop(uint32_t event);
  void onCancel(bool powerOff);
  void onSuspend();
  void onTick();
  void onCheckerEvent(uint32_t event);

  bool waitingForNetwork() const;
  bool offloading() const;
  bool uploading() const;

  SendFn send_;
  ChildControl* children_;
  DropCachesFn dropCaches_;
  YvoState state_ = kYvoState_Init;
  Status status_{&state_};
  bool triggerDeferred_ = false;
  uint32_t triggerType_ = 0;
  uint32_t subscriptionIndex_ = 0;
  uint32_t waitTicks_ = 0;
  uint32_t pauseResumeTicks_ = 0;
  PendingRequest pendingRequest_ = kPendingNone;
  uint8_t networkHandle_ = 0;
  bool networkAllocated_ = false;
  // Key 103 was written 1 and not yet 0.
  bool accessModeSet_ = false;
  HeldFile heldFile_;
  // The text last saved: an unchanged holding is not written again.
  std::string heldKept_ = heldText(Held());
  // Set once a state entry started the error exit in the current event, so
  // that no later entry of the same handler replaces it.
  bool exitStarted_ = false;
  zcore_timer_t* stopwatch_ = nullptr;
  std::string replyBox_;
};

}  // namespace YVO
