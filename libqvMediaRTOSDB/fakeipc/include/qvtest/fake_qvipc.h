// An IPC double for the media database client: the platform's four calls,
// answered in-process by a server function of the test. Each request is
// recorded; the server's replies are queued for the receives that follow.
// Failures are scripted per call. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakeipc {

using Bytes = std::vector<uint8_t>;
// The replies to one request (none: the receive fails, as on a time-out).
using Server = std::function<std::vector<Bytes>(const Bytes& request)>;

struct State {
  Server server;
  int initFailures = 0;     // the next N qvIpcInit fail (-1: all)
  int sendFailures = 0;     // the next N qvIpcSend fail
  int receiveFailures = 0;  // the next N qvIpcReceive fail
  std::vector<Bytes> requests;
  std::vector<Bytes> queued;
  int inits = 0;
  int destroys = 0;
  int receives = 0;
  std::vector<std::string> services;
};

State& state();
// Clears everything and sets the server.
void reset(Server server = nullptr);
// Replies that copy the request's token into bytes 16..19 of a reply.
Bytes withToken(Bytes reply, const Bytes& request);
// Counts the client's pauses instead of sleeping.
int pauses();
bool take(int* failures);
unsigned pausedMs();

}  // namespace fakeipc
