/*
 * Builds the messages that the CSI tests send or compare with, records what the store sends, and
 * sets up its documents in memory. Build appends the elements in the order given, and the other
 * builders go through it; Complete adds the end marker. RecordSend appends to the one list that
 * SentMessages returns, and FreshStore empties that list, so it has to run before a test counts
 * messages.
 */
#include "csiTestMsg.h"

#include <algorithm>
#include <cstring>

#include "csiStore.h"
#include "jsonFile.h"
#include "qvMailboxes.h"

namespace csitest {

// The claimed length is separate from the value, so a test can build a record whose header does
// not match its content.
std::vector<uint8_t> Record(uint8_t key, uint32_t claimed, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> rec(5 + value.size());
  rec[0] = key;
  for (int i = 0; i < 4; ++i) {
    // The low byte goes first: 500 is 0x1f4 and becomes f4 01 00 00.
    rec[1 + i] = static_cast<uint8_t>(claimed >> (8 * i));
  }
  std::copy(value.begin(), value.end(), rec.begin() + 5);
  return rec;
}

std::vector<uint8_t> Record(uint8_t key, const std::vector<uint8_t>& value) {
  return Record(key, static_cast<uint32_t>(value.size()), value);
}

Msg Build(int category, const std::vector<Element>& elements) {
  Msg m;
  sntlv_msg_init(m.data(), QVMSG_MAX, category);
  for (const Element& e : elements) {
    sntlv_add_bin(m.data(), QVMSG_MAX, e.type, static_cast<int>(e.value.size()), e.value.data());
  }
  return m;
}

Msg Command(int category, const std::string& cmd, const std::vector<uint8_t>& arg, const std::string& src,
            const std::string& dst) {
  return Build(category,
               {{TLV_CMD, Bytes(cmd)}, {TLV_CMDARG, arg}, {TLV_SRC, Bytes(src)}, {TLV_DST, Bytes(dst)}});
}

std::vector<uint8_t> Complete(int category, const std::vector<Element>& elements) {
  Msg m = Build(category, elements);
  sntlv_add_bin(m.data(), QVMSG_MAX, TLV_EE, 0, nullptr);
  return m.bytes();
}

// Tests compare whole messages, so the element order here must be the store's own. An empty
// context still adds its element, with length 0.
std::vector<uint8_t> Notice(const std::vector<uint8_t>& record, const std::vector<uint8_t>& context,
                            const std::string& mbox) {
  return Complete(18, {{TLV_CMD, Bytes("CN")},
                       {TLV_CMDARG, record},
                       {TLV_CONTEXT, context},
                       {TLV_SRC, Bytes(QVMBOXtoQVNET)},
                       {TLV_DST, Bytes(mbox)}});
}

std::vector<Sent>& SentMessages() {
  static std::vector<Sent> sent;
  return sent;
}

int RecordSend(const char* mbox, const uint8_t* msg, int len) {
  SentMessages().push_back({mbox, std::vector<uint8_t>(msg, msg + len)});
  return 0;
}

std::vector<uint8_t> ElementValue(const std::vector<uint8_t>& msg, uint8_t type) {
  // tlv_find gets no length, so the message is copied into a zeroed buffer of full message size
  // before the search.
  std::vector<uint8_t> copy(QVMSG_MAX, 0);
  std::memcpy(copy.data(), msg.data(), msg.size() < copy.size() ? msg.size() : copy.size());
  const uint8_t* e = tlv_find(copy.data(), type);
  if (e == nullptr) {
    return {};
  }
  return std::vector<uint8_t>(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
}

void FreshStore() {
  json_new_root(&conf_file);
  json_add_section(SEC_PERSISTENT_CSI);
  json_add_section(SEC_USER);
  json_add_section(SEC_CONF_WIRELESS);
  dynamic_state_init();
  json_new_root(&mfg_file);
  cJSON* data = cJSON_AddObjectToObject(mfg_file.root, "manufacture_data");
  cJSON_AddStringToObject(data, "camerasn", "C3141592653589");
  // The flags are cleared after the documents are built, so a test sees only the saves it causes
  // itself.
  conf_file.flags = 0;
  dynamic_file.flags = 0;
  csi_clear_subscribers();
  csi_set_send(RecordSend);
  SentMessages().clear();
}

}  // namespace csitest
