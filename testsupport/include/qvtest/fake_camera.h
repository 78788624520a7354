// A stand-in for the network manager's camera relay and the camera behind it,
// for the remote-API tests: owns "/to_qvnet", records every request it
// receives and answers it on the requester's reply mailbox the way the relay
// delivers answers: the request turned into its reply (category + 1, TLV_SRC
// and TLV_DST swapped, TLV_CMD and TLV_CMDARG echoed) with the answer bytes
// as TLV_RSPARG. A camera's answer also carries the TLV_ANALYTICS_SOURCE
// element that the relay adds on the way to the camera; the relay's own
// refusal {2} does not. Answers come from a script, else from a responder
// function, else an acknowledged empty Talvik answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "qvtest/mailbox.h"

namespace fakecam {

struct Request {
  std::vector<uint8_t> bytes;  // the whole message as received
  uint8_t category = 0;
  std::string command;  // TLV_CMD
  bool hasArg = false;
  std::vector<uint8_t> arg;  // TLV_CMDARG
  std::string src;           // TLV_SRC
  std::string dst;           // TLV_DST
  // For "YY": the remote-API request's group, action and payload.
  int group = -1;
  int action = -1;
  std::vector<uint8_t> payload;
};

struct Answer {
  enum Kind { kRspArg, kNoRspArg, kRaw, kSilent };
  Kind kind = kRspArg;
  bool fromCamera = true;      // carries TLV_ANALYTICS_SOURCE
  std::vector<uint8_t> bytes;  // TLV_RSPARG value, or the whole message for kRaw
};

// Talvik answer {ack, 0, 0, 0, error, u16 declared length, payload}; the
// declared length is the payload's unless given.
std::vector<uint8_t> TalvikBytes(const std::vector<uint8_t>& payload, uint8_t ack = 0, int8_t error = 0,
                                 int declared = -1);
Answer Talvik(const std::vector<uint8_t>& payload = {}, uint8_t ack = 0, int8_t error = 0, int declared = -1);
// TLV_RSPARG exactly these bytes, from the camera.
Answer RspArg(std::vector<uint8_t> bytes);
// The relay's refusal while a suspend is requested: TLV_RSPARG {2}.
Answer NakOff();
// A reply without TLV_RSPARG.
Answer NoRspArg();
// Exactly these bytes into the reply mailbox.
Answer Raw(std::vector<uint8_t> bytes);
Answer Silent();

using Responder = std::function<Answer(const Request&)>;

class FakeCameraRelay {
 public:
  FakeCameraRelay();
  ~FakeCameraRelay();
  FakeCameraRelay(const FakeCameraRelay&) = delete;
  FakeCameraRelay& operator=(const FakeCameraRelay&) = delete;

  bool ok() const { return server_.ok(); }
  // Answers for the next requests, one each, in order.
  void Script(Answer answer);
  void SetResponder(Responder responder);
  std::vector<Request> Requests();
  void ClearRequests();
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  void Receive(const std::vector<uint8_t>& received);
  void Reply(const Request& request, const std::vector<uint8_t>& received);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> script_;
  Responder responder_;
  std::vector<Request> requests_;
  qvtest::MailboxServer server_;  // last: its thread stops before the rest goes
};

// Puts bytes into an existing mailbox without waiting.
using qvtest::SendTo;

// The message bytes of a request as the library must build it: header with
// the category, TLV_CMD, TLV_CMDARG, TLV_SRC, TLV_DST, TLV_EE.
std::vector<uint8_t> RequestBytes(uint8_t category, const std::string& command,
                                  const std::vector<uint8_t>& arg, const std::string& src,
                                  const std::string& dst);

// (group, action, payload) of a remote-API request, as tests compare them.
struct ApiCall {
  int group;
  int action;
  std::vector<uint8_t> payload;
  bool operator==(const ApiCall& other) const {
    return group == other.group && action == other.action && payload == other.payload;
  }
};
std::ostream& operator<<(std::ostream& out, const ApiCall& call);

}  // namespace fakecam
