/*
 * Sends commands to the Bluetooth side as tagged messages over POSIX message queues and reads the
 * replies. ble_issue builds a message from shared static elements, writes it into s_buffer and
 * hands it to the exchange function, which by default sends it and waits for the answer in this
 * process's own mailbox. The reply lands in the same s_buffer, where the parse functions check its
 * category and status byte. The interface must be opened before the default exchange can work. The
 * buffer and the elements are shared without a lock here, so callers must issue one command at a
 * time and use a reply before the next command.
 */
#include <mqueue.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "command_ble_internal.h"
#include "qvErrno.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvTLcmds.h"
#include "qvUtil.h"
#include "qvc_peers.h"

BLECommandMsg::BLECommandMsg() : Msg(CAT_CGI_KQ_CMD) {}
BLECommandMsg::~BLECommandMsg() = default;
QvNetMsg::QvNetMsg() : Msg(CAT_CGI_KQ_CMD) {}
QvNetMsg::~QvNetMsg() = default;

namespace {

// One side of the channel: the mailbox handle and the name it points to.
struct BleInterface {
  qvMboxAttr box{};
  std::string name;
};

// Both are null while the interface is closed. ble_interface_open sets up both or, on failure,
// neither.
std::unique_ptr<BleInterface> s_tx;
std::unique_ptr<BleInterface> s_rx;
// Holds the request first, then the reply, and after ble_issue_data the bare data.
unsigned char s_buffer[BLE_MSG_MAX];

// The process id in the name gives each process its own mailbox, so replies to one do not reach
// another.
std::string replyMailboxName() {
  char name[32];
  std::snprintf(name, sizeof name, QVMBOX_QVCC_FMT, static_cast<int>(getpid()));
  return name;
}

// The length goes with the bytes and no terminator is included.
void setText(MsgElement& element, const std::string& text) {
  element.setData(reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<unsigned short>(text.size()));
}

// The constant elements every command is made of. They are static elements,
// so the messages they are added to never delete them; they live from
// program load to exit. Each command sets the command and argument values;
// the addresses are set at load and again at every open.
struct BleElements {
  MsgElement command{TLV_CMD, true};
  MsgElement argument{TLV_CMDARG, true};
  MsgElement source{TLV_SRC, true};
  MsgElement toRouter{TLV_DST, true};
  MsgElement toManager{TLV_DST, true};
  MsgElement end{TLV_EE, true};

  BleElements() { setAddresses(); }
  void setAddresses() {
    setText(source, replyMailboxName());
    setText(toRouter, QVMBOXtoQVNET);
    setText(toManager, QVMBOXtoBLE);
  }
};

BleElements s_elements;

// The reply buffer and its capacity are ignored: the reply goes to s_buffer, which is also what
// ble_issue passes, and the capacity arrives through *replyLength.
int mailboxExchange(const unsigned char* request, int length, unsigned char*, int, int* replyLength) {
  return ble_send_command_response(request, length, replyLength);
}

// Never null, as ble_set_exchange turns null back into the mailbox exchange, so ble_issue calls it
// without a test.
ble_exchange_t s_exchange = mailboxExchange;

// Parses a reply and finds its status element; null (after the log line)
// for anything but a category-3 reply with at least the status byte.
const MsgElement* replyStatus(const unsigned char* reply, int length, Msg& message) {
  if (reply != nullptr && length > 0) {
    // Held to the buffer size before the cast, which could otherwise cut a large length down to an
    // unrelated small one.
    const int bounded = length < BLE_MSG_MAX ? length : BLE_MSG_MAX;
    MemStream stream(const_cast<unsigned char*>(reply), static_cast<unsigned short>(bounded));
    stream >> message;
  }
  message.dump(nullptr);
  if (message.getCategory() != CAT_CGI_KQ_RSP) {
    BLE_LOG(UTIL_LOG_ERROR, "Message from qvControlD was not CAT_CGI_KQ_RSP, actual (%d)\n",
            message.getCategory());
    return nullptr;
  }
  const MsgElement* status = message.findElement(TLV_RSPARG);
  if (status == nullptr) {
    BLE_LOG(UTIL_LOG_ERROR, "Expected a typeRSP element from daemon but got none\n");
    return nullptr;
  }
  if (status->getDataLength() < 1) {
    BLE_LOG(UTIL_LOG_ERROR, "ERROR: typeRSP did not contain enough bytes for int8_t (got %d)\n",
            status->getDataLength());
    return nullptr;
  }
  // The element belongs to the message, which is why the caller supplies the message and must keep
  // it alive while using the result.
  return status;
}

}  // namespace

// The contents last only until the next command, which writes its request over them.
unsigned char* ble_buffer() {
  return s_buffer;
}

void ble_set_exchange(ble_exchange_t exchange) {
  s_exchange = exchange != nullptr ? exchange : mailboxExchange;
}

// An open interface is refused, not reopened. Later failures go through ble_interface_close, so a
// failed open can simply be tried again.
int ble_interface_open() {
  if (s_tx || s_rx) {
    BLE_LOG(UTIL_LOG_ERROR, "Interface already open");
    return -1;
  }
  s_rx.reset(new (std::nothrow) BleInterface);
  if (!s_rx) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to allocate memory");
    return QV_ERR_OUTOFMEM;
  }
  // Marks the mailbox as not open. Zero could be a real descriptor, so without this a close after
  // a failed open might act on the wrong one.
  s_rx->box.mqd = static_cast<mqd_t>(-1);
  s_tx.reset(new (std::nothrow) BleInterface);
  if (!s_tx) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to allocate memory");
    ble_interface_close();
    return QV_ERR_OUTOFMEM;
  }
  s_tx->name = QVMBOXtoQVNET;
  s_tx->box.mqd = static_cast<mqd_t>(-1);
  s_rx->name = replyMailboxName();

  // A mailbox of the same name left by an earlier process must not hand
  // its stale replies to this one.
  mq_unlink(s_rx->name.c_str());
  // The reply mailbox is made before the sending side is opened, so it exists before any request
  // can name it as its source.
  if (qvMbox_rxopen_ext(s_rx->name.c_str(), BLE_REPLY_DEPTH, BLE_MSG_MAX, &s_rx->box) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to create rx queue");
    ble_interface_close();
    return -1;
  }
  if (qvMbox_txopen(s_tx->name.c_str(), &s_tx->box) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to create tx queue");
    ble_interface_close();
    return -1;
  }
  // The source address contains the process id, and a process forked after program load has a
  // different one from the address set then.
  s_elements.setAddresses();
  return 0;
}

// Copes with a half-open interface, as the failure paths of open need, and returns 0 when nothing
// is open.
int ble_interface_close() {
  int rc = 0;
  if (s_tx) {
    if (s_tx->box.mqd != static_cast<mqd_t>(-1)) {
      rc = qvMbox_close(&s_tx->box);
      if (rc != 0) {
        BLE_LOG(UTIL_LOG_ERROR, "Failed to close tx message queue");
      }
    }
    s_tx.reset();
  }
  if (s_rx) {
    if (s_rx->box.mqd != static_cast<mqd_t>(-1)) {
      if (qvMbox_close(&s_rx->box) != 0) {
        BLE_LOG(UTIL_LOG_ERROR, "Failed to close rx message queue");
      }
      // A message queue outlives its process until its name is removed, so closing the handle is
      // not enough. It is done only for a mailbox that was opened here.
      rc = mq_unlink(s_rx->name.c_str());
      if (rc != 0) {
        BLE_LOG(UTIL_LOG_ERROR, "Failed to unlink rx queue");
      }
    }
    s_rx.reset();
  }
  return rc;
}

// The reply always goes to s_buffer, overwriting a request built there. *replyLength is the
// capacity on entry and the received size on return; a refusal before the wait leaves it as it
// was.
int ble_send_command_response(const unsigned char* request, int length, int* replyLength) {
  if (request == nullptr || replyLength == nullptr || length <= 0 || length > BLE_MSG_MAX) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed, invalid parameters");
    return QV_ERR_INVALID_PARAM;
  }
  if (!s_tx || s_tx->box.mqd == static_cast<mqd_t>(-1)) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed, IF not open");
    return -1;
  }
  // Never blocks: a full "/to_qvnet" fails the command at once rather than
  // hold the control road (and every CSI user behind it) without a limit.
  if (qvMbox_send(request, length, &s_tx->box) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed");
    return -1;
  }
  return ble_wait_response(s_buffer, replyLength);
}

int ble_wait_response(unsigned char* buffer, int* length) {
  if (buffer == nullptr || length == nullptr) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed, invalid parameters");
    return QV_ERR_INVALID_PARAM;
  }
  if (!s_rx || s_rx->box.mqd == static_cast<mqd_t>(-1)) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed, IF not open");
    return QV_ERR_INVALID_PARAM;
  }
  // The deadline is a point in time fixed before the loop, so retries after a signal share one
  // limit and do not start the wait again.
  const struct timespec deadline = qvMbox_deadline(BLE_REPLY_TIMEOUT_S * 1000);
  // The receive fails when the capacity is below the queue's message size, so callers pass
  // BLE_MSG_MAX, with which the mailbox was opened.
  const size_t capacity = *length > 0 ? static_cast<size_t>(*length) : 0;
  ssize_t received;
  do {
    received = mq_timedreceive(s_rx->box.mqd, reinterpret_cast<char*>(buffer), capacity, nullptr, &deadline);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed error:%s, timeout\n", std::strerror(errno));
    *length = 0;
    return -1;
  }
  *length = static_cast<int>(received);
  return 0;
}

// Gives 0 only for a well-formed reply whose status byte is zero; a malformed reply and a reported
// error both give -1.
int ble_parse_status_response(const unsigned char* reply, int length) {
  Msg message(0);
  const MsgElement* status = replyStatus(reply, length, message);
  if (status == nullptr) {
    return -1;
  }
  return status->getData()[0] == 0 ? 0 : -1;
}

int ble_parse_data_response(const unsigned char* reply, int length, unsigned char* data, int* dataLength) {
  Msg message(0);
  const MsgElement* status = replyStatus(reply, length, message);
  if (status == nullptr || data == nullptr || dataLength == nullptr) {
    return -1;
  }
  const int elementLength = status->getDataLength();
  // *dataLength is the capacity on entry and is compared with the whole element, status byte
  // included: 5 bytes need a capacity of 5 although only 4 are copied.
  if (elementLength > *dataLength) {
    BLE_LOG(UTIL_LOG_ERROR, "Not enough buffer to hold data length:%d", elementLength);
    return -1;
  }
  if (status->getData()[0] != 0) {
    return -1;
  }
  // The parsed message owns copies of its values, so data may be the very
  // buffer the reply was read from.
  std::memmove(data, status->getData() + 1, static_cast<size_t>(elementLength - 1));
  *dataLength = elementLength - 1;
  return 0;
}

// Reads hex digits without separators and stores them last pair first: "AABBCCDDEEFF" puts FF in
// address[0] and AA in address[5]. The result is valid only when 0 is returned, since a bad pair
// may follow others already written.
int ble_parse_device_address(const char* text, uint8_t address[6]) {
  if (text == nullptr || text[0] == '\0' || address == nullptr) {
    return QV_ERR_INVALID_PARAM;
  }
  // Twelve digit places filled from the end of the text backwards.
  char places[12];
  std::memset(places, '0', sizeof places);
  const size_t length = std::strlen(text);
  // Short text is padded with zeros on the left: "1A2" ends in the pairs "01" and "A2". Of longer
  // text only the last twelve characters count, so "AA:BB:CC:DD:EE:FF" is refused at the pair
  // ":C".
  for (size_t i = 0; i < sizeof places && i < length; ++i) {
    places[sizeof places - 1 - i] = text[length - 1 - i];
  }
  for (int pair = 0; pair < 6; ++pair) {
    const char* at = places + 2 * pair;
    int used = 0;
    while (used < 2 && std::isspace(static_cast<unsigned char>(at[used]))) {
      ++used;
    }
    // A pair needs at least one hex digit after its white space: " 7" gives 7, two blanks are
    // refused. Testing used first keeps the look-up inside the pair.
    if (used == 2 || qvHexValue(at[used]) < 0) {
      return QV_ERR_INVALID_PARAM;
    }
    int value = qvHexValue(at[used++]);
    // A second character that is no hex digit is passed over, so "7x" also counts as 7.
    if (used < 2 && qvHexValue(at[used]) >= 0) {
      value = value * 16 + qvHexValue(at[used]);
    }
    address[5 - pair] = static_cast<uint8_t>(value);
  }
  return 0;
}

// The code needs at least two characters, as exactly two are sent, and a code starting with "BL"
// is addressed to the manager. Under the default exchange all messages leave by the one sending
// mailbox; the destination element tells them apart.
int ble_issue(const char* code, const uint8_t* arg, unsigned short length, int* replyLength) {
  const bool toManager = std::strncmp(code, "BL", 2) == 0;
  BLECommandMsg blMessage;
  QvNetMsg netMessage;
  Msg& message = toManager ? static_cast<Msg&>(blMessage) : static_cast<Msg&>(netMessage);
  s_elements.command.setData(reinterpret_cast<const unsigned char*>(code), 2);
  s_elements.argument.setData(arg, length);
  // The message takes the elements in the order they are added, so the end element has to come
  // last.
  message.addElement(&s_elements.command);
  message.addElement(&s_elements.argument);
  message.addElement(&s_elements.source);
  message.addElement(toManager ? &s_elements.toManager : &s_elements.toRouter);
  message.addElement(&s_elements.end);

  MemStream stream(s_buffer, BLE_MSG_MAX);
  stream << message;
  // The message did not fit the buffer. The zero length tells the callers that there is no reply
  // to parse.
  if (!stream.good()) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed, invalid parameters");
    *replyLength = 0;
    return QV_ERR_INVALID_PARAM;
  }
  *replyLength = BLE_MSG_MAX;
  const int rc = s_exchange(s_buffer, stream.getLength(), s_buffer, BLE_MSG_MAX, replyLength);
  // The manager's commands go to it directly, the others to the router.
  const char* peer = toManager ? QVMBOXtoBLE : QVMBOXtoQVNET;
  if (rc == 0) {
    qvc_peer_answered(peer);
  } else if (*replyLength == 0) {
    qvc_peer_silent(peer);
  }
  return rc;
}

int ble_issue_status(const char* code, const uint8_t* arg, unsigned short length) {
  int replyLength = 0;
  // An error with a length left over still goes to the parser. After a failed send the buffer
  // holds the request itself, whose category is not that of a reply, so the result is -1 all the
  // same.
  if (ble_issue(code, arg, length, &replyLength) != 0 && replyLength == 0) {
    return -1;
  }
  return ble_parse_status_response(s_buffer, replyLength);
}

int ble_issue_data(const char* code, const uint8_t* arg, unsigned short length, int* dataLength) {
  int replyLength = 0;
  if (ble_issue(code, arg, length, &replyLength) != 0 && replyLength == 0) {
    *dataLength = 0;
    return -1;
  }
  *dataLength = BLE_MSG_MAX;
  // Source and target are the same buffer: the data moves to its start without the status byte. An
  // element of 00 05 06 leaves 05 06 there and a length of 2, to be read through ble_buffer.
  return ble_parse_data_response(s_buffer, replyLength, s_buffer, dataLength);
}

// A null target means that no answer is wanted and counts as success.
int ble_write_answer(const std::string& text, void* out, unsigned short outSize) {
  if (out == nullptr) {
    return 0;
  }
  if (outSize == 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Not enough room in buffer for response\n");
    return -1;
  }
  char* answer = static_cast<char*>(out);
  // Text that is too long is cut but still terminated, and -1 is returned: with outSize 4, "abc"
  // fits, while "hello" leaves "hel".
  const size_t copied = text.size() < outSize ? text.size() : static_cast<size_t>(outSize - 1);
  std::memcpy(answer, text.data(), copied);
  answer[copied] = '\0';
  if (text.size() >= outSize) {
    BLE_LOG(UTIL_LOG_ERROR, "Not enough room in buffer for response\n");
    return -1;
  }
  return 0;
}
