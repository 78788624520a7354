// The pieces of the legacy command API ("/modlet", "/qv/qvModlet",
// "/qv/qvCamera") that need neither a connection nor a mailbox: the query a
// request is read from, the second decoding of its parameter, the check of
// a parameter cut by a decoded NUL, the masking of passphrases in the log
// lines, the category-2 request message, the check and reading of an
// answer, and the header block of the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int LEGACY_QUERY_MAX = 255;   // the composed query is cut there
constexpr size_t LEGACY_CMD_SIZE = 8;   // "cmd": at most 7 characters
constexpr size_t LEGACY_ARG_SIZE = 32;  // "p" and "t": at most 31 characters

// The query the form variables are read from: with `uri` containing one of
// the prefixes (tried in order, plain substring search) the rest of the URI
// is the command, giving "cmd=<tail>&<query>" or "cmd=<tail>"; otherwise the
// query string itself ("" for none). Cut at LEGACY_QUERY_MAX characters.
std::string legacy_compose_query(const char* uri, const char* query, const char* const* prefixes,
                                 int prefixCount);

// Decodes the parameter a second time, in place: "%" and the two characters
// after it become one byte ((v(c1) * 16 + v(c2)) mod 256, v giving hexadecimal
// digits of either case their value); a "%" with fewer than two characters
// behind it stays as it is. Returns the number of bytes; a zero byte follows
// them.
size_t legacy_decode_param(char* param);

// True when the first "p" of the query (the form lookup's: the name
// without regard to case, at the start or behind a "&"), form-decoded and
// cut to the LEGACY_ARG_SIZE - 1 bytes that are sent, holds a zero byte
// with another byte behind it: the parameter would reach the command cut
// short there. A value that ends in zero bytes loses nothing ("p=%00" is
// the empty parameter), nor does one whose zero byte lies beyond what is
// sent.
bool legacy_param_cut(const char* query);

// The request as its log lines show it. A request brings a passphrase in
// "p" when any of its spellings names a command whose argument carries one
// (qvCommandCarriesPassphrase of qvSecret.h): the path's tail behind one
// of the prefixes, a "cmd" of the query or of the path (the name without
// regard to case, the value form-decoded), or, in a path without such a
// tail, the segment that "&"-separated parameters follow. Then every value
// of "p" in the URI and the query string is replaced by "<password>", but
// for the parameter that is sent (the first "p" of the composed query)
// when `command` (its first two characters) is such a command: that one
// loses only the characters that give the passphrase its argument carries
// (qvArgumentPassphrase, on the whole value decoded as the handler decodes
// it). The rest of the text stays; a request that names no such command
// is shown as it is.
struct LegacyShown {
  std::string uri;
  std::string query;
  bool secret;  // the request brings a passphrase
};
LegacyShown legacy_mask_request(const char* uri, const char* query, const char* const* prefixes,
                                int prefixCount, const char* command);
// The parameter as the form lookup gave it (before the second decoding),
// for the "cmd= p=" and trace lines: with `command` such a command, as the
// sent parameter above; with another, "<password>" whole when the request
// brings a passphrase (`secret`), else as it is.
std::string legacy_mask_param(const char* command, const char* param, bool secret);

// Builds the category-2 request {TLV_CMD: the first two bytes of `command`,
// TLV_CMDARG: the parameter, TLV_SRC, TLV_DST, TLV_EE} into buf. Returns its
// length, or 0 when it does not fit.
int legacy_build_request(uint8_t* buf, int capacity, const char* command, const uint8_t* param,
                         int paramLength, const char* source, const char* destination);

// True when `len` received bytes are a valid TLV message that answers the
// two-letter command: an answer category (odd) and the same TLV_CMD.
bool legacy_reply_answers(const uint8_t* reply, int len, const char* command);

// The value of the answer's first TLV_RSPARG element copied into out
// (QVMSG_MAX bytes); -1 when there is none or it is too long to be one.
int legacy_response_value(const uint8_t* reply, uint8_t* out, int capacity);

// The header block of a reply: status line ("200 OK\r\n" ...), the fixed
// headers, the content type and the length, ended by an empty line. It says
// "Connection: close": the server closes the connection after the reply.
std::string legacy_reply_header(const char* status, const char* contentType, int length);
