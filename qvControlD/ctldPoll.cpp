/*
 * Reads the camera's status and settings into one buffer, compares them with remembered copies and
 * sends the differences as JSON to the push clients. ctld_poll drives this: ctld_read_state fills
 * a fresh buffer, ctld_collect_changes turns it into a message and updates the baselines in
 * PollState, and clients that need a full state get it from the updated stateA. A camera that is
 * off yields a shutdown notice instead and leaves the baselines alone.
 */
#include "ctldPoll.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "camera_status.h"
#include "qvErrno.h"
#include "qvLog.h"

namespace {

constexpr uint8_t kCameraOff = 2;

std::string statusChanges(int pollClass, const uint8_t* newState, const uint8_t* oldState, int model,
                          int* count) {
  std::ostringstream out;
  const int n = camera_status_serialize_status_changes_to_json(
      out, pollClass, newState, CAMERA_STATUS_BLOB_SIZE, oldState, CAMERA_STATUS_BLOB_SIZE, model);
  *count = n > 0 ? n : 0;
  return *count > 0 ? out.str() : std::string();
}

// A send that failed removes the client; the walk goes on with the one that
// took its place.
void sendTo(PushClients::List& clients, size_t* i, int kind, const std::string& json) {
  if (clients[*i]->send(kind, json)) {
    ++*i;
    return;
  }
  // errno is used before the erase, since destroying the client could overwrite it.
  ctld_log_client_removed(errno);
  clients.erase(clients.begin() + static_cast<long>(*i));
}

}  // namespace

// With zeroed baselines the next comparison reports whatever differs from zero, and clearing
// class2Reported lets class 2 take part at once instead of waiting out its second.
void PollState::reset() {
  std::memset(stateA, 0, sizeof stateA);
  std::memset(stateB, 0, sizeof stateB);
  class2Reported = false;
  lastClass2 = PollClock::time_point();
}

BlobAnswer ctld_request_blob(qvc_msg_q_context_t* context, uint8_t group, uint8_t action) {
  BlobAnswer answer;
  answer.rc = qvc_send_remote_api_for_response(context, group, action, &answer.data, &answer.length);
  if (answer.data == nullptr) {
    answer.length = 0;
  }
  // Off comes in two shapes: the QV_ERR_NAK_OFF result, or a successful answer of exactly one byte
  // holding 2. Setting the length to 0 for null data above keeps data[0] from being read through a
  // null pointer.
  answer.off = answer.rc == QV_ERR_NAK_OFF ||
               (answer.rc == QV_OK && answer.length == 1 && answer.data[0] == kCameraOff);
  return answer;
}

// A short answer overwrites just the front of the slot: 7 bytes into a slot of 10 leave the last 3
// as they were, while 12 bytes are cut to 10.
void ctld_copy_blob(uint8_t* slot, size_t slot_size, const BlobAnswer& answer, const char* what) {
  size_t n = answer.length > 0 ? static_cast<size_t>(answer.length) : 0;
  if (n > slot_size) {
    QV_KLOG(UTIL_LOG_ERROR, "%s answer of %zu bytes, only %zu kept", what, n, slot_size);
    n = slot_size;
  }
  if (n > 0) {
    std::memcpy(slot, answer.data, n);
  }
}

BlobAnswer ctld_read_state(qvc_msg_q_context_t* context, uint8_t* state) {
  const struct {
    uint8_t group;
    uint8_t action;
    size_t offset;
    size_t size;
    const char* what;
  } reads[] = {
      {REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_STATUS_GET, 0, CAMERA_STATUS_BLOB_SIZE, "status"},
      {REMOTE_GROUP_SETUP, REMOTE_SETUP_ALL_SETTINGS_GET, CAMERA_STATUS_BLOB_SIZE, CAMERA_SETTINGS_BLOB_SIZE,
       "settings"},
  };
  for (const auto& read : reads) {
    const BlobAnswer answer = ctld_request_blob(context, read.group, read.action);
    if (answer.off || answer.rc != QV_OK) {
      return answer;
    }
    ctld_copy_blob(state + read.offset, read.size, answer, read.what);
  }
  // ctld_poll takes this default answer as success, so its rc must start as QV_OK and its off as
  // false.
  return BlobAnswer();
}

std::string ctld_collect_changes(PollState& state, const uint8_t* newState, int model,
                                 PollClock::time_point now) {
  int class2Count = 0;
  std::string class2;
  // Class 2 is compared at most once a second until the next reset, against its own baseline. With
  // polls at 0, 0.4 and 1.0 s it is compared at 0 and 1.0; a change first seen at 0.4 still shows
  // at 1.0, because stateB dates from 0 while stateA has moved on.
  if (!state.class2Reported || now - state.lastClass2 >= std::chrono::seconds(1)) {
    state.class2Reported = true;
    state.lastClass2 = now;
    class2 = statusChanges(CAMERA_POLL_CLASS2, newState, state.stateB, model, &class2Count);
    std::memcpy(state.stateB, newState, CTLD_STATE_SIZE);
  }
  int class1Count = 0;
  const std::string class1 = statusChanges(CAMERA_POLL_CLASS1, newState, state.stateA, model, &class1Count);

  std::ostringstream settings;
  const int settingCount = camera_status_serialize_settings_changes_to_json(
      settings, newState + CAMERA_STATUS_BLOB_SIZE, CAMERA_SETTINGS_BLOB_SIZE,
      state.stateA + CAMERA_STATUS_BLOB_SIZE, CAMERA_SETTINGS_BLOB_SIZE);

  std::string message;
  if (class2Count > 0 || class1Count > 0) {
    message = "\"status\":{" + class2;
    if (class2Count > 0 && class1Count > 0) {
      message += ",";
    }
    message += class1 + "}";
  }
  if (settingCount > 0) {
    if (!message.empty()) {
      message += ",\n";
    }
    message += "\"settings\":{" + settings.str() + "}\n";
  }
  // Has to follow the class 1 and settings comparisons, which need the old stateA. ctld_poll
  // builds the full state from this copy.
  std::memcpy(state.stateA, newState, CTLD_STATE_SIZE);
  return message;
}

std::string ctld_shutdown_notice() {
  return "\"state\":{\n        \"shutdown_pending\":true\n    }\n";
}

std::string ctld_change_push(const std::string& message) {
  return "{" + message + "}";
}

std::string ctld_full_state(const uint8_t* state, int model) {
  std::ostringstream out;
  out << "{";
  camera_status_serialize_status_to_json(out, state, CAMERA_STATUS_BLOB_SIZE, model);
  out << ",\n";
  camera_settings_serialize_to_json(out, state + CAMERA_STATUS_BLOB_SIZE, CAMERA_SETTINGS_BLOB_SIZE, model);
  out << "}";
  return out.str();
}

int ctld_poll(PollEnv& env) {
  const bool wanted = env.clients->anyUnpaused();
  if (!env.adapterSelected) {
    QV_KLOG(UTIL_LOG_ERROR, "protocol adapter not set - throwing out command");
    return 0;
  }
  if (!wanted) {
    return 0;
  }
  QV_KLOG(UTIL_LOG_INFO, "pollStatusSettingsAndNotify:");
  const int model = env.model ? env.model() : CTLD_DEFAULT_MODEL;

  uint8_t fresh[CTLD_STATE_SIZE] = {};
  const BlobAnswer answer = ctld_read_state(env.context, fresh);
  const bool off = answer.off;
  // Tested before rc, because off can arrive as QV_ERR_NAK_OFF, which the next branch would drop
  // as an error without notifying anyone.
  if (off) {
    QV_KLOG(UTIL_LOG_DEBUG, "Camera status returning QV_ERR_NACK_OFF\n");
  } else if (answer.rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api_for_response error, %d @ %s:%d\n", answer.rc,
            qvBaseName(__FILE__), __LINE__);
    return 0;
  }

  const std::string message =
      off ? ctld_shutdown_notice() : ctld_collect_changes(*env.state, fresh, model, PollClock::now());
  const int kind = off ? CTLD_PUSH_SHUTDOWN : CTLD_PUSH_CHANGES;

  // Taken after the camera reads, so the client list is not locked while the camera answers.
  std::lock_guard<std::mutex> lock(env.clients->mutex());
  PushClients::List& clients = env.clients->locked();
  if (!message.empty()) {
    const std::string push = ctld_change_push(message);
    QV_KLOG(UTIL_LOG_DEBUG, "%s", push.c_str());
    for (size_t i = 0; i < clients.size();) {
      // Clients waiting for a full state skip the changes, which the full state below already
      // includes; the shutdown notice goes to them as well.
      if (off || !clients[i]->needsFullState()) {
        sendTo(clients, &i, kind, push);
      } else {
        ++i;
      }
    }
  }
  if (!off) {
    bool anyNeedsFull = false;
    for (const auto& client : clients) {
      anyNeedsFull = anyNeedsFull || client->needsFullState();
    }
    if (anyNeedsFull) {
      const std::string full = ctld_full_state(env.state->stateA, model);
      for (size_t i = 0; i < clients.size();) {
        if (clients[i]->needsFullState()) {
          sendTo(clients, &i, CTLD_PUSH_CHANGES, full);
        } else {
          ++i;
        }
      }
    }
  }
  return 1;
}
