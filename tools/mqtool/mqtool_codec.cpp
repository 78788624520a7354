/*
 * Converts between command-line text and TLV message bytes, in both directions. On the way in,
 * addWord splits each word, resolves its type and value and collects them in a MessageSpec, which
 * buildMessage then writes out as one message. On the way out, describe walks received bytes and
 * prints each element with the same names and the same hex form that the input accepts. One name
 * table serves both directions. The functions keep no state between calls, and those that can
 * refuse their input return false or -1.
 */
#include "mqtool_codec.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "qvTlv.h"

namespace mqtool {
namespace {

struct TypeName {
  int type;
  const char* name;
};

// First name of a type is the one printed.
constexpr TypeName kTypeNames[] = {
    {TLV_CMD, "CMD"},
    {TLV_CMDARG, "CMDARG"},
    {TLV_CMDARG, "ARG"},
    {TLV_DST, "DST"},
    {TLV_SRC, "SRC"},
    {TLV_RSPARG, "RSPARG"},
    {TLV_CONTEXT, "CONTEXT"},
    {TLV_MODES, "MODES"},
    {TLV_RCSSID, "RCSSID"},
    {TLV_RC_MAC, "RC_MAC"},
    {TLV_APSSID, "APSSID"},
    {TLV_APPASS, "APPASS"},
    {TLV_CHANNEL, "CHANNEL"},
    {TLV_ERRTEXT, "ERRTEXT"},
    {TLV_CFG_ALLOWED, "CFG_ALLOWED"},
    {TLV_MDNS_SERIAL, "MDNS_SERIAL"},
    {TLV_MDNS_NAME, "MDNS_NAME"},
    {TLV_MDNS_FIRMWARE, "MDNS_FIRMWARE"},
    {TLV_MDNS_MODEL, "MDNS_MODEL"},
    {TLV_MDNS_MODEL_NUMBER, "MDNS_MODEL_NUMBER"},
    {TLV_APRSSI, "APRSSI"},
    {TLV_ANALYTICS_SOURCE, "ANALYTICS_SOURCE"},
    {TLV_VOID, "VOID"},
    {TLV_RSP, "RSP"},
    {TLV_EE, "EE"},
};

// Decides between the quoted and the hex form in describe(). Quotes and backslashes count as
// unprintable because the quoted form has no escapes, so a quote inside would look like its end.
// An empty value is refused too and is shown as "hex:".
bool printableText(const uint8_t* data, size_t len) {
  if (len == 0) {
    return false;
  }
  for (size_t i = 0; i < len; ++i) {
    if (data[i] < 0x20 || data[i] > 0x7e || data[i] == '"' || data[i] == '\\') {
      return false;
    }
  }
  return true;
}

int hexNibble(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // The cast matters: tolower is undefined for negative values, which a plain char may have.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The whole text must be a number, so "12x" is refused. Base 0 accepts 66 and 0x42 alike, and
// reads a leading 0 as octal. On failure out is left unchanged.
bool parseNumber(const std::string& text, long* out) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0') {
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

// Tries table names first, then a letter, a quoted character and a number. The order matters for
// single characters: B is 66 as a letter, 5 is the number 5, and '5' in quotes is the character
// code 53. Names ignore case, but single letters do not.
int parseType(const std::string& name) {
  std::string n = name;
  if (n.size() > 4 && strncasecmp(n.c_str(), "TLV_", 4) == 0) {
    n = n.substr(4);
  }
  for (const TypeName& t : kTypeNames) {
    if (strcasecmp(n.c_str(), t.name) == 0) {
      return t.type;
    }
  }
  if (n.size() == 1 && std::isalpha(static_cast<unsigned char>(n[0]))) {
    return static_cast<unsigned char>(n[0]);
  }
  if (n.size() == 3 && n[0] == '\'' && n[2] == '\'') {
    return static_cast<unsigned char>(n[1]);
  }
  long v;
  if (parseNumber(n, &v) && v >= 0 && v <= 255) {
    return static_cast<int>(v);
  }
  return -1;
}

std::string typeName(int type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) {
      return t.name;
    }
  }
  // Masking to one byte keeps the text at four characters plus NUL, which fits the buffer.
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", type & 0xff);
  return buf;
}

bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  // The first digit of a byte that still waits for its second, or -1 between bytes. Separators are
  // accepted just between bytes: "01:02" gives two bytes, while "0:1" fails.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':') {
      if (high >= 0) {
        return false;
      }
      continue;
    }
    int v = hexNibble(c);
    if (v < 0) {
      return false;
    }
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A digit left over, as in "012", makes the whole text invalid. Empty text is valid and gives no
  // bytes.
  return high < 0;
}

bool parseValue(const std::string& text, std::vector<uint8_t>* out, std::string* err) {
  out->clear();
  if (text.compare(0, 4, "hex:") == 0) {
    if (!parseHex(text.substr(4), out)) {
      *err = "bad hex value \"" + text + "\"";
      return false;
    }
    return true;
  }
  std::string chars = text;
  // The prefix allows text that would otherwise be taken as hex: text:hex:01 gives the six
  // characters "hex:01". Quotes after text: are kept.
  if (chars.compare(0, 5, "text:") == 0) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    chars = chars.substr(5);
  } else if (chars.size() >= 2 && chars.front() == '"' && chars.back() == '"') {
    chars = chars.substr(1, chars.size() - 2);
  }
  out->assign(chars.begin(), chars.end());
  return true;
}

bool addWord(const std::string& word, MessageSpec* message, std::string* err) {
  // A word without "=" is all name with an empty value, so "VOID" alone adds an empty element.
  size_t eq = word.find('=');
  std::string name = word.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
  // CAT belongs to the message header and is not an element, so it is handled before the type
  // lookup. The last CAT wins, whereas repeated elements are all kept in order.
  if (strcasecmp(name.c_str(), "CAT") == 0) {
    long v;
    if (!parseNumber(value, &v) || v < 0 || v > 255) {
      *err = "bad category \"" + value + "\"";
      return false;
    }
    message->category = static_cast<int>(v);
    return true;
  }
  int type = parseType(name);
  if (type < 0) {
    *err = "unknown element type \"" + name + "\"";
    return false;
  }
  Element e{type, {}};
  if (!parseValue(value, &e.value, err)) {
    return false;
  }
  message->elements.push_back(std::move(e));
  return true;
}

bool buildMessage(const MessageSpec& message, bool addEnd, std::vector<uint8_t>* out, std::string* err) {
  // Works in a buffer of full size and cuts it to length at the end. After a failure out still has
  // the full size, so callers must not use it.
  out->assign(QVMSG_MAX, 0);
  uint8_t* buf = out->data();
  int len = sntlv_msg_init(buf, QVMSG_MAX, message.category);
  bool hasEnd = false;
  for (const Element& e : message.elements) {
    if ((e.type == TLV_SRC || e.type == TLV_DST) && e.value.empty()) {
      *err = typeName(e.type) + " must not be empty";
      return false;
    }
    // The call is given no offset, so it finds the end of the message from the message itself. It
    // returns the bytes added, or 0 when refused, and len sums these up: the sample line in the
    // header has 4 + 6 + 4 + 13 + 11 + 4 = 42.
    int n = sntlv_add_bin(buf, QVMSG_MAX, e.type, static_cast<int>(e.value.size()), e.value.data());
    if (n == 0) {
      *err = "message longer than 1500 bytes at " + typeName(e.type);
      return false;
    }
    len += n;
    hasEnd = hasEnd || e.type == TLV_EE;
  }
  // An EE given by the user counts wherever it stands, even before other elements, and then no
  // second one is added.
  if (addEnd && !hasEnd) {
    int n = sntlv_add_dat(buf, QVMSG_MAX, TLV_EE, 0, 0);
    if (n == 0) {
      *err = "no room for the end marker";
      return false;
    }
    len += n;
  }
  out->resize(static_cast<size_t>(len));
  return true;
}

std::string hexString(const uint8_t* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 0xf];
  }
  return s;
}

std::string describe(const uint8_t* buf, int len) {
  char head[96];
  // A null buffer is fine here, since hexString is then called with length 0 and reads nothing.
  if (buf == nullptr || len < TLV_HDR_LEN) {
    std::snprintf(head, sizeof head, "len=%d short", len);
    return std::string(head) + " raw=" + hexString(buf, buf ? static_cast<size_t>(len > 0 ? len : 0) : 0);
  }
  // Lengths are big endian: the bytes 00 2a mean 42.
  int total = (buf[0] << 8) | buf[1];
  int valid = sntlv_validate(buf, len);
  std::snprintf(head, sizeof head, "len=%d total=%d cat=%d valid=%d", len, total, buf[3], valid);
  std::string line = head;
  // Walk what was received, whatever the header claims.
  int end = total < len ? total : len;
  int off = TLV_HDR_LEN;
  while (off < end) {
    // The element header must fit before its length is read, and the value must fit before it is
    // touched. Otherwise the offset is noted and the walk stops, as no later element could be
    // located.
    if (off + TLV_ELEM_HDR > end) {
      line += " broken@" + std::to_string(off);
      break;
    }
    int vlen = (buf[off + 1] << 8) | buf[off + 2];
    int type = buf[off + 3];
    if (off + TLV_ELEM_HDR + vlen > end) {
      line += " broken@" + std::to_string(off);
      break;
    }
    const uint8_t* value = buf + off + TLV_ELEM_HDR;
    line += ' ' + typeName(type);
    if (!(type == TLV_EE && vlen == 0)) {
      line += '=';
      if (printableText(value, static_cast<size_t>(vlen))) {
        line += '"' + std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(vlen)) + '"';
      } else {
        line += "hex:" + hexString(value, static_cast<size_t>(vlen));
      }
    }
    // With a two-byte CMD right after the header, the offset goes from 4 to 4 + 4 + 2 = 10.
    off += TLV_ELEM_HDR + vlen;
  }
  return line + " raw=" + hexString(buf, static_cast<size_t>(len));
}

}  // namespace mqtool
