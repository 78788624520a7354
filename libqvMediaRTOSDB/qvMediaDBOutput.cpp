// The output object of the JSON answers, the query parameters they share
// and the writers that turn database records into JSON keys.
#include "qvMediaDBOutput.h"

#include <civetweb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvByteOrder.h"
#include "qvMediaDBJson.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"
#include "qvUtil.h"

namespace mdb {

namespace {

// The three write functions here share the signature that Sink::write needs. Each one casts the
// context back to the type its factory below stored, so a writer and its context must stay paired.
void writeStdout(void*, const char* data, size_t length) {
  std::fwrite(data, 1, length, stdout);
}

void writeConnection(void* context, const char* data, size_t length) {
  mg_write(static_cast<mg_connection*>(context), data, length);
}

void writeString(void* context, const char* data, size_t length) {
  static_cast<std::string*>(context)->append(data, length);
}

}  // namespace

Sink stdoutSink() {
  return Sink{writeStdout, nullptr};
}

// Without a connection the answer goes to stdout, so callers can pass a null pointer through and
// still use the returned sink.
Sink connectionSink(mg_connection* conn) {
  return conn == nullptr ? stdoutSink() : Sink{writeConnection, conn};
}

// The sink keeps only the pointer, so the string must outlive every send made through it.
Sink stringSink(std::string* text) {
  return Sink{writeString, text};
}

void sendText(const Sink& sink, const char* text, size_t length) {
  // An empty piece, such as the default body of sendAnswer, never reaches the write function.
  if (length > 0) {
    sink.write(sink.context, text, length);
  }
}

// Formats twice: the first pass only measures, the second fills a string of that size, so the text
// has no fixed limit. A format that fails or comes out empty sends nothing.
void sendf(const Sink& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy, taken before the first
  // one runs.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    // The extra byte is for the NUL that vsnprintf writes; only the n characters before it are
    // sent.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    sendText(sink, text.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

void sendAnswer(const Sink& sink, int status, const std::string& body) {
  // No length: the HTTP server closes the connection after the answer, and
  // the client reads the body up to that close.
  const std::string head =
      "HTTP/1.1 " + std::to_string(status) + " \r\nContent-Type: application/json\r\n\r\n";
  sendText(sink, head.data(), head.size());
  sendText(sink, body.data(), body.size());
}

// Copies byte by byte and stops at the first piece that no longer fits, so a cut never falls
// inside an escape. Bytes from 0x80 up pass unchanged, which leaves UTF-8 sequences as they are,
// though a cut can fall inside one of those.
size_t jsonEscape(char* dst, size_t capacity, const char* src, size_t maxLength) {
  // With no room even for the NUL, dst is left untouched.
  if (capacity == 0) {
    return 0;
  }
  size_t out = 0;
  // The length is tested before the byte is read, so a fixed-size field that is full and has no
  // NUL is not read past its end.
  for (size_t i = 0; i < maxLength && src[i] != '\0'; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed, and
    // would then be taken for control bytes.
    const unsigned char c = static_cast<unsigned char>(src[i]);
    char piece[8];
    size_t n = 0;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = static_cast<char>(c);
      n = 2;
    } else if (c < 0x20 || c == 0x7f) {
      n = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\u%04x", c));
    } else {
      piece[0] = static_cast<char>(c);
      n = 1;
    }
    // Using >= keeps one byte for the NUL: a six-character escape fits an empty dst of capacity 7,
    // but with capacity 6 the result is the empty string.
    if (out + n >= capacity) {
      break;
    }
    std::memcpy(dst + out, piece, n);
    out += n;
  }
  dst[out] = '\0';
  return out;
}

}  // namespace mdb

// Overwrites the object without freeing anything, so it must not be run on one that still owns
// buffers. calloc makes each text start as an empty string that matches its zero length.
int qvMediaDBOutputCtor(qvMediaDBOutput* pQVM, mdb::Sink sink) {
  QV_ASSERT(pQVM);
  std::memset(pQVM, 0, sizeof *pQVM);
  pQVM->sink = sink;
  pQVM->local = static_cast<char*>(std::calloc(mdb::kLocalBufferSize, 1));
  if (pQVM->local == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "malloc localBuffer failed medialist\n");
  }
  pQVM->directory = static_cast<char*>(std::calloc(mdb::kDirectoryBufferSize, 1));
  if (pQVM->directory == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "malloc localDirectoryBuffer failed medialist\n");
  }
  pQVM->entry = static_cast<char*>(std::calloc(mdb::kEntryBufferSize, 1));
  if (pQVM->entry == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "malloc localEntryBuffer failed medialist\n");
  }
  // Checked once after all three attempts. The destructor can take a half-built object, because
  // free ignores null pointers.
  if (pQVM->local == nullptr || pQVM->directory == nullptr || pQVM->entry == nullptr) {
    qvMediaDBOutputDtor(pQVM);
    return -1;
  }
  return 0;
}

// Clearing the pointers and lengths makes a second call do nothing, which matters after a failed
// constructor has already run this.
void qvMediaDBOutputDtor(qvMediaDBOutput* pQVM) {
  std::free(pQVM->local);
  std::free(pQVM->directory);
  std::free(pQVM->entry);
  pQVM->local = pQVM->directory = pQVM->entry = nullptr;
  pQVM->localLen = pQVM->directoryLen = pQVM->entryLen = 0;
}

namespace mdb {

namespace {

// A view of one of the three texts. length points into the output object, so writing through it
// changes the object's own count.
struct TextRef {
  char* buffer;
  size_t* length;
  size_t size;
};

TextRef textOf(qvMediaDBOutput* out, Text which) {
  switch (which) {
    case Text::kLocal:
      return {out->local, &out->localLen, kLocalBufferSize};
    case Text::kDirectory:
      return {out->directory, &out->directoryLen, kDirectoryBufferSize};
    case Text::kEntry:
      return {out->entry, &out->entryLen, kEntryBufferSize};
  }
  // Reached only by a value outside the enumerators; it falls back to the smallest buffer.
  return {out->entry, &out->entryLen, kEntryBufferSize};
}

// Measures first and writes only if the whole piece fits, so a text never ends in a truncated
// piece. On failure it drops what the text already held as well, so the caller must act on the 500
// rather than go on with the remainder.
int vappend(qvMediaDBOutput* out, Text which, const char* format, va_list args) {
  TextRef t = textOf(out, which);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  // The sum is made in a wide signed type, so a failed format can be carried as -1 and shares the
  // overflow path.
  const long long needed = n < 0 ? -1 : static_cast<long long>(*t.length) + n;
  // The added 1 is the NUL. With 1500 characters in the 1536-byte entry text, 35 more still fit
  // (1535 + 1), while 36 empty it.
  if (needed < 0 || static_cast<unsigned long long>(needed) + 1 > t.size) {
    va_end(again);
    switch (which) {
      case Text::kEntry:
        MDB_LOG(UTIL_LOG_ERROR, "%d > %d, entry buff exceeded, %s:%d\n", static_cast<int>(needed),
                static_cast<int>(kEntryBufferSize), "qvMediaDBApp", __LINE__);
        break;
      case Text::kDirectory:
        MDB_LOG(UTIL_LOG_ERROR, "%d > %d, dir buff exceeded, %s:%d\n", static_cast<int>(needed),
                static_cast<int>(kDirectoryBufferSize), "qvMediaDBApp", __LINE__);
        break;
      case Text::kLocal:
        MDB_LOG(UTIL_LOG_ERROR, "exceeded buffer length for qvoutput %d, %s:%d\n", static_cast<int>(needed),
                "qvMediaDBApp", __LINE__);
        break;
    }
    *t.length = 0;
    t.buffer[0] = '\0';
    return 500;
  }
  std::vsnprintf(t.buffer + *t.length, t.size - *t.length, format, again);
  va_end(again);
  *t.length += static_cast<size_t>(n);
  return 200;
}

}  // namespace

int append(qvMediaDBOutput* out, Text which, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int ret = vappend(out, which, format, args);
  va_end(args);
  return ret;
}

// The directory text is emptied even when the append fails, and that failure empties the local
// text too, so after a 500 both are gone.
int moveDirectoryToLocal(qvMediaDBOutput* out) {
  int ret = append(out, Text::kLocal, "%s", out->directory);
  clearText(out, Text::kDirectory);
  return ret;
}

// Only the first byte and the length are reset; that is enough because appends start at the length
// and readers stop at the NUL.
void clearText(qvMediaDBOutput* out, Text which) {
  TextRef t = textOf(out, which);
  *t.length = 0;
  t.buffer[0] = '\0';
}

}  // namespace mdb

namespace {

struct FieldName {
  const char* name;
  uint32_t bits;
};

// Several names may share a bit: asking for any one of the GROUP names turns on the whole group.
// "hi" also brings in the HC bit. The WH, FPS, PROG and SUBSAMPLE bits have no name here, so
// `fields=` cannot select them.
constexpr FieldName kFields[] = {
    {"n", QVMDB_FIELD_N},         {"mod", QVMDB_FIELD_MOD},
    {"cre", QVMDB_FIELD_CRE},     {"s", QVMDB_FIELD_S},
    {"ls", QVMDB_FIELD_LS},       {"cl", QVMDB_FIELD_CL},
    {"hc", QVMDB_FIELD_HC},       {"hi", QVMDB_FIELD_HI | QVMDB_FIELD_HC},
    {"g", QVMDB_FIELD_GROUP},     {"b", QVMDB_FIELD_GROUP},
    {"l", QVMDB_FIELD_GROUP},     {"t", QVMDB_FIELD_GROUP},
    {"m", QVMDB_FIELD_GROUP},     {"ghc", QVMDB_FIELD_GROUP},
    {"ghi", QVMDB_FIELD_GROUP},   {"zumi", QVMDB_FIELD_ZUMI},
    {"pzumi", QVMDB_FIELD_PZUMI}, {"DNE", QVMDB_FIELD_DNE},
    {"us", QVMDB_FIELD_US},       {"eis", QVMDB_FIELD_EIS},
    {"wdr", QVMDB_FIELD_WDR},     {"pta", QVMDB_FIELD_PTA},
    {"ao", QVMDB_FIELD_AO},       {"raw", QVMDB_FIELD_RAW},
    {"tr", QVMDB_FIELD_TR},       {"mp", QVMDB_FIELD_MP},
    {"dur", QVMDB_FIELD_DUR},     {"legacy", QVMDB_FIELD_LEGACY},
};

constexpr size_t kStatusBufferSize = 64;
constexpr size_t kFieldsBufferSize = 1024;

// A whole unsigned decimal number of 32 bits.
bool parseUnsigned(const char* text, uint32_t* out) {
  // strtoull would accept leading spaces and a sign, so the first character must be a digit. This
  // also turns away the empty string.
  if (text[0] < '0' || text[0] > '9') {
    return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  // "4294967295" passes, while "4294967296" and "12x" are refused.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// The match is exact and case-sensitive. On a miss *bits is left as it was.
bool qvMediaDBFieldBits(const char* name, uint32_t* bits) {
  for (const FieldName& f : kFields) {
    if (std::strcmp(f.name, name) == 0) {
      *bits = f.bits;
      return true;
    }
  }
  return false;
}

// Relies on the numeric order of the content types: those from 0 up to the time lapse video count
// as videos, the metadata session is picked out by itself, and the rest of the range counts as
// photos. Query options of 0 select every type in range.
bool qvMediaDBTypeSelected(int32_t type, uint32_t q) {
  if (type < 0 || type > DB_CONTENT_TYPE_CONTINUOUS_PHOTO) {
    return false;
  }
  if (q == 0) {
    return true;
  }
  if (type <= DB_CONTENT_TYPE_TIME_LAPSE_VIDEO) {
    return (q & RTOS_DB_QUERY_VIDEOS) != 0;
  }
  if (type == DB_CONTENT_TYPE_METADATA_SESSION) {
    return (q & RTOS_DB_QUERY_METADATA_SESSION_FILES) != 0;
  }
  return (q & RTOS_DB_QUERY_PHOTOS) != 0;
}

int mdb::queryValue(const char* query, size_t length, const char* name, char* value, size_t size, int* status,
                    const char* storage) {
  int n = mg_get_var2(query, length, name, value, size, 0);
  // The value is a text: it ends at its first NUL, an encoded one too.
  if (n > 0) {
    n = static_cast<int>(strnlen(value, static_cast<size_t>(n)));
  }
  // A length or -1 for a missing field goes back as it is, and *status is not touched. Callers
  // must therefore test for -1 before treating a negative result as an error.
  if (n >= -1) {
    return n;
  }
  if (n == -2) {
    MDB_LOG(UTIL_LOG_ERROR, "Insufficient %s for %s=%s\n", storage, name, qvLogEscape(query).c_str());
    *status = 400;
  } else {
    MDB_LOG(UTIL_LOG_ERROR, "Internal failure (%d) while processing %s\n", n, name);
    *status = 500;
  }
  return -2;
}

int mdb::querySingle(const char* query, size_t length, const char* name, bool required) {
  char second[kStatusBufferSize];
  // The last argument is a zero-based occurrence, so 1 asks for the second one. Anything but -1
  // means it exists, even if its value is too long for this buffer, and the value itself is not
  // used.
  if (mg_get_var2(query, length, name, second, sizeof second, 1) != -1) {
    MDB_LOG(UTIL_LOG_ERROR, "%s '%s' found multiple times\n", required ? "Required field" : "Field", name);
    return 400;
  }
  return 200;
}

// The filter must be set before this call, since it decides how the value is treated. For the two
// upload filters the value must be a number, and it moves the filter on to its SET form; for the
// others only a repeated or oversized field is refused.
int parseQueryStatus(const char* query, size_t length, qvMediaDBQuerySettings* s) {
  char value[kStatusBufferSize];
  int status = 200;
  int n = mdb::queryValue(query, length, "status", value, sizeof value, &status);
  if (n == -1) {
    return 200;
  }
  if (n < 0) {
    return status;
  }
  const bool upload = s->filter == eDBFILTER_UPLOAD || s->filter == eDBFILTER_T_UPLOAD;
  if (n == 0 && upload) {
    MDB_LOG(UTIL_LOG_ERROR, "Required field '%s' has no value\n", "status");
    return 400;
  }
  if (n > 0 && upload) {
    // This status is the parsed number and hides the HTTP status declared outside the block.
    uint32_t status = 0;
    if (!parseUnsigned(value, &status)) {
      MDB_LOG(UTIL_LOG_ERROR, "%s=%s is an invalid value\n", "status", qvLogEscape(value).c_str());
      return 400;
    }
    s->newUploadStatus = status;
    s->filter = s->filter == eDBFILTER_UPLOAD ? eDBFILTER_UPLOAD_SET : eDBFILTER_T_UPLOAD_SET;
  }
  return mdb::querySingle(query, length, "status", true);
}

// Splits the list at commas, ORs the bits of known names and collects the unknown ones. For
// example, "n,,foo,s" gives the mask 0x9 and the unsupported text "foo". Unknown names are not an
// error in themselves.
int parseQueryFields(const char* query, size_t length, qvMediaDBQuerySettings* s) {
  std::string value(kFieldsBufferSize, '\0');
  int status = 200;
  int n = mdb::queryValue(query, length, "fields", &value[0], value.size(), &status);
  if (n == -1) {
    return 200;
  }
  if (n < 0) {
    return status;
  }
  if (n == 0) {
    MDB_LOG(UTIL_LOG_ERROR, "Field '%s' has no value\n", "fields");
    return 400;
  }
  value.resize(static_cast<size_t>(n));
  // One pair of surrounding quotes is dropped; the length test keeps a lone quote from counting as
  // both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  uint32_t mask = 0;
  std::string unsupported;
  size_t start = 0;
  // start may equal the size after a trailing comma, where substr still gives an empty piece. The
  // next start is one past the size and ends the loop.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) {
      comma = value.size();
    }
    std::string piece = value.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) {
      continue;
    }
    uint32_t bits = 0;
    if (qvMediaDBFieldBits(piece.c_str(), &bits)) {
      MDB_LOG(UTIL_LOG_DEBUG, "    field %s\n", qvLogEscape(piece).c_str());
      mask |= bits;
    } else {
      unsupported += (unsupported.empty() ? "" : ",") + piece;
    }
  }
  // The 101-byte field holds 100 characters and the NUL. Beyond that the settings are left
  // unchanged, the mask included.
  if (unsupported.size() > sizeof s->unsupported - 1) {
    MDB_LOG(UTIL_LOG_ERROR, "Insufficient storage for unsupported fields");
    return 500;
  }
  std::memcpy(s->unsupported, unsupported.c_str(), unsupported.size() + 1);
  MDB_LOG(UTIL_LOG_WARN, "fieldMask = 0x%08X, unsupported %s\n", mask, qvLogEscape(s->unsupported).c_str());
  s->whitelistMask = mask;
  return mdb::querySingle(query, length, "fields", false);
}

void logQuerySettings(const qvMediaDBQuerySettings& s) {
  MDB_LOG(UTIL_LOG_DEBUG, "pSettings->filter = 0x%08x", s.filter);
  MDB_LOG(UTIL_LOG_DEBUG, "pSettings->rtosDBQueryOptions = 0x%08x", s.rtosDBQueryOptions);
  MDB_LOG(UTIL_LOG_DEBUG, "pSettings->newUploadStatus = 0x%08x", s.newUploadStatus);
  MDB_LOG(UTIL_LOG_DEBUG, "pSettings->dirName = '%s'", qvLogEscape(s.dirName).c_str());
  MDB_LOG(UTIL_LOG_DEBUG, "pSettings->fileName = '%s'", qvLogEscape(s.fileName).c_str());
  MDB_LOG(UTIL_LOG_DEBUG, "pSettings->whitelistMask = 0x%08x", s.whitelistMask);
  MDB_LOG(UTIL_LOG_DEBUG, "pSettings->unsupported = '%s'", qvLogEscape(s.unsupported).c_str());
}

// Several audio bits can be set together, so the order of the tests is the priority: auto wins
// over wind, and wind over stereo.
const char* qvMediaDBAudioOption(uint32_t p) {
  if (p & DB_PROP_AUDIO_AUTO) {
    return "auto";
  }
  if (p & DB_PROP_AUDIO_WIND) {
    return "wind";
  }
  if (p & DB_PROP_AUDIO_STEREO) {
    return "stereo";
  }
  return "off";
}

namespace mdb {

// Formats the piece on its own first, so that separator and key reach the text in a single append.
// A failure is remembered in status_ and later keys do not clear it, so one check at the end is
// enough. The separator and the count move on even for a key that failed.
void KeyWriter::key(const char* format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof piece ||
      append(out_, target_, "%s%s", separator_, piece) != 200) {
    status_ = 500;
  }
  separator_ = ",";
  ++count_;
}

// Each call is limited to 255 characters, so long values have to be built from several calls.
void KeyWriter::more(const char* format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof piece || append(out_, target_, "%s", piece) != 200) {
    status_ = 500;
  }
}

}  // namespace mdb

namespace {

uint32_t bit(uint32_t word, int n) {
  return (word >> n) & 1;
}

}  // namespace

int formatContentInfo(qvMediaDBOutput* pQVMOut, uint32_t mask, const db_content_info* ci) {
  QV_ASSERT(pQVMOut);
  if (ci == nullptr) {
    return 200;
  }
  mdb::KeyWriter w(pQVMOut, "");
  const uint32_t p = ci->mediaProperties;
  if (mask & QVMDB_FIELD_N) {
    // Each name byte can grow to a six-character escape, so this size holds any name uncut, with
    // its NUL.
    char name[6 * DB_FILE_NAME_LEN + 1];
    mdb::jsonEscape(name, sizeof name, ci->file_name, DB_FILE_NAME_LEN);
    w.key("\"n\":\"%s\"", name);
  }
  if (mask & QVMDB_FIELD_MOD) {
    w.key("\"mod\":\"%u\"", ci->modification_time);
  }
  if (mask & QVMDB_FIELD_CRE) {
    w.key("\"cre\":\"%u\"", ci->creation_time);
  }
  if (mask & QVMDB_FIELD_S) {
    w.key("\"s\":\"%llu\"", static_cast<unsigned long long>(ci->size));
  }
  if (mask & QVMDB_FIELD_HC) {
    w.key("\"hc\":\"%u\"", ci->highlight_count);
  }
  if (mask & QVMDB_FIELD_US) {
    w.key("\"us\":\"%u\"", ci->uploadStatus);
  }
  if (mask & QVMDB_FIELD_EIS) {
    w.key("\"eis\":\"%u\"", bit(p, 1));
  }
  if (mask & QVMDB_FIELD_WDR) {
    w.key("\"wdr\":\"%u\"", bit(p, 8));
  }
  if (mask & QVMDB_FIELD_PTA) {
    // The comparison yields 0 or 1 wherever the property's bit stands in the word.
    w.key("\"pta\":\"%u\"", (p & DB_PROP_ARVOLT_AUDIO) != 0 ? 1u : 0u);
  }
  if (mask & QVMDB_FIELD_AO) {
    w.key("\"ao\":\"%s\"", qvMediaDBAudioOption(p));
  }
  if (mask & QVMDB_FIELD_RAW) {
    w.key("\"raw\":\"%u\"", bit(p, 9));
  }
  if (mask & QVMDB_FIELD_TR) {
    w.key("\"tr\":\"%u\"", bit(p, 10));
  }
  if (mask & QVMDB_FIELD_MP) {
    w.key("\"mp\":\"%u\"", bit(p, 11));
  }
  return w.status();
}

int formatVideoInfo(qvMediaDBOutput* pQVMOut, uint32_t mask, const char* pPrepend,
                    const db_video_specific_info* vsi, const uint8_t* times) {
  QV_ASSERT(pQVMOut);
  QV_ASSERT(pPrepend);
  if (vsi == nullptr) {
    return 200;
  }
  mdb::KeyWriter w(pQVMOut, pPrepend);
  if (mask & QVMDB_FIELD_LS) {
    // A size of 0 is reported as -1 rather than as 0.
    if (vsi->lrv_size == 0) {
      w.key("\"ls\":\"-1\"");
    } else {
      w.key("\"ls\":\"%u\"", vsi->lrv_size);
    }
  }
  if (mask & QVMDB_FIELD_CL) {
    w.key("\"cl\":\"%u\"", vsi->is_clipped_file);
  }
  // formatContentInfo tests the same bit for its own "hc", so running both writers with the same
  // mask puts the key in twice.
  if (mask & QVMDB_FIELD_HC) {
    w.key("\"hc\":\"%u\"", vsi->highlight_count);
  }
  if (mask & QVMDB_FIELD_HI) {
    // The array is opened as a key and filled through more(), so its commas stay apart from the
    // key separator. With null times it is written empty.
    w.key("\"hi\":[");
    // At the cap of 99, ten-digit times and their commas take 1088 characters, which leaves room
    // in the 1536-byte entry text for the other keys.
    const uint32_t n =
        vsi->highlight_count < mdb::kMaxKeymarkTimes ? vsi->highlight_count : mdb::kMaxKeymarkTimes;
    for (uint32_t i = 0; i < n && times != nullptr; ++i) {
      // The times are little-endian bytes, so they are loaded four at a time whatever the host's
      // byte order or the pointer's alignment.
      w.more("%s%u", i == 0 ? "" : ",", qv_load_le32(times + 4 * i));
    }
    w.more("]");
  }
  if (mask & QVMDB_FIELD_DUR) {
    // Rounds to the nearest thousand: 1499 gives 1 and 1500 gives 2. The 64-bit sum keeps the
    // added 500 from wrapping for durations near the 32-bit limit.
    w.key("\"dur\":\"%u\"", static_cast<uint32_t>((static_cast<uint64_t>(vsi->duration) + 500) / 1000));
  }
  return w.status();
}

int formatMoreInfo(qvMediaDBOutput* pQVMOut, uint32_t mask, const char* pPrepend, const db_more_info* mi) {
  QV_ASSERT(pQVMOut);
  QV_ASSERT(pPrepend);
  if (mi == nullptr) {
    return 200;
  }
  mdb::KeyWriter w(pQVMOut, pPrepend);
  if (mask & QVMDB_FIELD_WH) {
    w.key("\"w\":\"%d\",\"h\":\"%d\"", static_cast<int>(mi->width), static_cast<int>(mi->height));
  }
  if (mask & QVMDB_FIELD_FPS) {
    w.key("\"fps\":\"%d\",\"fps_denom\":\"%d\"", static_cast<int>(mi->frame_rate_numerator),
          static_cast<int>(mi->frame_rate_denominator));
  }
  if (mask & QVMDB_FIELD_PROG) {
    w.key("\"prog\":\"%d\"", static_cast<int>(mi->is_progressive));
  }
  if (mask & QVMDB_FIELD_SUBSAMPLE) {
    w.key("\"subsample\":\"%d\"", static_cast<int>(mi->is_subsampled));
  }
  return w.status();
}

// A null zumi ends the call before the parent is looked at, so "pzumi" is never written without a
// zumi record.
int formatZUMI(qvMediaDBOutput* pQVMOut, uint32_t mask, const char* pPrepend, const uint8_t* zumi,
               const uint8_t* parentZumi) {
  QV_ASSERT(pQVMOut);
  QV_ASSERT(pPrepend);
  if (zumi == nullptr) {
    return 200;
  }
  mdb::KeyWriter w(pQVMOut, pPrepend);
  char text[2 * DB_ZUMI_LEN + 1];
  if (mask & QVMDB_FIELD_ZUMI) {
    mdb::zumiText(text, zumi, false);
    w.key("\"zumi\":\"%s\"", text);
  }
  if ((mask & QVMDB_FIELD_PZUMI) && parentZumi != nullptr) {
    // text can be reused because key() has already copied the first value into the entry text.
    mdb::zumiText(text, parentZumi, false);
    w.key("\"pzumi\":\"%s\"", text);
  }
  return w.status();
}

void qvMediaDBSetLogLevel(uint32_t level) {
  qvUtilSetLogLevel(level);
}
