// The status and settings poll: while a push client wants pushes, the
// command thread reads the camera's status blob (8, 11) and settings blob
// (7, 30) before every receive, compares them with what it saw before and
// pushes the differences; clients that need the full state get the whole
// status and settings JSON; while the camera is off every client is told
// that a shutdown is pending.
//
// The state the poll keeps (PollState) belongs to the command thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ctldPush.h"
#include "qvControlWire.h"
#include "qvc_commands.h"

constexpr size_t CTLD_STATE_SIZE = CAMERA_STATUS_BLOB_SIZE + CAMERA_SETTINGS_BLOB_SIZE;
// Model whose tables the serialisers use while the model number is unknown.
constexpr int CTLD_DEFAULT_MODEL = 19;

using PollClock = std::chrono::steady_clock;

struct PollState {
  // Status blob followed by settings blob, as last seen: A at every poll,
  // B when the class-2 gate opened.
  uint8_t stateA[CTLD_STATE_SIZE] = {};
  uint8_t stateB[CTLD_STATE_SIZE] = {};
  bool class2Reported = false;
  PollClock::time_point lastClass2;

  void reset();
};

// One blob request with its answer (pointing into the context's buffer).
// `off` is the camera's refusal while it sleeps (-103, or the one byte 2).
struct BlobAnswer {
  int rc = 0;
  bool off = false;
  const uint8_t* data = nullptr;
  int length = 0;
};
BlobAnswer ctld_request_blob(qvc_msg_q_context_t* context, uint8_t group, uint8_t action);

// Copies an answer into a blob slot of `slot` bytes: the rest stays zero, a
// longer answer is cut to the slot with a log line.
void ctld_copy_blob(uint8_t* slot, size_t slot_size, const BlobAnswer& answer, const char* what);

// Reads the status blob, then the settings blob, into `state` (CTLD_STATE_SIZE
// bytes, status first). Stops at the first answer that is the camera's
// refusal or an error and returns it; otherwise an answer with rc QV_OK.
BlobAnswer ctld_read_state(qvc_msg_q_context_t* context, uint8_t* state);

// The message part of a change push for a new state, updating the state:
// class-2 changes against B (at most once a second, B then replaced), class-1
// changes and setting changes against A (A then replaced). Empty when
// nothing changed.
std::string ctld_collect_changes(PollState& state, const uint8_t* newState, int model,
                                 PollClock::time_point now);
// The shutdown notice as the message part of a push.
std::string ctld_shutdown_notice();
// "{" message "}".
std::string ctld_change_push(const std::string& message);
// The full state of a state: {"status":{...},\n"settings":{...}}.
std::string ctld_full_state(const uint8_t* state, int model);

struct PollEnv {
  qvc_msg_q_context_t* context = nullptr;
  PushClients* clients = nullptr;
  PollState* state = nullptr;
  // The model number for the JSON tables, asked only when a poll is made.
  std::function<int()> model;
  bool adapterSelected = false;
};
// One poll: 1 when it was made, 0 when skipped (no adapter, no client that
// wants pushes) or when a read failed. Clients whose send fails are removed.
int ctld_poll(PollEnv& env);
