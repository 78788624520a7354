// Commands put to a camera generation directly, without mailboxes, for the
// generations' tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camsimGeneration.h"
#include "qvMailboxes.h"

namespace camsim {

// The TLV_RSPARG bytes the generation answers to a two-letter command on the
// state; empty when it does not answer.
inline std::vector<uint8_t> answerBytes(CameraGeneration& generation, CameraState* state, const char* code,
                                        const std::vector<uint8_t>& arg, int category,
                                        const std::string& mailbox = QVMBOXtoCAMERA) {
  Command c;
  c.mailbox = mailbox;
  c.category = category;
  c.code[0] = code[0];
  c.code[1] = code[1];
  c.arg = arg.data();
  c.argLen = static_cast<int>(arg.size());
  Answer a = generation.answer(c, state);
  return a.reply ? generation.encode(c, a) : std::vector<uint8_t>();
}

}  // namespace camsim
