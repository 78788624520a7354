// The upload controller's state and its reports: every state change and
// every reportable failure writes the state record of key 99 and, when it
// matters to the offload supervisor, sends it an event on "/to_yvo".
#pragma once

#include <mqueue.h>

#include <atomic>
#include <cstdint>

#include "qvCsiKeys.h"
#include "qvUploadWire.h"
#include "zcore/Mutex.h"

// The controller's state values.
enum XevControllerState : uint32_t {
  kXevState_ThreadStarted = 0,
  kXevState_CheckingInternet = 1,
  kXevState_InternetConnected = 2,
  kXevState_LoggingIn = 3,
  kXevState_LoggedIn = 4,
  kXevState_Uploading = 5,
  kXevState_UploadComplete = 6,
  kXevState_Stopped = 7,
  kXevState_Error = 8,
  kXevState_PausedOrResumed = 9,
};

// Kinds of report (the record's cat byte).
enum XevReportCat : uint32_t {
  kXevCat_Transition = 1,
  kXevCat_Failure = 3,
  kXevCat_InternalFailure = 4,
  kXevCat_RetryNote = 5,
};

class XevStateReporter {
 public:
  // `yvoQueue` is the sending side of the supervisor's mailbox, or -1; the
  // reporter closes it when destroyed.
  explicit XevStateReporter(mqd_t yvoQueue);
  ~XevStateReporter();
  XevStateReporter(const XevStateReporter&) = delete;
  XevStateReporter& operator=(const XevStateReporter&) = delete;

  // Writes [state, cat, sub, err] to key 99 (the low byte of each); a
  // failure (cat 3 or 4) sets the state to error, a transition with an
  // event sets the given state; the event then goes to the supervisor.
  // Safe from any thread: a posting thread reports a failed command post
  // while the controller thread reports its own changes, and a record and
  // the state it announces never cross another thread's.
  // An event waits while the mailbox is full, until the supervisor has
  // read one or the waits are stopped (StopWaiting); an event the mailbox
  // did not take is reported as a failed send.
  void StateChange(uint32_t sub, uint32_t state, uint32_t cat, uint32_t err, uint32_t event);

  // Ends the wait of an event for room in the mailbox, and every later one
  // (an event then goes out only when the mailbox has room at once). The
  // controller's stop calls it: the supervisor that hangs up on the program
  // reads its mailbox no more until the program has gone, so a controller
  // thread still waiting there would never come to its stop command.
  // Safe from any thread.
  void StopWaiting();

  uint32_t state() const { return state_.load(); }
  // The controller's own state bookkeeping at thread start (state 0).
  void reset() { state_.store(kXevState_ThreadStarted); }

 private:
  // Sends the event as above: true when the mailbox took it.
  bool SendEvent(uint32_t event);

  zcore::Mutex lock_;
  std::atomic<uint32_t> state_{kXevState_ThreadStarted};
  mqd_t yvoQueue_;
  // Readable once the waits are stopped (-1 when it could not be made: an
  // event then waits for room alone).
  int stopFd_;
};

// Closes the supervisor's mailbox unless it is -1.
void CloseYvoQueue(mqd_t queue);
