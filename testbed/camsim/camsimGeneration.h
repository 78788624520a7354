// A camera generation: the rules by which the real-time side answers the
// commands that reach its mailboxes. The simulator parses and addresses the
// messages and applies scripted faults; a generation only decides what the
// camera does and answers, and how its answers are laid out. The model
// chosen at start selects the generation (makeGeneration).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camsimModel.h"
#include "camsimScript.h"
#include "camsimState.h"

namespace camsim {

// One command as it arrived; arg points into the received message.
struct Command {
  std::string mailbox;  // "/to_camera", "/to_wif" or "/to_udp"
  int category = 0;
  char code[3] = {0, 0, 0};
  const uint8_t* arg = nullptr;
  int argLen = 0;
};

struct Answer {
  bool reply = false;  // false: the camera sends nothing back
  uint8_t ack = 0;     // 0 good, 1 NAK
  int8_t error = 0;    // the camera's error code, 0 good
  std::vector<uint8_t> payload;
  // CSI keys the camera sets once the answer has left (a job's progress).
  std::vector<CsiValue> reports;
  // Requests the camera sends to the system once it has carried the command
  // out (the access point's factory reset); their answers are taken.
  std::vector<Notice> requests;
};

// A good answer with its payload.
inline Answer ack(std::vector<uint8_t> payload = {}) {
  Answer a;
  a.reply = true;
  a.payload = std::move(payload);
  return a;
}

// A refusal (NAK) without payload.
inline Answer nak() {
  Answer a;
  a.reply = true;
  a.ack = 1;
  return a;
}

class CameraGeneration {
 public:
  virtual ~CameraGeneration() = default;
  virtual const char* name() const = 0;
  // Carries the command out on the state and says what to answer.
  virtual Answer answer(const Command& cmd, CameraState* state) = 0;
  // The TLV_RSPARG bytes of an answer to this command.
  virtual std::vector<uint8_t> encode(const Command& cmd, const Answer& a) const = 0;
};

// The generation of the model; null with the reason when camsim does not
// serve it.
std::unique_ptr<CameraGeneration> makeGeneration(const Model& model, std::string* why);

std::unique_ptr<CameraGeneration> makeTalvik();
std::unique_ptr<CameraGeneration> makeBrennfield();

}  // namespace camsim
