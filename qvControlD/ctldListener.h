// Start-up of the control daemon after it has detached, and its main
// thread: the TCP listener of push clients on port 8081.
#pragma once

#include <cstdint>

constexpr uint16_t CTLD_PUSH_PORT = 8081;

// Opens the command server, waits for its command thread, then accepts push
// clients until command 59 stops the thread. Returns the exit status: 0
// after command 59; the interface open's result when it failed; -1 when
// the thread did not come up or the listener could not be set up (the
// command thread is stopped and joined before returning in every case).
int qvcontrold_run(const char* program, uint16_t port = CTLD_PUSH_PORT);
