#include "legacy_message.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

// The value the camera's decoder gives a hexadecimal digit of either case;
// other characters give what the same arithmetic gives them.
int digitValue(unsigned char c) {
  return c <= 0x40 ? c - 0x30 : (c & ~0x20) - 0x37;
}

// A decoded byte and the characters [begin, end) of the text it came from.
struct Piece {
  uint8_t byte;
  size_t begin;
  size_t end;
};

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The form lookup's decoding of text[begin, end): "+" is a blank, "%" and
// two hexadecimal digits one byte, any other character itself.
std::vector<Piece> formDecode(const char* text, size_t begin, size_t end) {
  std::vector<Piece> out;
  for (size_t i = begin; i < end;) {
    if (text[i] == '+') {
      out.push_back({' ', i, i + 1});
      ++i;
    } else if (text[i] == '%' && i + 2 < end && isHex(text[i + 1]) && isHex(text[i + 2])) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      const auto c2 = static_cast<unsigned char>(text[i + 2]);
      out.push_back({static_cast<uint8_t>(digitValue(c1) * 16 + digitValue(c2)), i, i + 3});
      i += 3;
    } else {
      out.push_back({static_cast<uint8_t>(text[i]), i, i + 1});
      ++i;
    }
  }
  return out;
}

// The second decoding (legacy_decode_param) of decoded pieces, each byte
// keeping the characters it came from.
std::vector<Piece> secondDecode(const std::vector<Piece>& in) {
  std::vector<Piece> out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i].byte == '%' && in.size() - i > 2) {
      const int value = digitValue(in[i + 1].byte) * 16 + digitValue(in[i + 2].byte);
      out.push_back({static_cast<uint8_t>(value & 0xff), in[i].begin, in[i + 2].end});
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// The value of the first "p" of a query, as the form lookup finds it:
// [*begin, *end) of the query; false when there is none.
bool findParam(const char* query, size_t* begin, size_t* end) {
  for (const char* at = query; at != nullptr && *at != '\0';) {
    if ((at[0] == 'p' || at[0] == 'P') && at[1] == '=') {
      *begin = static_cast<size_t>(at + 2 - query);
      const char* amp = std::strchr(at + 2, '&');
      *end = amp != nullptr ? static_cast<size_t>(amp - query) : std::strlen(query);
      return true;
    }
    at = std::strchr(at, '&');
    if (at != nullptr) {
      ++at;
    }
  }
  return false;
}

constexpr const char* kMask = "<password>";

// The paths the legacy handlers serve.
constexpr const char* kLegacyPaths[] = {"/modlet", "/qv/qvModlet", "/qv/qvCamera"};

// Where what follows the legacy path that `uri` begins with (and the "/"
// behind it) starts; npos when it begins with none.
size_t legacyRest(const char* uri) {
  for (const char* path : kLegacyPaths) {
    const size_t n = std::strlen(path);
    if (std::strncmp(uri, path, n) == 0 && (uri[n] == '\0' || uri[n] == '/')) {
      return uri[n] == '/' ? n + 1 : n;
    }
  }
  return std::string::npos;
}

// The text with the characters that gave the command's passphrase replaced
// by "<password>"; `decoded` is the argument, each byte with its characters.
std::string maskPassphrase(const char* command, const std::string& text, const std::vector<Piece>& decoded) {
  const std::string cmd(command != nullptr ? command : "", command != nullptr ? strnlen(command, 2) : 0);
  std::vector<uint8_t> arg;
  for (const Piece& piece : decoded) {
    arg.push_back(piece.byte);
  }
  int from = 0;
  int to = 0;
  if (arg.empty() ||
      !qvArgumentPassphrase(cmd.c_str(), arg.data(), static_cast<int>(arg.size()), &from, &to)) {
    return text;
  }
  const size_t begin = decoded[static_cast<size_t>(from)].begin;
  const size_t end = decoded[static_cast<size_t>(to) - 1].end;
  return text.substr(0, begin) + kMask + text.substr(end);
}

// One "&"-separated field of the URI or of the query string: the name is
// [begin, value - 1), the value [value, end). The command the path names
// (its tail) is a field whose whole text is the value of "cmd".
struct Field {
  bool inUri;
  size_t begin;
  size_t value;
  size_t end;
  bool pathCommand;
};

// Appends the fields of text[from, to).
void splitFields(const char* text, size_t from, size_t to, bool inUri, std::vector<Field>* out) {
  while (from < to) {
    const char* amp = static_cast<const char*>(std::memchr(text + from, '&', to - from));
    const size_t end = amp != nullptr ? static_cast<size_t>(amp - text) : to;
    const char* eq = static_cast<const char*>(std::memchr(text + from, '=', end - from));
    out->push_back({inUri, from, eq != nullptr ? static_cast<size_t>(eq - text) + 1 : end, end, false});
    from = end + 1;
  }
}

// The field's name is `name`, without regard to case, as the form lookup
// matches it.
bool lookedUp(const char* text, const Field& f, const char* name) {
  const size_t length = std::strlen(name);
  return !f.pathCommand && f.value == f.begin + length + 1 && strncasecmp(text + f.begin, name, length) == 0;
}

// The field's name is `name` in any spelling: also percent-encoded
// ("%70"), which the form lookup does not read, but which the client meant
// all the same.
bool named(const char* text, const Field& f, const char* name) {
  if (f.pathCommand || f.value <= f.begin || text[f.value - 1] != '=') {
    return false;
  }
  std::string decoded;
  for (const Piece& piece : formDecode(text, f.begin, f.value - 1)) {
    decoded += static_cast<char>(piece.byte);
  }
  return decoded.size() == std::strlen(name) && strncasecmp(decoded.c_str(), name, decoded.size()) == 0;
}

// The field's name is the legacy argument's "p" in any spelling that the
// one rule of a password's name takes (qvPasswordName): "%70", "p%00",
// "p%20", "P[]".
bool namedParam(const char* text, const Field& f) {
  if (f.pathCommand || f.value <= f.begin || text[f.value - 1] != '=') {
    return false;
  }
  return qvPasswordName(text + f.begin, f.value - 1 - f.begin, "p");
}

}  // namespace

std::string legacy_compose_query(const char* uri, const char* query, const char* const* prefixes,
                                 int prefixCount) {
  const bool hasQuery = query != nullptr && query[0] != '\0';
  std::string composed;
  const char* tail = nullptr;
  for (int i = 0; uri != nullptr && i < prefixCount && tail == nullptr; ++i) {
    const char* found = std::strstr(uri, prefixes[i]);
    if (found != nullptr) {
      tail = found + std::strlen(prefixes[i]);
    }
  }
  if (tail != nullptr) {
    composed = std::string("cmd=") + tail;
    if (hasQuery) {
      composed += std::string("&") + query;
    }
  } else if (hasQuery) {
    composed = query;
  }
  if (composed.size() > static_cast<size_t>(LEGACY_QUERY_MAX)) {
    composed.resize(LEGACY_QUERY_MAX);
  }
  return composed;
}

size_t legacy_decode_param(char* param) {
  const size_t length = std::strlen(param);
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    if (param[in] == '%' && length - in > 2) {
      const auto c1 = static_cast<unsigned char>(param[in + 1]);
      const auto c2 = static_cast<unsigned char>(param[in + 2]);
      param[out++] = static_cast<char>((digitValue(c1) * 16 + digitValue(c2)) & 0xff);
      in += 2;
    } else {
      param[out++] = param[in];
    }
  }
  param[out] = '\0';
  return out;
}

bool legacy_param_cut(const char* query) {
  size_t begin = 0;
  size_t end = 0;
  if (query == nullptr || !findParam(query, &begin, &end)) {
    return false;
  }
  // The form lookup keeps the first LEGACY_ARG_SIZE - 1 decoded bytes: a
  // NUL or a byte behind them is never sent, so it cuts nothing.
  const std::vector<Piece> decoded = formDecode(query, begin, end);
  const size_t kept = decoded.size() < LEGACY_ARG_SIZE - 1 ? decoded.size() : LEGACY_ARG_SIZE - 1;
  bool zero = false;
  for (size_t i = 0; i < kept; ++i) {
    if (decoded[i].byte == 0) {
      zero = true;
    } else if (zero) {
      return true;
    }
  }
  return false;
}

LegacyShown legacy_mask_request(const char* uri, const char* query, const char* const* prefixes,
                                int prefixCount, const char* command, bool runs) {
  const char* u = uri != nullptr ? uri : "";
  const char* q = query != nullptr ? query : "";
  LegacyShown shown{u, q, false, false, false};
  const size_t uriLength = std::strlen(u);

  // The path's command: the tail behind the prefix, as the composed query
  // takes it; without one, the last segment of a path that carries
  // "&"-separated parameters all the same (nothing reads them, but the
  // phone meant them).
  size_t lead = std::string::npos;
  for (int i = 0; i < prefixCount && lead == std::string::npos; ++i) {
    const char* found = std::strstr(u, prefixes[i]);
    if (found != nullptr) {
      lead = static_cast<size_t>(found - u) + std::strlen(prefixes[i]);
    }
  }
  const bool fromPath = lead != std::string::npos;
  const char* amp = std::strchr(u, '&');
  if (!fromPath && amp != nullptr) {
    const char* slash = u;
    for (const char* c = u; c < amp; ++c) {
      if (*c == '/') {
        slash = c + 1;
      }
    }
    lead = static_cast<size_t>(slash - u);
  }
  std::vector<Field> fields;
  if (lead != std::string::npos) {
    const char* leadAmp = std::strchr(u + lead, '&');
    const size_t leadEnd = leadAmp != nullptr ? static_cast<size_t>(leadAmp - u) : uriLength;
    fields.push_back({true, lead, lead, leadEnd, true});
    splitFields(u, leadEnd + 1, uriLength, true, &fields);
  }
  splitFields(q, 0, std::strlen(q), false, &fields);

  // A request that names a passphrase's command in any of its spellings
  // brings a passphrase in "p", whatever command its argument goes with.
  for (const Field& f : fields) {
    const char* text = f.inUri ? u : q;
    if (f.pathCommand || named(text, f, "cmd")) {
      std::string code;
      for (const Piece& piece : formDecode(text, f.value, f.end)) {
        code += static_cast<char>(piece.byte);
      }
      shown.secret = shown.secret || qvCommandCarriesPassphrase(code.c_str());
    }
  }
  // Without a command in the path, what follows the handler's own path up
  // to the "&"-separated parameters is read by no one; it may spell one.
  const size_t rest = fromPath ? std::string::npos : legacyRest(u);
  const size_t restEnd = amp != nullptr ? static_cast<size_t>(amp - u) : uriLength;
  if (rest != std::string::npos && rest < restEnd) {
    std::string code;
    for (const Piece& piece : formDecode(u, rest, restEnd)) {
      code += static_cast<char>(piece.byte);
    }
    shown.secret = shown.secret || qvCommandCarriesPassphrase(code.c_str());
  }
  shown.hidden = shown.secret || !runs;
  if (!shown.hidden) {
    return shown;
  }
  // The parameter that is sent is shown by its command's layout when the
  // command runs and takes a passphrase; every other "p", and that one
  // with another command or none, is masked whole; of each spelling of
  // the command, what is not sent.
  shown.layout = runs && qvCommandCarriesPassphrase(command);
  bool sentSeen = false;
  std::string out[2];
  size_t copied[2] = {0, 0};
  // That unread rest of the path goes whole.
  if (rest != std::string::npos && rest < restEnd) {
    out[0] = std::string(u, rest) + kMask;
    copied[0] = restEnd;
  }
  for (const Field& f : fields) {
    const char* text = f.inUri ? u : q;
    std::string value(text + f.value, f.end - f.value);
    if (f.pathCommand && !fromPath) {
      continue;  // masked with the rest of the path above
    }
    if (f.pathCommand || named(text, f, "cmd")) {
      const std::vector<Piece> decoded = formDecode(text, f.value, f.end);
      if (decoded.size() <= 2) {
        continue;
      }
      value = std::string(text + f.value, decoded[1].end - f.value) + kMask;
    } else if (namedParam(text, f)) {
      // The parameter that is sent is the first the form lookup reads.
      const bool sent = !sentSeen && lookedUp(text, f, "p") && (fromPath || !f.inUri);
      sentSeen = sentSeen || sent;
      if (sent && shown.layout) {
        value = maskPassphrase(command, value, secondDecode(formDecode(value.c_str(), 0, value.size())));
      } else if (!value.empty()) {
        value = kMask;
      }
    } else {
      continue;
    }
    const int which = f.inUri ? 0 : 1;
    out[which].append(text + copied[which], f.value - copied[which]);
    out[which] += value;
    copied[which] = f.end;
  }
  shown.uri = out[0] + (u + copied[0]);
  shown.query = out[1] + (q + copied[1]);
  return shown;
}

std::string legacy_mask_param(const char* command, const char* param, const LegacyShown& shown) {
  if (param == nullptr) {
    return "";
  }
  if (!shown.layout) {
    return shown.hidden && param[0] != '\0' ? kMask : param;
  }
  std::vector<Piece> chars;
  for (size_t i = 0; param[i] != '\0'; ++i) {
    chars.push_back({static_cast<uint8_t>(param[i]), i, i + 1});
  }
  return maskPassphrase(command, param, secondDecode(chars));
}

std::string legacy_mask_command(const char* command, const LegacyShown& shown) {
  const std::string text = command != nullptr ? command : "";
  return shown.hidden && text.size() > 2 ? text.substr(0, 2) + kMask : text;
}

std::string legacy_mask_refused_path(const char* uri) {
  static const char* const kPrefixes[] = {"/modlet/", "/qv/qvModlet/", "/camera/"};
  const char* u = uri != nullptr ? uri : "";
  bool legacy = legacyRest(u) != std::string::npos;
  for (const char* prefix : kPrefixes) {
    legacy = legacy || std::strstr(u, prefix) != nullptr;
  }
  if (legacy) {
    return qvMaskPathPasswords(legacy_mask_request(u, nullptr, kPrefixes, 3, "", false).uri.c_str());
  }
  return qvMaskPathPasswords(u);
}

int legacy_build_request(uint8_t* buf, int capacity, const char* command, const uint8_t* param,
                         int paramLength, const char* source, const char* destination) {
  sntlv_msg_init(buf, capacity, CAT_CGI_KQ_CMD);
  const bool built =
      sntlv_add_bin(buf, capacity, TLV_CMD, 2, command) > 0 &&
      sntlv_add_bin(buf, capacity, TLV_CMDARG, paramLength, param) > 0 &&
      sntlv_add_bin(buf, capacity, TLV_SRC, static_cast<int>(std::strlen(source)), source) > 0 &&
      sntlv_add_bin(buf, capacity, TLV_DST, static_cast<int>(std::strlen(destination)), destination) > 0 &&
      sntlv_add_dat(buf, capacity, TLV_EE, 0, 0) > 0;
  return built ? sntlv_msg_len(buf, capacity) : 0;
}

bool legacy_reply_answers(const uint8_t* reply, int len, const char* command) {
  if (sntlv_validate(reply, len) != 0 || reply[3] % 2 == 0) {
    return false;
  }
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMD, 2, 2}};
  const qvTlvRead in(reply, kPolicy);
  return in[0].value != nullptr && std::memcmp(in[0].value, command, 2) == 0;
}

int legacy_response_value(const uint8_t* reply, uint8_t* out, int capacity) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_RSPARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(reply, kPolicy);
  if (in[0].value == nullptr || in[0].len >= capacity) {
    return -1;
  }
  const int length = in[0].len;
  std::memcpy(out, in[0].value, static_cast<size_t>(length));
  return length;
}

std::string legacy_reply_header(const char* status, const char* contentType, int length) {
  char header[QVMSG_MAX];
  std::snprintf(header, sizeof header,
                "HTTP/1.1 %s"
                "Allow: GET \r\n"
                "Accept-Ranges: bytes\r\n"
                "Cache-Control: no-cache\r\nCache-Control: no-store\r\n"
                "Connection: close\r\n"
                "Server: Zelko Web Server v1.1\r\n"
                "Content-Type: %s\r\n"
                "Content-Length: %d\r\n\r\n",
                status, contentType, length);
  return header;
}
