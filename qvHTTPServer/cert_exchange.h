// The protocol of "/qv/qvCert" without its connection: the query of each
// request parsed into the one exchange state of the server. A first request
// is a getcert or the first chunk of a putcert; after a chunk that leaves
// more to come, the next request is parsed as the upload's next chunk,
// whoever sends it. Every answer but "OK chunk" makes the next request a
// first request again.
//
// Query parameters: "t" ("getcert" or "putcert"), "protocol_version" (1),
// "st_SN", "type" ("cam" or "ca"), "token", and for putcert "cn" (chunk
// number), "tc" (chunks in all), "length" (the certificate's decoded
// length), "cl" (this chunk's length) and "data" (the chunk of PEM text,
// form-encoded). Values are not decoded but the collected data, once.
#pragma once

#include <cstdio>
#include <string>

constexpr int QVCERT_QUERY_MAX = 1467;    // characters of a query
constexpr int QVCERT_CHUNK_MAX = 512;     // characters of one chunk
constexpr int QVCERT_BUFFER_SIZE = 4096;  // collected text and its terminator
constexpr int QVCERT_PROTOCOL_VERSION = 1;

enum QvcertCommand : int { QVCERT_PUTCERT = 0, QVCERT_GETCERT = 1, QVCERT_UNKNOWN = 2 };

enum QvcertParam : int {
  QVCERT_T,
  QVCERT_PROTOCOL_VERSION_PARAM,
  QVCERT_ST_SN,
  QVCERT_TYPE,
  QVCERT_LENGTH,
  QVCERT_CN,
  QVCERT_TC,
  QVCERT_CL,
  QVCERT_TOKEN,
  QVCERT_DATA,
  QVCERT_PARAMS
};

// The names and values of one query, the values pointing into its copy.
struct qvcert_params {
  char copy[QVCERT_QUERY_MAX + 1];
  const char* values[QVCERT_PARAMS];
};

struct qvcert_exchange {
  int command = QVCERT_UNKNOWN;
  int protocol_version = 0;
  int cert_length = 0;
  int reported_chunk_length = 0;
  int number_of_chunks = 0;
  std::string session_token;
  int encoded_chunk_length = 0;
  char certificate_buffer[QVCERT_BUFFER_SIZE] = {0};
  int last_chunk_number = 0;
  int encoded_buffer_length = 0;
  int decoded_cert_length = 0;
  char st_wn[64] = {0};
  std::string qvcert_err_string;
  std::string type;         // "type" of the last getcert
  bool next_chunk = false;  // the continuation parser is current
  qvcert_params first;
  qvcert_params next;
};

// Runs the current parser on the query: 1 when a getcert or a whole
// upload is ready, 0 when a chunk was taken and more are due, -1 on a
// refusal. The status text is left in qvcert_err_string. The state is then
// printed on `dump` (standard output in the server; null for none).
int qvcert_parse(qvcert_exchange* x, const char* query, FILE* dump);

// Splits a copy of the query into the table: 0, or the flags 1 (a name
// without a value), 4 (a name repeated) and 8 (a putcert without one of the
// other names).
int qvcert_split_query(qvcert_params* table, const char* query);

// One line per field, as the server prints it after every parse.
void qvcert_dump_state(const qvcert_exchange& x, FILE* out);
