// The download pause: file downloads pause while the camera records, and
// while the Brookvale feature is paused in an activity or busy. The flag is
// computed from four CSI keys and recomputed whenever a message arrives on
// "/to_qvhttp", where the network manager sends the change notices of three
// of them. The monitor starts with the first file request.
//
// A non-zero flag refuses new file requests (503); a flag equal to 1 also
// stops a running transfer at its next chunk. The flag holds the recording
// key's own value while recording, so a value other than 1 only refuses.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvCsiKeys.h"
#include "qvMailboxes.h"

constexpr long QVHTTP_MONITOR_DEPTH = 40;

// The flag the file path reads; written only by the monitor, under the CSI
// mutex.
extern std::atomic<int> stop_flag;

// The rule: the recording value when non-zero; else 1 when paused with
// activity 1 or 2; else the busy value. A failed read counts as 0. Takes
// the CSI mutex unless the caller holds it.
void compute_stop_flag(std::atomic<int>* flag, bool haveCsiLock);

// Starts the monitor once (the first call computes the flag before it
// returns); every later call returns at once.
void init_stop_flag_monitor(std::atomic<int>* flag);

// Ends the monitor, if it runs: withdraws the subscriptions, removes the
// mailbox and lets the next init_stop_flag_monitor start afresh. The program
// never calls it (the monitor ends with the process); a test that starts
// servers one after another in one process does, between them.
void stop_flag_monitor_shutdown();
