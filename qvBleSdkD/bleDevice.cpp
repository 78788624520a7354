/*
 * Keeps the state of one BLE connection: what the device wants to be notified of, partly received
 * messages, outgoing responses in slots and a settings file transfer. Incoming packets go through
 * handlePacket, which collects them into a message, executes it when complete and leaves the
 * answer or an error response in the caller's buffer. store and queuePushNotification put bytes
 * into a slot, and nextPendingResponse picks the first filled slot whose stream is enabled. A
 * transfer is opened by setFileTransfer, after which readFilePacket fills a slot with one packet
 * per call.
 */
#include "bleDevice.h"

#include <algorithm>
#include <string>

#include "qvLog.h"

namespace {
// Indexed by slot number, so the order must match the slot constants. Slots 1, 2, 3 and 5 share
// stream 12 and are therefore switched together.
constexpr uint32_t kSlotStreams[BleNotificationClient::kSlotCount] = {2, 12, 12, 12, 7, 12, 17};

// Returns 0 for an unknown id, which cannot be mistaken for a stream because no slot uses stream
// 0.
uint32_t requestStreamOfCcc(uint32_t ccc) {
  switch (ccc) {
    case 5:
      return 2;
    case 10:
      return 7;
    case 15:
      return 12;
    case 20:
      return 17;
    default:
      return 0;
  }
}

// Reads the packet header of a received packet; bytes the record did not
// carry read as zero.
BlePacketHeader readHeader(const uint8_t* packet, int packetLength) {
  // The header is read from a zero-filled copy of full packet size, so a short or null packet does
  // not make the stream read beyond the received bytes.
  uint8_t copy[kBlePacketSize] = {};
  if (packet && packetLength > 0)
    std::copy(packet, packet + std::min(packetLength, kBlePacketSize), copy);
  MemoryStream s(copy, sizeof copy);
  BlePacketHeader h;
  s >> h;
  return h;
}

void logInterest(const char* label, const std::vector<uint32_t>& ids, bool all) {
  if (all) {
    QV_KLOG(UTIL_LOG_DEBUG, "%s: ALL", label);
    return;
  }
  if (ids.empty()) {
    QV_KLOG(UTIL_LOG_DEBUG, "%s: NONE", label);
    return;
  }
  std::string text;
  for (uint32_t id : ids)
    text += std::to_string(id) + " ";
  QV_KLOG(UTIL_LOG_DEBUG, "%s: %s", label, text.c_str());
}
}  // namespace

BleNotificationClient::BleNotificationClient(uint32_t connectionId, uint8_t deviceId, uint8_t callerKind)
    : m_connection_id(connectionId), m_device_id(deviceId), m_caller_kind(callerKind) {
  for (int i = 0; i < kSlotCount; ++i)
    m_slots[size_t(i)].streamId = kSlotStreams[i];
}

// The copy takes the identity, the interests, the stream settings of the slots and the file
// transfer, which it can carry on. Counters, stored responses and partly received messages are not
// taken over.
BleNotificationClient::BleNotificationClient(const BleNotificationClient& other)
    : m_connection_id(other.m_connection_id),
      m_device_id(other.m_device_id),
      m_caller_kind(other.m_caller_kind),
      m_capabilities(other.m_capabilities),
      m_settings(other.m_settings),
      m_status(other.m_status),
      m_upload(other.m_upload),
      m_metadata(other.m_metadata),
      m_transfer(std::move(other.m_transfer)) {
  for (int i = 0; i < kSlotCount; ++i) {
    m_slots[size_t(i)].streamId = other.m_slots[size_t(i)].streamId;
    m_slots[size_t(i)].enabled = other.m_slots[size_t(i)].enabled;
  }
}

// Ends in the same state as the copy constructor: counters, stored bytes and half-received
// messages of the previous connection are dropped, since the object now stands for another one.
BleNotificationClient& BleNotificationClient::operator=(const BleNotificationClient& other) {
  // Without this check a self-assignment would wipe the pending responses and partly received
  // messages.
  if (this == &other)
    return *this;
  m_in_messages = m_out_messages = m_push_count = 0;
  m_connection_id = other.m_connection_id;
  m_device_id = other.m_device_id;
  m_caller_kind = other.m_caller_kind;
  m_capabilities = other.m_capabilities;
  m_settings = other.m_settings;
  m_status = other.m_status;
  m_upload = other.m_upload;
  m_metadata = other.m_metadata;
  m_transfer = std::move(other.m_transfer);
  m_settings_message.restart();
  m_query_message.restart();
  m_command_message.restart();
  m_metadata_message.restart();
  for (int i = 0; i < kSlotCount; ++i) {
    m_slots[size_t(i)].bytes.clear();
    m_slots[size_t(i)].streamId = other.m_slots[size_t(i)].streamId;
    m_slots[size_t(i)].enabled = other.m_slots[size_t(i)].enabled;
  }
  return *this;
}

// Gives nullptr for a type without an interest list. The register and unregister methods then
// change nothing, yet still return true.
BleNotificationClient::Interest* BleNotificationClient::interestOf(int type) {
  switch (type) {
    case kNotifyStatus:
      return &m_status;
    case kNotifySettings:
      return &m_settings;
    case kNotifyCapabilities:
      return &m_capabilities;
    case kNotifyUpload:
      return &m_upload;
    default:
      return nullptr;
  }
}

const std::vector<uint32_t>* BleNotificationClient::interest(int type) const {
  const Interest* i = const_cast<BleNotificationClient*>(this)->interestOf(type);
  return i ? &i->ids : nullptr;
}

// Upload interest is kept by id only, so the answer for it is false whatever its flag holds.
bool BleNotificationClient::interestAll(int type) const {
  const Interest* i = const_cast<BleNotificationClient*>(this)->interestOf(type);
  return i && type != kNotifyUpload && i->all;
}

// Single ids are dropped because the flag covers them. Upload has no such mode: the call changes
// nothing and still returns true.
bool BleNotificationClient::registerAll(int type) {
  Interest* i = type == kNotifyUpload ? nullptr : interestOf(type);
  if (i) {
    i->all = true;
    i->ids.clear();
  }
  return true;
}

// Also forgets the ids that were registered one by one, not just the flag.
bool BleNotificationClient::unregisterAll(int type) {
  Interest* i = type == kNotifyUpload ? nullptr : interestOf(type);
  if (i) {
    i->all = false;
    i->ids.clear();
  }
  return true;
}

// After registerAll, a single id ends the all mode and leaves just that id. It is appended without
// a duplicate check and, unlike registerIds, this also works for upload.
bool BleNotificationClient::registerId(int type, uint32_t id) {
  if (Interest* i = interestOf(type)) {
    i->ids.push_back(id);
    i->all = false;
  }
  return true;
}

// Merges the ids into the list: {5, 9} plus {9, 2} becomes {2, 5, 9}. std::unique removes only
// neighbouring duplicates, hence the sort before it.
bool BleNotificationClient::registerIds(int type, const std::vector<uint32_t>& ids) {
  Interest* i = type == kNotifyUpload ? nullptr : interestOf(type);
  if (i) {
    i->all = false;
    i->ids.insert(i->ids.end(), ids.begin(), ids.end());
    std::sort(i->ids.begin(), i->ids.end());
    i->ids.erase(std::unique(i->ids.begin(), i->ids.end()), i->ids.end());
  }
  return true;
}

// Removes one occurrence, so an id that registerId added twice is still registered once. The all
// flag is not touched.
bool BleNotificationClient::unregisterId(int type, uint32_t id) {
  if (Interest* i = interestOf(type)) {
    auto it = std::find(i->ids.begin(), i->ids.end(), id);
    if (it != i->ids.end())
      i->ids.erase(it);
  }
  return true;
}

// Takes out every occurrence of the given ids, unlike unregisterId, and leaves the all flag as it
// was.
bool BleNotificationClient::unregisterIds(int type, const std::vector<uint32_t>& ids) {
  Interest* i = type == kNotifyUpload ? nullptr : interestOf(type);
  if (i) {
    i->ids.erase(
        std::remove_if(i->ids.begin(), i->ids.end(),
                       [&](uint32_t v) { return std::find(ids.begin(), ids.end(), v) != ids.end(); }),
        i->ids.end());
    std::sort(i->ids.begin(), i->ids.end());
  }
  return true;
}

// Only the value 1 enables; other values disable. The loop does not stop at the first match
// because slots can share a stream: id 15 means stream 12 and switches four slots. Bytes stored in
// a disabled slot are kept and can go out once it is enabled again.
void BleNotificationClient::setNotifyEnabled(uint32_t cccStreamId, int value) {
  uint32_t stream = requestStreamOfCcc(cccStreamId);
  if (!stream) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid CCC stream ID %d", int(cccStreamId));
    return;
  }
  bool enable = value == 1;
  for (int i = 0; i < kSlotCount; ++i) {
    StoredResponse& s = m_slots[size_t(i)];
    if (s.streamId != stream)
      continue;
    s.enabled = enable;
    if (enable)
      QV_KLOG(UTIL_LOG_DEBUG, "StoredResponse[%d] Enabling streamId:%d for connection: %d", i, int(stream),
              int(m_connection_id));
    else
      QV_KLOG(UTIL_LOG_DEBUG, "StoredResponse[%d] Disabling streamId:%d for connection:%d", i, int(stream),
              int(m_connection_id));
  }
}

void BleNotificationClient::enableAllNotify() {
  for (StoredResponse& s : m_slots)
    s.enabled = true;
}

// The first slot of the stream can answer for the others, since slots of one stream are switched
// together. An unknown stream counts as disabled.
bool BleNotificationClient::isNotifyEnabled(uint32_t streamId) const {
  for (const StoredResponse& s : m_slots)
    if (s.streamId == streamId)
      return s.enabled;
  return false;
}

// Replaces what the slot held. Empty bytes mean nothing is pending, so a length of 0 or less
// clears the slot.
void BleNotificationClient::store(int slot, const uint8_t* bytes, int length) {
  StoredResponse& s = m_slots[size_t(slot)];
  s.bytes.assign(bytes, bytes + (length > 0 ? length : 0));
}

// Each push type handled here has one slot, not a queue: a second push that arrives before the
// first is sent overwrites it, and the older one is lost. Other types are logged and dropped.
void BleNotificationClient::queuePushNotification(int type, const uint8_t* bytes, int length) {
  int slot;
  const char* line;
  switch (type) {
    case kNotifySettings:
      slot = kSettingsPush;
      line = "Settings Push Notifications backed up, replacing oldest";
      break;
    case kNotifyStatus:
      slot = kStatusPush;
      line = "Status Push Notifications backed up, replacing oldest";
      break;
    case kNotifyCapabilities:
      slot = kCapabilitiesPush;
      line = "Capabilities Push Notifications backed up, replacing oldest";
      break;
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unhandled notification type");
      return;
  }
  if (!m_slots[size_t(slot)].bytes.empty())
    QV_KLOG(UTIL_LOG_ERROR, "%s", line);
  store(slot, bytes, length);
}

// Slot order is the priority, lowest index first. The slot is not emptied here, so the same one
// can come back until its bytes are cleared.
BleNotificationClient::StoredResponse* BleNotificationClient::nextPendingResponse() {
  for (StoredResponse& s : m_slots)
    if (s.enabled && !s.bytes.empty())
      return &s;
  return nullptr;
}

void BleNotificationClient::discardStale(int slot, const char* line) {
  StoredResponse& s = m_slots[size_t(slot)];
  if (s.bytes.empty())
    return;
  QV_KLOG(UTIL_LOG_ERROR, line, int(m_connection_id));
  s.bytes.clear();
}

// What the four kinds of request say in the log, and how they end.
struct BleNotificationClient::PacketKind {
  int slot;                    // stored response a new request makes stale, -1 none
  // Like executedLine and unhandledLine, this is used as a format string and must hold one %d; the
  // other two lines are printed as plain text.
  const char* staleLine;       // log line for it, with the connection id
  const char* executedLine;    // with the result code
  const char* parseErrorLine;  // the request does not parse
  const char* moreLine;        // the request needs more packets
  const char* unhandledLine;   // another result of the defragmentation, with it
  bool emptyIsNone;            // a request that executes without response bytes sends nothing
  bool logLength;              // the response length follows the executed line
};

// The common path of the four request kinds. Returns true when the caller should send `length`
// bytes of out, false when there is nothing to send. `execute` runs only once the message is
// complete and writes to the same out and length through its captures. `code` is 0 while more
// packets are awaited and -3 when the message cannot be built.
template <class Message, class Execute>
bool BleNotificationClient::handlePacket(Message& message, const PacketKind& kind, const uint8_t* packet,
                                         int packetLength, uint8_t* out, uint16_t& length, int& code,
                                         Execute execute) {
  code = 0;
  // A response still waiting in the slot is thrown away on each packet of a request, not just on
  // the first.
  if (kind.slot >= 0)
    discardStale(kind.slot, kind.staleLine);
  const uint16_t capacity = length;
  int rc = message.addPacket(packet, packetLength, readHeader(packet, packetLength), out, length);
  switch (rc) {
    case kBleBuildComplete:
      code = execute();
      QV_KLOG(UTIL_LOG_DEBUG, kind.executedLine, code);
      if (code == 0) {
        if (kind.logLength)
          QV_KLOG(UTIL_LOG_DEBUG, "Response Length %d", int(length));
        return !kind.emptyIsNone || length != 0;
      }
      break;
    case kBleBuildError:
      QV_KLOG(UTIL_LOG_ERROR, "%s", kind.parseErrorLine);
      code = -3;
      break;
    case kBleBuildMore:
      QV_KLOG(UTIL_LOG_DEBUG, "%s", kind.moreLine);
      return false;
    default:
      QV_KLOG(UTIL_LOG_ERROR, kind.unhandledLine, rc);
      code = -3;
      break;
  }
  // execute may have set length to 0, while buildErrorResponse reads it as the capacity; without
  // restoring it, the command version would write nothing.
  length = capacity;
  message.buildErrorResponse(code, out, length);
  return true;
}

// emptyIsNone is true here because command 59 succeeds with length 0: the file sent afterwards is
// its answer.
bool BleNotificationClient::handleCommandPacket(BleMessageEnv& env, const uint8_t* packet, int packetLength,
                                                uint8_t* out, uint16_t& length, int& code) {
  static const PacketKind kind = {
      kCommandResponse,
      "We got a new command message on connection_id:%d before previous response could be sent!",
      "command message executed and returned code: %d",
      "Parse error while parsing command packet",
      "This message needs more data!",
      "Unhandled defragmentation error: %d",
      true,
      false};
  return handlePacket(m_command_message, kind, packet, packetLength, out, length, code,
                      [&] { return m_command_message.execute(env, *this, m_caller_kind, out, length); });
}

bool BleNotificationClient::handleSettingsPacket(BleMessageEnv& env, const uint8_t* packet, int packetLength,
                                                 uint8_t* out, uint16_t& length, int& code) {
  static const PacketKind kind = {
      kSettingsResponse,
      "We got a new setting message on connection_id:%d before previous response could be sent!",
      "Settings command executed and returned code: %d",
      "Parse error while parsing settings packet",
      "This message needs more data!",
      "Unhandle defragmentation error: %d",
      false,
      false};
  return handlePacket(m_settings_message, kind, packet, packetLength, out, length, code,
                      [&] { return m_settings_message.execute(env, m_caller_kind, out, length); });
}

bool BleNotificationClient::handleQueryPacket(BleMessageEnv& env, const uint8_t* packet, int packetLength,
                                              uint8_t* out, uint16_t& length, int& code) {
  static const PacketKind kind = {
      kQueryResponse,
      "We got a new query message on connection_id:%d before previous response could be sent!",
      "Query command executed and returned code: %d",
      "Parse error while parsing query packet",
      "This query message needs more data!",
      "Unhandle defragmentation error: %d",
      false,
      false};
  return handlePacket(m_query_message, kind, packet, packetLength, out, length, code, [&] {
    SettingsStatusMapping* mapping = env.mapping();
    // Without a mapping the query yields -1, which handlePacket turns into an error response like
    // any failed query.
    return mapping ? m_query_message.execute(env, *mapping, *this, out, length) : -1;
  });
}

// Metadata has no stored response to discard, hence slot -1 and a null staleLine, which is then
// not used. m_metadata must be set before a message completes, because execute receives the object
// it points to.
bool BleNotificationClient::handleMetadataPacket(const uint8_t* packet, int packetLength, uint8_t* out,
                                                 uint16_t& length, int& code) {
  static const PacketKind kind = {-1,
                                  nullptr,
                                  "metadata message executed and returned code: %d",
                                  "Parse error while parsing metadata packet",
                                  "This message needs more data!",
                                  "Unhandled defragmentation error: %d",
                                  true,
                                  true};
  return handlePacket(m_metadata_message, kind, packet, packetLength, out, length, code,
                      [&] { return m_metadata_message.execute(*m_metadata, m_device_id, out, length); });
}

void BleNotificationClient::dumpDeviceInfo() const {
  QV_KLOG(UTIL_LOG_DEBUG, "========= DEVICE INFO =============");
  QV_KLOG(UTIL_LOG_DEBUG, "connection_id         :%d", int(m_connection_id));
  QV_KLOG(UTIL_LOG_DEBUG, "SDK in message count  :%d", int(m_in_messages));
  QV_KLOG(UTIL_LOG_DEBUG, "SDK out message count :%d", int(m_out_messages));
  QV_KLOG(UTIL_LOG_DEBUG, "SDK push message count:%d", int(m_push_count));
  for (const StoredResponse& s : m_slots) {
    QV_KLOG(UTIL_LOG_DEBUG, "SDK Notify stream_id:%d enabled:%d", int(s.streamId), s.enabled);
    QV_KLOG(UTIL_LOG_DEBUG, "    Bytes of stored response:%d", int(s.bytes.size()));
  }
  logInterest("status interest       ", m_status.ids, m_status.all);
  logInterest("settings interest     ", m_settings.ids, m_settings.all);
  logInterest("capabilities interest ", m_capabilities.ids, m_capabilities.all);
}

BleNotificationClient::~BleNotificationClient() {
  if (m_transfer && m_transfer->file)
    QV_KLOG(UTIL_LOG_ERROR, "File still open when client destroyed.");
}

// With start false this ends the active transfer, or returns false if there is none. A start needs
// the command response slot enabled and no transfer under way. The new transfer stays in a local
// until the checks have passed, so a failed start leaves m_transfer as it was.
bool BleNotificationClient::setFileTransfer(bool start, const std::string& path) {
  if (!start) {
    if (!isFileTransferActive())
      return false;
    m_transfer.reset();
    return true;
  }
  if (!m_slots[kCommandResponse].enabled) {
    QV_KLOG(UTIL_LOG_ERROR, "This stream ID cannot send responses, it is blocked");
    return false;
  }
  if (isFileTransferActive())
    return false;
  auto transfer = std::make_unique<FileTransfer>();
  QV_KLOG(UTIL_LOG_DEBUG, "Using settings json path [%s] for file transfer", path.c_str());
  transfer->file.reset(std::fopen(path.c_str(), "r"));
  if (!transfer->file) {
    QV_KLOG(UTIL_LOG_ERROR, "Cannot find settings.json.gz file");
    return false;
  }
  if (std::fseek(transfer->file.get(), 0, SEEK_END) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to seek file");
    return false;
  }
  long size = std::ftell(transfer->file.get());
  // The message adds two bytes, command id and result, to the file. The largest accepted file,
  // 65532 bytes, thus gives 65534, which still fits 16 bits. A negative size is how ftell reports
  // failure.
  if (size < 0 || size >= 0xFFFD) {
    QV_KLOG(UTIL_LOG_ERROR, "File:%d too large to send with extended header, cannot send.", int(size));
    return false;
  }
  // The size was measured at the end of the file; without going back, the first read in
  // readFilePacket would find no data.
  if (std::fseek(transfer->file.get(), 0, SEEK_SET) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to seek file");
    return false;
  }
  QV_KLOG(UTIL_LOG_ERROR, "Settings.json.gz filesize: %d", int(size));
  transfer->size = int32_t(size);
  transfer->active = true;
  m_transfer = std::move(transfer);
  return true;
}

// Puts the next packet into the slot and returns true while more are to follow. False means the
// slot holds the last packet or, if no file is open, that the slot was left unchanged.
bool BleNotificationClient::readFilePacket(StoredResponse& slot) {
  if (!m_transfer || !m_transfer->file) {
    QV_KLOG(UTIL_LOG_ERROR, "Attempted to get data on NULL fd");
    return false;
  }
  FileTransfer& t = *m_transfer;
  uint8_t packet[kBlePacketSize];
  MemoryStream s(packet, sizeof packet);
  // bytesRead of 0 marks the first packet, which announces the whole message: a 100-byte file
  // gives a length of 102, followed by command id 59 and result 0. Later packets carry a
  // continuation header with a running counter instead.
  if (t.bytesRead == 0) {
    s << BlePacketHeader(t.size + 2) << uint8_t(59) << uint8_t(0);
    t.counter = 0;
  } else {
    s << BlePacketHeader::continuation(t.counter);
    ++t.counter;
  }
  const size_t room = s.getRemaining();
  QV_KLOG(UTIL_LOG_DEBUG, "Reading %d file bytes from offset %d", int(room), int(t.bytesRead));
  const size_t got = std::fread(packet + s.getLength(), 1, room, t.file.get());
  t.bytesRead += int32_t(got);
  slot.bytes.assign(packet, packet + s.getLength() + got);
  // A short read ends the transfer; the second test ends it when the last file bytes fill the
  // packet exactly.
  return got == room && t.bytesRead < t.size;
}
