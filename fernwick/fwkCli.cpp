/*
 * Runs test commands that arrive on one POSIX message queue and answers them on another. After
 * fernwick_cli_open, each fernwick_cli_read takes one message, lets fernwick_cli_handle call the
 * matching hook, and sends the answers through fernwick_cli_write. Requests and answers share one
 * fixed size, with the id in the first four bytes and the parameters behind it. The two queue
 * descriptors are shared by the whole file, and -1 marks a closed one.
 */
#include "fwkCli.h"

#include <fcntl.h>
#include <mqueue.h>

#include <cstring>

#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

constexpr uint8_t FAIL = 255;

mqd_t s_rx = static_cast<mqd_t>(-1);
mqd_t s_tx = static_cast<mqd_t>(-1);

using Op = std::function<int(uint8_t*)>;

// Status of a test operation: 0 when it ran, 255 when it did not.
uint8_t run(const Op& op, uint8_t* params, const char* ok, const char* fail) {
  // A hook that is not set counts as a failed one, and any nonzero result becomes 255.
  int ret = op ? op(params) : -1;
  QV_DMSG(FWK_INFO, "%s\n", ret == 0 ? ok : fail);
  return ret == 0 ? 0 : FAIL;
}

void put32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);  // host order, as the tool reads it
}

}  // namespace

int fernwick_cli_handle(const CliHooks& h, const uint8_t* msg, int len,
                        std::vector<std::vector<uint8_t>>* answers) {
  // Zeroed at full size before the checks, so a request of the wrong length still gets a complete
  // answer.
  std::vector<uint8_t> m(FWK_CLI_MSG, 0);
  uint32_t id = FWK_CLI_ID_NONE;
  if (msg == nullptr || len != FWK_CLI_MSG) {
    QV_DMSG(FWK_ERR, "fernwick_cli_read received message with incorrect size: %d\n", len);
  } else {
    std::memcpy(m.data(), msg, FWK_CLI_MSG);
    std::memcpy(&id, msg, 4);
    if (id > 19)
      QV_DMSG(FWK_ERR, "fernwick_cli_read received message with invalid command id: %u\n", id);
    else
      QV_DMSG(FWK_INFO, "received message with id: %u, and length: %d\n", id, len);
  }
  // Matters for a rejected message: its zeroed bytes would otherwise read as command 0.
  put32(m.data(), id);
  // Points into the answer itself, so what a hook writes here goes back to the tool, except byte 0
  // where the status replaces it.
  uint8_t* params = m.data() + 4;
  if (id == 11 || id == 12 || id == 14)
    QV_DMSG(FWK_INFO, "Skipping bt_wake\n");
  else if (h.wake)
    h.wake();
  int code = 0;
  switch (id) {
    case 0:
      params[0] = run(h.cont_tx, params, "bt_cont_tx_test STARTED", "bt_cont_tx_test DID NOT START");
      break;
    case 1:
      params[0] = run(h.tx, params, "bt_tx_test STARTED", "bt_tx_test DID NOT START");
      break;
    case 2:
      params[0] = run(h.rx, params, "bt_rx_test STARTED", "bt_rx_test DID NOT START");
      break;
    case 3:
      params[0] = run(h.lert, params, "bt_lert STARTED", "bt_lert DID NOT START");
      break;
    case 4:
      params[0] = run(h.lett, params, "bt_lett STARTED", "bt_lett DID NOT START");
      break;
    case 5:
      params[0] = run(h.lete, params, "bt_lete COMPLETE", "bt_lete ERROR");
      break;
    case 6:
      params[0] = run(h.reset, nullptr, "bt_reset_test OK", "bt_reset_test FAIL");
      break;
    case 8:
      // Parameter byte 6 decides: nonzero hands the parameters to the reset hook, zero passes
      // nullptr just as id 6 does.
      params[0] = run(h.reset, params[6] ? params : nullptr, "bt_reset_test OK", "bt_reset_test FAIL");
      break;
    case 7: {
      uint32_t bits = 0, errors = 0;
      // A negative result is a failure and 1 means both counters are filled in; any other result
      // is a plain success, and the counters are not sent.
      int ret = h.stop ? h.stop(&bits, &errors) : -1;
      if (ret < 0) {
        QV_DMSG(FWK_INFO, "bt_stop_test FAIL\n");
        params[0] = FAIL;
      } else if (ret == 1) {
        QV_DMSG(FWK_INFO, "bt_stop_test OK WITH BER DATA\n");
        params[0] = 1;
        put32(params + 4, bits);
        put32(params + 8, errors);
      } else {
        QV_DMSG(FWK_INFO, "bt_stop_test OK\n");
        params[0] = 0;
      }
      break;
    }
    case FWK_CLI_ID_VERSION: {
      // Clearing first ends each text with zeros: seven characters are copied to offsets 0, 16 and
      // 32.
      std::memset(params, 0, FWK_CLI_MSG - 4);
      std::memcpy(params, "0.5.0.0", 7);
      std::memcpy(params + 16, "0.0.0.0", 7);
      std::memcpy(params + 32, "0.0.0.0", 7);
      QV_DMSG(FWK_INFO, "received fernwick_command_id_ver: %s\n", "0.5.0.0");
      QV_DMSG(FWK_INFO, "sizeof(fernwick_cli_cmd.params.fernwick_response_ver.linux_sw_version): %d\n", 16);
      QV_DMSG(FWK_INFO, "BLE GATT API Version: %d.%d\n", 0, 93);
      // The vector keeps a copy, so changing the id afterwards leaves this answer intact. The tool
      // gets two messages: the versions, then the same bytes under FWK_CLI_ID_NONE.
      answers->push_back(m);
      put32(m.data(), FWK_CLI_ID_NONE);
      break;
    }
    // Ids 11 to 15 call no test hook; they return an event code for the caller to act on, and the
    // request is echoed as the answer.
    case 11:
      QV_DMSG(FWK_INFO, "Generate fernwick_event_pair_slave\n");
      code = 4;
      break;
    case 12:
      QV_DMSG(FWK_INFO, "Generate fernwick_event_pair_master\n");
      code = 5;
      break;
    case 13:
      QV_DMSG(FWK_INFO, "Generate fernwick_event_off\n");
      code = 2;
      break;
    case 14:
      QV_DMSG(FWK_INFO, "Generate fernwick_event_on\n");
      code = 3;
      break;
    case 15:
      QV_DMSG(FWK_INFO, "Generate fernwick_event_suspend\n");
      code = 9;
      break;
    case 16: {
      uint32_t interval, window;
      std::memcpy(&interval, params, 4);
      std::memcpy(&window, params + 4, 4);
      int ret = h.scanle ? h.scanle(interval, window) : -1;
      // The result is only logged; the answer carries the interval and window back unchanged.
      QV_DMSG(FWK_INFO, "%s\n", ret == 0 ? "bt_scanle COMPLETE" : "bt_scanle ERROR");
      break;
    }
    case 21: {
      int ret = h.audio_loopback ? h.audio_loopback() : -1;
      QV_DMSG(FWK_INFO, "%s\n", ret == 0 ? "bt_audio_loopback OK" : "bt_audio_loopback FAIL");
      params[0] = ret == 0 ? 0 : FAIL;
      break;
    }
    default:
      break;
  }
  answers->push_back(m);
  return code;
}

int fernwick_cli_open() {
  // One open descriptor is enough to refuse, since opening again would overwrite it and leak the
  // queue.
  if (s_rx != static_cast<mqd_t>(-1) || s_tx != static_cast<mqd_t>(-1)) {
    QV_DMSG(FWK_INFO, "%s already open\n", __func__);
    return FERNWICK_ERROR_ALREADY_OPEN;
  }
  mq_attr attr{};
  attr.mq_maxmsg = FWK_CLI_DEPTH;
  attr.mq_msgsize = FWK_CLI_MSG;
  // The attributes count only when the queue is created; an existing one keeps its own depth and
  // message size. O_NONBLOCK makes a receive on an empty queue fail at once.
  s_rx = mq_open(FWK_CLI_IN, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0664, &attr);
  if (s_rx == static_cast<mqd_t>(-1)) {
    QV_DMSG(FWK_ERR, "%s failed\n", __func__);
    return FERNWICK_ERROR_QUEUE_OPEN;
  }
  s_tx = mq_open(FWK_CLI_OUT, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0664, &attr);
  if (s_tx == static_cast<mqd_t>(-1)) {
    QV_DMSG(FWK_ERR, "%s failed\n", __func__);
    // Releases the receive queue opened above, so a later attempt is not refused as already open.
    fernwick_cli_close();
    return FERNWICK_ERROR_QUEUE_OPEN;
  }
  QV_DMSG(FWK_INFO, "%s success\n", __func__);
  return static_cast<int>(s_rx);
}

int fernwick_cli_read(const CliHooks& hooks, uint32_t* response_required) {
  *response_required = 0;
  // mq_receive fails if the buffer is smaller than the queue's message size, so this must not
  // shrink below FWK_CLI_MSG.
  uint8_t buf[FWK_CLI_MSG + 1];
  int len = -1;
  if (s_rx == static_cast<mqd_t>(-1)) {
    QV_DMSG(FWK_ERR, "%s failed, IF not open\n", __func__);
  } else {
    ssize_t n = mq_receive(s_rx, reinterpret_cast<char*>(buf), sizeof buf, nullptr);
    if (n < 0)
      QV_DMSG(FWK_ERR, "%s failed\n", __func__);
    len = static_cast<int>(n);
  }
  std::vector<std::vector<uint8_t>> answers;
  // After a failed receive the handler gets nullptr and builds an answer with FWK_CLI_ID_NONE.
  int code = fernwick_cli_handle(hooks, len > 0 ? buf : nullptr, len, &answers);
  for (const auto& a : answers)
    fernwick_cli_write(a.data());
  return code;
}

int fernwick_cli_write(const uint8_t* msg) {
  if (msg == nullptr) {
    QV_DMSG(FWK_ERR, "%s failed, invalid parameters\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  if (s_tx == static_cast<mqd_t>(-1)) {
    QV_DMSG(FWK_ERR, "%s failed, IF not open\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  // Always sends FWK_CLI_MSG bytes, so msg must be that long. A full queue fails at once instead
  // of waiting.
  if (mq_send(s_tx, reinterpret_cast<const char*>(msg), FWK_CLI_MSG, 0) != 0) {
    QV_DMSG(FWK_ERR, "%s failed\n", __func__);
    return FERNWICK_ERROR_QUEUE_SEND;
  }
  uint32_t id;
  std::memcpy(&id, msg, 4);
  QV_DMSG(FWK_INFO, "sent message with id: %u\n", id);
  return 0;
}

void fernwick_cli_close() {
  if (s_rx != static_cast<mqd_t>(-1)) {
    mq_close(s_rx);
    // Only the input queue's name is removed; the output queue stays, with answers not yet read.
    mq_unlink(FWK_CLI_IN);
  }
  if (s_tx != static_cast<mqd_t>(-1))
    mq_close(s_tx);
  // Resetting both lets a repeated close do nothing and a new open succeed.
  s_rx = s_tx = static_cast<mqd_t>(-1);
}
