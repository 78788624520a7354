/*
 * Stands in for the platform's four IPC calls, with all traffic kept in one static State. A send
 * records the request, runs the server function at once and queues its replies; each receive then
 * takes the oldest one. Call reset before every test, as counters, queue and scripted failures
 * otherwise carry over.
 */
#include "qvtest/fake_qvipc.h"

#include <cstring>

#include "qvMediaRTOSDB.h"
#include "qvipc.h"

namespace fakeipc {

namespace {

int g_pauses = 0;
unsigned g_pausedMs = 0;

void countPause(unsigned ms) {
  ++g_pauses;
  g_pausedMs += ms;
}

}  // namespace

// True when a scripted failure is due, counting it down.
bool take(int* failures) {
  // A count of 2 fails two calls and then stops at 0; a negative count is never decremented, so
  // every call fails.
  if (*failures == 0) {
    return false;
  }
  if (*failures > 0) {
    --*failures;
  }
  return true;
}

State& state() {
  static State s;
  return s;
}

void reset(Server server) {
  state() = State();
  state().server = std::move(server);
  // The pause counters live outside State, so the assignment above does not clear them.
  g_pauses = 0;
  g_pausedMs = 0;
  dbSetPauseFunction(countPause);
}

Bytes withToken(Bytes reply, const Bytes& request) {
  // The token sits at byte 8 of a request and byte 16 of a reply; shorter messages pass unchanged.
  if (reply.size() >= 20 && request.size() >= 12) {
    std::memcpy(reply.data() + 16, request.data() + 8, 4);
  }
  return reply;
}

int pauses() {
  return g_pauses;
}

unsigned pausedMs() {
  return g_pausedMs;
}

}  // namespace fakeipc

using fakeipc::state;
using fakeipc::take;

extern "C" {

int qvIpcInit(const char* service, qvIpcHandle* handle) {
  ++state().inits;
  state().services.push_back(service != nullptr ? service : "");
  if (handle == nullptr || take(&state().initFailures)) {
    return -1;
  }
  handle->word[0] = 3;
  handle->word[1] = 0x51495043;
  return 0;
}

int qvIpcSend(qvIpcHandle* handle, const void* data, int length) {
  if (handle == nullptr || handle->word[1] != 0x51495043 || take(&state().sendFailures)) {
    return -1;
  }
  fakeipc::Bytes request(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  state().requests.push_back(request);
  if (state().server) {
    for (fakeipc::Bytes& reply : state().server(request)) {
      state().queued.push_back(std::move(reply));
    }
  }
  return length;
}

int qvIpcReceive(qvIpcHandle* handle, void* buffer) {
  ++state().receives;
  // A scripted failure leaves the queue alone, so the reply is still there for the next receive.
  if (handle == nullptr || handle->word[1] != 0x51495043 || take(&state().receiveFailures) ||
      state().queued.empty()) {
    return -1;
  }
  fakeipc::Bytes reply = std::move(state().queued.front());
  state().queued.erase(state().queued.begin());
  // An oversized reply is already off the queue and is lost.
  if (reply.size() > QVIPC_MAX_MSG) {
    return -1;
  }
  if (!reply.empty()) {
    std::memcpy(buffer, reply.data(), reply.size());
  }
  return static_cast<int>(reply.size());
}

void qvIpcDestroy(qvIpcHandle* handle) {
  ++state().destroys;
  if (handle != nullptr) {
    handle->word[0] = 0;
    handle->word[1] = 0;
  }
}

}  // extern "C"
