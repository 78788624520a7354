/*
 * Sends script text as one "SC" message, waits for the reply and splits it into a status byte, 0
 * for done, and the output text.
 */
#include "blepeer_client.h"

#include <unistd.h>

#include "qvMailboxes.h"
#include "qvMsg.h"

namespace blepeer {

bool Control(const std::string& text, std::string* output, const std::string& control) {
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "SC", text.data(), static_cast<int>(text.size()), 0);
  // The process id gives each test process its own reply mailbox, so parallel tests do not take
  // each other's answers.
  const std::string reply = QVMBOX_BLEPEER_REPLY_PREFIX + std::to_string(getpid());
  if (qvmsg_send_timedreceive(&io, reply.c_str(), control.c_str(), nullptr, 0) <= 0) {
    if (output != nullptr) {
      *output = "no answer from " + control;
    }
    return false;
  }
  const uint8_t* rsp = nullptr;
  uint16_t length = 0;
  qvmsg_response(&io, &rsp, &length);
  if (rsp == nullptr || length < 1) {
    return false;
  }
  if (output != nullptr) {
    output->assign(reinterpret_cast<const char*>(rsp + 1), length - 1u);
  }
  return rsp[0] == 0;
}

}  // namespace blepeer
