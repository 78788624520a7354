/*
 * Parses the certificate upload and fetch queries into one exchange state that lasts from request
 * to request. Each query is copied into a table and cut up in place, and its fields are then
 * checked one after another, the first failed check giving the status text. Chunk text gathers,
 * still encoded, in certificate_buffer and is decoded once after the last chunk. The flag
 * next_chunk carries the flow between calls: it decides whether a query is read as a new request
 * or as the continuation of an upload. Nothing here locks the state, so the caller must let in one
 * request at a time.
 */
#include "cert_exchange.h"

#include <civetweb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qvLog.h"

namespace {

// The order must match QvcertParam, because the index of a name here is also the index of its
// value in the table.
constexpr const char* kNames[QVCERT_PARAMS] = {
    "t", "protocol_version", "st_SN", "type", "length", "cn", "tc", "cl", "token", "data"};

// A number as the protocol reads it: leading decimal digits, 0 for none,
// held to the range of an int.
int number(const char* text) {
  // The text must not be null, so callers first make sure that the parameter was given. The clamp
  // keeps the cast from wrapping: where long has 64 bits, "4294967297" becomes INT_MAX and not 1.
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, value)));
}

// Leaves next_chunk alone; qvcert_parse clears it for every refusal.
int fail(qvcert_exchange* x, const char* status) {
  x->qvcert_err_string = status;
  return -1;
}

// Copies the query into the table and splits it; a status on failure.
const char* readQuery(qvcert_params* table, const char* query) {
  // Tested before the split, which would cut a longer query without a word. Exactly 1467
  // characters still fit beside the terminator.
  if (std::strlen(query) > static_cast<size_t>(QVCERT_QUERY_MAX)) {
    return "query was truncated";
  }
  return qvcert_split_query(table, query) != 0 ? "query parse error" : nullptr;
}

// Needed for names the split does not insist on: it reports missing ones only when "t" is putcert.
bool present(const qvcert_params& table, std::initializer_list<QvcertParam> names) {
  for (QvcertParam p : names) {
    if (table.values[p] == nullptr) {
      return false;
    }
  }
  return true;
}

// Shared by the first and the later chunks. The caller must have set last_chunk_number to this
// chunk and made sure that "cl" and "data" are there.
int addChunk(qvcert_exchange* x, const qvcert_params& table) {
  x->reported_chunk_length = number(table.values[QVCERT_CL]);
  // The unsigned comparison covers both ends at once: -1 turns into a huge value and is refused
  // like 513, while 0 passes this test.
  if (static_cast<unsigned>(x->reported_chunk_length) > static_cast<unsigned>(QVCERT_CHUNK_MAX)) {
    return fail(x, "chunk too big or too small");
  }
  const char* data = table.values[QVCERT_DATA];
  x->encoded_chunk_length = static_cast<int>(std::strlen(data));
  if (x->encoded_chunk_length != x->reported_chunk_length) {
    return fail(x, "data doesn't match chunk length");
  }
  // One byte stays free for the terminator, so at most 4095 characters are collected: seven chunks
  // of 512 make 3584, and an eighth of 512 would reach 4096 and is refused.
  if (x->encoded_buffer_length + x->encoded_chunk_length > QVCERT_BUFFER_SIZE - 1) {
    return fail(x, "certificate length exceed");
  }
  std::memcpy(x->certificate_buffer + x->encoded_buffer_length, data,
              static_cast<size_t>(x->encoded_chunk_length));
  x->encoded_buffer_length += x->encoded_chunk_length;
  x->certificate_buffer[x->encoded_buffer_length] = '\0';
  // Chunks count from zero. With three in all, chunks 0 and 1 give 1 < 3 and 2 < 3 and wait for
  // more; chunk 2 gives 3 < 3, which is false, and completes the upload.
  if (x->last_chunk_number + 1 < x->number_of_chunks) {
    x->qvcert_err_string = "OK chunk";
    x->next_chunk = true;
    return 0;
  }
  char decoded[QVCERT_BUFFER_SIZE];
  // Decoding waits for the whole text because a chunk border may fall inside an escape such as
  // "%2B". The last argument asks for form decoding, where "+" means a space.
  const int n = mg_url_decode(x->certificate_buffer, x->encoded_buffer_length, decoded, sizeof decoded, 1);
  if (n < 0) {
    return fail(x, "URL decode error");
  }
  // Decoding never lengthens the text, so the result and its terminator fit. From here the buffer
  // holds decoded text, while encoded_buffer_length keeps the encoded count.
  std::memcpy(x->certificate_buffer, decoded, static_cast<size_t>(n));
  x->certificate_buffer[n] = '\0';
  x->decoded_cert_length = n;
  x->qvcert_err_string = "certificate complete";
  x->next_chunk = false;
  return 1;
}

// Starts over with an empty buffer, so nothing of an abandoned upload gets into the new one.
int parseFirstChunk(qvcert_exchange* x, const char* query) {
  x->encoded_buffer_length = 0;
  x->certificate_buffer[0] = '\0';
  const char* refused = readQuery(&x->first, query);
  if (refused != nullptr) {
    return fail(x, refused);
  }
  const qvcert_params& q = x->first;
  // A request without these has nothing to answer to.
  if (!present(q, {QVCERT_T, QVCERT_PROTOCOL_VERSION_PARAM})) {
    return fail(x, "query parse error");
  }
  // A getcert may come without a token. A putcert without one has already been refused by the
  // split.
  x->session_token = q.values[QVCERT_TOKEN] != nullptr ? q.values[QVCERT_TOKEN] : "";
  x->protocol_version = number(q.values[QVCERT_PROTOCOL_VERSION_PARAM]);
  if (x->protocol_version != QVCERT_PROTOCOL_VERSION) {
    return fail(x, "incorrect protocol version");
  }
  if (q.values[QVCERT_ST_SN] != nullptr) {
    std::snprintf(x->st_wn, sizeof x->st_wn, "%s", q.values[QVCERT_ST_SN]);
  }
  const char* t = q.values[QVCERT_T];
  // A getcert needs no further parameters and is ready at once; whether its type is known is
  // decided by the caller.
  if (std::strcmp(t, "getcert") == 0) {
    x->command = QVCERT_GETCERT;
    x->type = q.values[QVCERT_TYPE] != nullptr ? q.values[QVCERT_TYPE] : "";
    x->qvcert_err_string = "OK";
    return 1;
  }
  if (std::strcmp(t, "putcert") != 0) {
    x->command = QVCERT_UNKNOWN;
    return fail(x, "unknown command");
  }
  x->command = QVCERT_PUTCERT;
  // The values read from here on cannot be null: a putcert that lacks one of the ten names did not
  // get past readQuery.
  if (number(q.values[QVCERT_CN]) != 0) {
    return fail(x, "not starting at chunk zero");
  }
  x->last_chunk_number = 0;
  x->number_of_chunks = number(q.values[QVCERT_TC]);
  if (x->number_of_chunks < 1) {
    return fail(x, "less than one chunk");
  }
  // Only the range is checked here. The declared length can be compared with the real one only
  // after decoding.
  x->cert_length = number(q.values[QVCERT_LENGTH]);
  if (x->cert_length < 1 || x->cert_length > QVCERT_BUFFER_SIZE - 1) {
    return fail(x, "certificate too big or too small");
  }
  return addChunk(x, q);
}

// Uses its own table and keeps the chunk total and declared length of the first request, so "tc"
// and "length" of a later chunk are not looked at.
int parseNextChunk(qvcert_exchange* x, const char* query) {
  const char* refused = readQuery(&x->next, query);
  if (refused != nullptr) {
    return fail(x, refused);
  }
  const qvcert_params& q = x->next;
  if (!present(q, {QVCERT_TOKEN, QVCERT_CN, QVCERT_CL, QVCERT_DATA})) {
    return fail(x, "query parse error");
  }
  if (x->session_token != q.values[QVCERT_TOKEN]) {
    return fail(x, "session token changed");
  }
  const int cn = number(q.values[QVCERT_CN]);
  // Chunks must come in order without gaps: after chunk 1 only 2 is taken, and a repeated 1 is
  // refused as well.
  if (cn != x->last_chunk_number + 1) {
    return fail(x, "chunk count discontinuity");
  }
  x->last_chunk_number = cn;
  return addChunk(x, q);
}

}  // namespace

// The values point into table->copy, so they last only until the next split into the same table,
// and a plain copy of the struct would still point into the old one.
int qvcert_split_query(qvcert_params* table, const char* query) {
  for (const char*& v : table->values) {
    v = nullptr;
  }
  std::snprintf(table->copy, sizeof table->copy, "%s", query);
  int flags = 0;
  char* save = nullptr;
  char* from = table->copy;
  for (;;) {
    // Names end at "=" and values at "&", so "data=ab==&cl=4" gives "ab==" and "4": an equals sign
    // inside a value is kept.
    char* name = strtok_r(from, "=", &save);
    from = nullptr;
    if (name == nullptr) {
      break;
    }
    char* value = strtok_r(nullptr, "&", &save);
    if (value == nullptr) {
      flags |= 1;
      break;
    }
    for (int i = 0; i < QVCERT_PARAMS; ++i) {
      if (std::strcmp(name, kNames[i]) == 0) {
        if (table->values[i] != nullptr) {
          // The first value stays in place. Names not in kNames are skipped without a flag.
          flags |= 4;
        } else {
          table->values[i] = value;
        }
        break;
      }
    }
  }
  if (table->values[QVCERT_T] != nullptr && std::strcmp(table->values[QVCERT_T], "putcert") == 0) {
    for (int i = 0; i < QVCERT_PARAMS; ++i) {
      if (table->values[i] == nullptr) {
        flags |= 8;
      }
    }
  }
  return flags;
}

void qvcert_dump_state(const qvcert_exchange& x, FILE* out) {
  // The token, the certificate and the serial are the phone's text.
  std::fprintf(out, "\nsession_token %s\n", qvLogEscape(x.session_token).c_str());
  std::fprintf(out, "command %d\n", x.command);
  std::fprintf(out, "protocol_version %d\n", x.protocol_version);
  std::fprintf(out, "number_of_chunks %d\n", x.number_of_chunks);
  std::fprintf(out, "last_chunk_number %d\n", x.last_chunk_number);
  std::fprintf(out, "reported chunk length %d\n", x.reported_chunk_length);
  std::fprintf(out, "encoded chunk_length %d\n", x.encoded_chunk_length);
  std::fprintf(out, "cert_length %d\n", x.cert_length);
  std::fprintf(out, "decoded certificate length %d\n", x.decoded_cert_length);
  std::fprintf(out, "encoded buffer length %d\n", x.encoded_buffer_length);
  std::fprintf(out, "certificate_buffer %s\n", qvLogEscape(x.certificate_buffer).c_str());
  std::fprintf(out, "st_wn %s\n", qvLogEscape(x.st_wn).c_str());
  std::fprintf(out, "qvcert_err_string '%s'\n", qvLogEscape(x.qvcert_err_string).c_str());
  std::fflush(out);
}

int qvcert_parse(qvcert_exchange* x, const char* query, FILE* dump) {
  const int result = x->next_chunk ? parseNextChunk(x, query) : parseFirstChunk(x, query);
  if (dump != nullptr) {
    qvcert_dump_state(*x, dump);
  }
  // Only addChunk returns 0, having set next_chunk itself. A refused continuation therefore ends
  // the upload, and the client has to begin again at chunk zero.
  if (result != 0) {
    x->next_chunk = false;
  }
  return result;
}
