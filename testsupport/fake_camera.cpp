/*
 * Plays the relay and the camera behind the qvNet inbox: it records each request that arrives and
 * sends an answer to the mailbox the request names as its source. Receive parses and stores the
 * request, wakes waiting tests and then calls Reply, which takes the next scripted answer, else
 * asks the responder, else uses the default Talvik answer. The free functions build such answers
 * and sample request bytes. The script, the responder and the recorded requests are shared under
 * mutex_.
 */
#include "qvtest/fake_camera.h"

#include <algorithm>

#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTlv.h"

namespace fakecam {

namespace {

constexpr const char* kInbox = QVMBOXtoQVNET;
// The relay's analytics source of a Wi-Fi client.
constexpr uint8_t kAnalyticsSource = 1;

enum Slot { kCmd, kArg, kSrc, kDst, kSlots };
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 2, 2},
    {TLV_CMDARG, 0, QVMSG_MAX},
    {TLV_SRC, 1, 255},
    {TLV_DST, 1, 255},
};

}  // namespace

// The payload follows a 7-byte head: ack at 0, error at 4 and a big-endian length at 5. A declared
// value of 0 or more replaces the length field only, so the head can contradict the payload: 2
// bytes with declared 300 give 01 2c and 9 bytes in all.
std::vector<uint8_t> TalvikBytes(const std::vector<uint8_t>& payload, uint8_t ack, int8_t error,
                                 int declared) {
  const int length = declared >= 0 ? declared : static_cast<int>(payload.size());
  std::vector<uint8_t> bytes(7 + payload.size());
  bytes[0] = ack;
  bytes[4] = static_cast<uint8_t>(error);
  bytes[5] = static_cast<uint8_t>(length >> 8);
  bytes[6] = static_cast<uint8_t>(length);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 7);
  return bytes;
}

Answer Talvik(const std::vector<uint8_t>& payload, uint8_t ack, int8_t error, int declared) {
  return RspArg(TalvikBytes(payload, ack, error, declared));
}

Answer RspArg(std::vector<uint8_t> bytes) {
  Answer answer;
  answer.bytes = std::move(bytes);
  return answer;
}

Answer NakOff() {
  Answer answer;
  answer.fromCamera = false;
  answer.bytes = {2};
  return answer;
}

Answer NoRspArg() {
  Answer answer;
  answer.kind = Answer::kNoRspArg;
  return answer;
}

Answer Raw(std::vector<uint8_t> bytes) {
  Answer answer;
  answer.kind = Answer::kRaw;
  answer.bytes = std::move(bytes);
  return answer;
}

Answer Silent() {
  Answer answer;
  answer.kind = Answer::kSilent;
  return answer;
}

std::vector<uint8_t> RequestBytes(uint8_t category, const std::string& command,
                                  const std::vector<uint8_t>& arg, const std::string& src,
                                  const std::string& dst) {
  return qvtest::Message(category, {{TLV_CMD, qvtest::Text(command)},
                                    {TLV_CMDARG, arg},
                                    {TLV_SRC, qvtest::Text(src)},
                                    {TLV_DST, qvtest::Text(dst)}});
}

std::ostream& operator<<(std::ostream& out, const ApiCall& call) {
  out << "(" << call.group << ", " << call.action << ") {";
  for (uint8_t b : call.payload) {
    out << " " << static_cast<int>(b);
  }
  return out << " }";
}

FakeCameraRelay::FakeCameraRelay()
    : server_(kInbox, 10, [this](const std::vector<uint8_t>& received) { Receive(received); }) {}

FakeCameraRelay::~FakeCameraRelay() = default;

void FakeCameraRelay::Script(Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(answer));
}

void FakeCameraRelay::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<Request> FakeCameraRelay::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FakeCameraRelay::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

bool FakeCameraRelay::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeCameraRelay::Receive(const std::vector<uint8_t>& received) {
  Request request;
  request.bytes = received;
  const int n = static_cast<int>(received.size());
  if (n >= TLV_HDR_LEN) {
    request.category = received[3];
  }
  qvTlvSlot slots[kSlots];
  // A message that fails to parse is still recorded with its raw bytes, but its src stays empty,
  // so Reply sends nothing.
  if (sntlv_parse(received.data(), n, kPolicy, kSlots, slots) == 0) {
    auto text = [&](Slot slot) {
      return slots[slot].state == TLV_SLOT_OK
                 ? std::string(reinterpret_cast<const char*>(slots[slot].value), slots[slot].len)
                 : std::string();
    };
    request.command = text(kCmd);
    request.src = text(kSrc);
    request.dst = text(kDst);
    if (slots[kArg].state == TLV_SLOT_OK) {
      request.hasArg = true;
      request.arg.assign(slots[kArg].value, slots[kArg].value + slots[kArg].len);
    }
    // Same layout as qvtest::Api builds: {0, 3, 7, 0, 1, 9} gives group 3, action 7 and payload
    // {9}. The length at 3 and 4 is not compared with what follows.
    if (request.command == "YY" && request.arg.size() >= 5) {
      request.group = request.arg[1];
      request.action = request.arg[2];
      request.payload.assign(request.arg.begin() + 5, request.arg.end());
    }
  }
  {
    // Stored before the reply goes out, so a client that has its answer finds its request already
    // recorded. The block ends the lock first, since Reply takes mutex_ again.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  changed_.notify_all();
  Reply(request, request.bytes);
}

void FakeCameraRelay::Reply(const Request& request, const std::vector<uint8_t>& received) {
  if (request.src.empty()) {
    return;
  }
  Answer answer = Talvik();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    } else if (responder_) {
      // The responder runs as a copy with the lock released, so it may call Script or Requests
      // without deadlock.
      Responder responder = responder_;
      lock.unlock();
      answer = responder(request);
    }
  }
  switch (answer.kind) {
    case Answer::kSilent:
      return;
    case Answer::kRaw:
      SendTo(request.src, answer.bytes);
      return;
    case Answer::kRspArg:
    case Answer::kNoRspArg:
      break;
  }
  std::vector<uint8_t> reply(received);
  reply.resize(QVMSG_MAX);
  if (answer.fromCamera) {
    // The end element comes off and goes back on so that it stays last after the added source.
    sntlv_remove(reply.data(), QVMSG_MAX, TLV_EE);
    sntlv_add_dat(reply.data(), QVMSG_MAX, TLV_ANALYTICS_SOURCE, 1, kAnalyticsSource);
    sntlv_add_dat(reply.data(), QVMSG_MAX, TLV_EE, 0, 0);
  }
  // -1 tells an answer without the element from one with an empty value, whose length is 0.
  const int rsplen = answer.kind == Answer::kRspArg ? static_cast<int>(answer.bytes.size()) : -1;
  const int length = qvmsg_reply_inplace(reply.data(), QVMSG_MAX, answer.bytes.data(), rsplen);
  if (length > 0) {
    reply.resize(static_cast<size_t>(length));
    SendTo(request.src, reply);
  }
}

}  // namespace fakecam
