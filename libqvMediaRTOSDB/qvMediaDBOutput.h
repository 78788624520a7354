// What the three JSON answers share: where the answer goes, the output
// object with its three text buffers, the parsed query, the field mask and
// the record writers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qvLog.h"
#include "qvMediaRTOSDB.h"

struct mg_connection;

namespace mdb {

// Where an answer's text goes: a write function and its context.
struct Sink {
  void (*write)(void* context, const char* data, size_t length);
  void* context;
};
Sink stdoutSink();
Sink connectionSink(mg_connection* conn);
// Appends to the text.
Sink stringSink(std::string* text);

// Formatted text straight to the sink.
void sendf(const Sink& sink, const char* format, ...) QV_PRINTF(2, 3);
void sendText(const Sink& sink, const char* text, size_t length);
// The whole answer, the same on every sink: the status line
// "HTTP/1.1 <status> ", the content type, the empty line, then the body.
void sendAnswer(const Sink& sink, int status, const std::string& body = std::string());

// Writes `src` (at most maxLength bytes, up to its NUL) as the inside of a
// JSON string into dst (capacity bytes, always terminated): quote and
// backslash escaped, control bytes as \u00XX. Returns the length written.
size_t jsonEscape(char* dst, size_t capacity, const char* src, size_t maxLength);

constexpr size_t kLocalBufferSize = 131072;
constexpr size_t kDirectoryBufferSize = 65536;
constexpr size_t kEntryBufferSize = 1536;

// Keymark times written per video: 99 fit in one file object.
constexpr uint32_t kMaxKeymarkTimes = 99;

}  // namespace mdb

// One answer's output: the sink and three NUL-terminated texts, each with
// the length written so far.
struct qvMediaDBOutput {
  mdb::Sink sink;
  char* local;
  size_t localLen;
  char* directory;
  size_t directoryLen;
  char* entry;
  size_t entryLen;
};

// Allocates and clears the three buffers: 0, or -1 with none kept.
int qvMediaDBOutputCtor(qvMediaDBOutput* pQVM, mdb::Sink sink);
void qvMediaDBOutputDtor(qvMediaDBOutput* pQVM);

namespace mdb {

enum class Text { kLocal, kDirectory, kEntry };
// Appends a formatted piece when it fits with its NUL: 200. Otherwise the
// overflow line is logged, that text starts over empty and 500 comes back.
int append(qvMediaDBOutput* out, Text which, const char* format, ...) QV_PRINTF(3, 4);
// Moves the directory text to the end of the local text; 200 or 500.
int moveDirectoryToLocal(qvMediaDBOutput* out);
void clearText(qvMediaDBOutput* out, Text which);

// Keys appended to a text (the entry text unless told otherwise): the first
// preceded by `first`, every other by ",". A key too long for a piece, or
// an overflow, makes the status 500.
class KeyWriter {
 public:
  KeyWriter(qvMediaDBOutput* out, const char* first, Text target = Text::kEntry)
      : out_(out), separator_(first), target_(target) {}
  void key(const char* format, ...) QV_PRINTF(2, 3);
  // More of the last key's value, without a separator.
  void more(const char* format, ...) QV_PRINTF(2, 3);
  int count() const { return count_; }
  int status() const { return status_; }

 private:
  qvMediaDBOutput* out_;
  const char* separator_;
  Text target_;
  int count_ = 0;
  int status_ = 200;
};

}  // namespace mdb

// The parsed query of one answer.
struct qvMediaDBQuerySettings {
  uint32_t filter;
  uint32_t rtosDBQueryOptions;
  uint32_t newUploadStatus;
  char dirName[DB_DIR_NAME_LEN + 1];
  char fileName[DB_FILE_NAME_LEN + 1];
  uint32_t whitelistMask;
  char unsupported[101];
};

// Field mask bits: one per JSON key or group of keys.
enum qvMediaDBField : uint32_t {
  QVMDB_FIELD_N = 0x1,
  QVMDB_FIELD_MOD = 0x2,
  QVMDB_FIELD_CRE = 0x4,
  QVMDB_FIELD_S = 0x8,
  QVMDB_FIELD_LS = 0x10,
  QVMDB_FIELD_CL = 0x20,
  QVMDB_FIELD_HC = 0x40,
  QVMDB_FIELD_HI = 0x80,
  QVMDB_FIELD_GROUP = 0x100,
  QVMDB_FIELD_ZUMI = 0x200,
  QVMDB_FIELD_PZUMI = 0x400,
  QVMDB_FIELD_DNE = 0x800,
  QVMDB_FIELD_US = 0x1000,
  QVMDB_FIELD_EIS = 0x2000,
  QVMDB_FIELD_WDR = 0x4000,
  QVMDB_FIELD_PTA = 0x8000,
  QVMDB_FIELD_AO = 0x10000,
  QVMDB_FIELD_RAW = 0x20000,
  QVMDB_FIELD_TR = 0x40000,
  QVMDB_FIELD_MP = 0x80000,
  QVMDB_FIELD_DUR = 0x100000,
  QVMDB_FIELD_WH = 0x200000,
  QVMDB_FIELD_FPS = 0x400000,
  QVMDB_FIELD_PROG = 0x800000,
  QVMDB_FIELD_SUBSAMPLE = 0x1000000,
  QVMDB_FIELD_LEGACY = 0x11B,
};

// Metadata types and list filters.
enum qvMediaDBFilter : uint32_t {
  eDBFILTER_PHOTOS = 1,
  eDBFILTER_VIDEO = 2,
  eDBFILTER_CLIPS = 4,
  eDBFILTER_PHOTOCLIPS = 5,
  eDBFILTER_HIGHLIGHTS = 6,
  eDBFILTER_VIDEOHIGHLIGHTS = 7,
  eDBFILTER_PHOTOHIGHLIGHTS = 8,
  eDBFILTER_GROUPS = 10,
  eDBFILTER_PHOTOGROUPS = 11,
  eDBFILTER_RAW = 12,
  eDBFILTER_ZUMI = 13,
  eDBFILTER_NONE = 14,
  eDBFILTER_UPLOAD = 15,
  eDBFILTER_UPLOAD_SET = 16,
  eDBFILTER_T_GET_VIDEOINFO = 17,
  eDBFILTER_T_GET_DUR = 18,
  eDBFILTER_T_GET_V4INFO = 19,
  eDBFILTER_T_UPLOAD = 20,
  eDBFILTER_T_UPLOAD_SET = 21,
};

// The bits of a `fields=` name; false for a name not in the table.
bool qvMediaDBFieldBits(const char* name, uint32_t* bits);
// True when a list entry of the content type is selected by query options.
bool qvMediaDBTypeSelected(int32_t type, uint32_t queryOptions);

namespace mdb {
// The first value of query field `name` into value (size bytes): its
// length (the NULs it ends in dropped: they cut nothing), or -1 when the
// field is missing. A value that does not fit, one that decodes to a NUL
// with more of it behind (which would cut the text short) and a failed
// decode are logged (`storage` names the buffer in the line) and give -2
// with the HTTP status (400 or 500) in *status.
int queryValue(const char* query, size_t length, const char* name, char* value, size_t size, int* status,
               const char* storage = "storage");
// 400 after the log line when field `name` stands more than once, else 200;
// `required` calls it a required field in the line.
int querySingle(const char* query, size_t length, const char* name, bool required);
}  // namespace mdb

// Query parameters: `status=` and `fields=`. HTTP status, 200 when fine.
int parseQueryStatus(const char* query, size_t length, qvMediaDBQuerySettings* settings);
int parseQueryFields(const char* query, size_t length, qvMediaDBQuerySettings* settings);
void logQuerySettings(const qvMediaDBQuerySettings& settings);

// Record writers into the entry text; 200 or 500. A null record writes
// nothing. The first key of formatContentInfo has no separator; the first
// key of the others is preceded by pPrepend, the rest by ",".
int formatContentInfo(qvMediaDBOutput* pQVMOut, uint32_t mask, const db_content_info* info);
// times: the video record's Keymark times (u32 ms each, at least
// min(highlight_count, 99) of them).
int formatVideoInfo(qvMediaDBOutput* pQVMOut, uint32_t mask, const char* pPrepend,
                    const db_video_specific_info* info, const uint8_t* times);
int formatMoreInfo(qvMediaDBOutput* pQVMOut, uint32_t mask, const char* pPrepend, const db_more_info* info);
int formatZUMI(qvMediaDBOutput* pQVMOut, uint32_t mask, const char* pPrepend, const uint8_t* zumi,
               const uint8_t* parentZumi);

// The audio option word of "ao".
const char* qvMediaDBAudioOption(uint32_t mediaProperties);

namespace mdb {

// The answers with their sink given.
int generateMetadataTo(const Sink& sink, const char* query);
int generateMediaListTo(const Sink& sink, const char* query);
int pagedListTo(const Sink& sink, int pages, int pageSize, uint32_t startIndex, uint32_t listOptions,
                uint32_t queryOptions);

// Answers walk at most this many list entries: the entry index of the
// upload media list has 18 bits.
constexpr uint32_t kMaxListEntries = 1u << 18;

}  // namespace mdb
