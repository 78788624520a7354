// The upload program's entry: one upload run per process. The offload
// supervisor pauses the program with SIGUSR1, resumes it with SIGUSR2 and
// ends it with SIGHUP (SIGINT, SIGTERM and SIGABRT end it too).
//
// The signals are blocked in every thread and taken synchronously by the
// thread that runs XevRunEntry, so no code runs in signal context: pause and
// resume become queued controller commands in the order they arrived, and a
// terminating signal ends the wait.
#pragma once

#include <csignal>

// What the entry needs of the upload controller.
class XevControl {
 public:
  virtual ~XevControl() = default;
  // 0 when the controller thread started, 1 when it did not.
  virtual int Start() = 0;
  // 0 when the command was posted, 1 when it was not.
  virtual int Stop() = 0;
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  virtual int Join() = 0;
};

// Marks every descriptor the program inherited above standard error
// close-on-exec, so the programs it runs (the device manager, ntpd) inherit
// none of them: above all not the supervisor's upload lock, which the
// program holds for its own life only. The descriptors stay open here.
// Call before any thread starts.
void xev_app_keep_inherited_descriptors();

// The six signals of the program, in installation order.
void xev_app_signal_set(sigset_t* set);

// Blocks the six signals in the calling thread; threads created afterwards
// inherit the mask. Call before any thread starts.
void xev_app_block_signals();

// Discards the program's pending signals and unblocks them with their
// default actions restored.
void xev_app_reset_signals();

// Carries out one signal: SIGUSR1 pauses, SIGUSR2 resumes (when either
// cannot be posted the controller is asked to stop), any other ends the
// wait. Returns true for a terminating signal.
bool xev_app_handle_signal(int signal, XevControl* control);

// Takes the signals that came before the controller exists: each is only
// logged (xev_app_handle_signal without a controller). Returns true when
// one of them was a terminating signal.
bool xev_app_take_early_signals();

// The body of main after the signals are blocked and the controller made:
// starts it, forwards signals until a terminating one arrives (at once
// after the start when `done`: one came before the controller existed),
// then stops, joins and deletes it. Returns the exit status: 1 when the
// start failed (the controller is then left alive, as it may still hold
// its thread state), otherwise the result of Stop.
int XevRunEntry(XevControl* control, bool done = false);
