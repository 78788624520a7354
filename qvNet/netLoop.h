// The daemon's one loop: a select on the inbox and a one-second timer. Each
// pass handles at most one message, then the tick duties when the timer
// fired, then the run steps of the state machines and the deferred saving.
#pragma once

#include <cstdint>
#include <vector>

#include "qvMbox.h"

// The timer's first expiry comes 10 s after start, then one every second.
constexpr long NET_TIMER_FIRST_S = 10;
constexpr long NET_TIMER_INTERVAL_S = 1;

struct NetLoop {
  qvMboxAttr inbox;
  int timer_fd;
  std::vector<uint8_t> buf;  // one message, at least QVMSG_MAX bytes
};

// Creates and arms the timer (monotonic clock); the descriptor or -1 after
// the ASSERT line of the failing call.
int net_timer_open();
// Opens (creating it) the inbox "/to_qvnet" with depth 40 and sizes the
// receive buffer for it; 0 or -1.
int net_inbox_open(NetLoop& loop);

enum NetPassResult : int {
  NET_PASS_FAILED = -1,  // the wait failed (a signal): nothing ran
  NET_PASS_MESSAGE = 1,
  NET_PASS_TICK = 2,
};
// One pass: waits without a time limit until a message or a tick is ready
// (a ready message never waits), handles them and runs the pass steps.
// Returns NET_PASS_FAILED or the bits of what was handled.
int net_pass(NetLoop& loop);
