// The command dispatcher: turns one command id of a received CommandMsg into
// camera work through the camera API of the control library and gives the
// one reply of the command (result and payload). A few commands are served
// inside the daemon: push-client registration (0), push pause and resume
// (42), the log level (41) and the transcode records (43, 48, 49).
//
// Arguments are bounded: a command that reads a field beyond the argument it
// was given answers -3 and sends nothing to the camera.
//
// Runs on the command thread only; the environment's parts belong to the
// command server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctldPush.h"
#include "ctldTranscode.h"
#include "ctldWire.h"
#include "qvc_commands.h"

// The camera's model number: read from CSI once it can be, then kept.
class ModelCache {
 public:
  // 0 with the number in *out, or the error of the CSI read.
  int get(uint8_t* out);
  // The number for the JSON tables: the known one, else CTLD_DEFAULT_MODEL.
  int forTables();

 private:
  bool known_ = false;
  uint8_t model_ = 0;
};

struct DispatchEnv {
  qvc_msg_q_context_t* context = nullptr;
  ModelCache* model = nullptr;
  TranscodeRecords* transcodes = nullptr;
  PushClients* clients = nullptr;
};

struct CommandReply {
  int result = 0;
  std::vector<uint8_t> payload;
  std::string why;  // what did not answer a failed command, "" when nothing
};

// Ids of the vocabulary: 0 to 58; 59 stops the command thread and never
// reaches the dispatcher.
constexpr uint32_t CTLD_COMMAND_IDS = 59;
constexpr uint32_t CTLD_STOP_SERVER = 59;

// Carries out one command and returns its reply. Unknown ids (1, 2, 44 and
// every id above 58) answer -104.
CommandReply ctld_dispatch(DispatchEnv& env, uint32_t id, const CommandArg& arg);

// Whether a non-zero result of the command is logged after the reply (the
// camera-off answers of 31 to 33 are not).
bool ctld_log_result(uint32_t id, int result);
