/*
 * Turns a query received over BLE into a category, a type and a list of ids, carries it out and
 * writes the answer. reset() clears the last query, parse() fills the fields from the parse
 * stream, and execute() uses them to read values from the mapping or change the client's push
 * registrations. A query that starts with the protobuf category skips the id list: its payload is
 * copied as it is and handed to executePbQuery. The stream operators define the answer layout and
 * also serve the pushes. When execute() fails it leaves length at 0, and buildErrorResponse() can
 * form a two-byte answer from the parsed fields.
 */
#include "bleQueryMessage.h"

#include <algorithm>
#include <string>

#include "bleDevice.h"
#include "bleMessageEnv.h"
#include "blePbCommands.h"
#include "blePbQueries.h"
#include "qvLog.h"

namespace {
// Categories occupy the low nibble of the first byte, in queries and answers alike.
constexpr int kSettings = 2;
constexpr int kStatus = 3;

// Any other category has no valid ids, so parse() skips all of its ids and execute() then refuses
// the category itself.
bool validId(int category, int id) {
  if (category == kSettings)
    return SettingsStatusMapping::isValidSettingId(uint32_t(id));
  if (category == kStatus)
    return SettingsStatusMapping::isValidStatusId(uint32_t(id));
  return false;
}

// Names of single options are looked up by id and value, so setting 2 with value 9 is "2:9". The
// name of the setting itself is looked up by "2" alone.
std::string optionKey(int id, int value) {
  return std::to_string(id) + ":" + std::to_string(value);
}

// The length goes out as one byte, so a name of 300 bytes is cut to its first 255.
void writeName(MemoryStream& s, const std::string& name) {
  size_t n = std::min<size_t>(name.size(), 255);
  s << uint8_t(n);
  s.writeArray(name.data(), uint16_t(n));
}

// Writes one entry for each permitted value and repeats the setting id in each: values {1, 4} of
// setting 2 make two entries that both start with 2. With names, the option's name follows each
// value.
void writeCapabilities(MemoryStream& s, const std::map<int, SettingsStatusMapping::SettingValues>& caps,
                       const SettingsStatusMapping* names) {
  for (const auto& e : caps) {
    const SettingsStatusMapping::SettingValues& v = e.second;
    if (v.m_values.empty()) {
      // A setting without values still appears, so the peer sees that it was considered: setting 5
      // is written as 5, 0, or as 5, 0, 0 when a name field is expected.
      s << uint8_t(e.first) << uint8_t(0);
      if (names)
        s << uint8_t(0);
      continue;
    }
    int type = v.getType();
    for (int value : v.m_values) {
      FlexValue f(type, 0);
      f.setUnsigned(uint32_t(value));
      s << uint8_t(e.first) << f;
      if (names)
        writeName(s, names->getName(optionKey(e.first, value)));
    }
  }
}
}  // namespace

// Both numbers have to stay below 16 to share the byte: category 2 with type 5 gives 0x52.
MemoryStream& operator<<(MemoryStream& s, const BleQueryResponse& r) {
  s << uint8_t(r.category | (r.type << 4)) << uint8_t(r.result);
  return s;
}

// Entries follow the header with no count, so the end of the message is the end of the list.
MemoryStream& operator<<(MemoryStream& s, const BleQueryCurrentValueResponse& r) {
  s << static_cast<const BleQueryResponse&>(r);
  for (const auto& e : r.values)
    s << uint8_t(e.first) << e.second;
  return s;
}

MemoryStream& operator<<(MemoryStream& s, const BleQueryCurrentCapabilitiesResponse& r) {
  s << static_cast<const BleQueryResponse&>(r);
  writeCapabilities(s, r.capabilities, nullptr);
  return s;
}

MemoryStream& operator<<(MemoryStream& s, const BleQueryCurrentCapabilitiesAndNamesResponse& r) {
  s << static_cast<const BleQueryResponse&>(r);
  static const SettingsStatusMapping kNoNames(19);
  writeCapabilities(s, r.capabilities, r.names ? r.names : &kNoNames);
  return s;
}

// The payload buffer is not wiped; a length of 0 is what marks its old bytes as unused.
void BleQueryMessage::reset(int length) {
  m_protobuf_id = 0;
  m_protobuf_length = 0;
  m_category = 0;
  m_type = 0;
  FragmentedMessageBuilder::reset(length);
  m_ids.clear();
}

// Returns 0 for a usable query and 1 for an empty one or one with too many ids.
int BleQueryMessage::parse() {
  if (m_parse_stream.getRemaining() < 1)
    return 1;
  uint8_t b = m_parse_stream.readU8();
  if (b == kProtobufCategory) {
    m_category = kProtobufCategory;
    // A query that ends after 0xF5 has protobuf id 0.
    m_protobuf_id = m_parse_stream.getRemaining() ? m_parse_stream.readU8() : 0;
    m_protobuf_length = uint8_t(m_parse_stream.getRemaining() & 0xFF);
    m_parse_stream.readArray(m_protobuf_payload, m_protobuf_length);
    QV_KLOG(UTIL_LOG_DEBUG, "Query Protobuf ID=%d size=%d", m_protobuf_id, m_protobuf_length);
    const std::array<uint8_t, 5> pb =
        pbLogHead(m_category, m_protobuf_id, m_protobuf_payload, m_protobuf_length);
    QV_KLOG(UTIL_LOG_DEBUG, "pb={%02x %02x %02x %02x %02x}", pb[0], pb[1], pb[2], pb[3], pb[4]);
    return 0;
  }
  // 0x52 splits into category 2 and type 5.
  m_category = b & 0x0F;
  m_type = b >> 4;
  QV_KLOG(UTIL_LOG_DEBUG, "Parsed category:%d type:%d", m_category, m_type);
  const size_t limit = m_category == kSettings ? 100 : 75;
  while (m_parse_stream.getRemaining()) {
    int id = m_parse_stream.readU8();
    if (!validId(m_category, id)) {
      QV_KLOG(UTIL_LOG_ERROR, "Skipping invalid id:%d passed by user", id);
      continue;
    }
    // Ids skipped as invalid do not count, repeated ones do. The 101st valid setting id fails the
    // whole query instead of being dropped.
    if (m_ids.size() >= limit) {
      QV_KLOG(UTIL_LOG_ERROR, "Max %d ids already parsed from this message.", int(limit));
      return 1;
    }
    m_ids.push_back(id);
  }
  return 0;
}

// Repeats the query's first byte so that the peer can match the error to its request. With room
// for fewer than two bytes nothing is written and length becomes 0.
void BleQueryMessage::buildErrorResponse(int code, uint8_t* out, uint16_t& length) const {
  if (length < 2) {
    length = 0;
    return;
  }
  out[0] = m_category == kProtobufCategory ? uint8_t(kProtobufCategory) : uint8_t(m_category | (m_type << 4));
  out[1] = uint8_t(toBleResultCode(code));
  length = 2;
}

void BleQueryMessage::dump() const {
  std::string ids;
  for (int id : m_ids)
    ids += std::to_string(id) + " ";
  QV_KLOG(UTIL_LOG_TRACE, "query_category:%d", m_category);
  QV_KLOG(UTIL_LOG_TRACE, "query_type:%d", m_type);
  QV_KLOG(UTIL_LOG_TRACE, "ids:%s", ids.c_str());
}

// On entry length is the room in out, on success the size of the answer. Registrations take effect
// before the answer is built and remain even if it turns out not to fit.
int BleQueryMessage::execute(BleMessageEnv& env, SettingsStatusMapping& mapping,
                             BleNotificationClient& client, uint8_t* out, uint16_t& length) {
  QV_KLOG(UTIL_LOG_DEBUG, "Executing Query Category:%d type:%d", m_category, m_type);
  // The room is saved and length cleared at once, so each early return reports nothing written.
  const uint16_t capacity = length;
  length = 0;
  std::vector<uint32_t> ids(m_ids.begin(), m_ids.end());
  MemoryStream s(out, capacity);

  if (m_category == kProtobufCategory) {
    const std::array<uint8_t, 5> pb =
        pbLogHead(m_category, m_protobuf_id, m_protobuf_payload, m_protobuf_length);
    QV_KLOG(UTIL_LOG_DEBUG, "execute pb={%02x %02x %02x %02x %02x}", pb[0], pb[1], pb[2], pb[3], pb[4]);
    // executePbQuery takes the room in out through length, so it is put back for this call.
    length = capacity;
    int rc = executePbQuery(env, client, m_protobuf_id, m_protobuf_payload, m_protobuf_length, out, length);
    // A refused reply leaves its needed size in length, which must not pass for bytes to send.
    if (rc != 0)
      length = 0;
    return rc;
  }
  if (m_category == kStatus) {
    BleQueryCurrentValueResponse r;
    r.category = kStatus;
    r.type = m_type;
    switch (m_type) {
      // An empty id list stands for all statuses. Type 5 registers and also answers with the
      // current values, type 1 only reads, and type 7 answers with the bare header.
      case 5:
        if (ids.empty())
          client.registerAll(kNotifyStatus);
        else
          client.registerIds(kNotifyStatus, ids);
        mapping.getStatusValues(m_ids, r.values);
        break;
      case 1:
        mapping.getStatusValues(m_ids, r.values);
        break;
      case 7:
        if (ids.empty())
          client.unregisterAll(kNotifyStatus);
        else
          client.unregisterIds(kNotifyStatus, ids);
        break;
      default:
        QV_KLOG(UTIL_LOG_ERROR, "Invalid category:%d and type:%d", m_category, m_type);
        return -3;
    }
    s << r;
  } else if (m_category == kSettings) {
    switch (m_type) {
      case 1:
      case 5:
      case 2:
      case 7:
      case 8: {
        BleQueryCurrentValueResponse r;
        r.category = kSettings;
        r.type = m_type;
        if (m_type == 5) {
          if (ids.empty()) {
            QV_KLOG(UTIL_LOG_DEBUG, "Registering interest in all settings as no ids specified in command");
            client.registerAll(kNotifySettings);
          } else {
            client.registerIds(kNotifySettings, ids);
          }
        }
        if (m_type == 1 || m_type == 5) {
          mapping.getSettingValues(m_ids, r.values);
          // values holds one entry per id, so a repeated id, as in {2, 2}, also makes the counts
          // differ. The entries that were found are still sent, with result 2. An empty list asks
          // for everything and has no count to compare.
          if (!m_ids.empty() && r.values.size() != m_ids.size()) {
            QV_KLOG(UTIL_LOG_ERROR, "Possible request for setting with invalid id");
            r.result = 2;
          }
        } else if (m_type == 2) {
          // Only listed ids are named here; an empty list gives just the header. The text is
          // limited to 255 bytes as in writeName().
          for (int id : m_ids) {
            std::string name = mapping.getName(std::to_string(id));
            QV_KLOG(UTIL_LOG_DEBUG, "Got name[%s] back", name.c_str());
            FlexValue v(FlexValue::kText, int(std::min<size_t>(name.size(), 255)));
            v.setBytes(name.data(), v.size());
            r.values[id] = v;
          }
        } else {
          // Only types 7 and 8 reach this branch: 7 ends settings pushes, 8 ends capability
          // pushes.
          int kind = m_type == 7 ? kNotifySettings : kNotifyCapabilities;
          if (ids.empty())
            client.unregisterAll(kind);
          else
            client.unregisterIds(kind, ids);
        }
        s << r;
        break;
      }
      case 3:
      case 6: {
        // Type 6 is type 3 with a registration first; both send the current capabilities.
        if (m_type == 6) {
          if (ids.empty())
            client.registerAll(kNotifyCapabilities);
          else
            client.registerIds(kNotifyCapabilities, ids);
        }
        BleQueryCurrentCapabilitiesResponse r;
        r.category = kSettings;
        r.type = m_type;
        mapping.getCapabilities(m_ids, r.capabilities);
        s << r;
        break;
      }
      case 4: {
        BleQueryCurrentCapabilitiesAndNamesResponse r;
        r.category = kSettings;
        r.type = 4;
        // The answer only points to the mapping, which must outlive the write below.
        r.names = &mapping;
        mapping.getCapabilities(m_ids, r.capabilities);
        s << r;
        break;
      }
      default:
        QV_KLOG(UTIL_LOG_ERROR, "Invalid category:%d and type:%d", m_category, m_type);
        return -3;
    }
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "Unsupported query category:%d", m_category);
    return -3;
  }
  if (!s.good()) {
    // Refused whole rather than cut: a cut answer would misstate the values.
    QV_KLOG(UTIL_LOG_ERROR, "Query response does not fit %d bytes", capacity);
    return -1;
  }
  // Set only once the whole answer is known to fit.
  length = s.getLength();
  return 0;
}
