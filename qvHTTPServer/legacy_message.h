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
// of the prefixes, a "cmd" of the query or of the path (the name in any
// case, percent-encoded too, the value form-decoded), or, in a path without such a
// tail, the segment that "&"-separated parameters follow. A request that
// runs no command (`runs` false: the network manager takes no command of
// its two bytes with the argument it sends, or the handler refuses it
// before sending) is read by no one and may carry one in any spelling
// ("cq", "CQ;p=...", "CQ/<passphrase>"). Either kind is hidden: every value
// of "p" (in any spelling that qvPasswordName takes: "%70", "p%00" or "P[]"
// are read by no lookup, but the client meant the parameter) in the URI and
// the query string is replaced by "<password>", and
// every spelling of the command (the path's tail, a "cmd" value) keeps only
// the characters that give the two bytes it sends, "<password>" standing
// for the rest. The parameter that is sent (the first "p" of the composed
// query) of a request that runs a command whose argument carries a
// passphrase (`command`, its first two characters) loses only the
// characters that give that passphrase (qvArgumentPassphrase, on the whole
// value decoded as the handler decodes it). A request that runs a command
// and names no passphrase's command is shown as it is.
struct LegacyShown {
  std::string uri;
  std::string query;
  bool secret;  // the request brings a passphrase
  bool hidden;  // it brings one or runs no command: masked as above
  bool layout;  // the sent parameter is masked by its command's layout
};
LegacyShown legacy_mask_request(const char* uri, const char* query, const char* const* prefixes,
                                int prefixCount, const char* command, bool runs);
// The parameter as the form lookup gave it (before the second decoding),
// for the "cmd= p=" and trace lines, masked as the sent parameter above:
// by its command's layout, or "<password>" whole when the request is hidden
// (an empty parameter stays empty), else as it is.
std::string legacy_mask_param(const char* command, const char* param, const LegacyShown& shown);
// The command as the form lookup gave it, for the same lines: of a hidden
// request, its first two characters and "<password>" for any behind them.
std::string legacy_mask_command(const char* command, const LegacyShown& shown);
// The path of a request that the access policy refused, for its line: a
// path behind one of the legacy prefixes ("/modlet/", "/qv/qvModlet/",
// "/camera/") as a request that runs no command shows it, any other as
// qvMaskPathPasswords shows it.
std::string legacy_mask_refused_path(const char* uri);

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
