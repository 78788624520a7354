// Commands of "/to_qvCtlD" through the control daemon's dispatcher, with the
// camera and the network manager played from the input: whatever the
// command's argument and whatever the other side answers, the dispatcher
// gives one reply whose payload fits a message, and nothing crashes.
//
// Input: byte 0 the command id (taken modulo 59: never the stop command),
// byte 1 bit 0 whether an argument is present, byte 2 the number of answers;
// then the answers {kind, u16 little-endian length, bytes} (kind 0 a Talvik
// answer with the bytes as payload, 1 the bytes as the whole TLV_RSPARG,
// 2 a reply without one, 3 the relay's suspend refusal); the rest is the
// argument. Requests beyond the answers get an empty acknowledgement.
//
// The mailboxes are the system's own names, in an IPC namespace of the
// process (a target without the privilege for one does nothing).
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "camera_interface.h"
#include "ctldDispatch.h"
#include "ctldWire.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_camera.h"
#include "qvtest/private_ipc.h"
#include "qvtest/quiet_log.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

struct World {
  fakecam::FakeCameraRelay relay;
  qvc_msg_q_context_t context{};
  ModelCache model;
  TranscodeRecords transcodes;
  PushClients clients;
  DispatchEnv env;
  std::mutex mutex;
  std::deque<fakecam::Answer> answers;

  World() {
    csidouble::Reset();
    csidouble::Set(20, std::string(1, '\x13'));
    if (!relay.ok() || qvc_init_context(&context, QVMBOXtoQVCTLD2) != 0)
      std::abort();
    qvc_select_protocol_adapter(19);
    env.context = &context;
    env.model = &model;
    env.transcodes = &transcodes;
    env.clients = &clients;
    relay.SetResponder([this](const fakecam::Request&) {
      std::lock_guard<std::mutex> lock(mutex);
      if (answers.empty())
        return fakecam::Talvik();
      fakecam::Answer a = answers.front();
      answers.pop_front();
      return a;
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qvtest::PrivateIpcNamespace())
    return 0;
  static World* world = [] {
    qvtest::QuietLogs();
    g_timedreceive = 1;  // an answer the library drops costs one second, not ten
    return new World();
  }();
  if (size < 3)
    return 0;
  const uint32_t id = data[0] % CTLD_STOP_SERVER;
  const bool present = (data[1] & 1) != 0;
  size_t pos = 3;
  std::deque<fakecam::Answer> answers;
  for (int i = 0; i < data[2] && pos + 3 <= size; ++i) {
    const uint8_t kind = data[pos] % 4;
    size_t length = data[pos + 1] | (size_t(data[pos + 2]) << 8);
    pos += 3;
    if (length > size - pos)
      length = size - pos;
    std::vector<uint8_t> bytes(data + pos, data + pos + length);
    pos += length;
    switch (kind) {
      case 0:
        answers.push_back(fakecam::Talvik(bytes));
        break;
      case 1:
        answers.push_back(fakecam::RspArg(bytes));
        break;
      case 2:
        answers.push_back(fakecam::NoRspArg());
        break;
      default:
        answers.push_back(fakecam::NakOff());
        break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(world->mutex);
    world->answers = answers;
  }
  std::vector<uint8_t> argument(data + pos, data + size);
  CommandArg arg;
  arg.present = present;
  arg.data = argument.data();
  arg.length = argument.size();
  const CommandReply reply = ctld_dispatch(world->env, id, arg);
  check(reply.payload.size() <= static_cast<size_t>(CTLD_PAYLOAD_MAX));
  return 0;
}
