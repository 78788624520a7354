// Per-file queries of the media database (commands 2 to 10): the answer
// family on the caller's connection with retries, the direct family with a
// connection of its own for one exchange, and the upload state.
#include <sys/time.h>

#include <cstring>

#include "qvByteOrder.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"

namespace {

// Least reply sizes in bytes, each built on the one before where records follow one another. The
// header takes 20 and the content record 60, which gives 80; a video record of 24 ends at 104;
// identifiers of 16 each end at 96 and 112. The same constants serve as offsets: a record that
// follows the content record starts at kContentReply.
constexpr int kContentReply = DB_RESPONSE_HEADER_SIZE + DB_CONTENT_INFO_SIZE;                // 80
constexpr int kRecordAfterContent = kContentReply + DB_VIDEO_SPECIFIC_INFO_SIZE;             // 104
constexpr int kZumiReply = kContentReply + DB_ZUMI_LEN;                                      // 96
constexpr int kParentZumiReply = kZumiReply + DB_ZUMI_LEN;                                   // 112
constexpr int kMoreInfoReply = DB_RESPONSE_HEADER_SIZE + DB_MORE_INFO_SIZE;                  // 48
constexpr int kFileNameReply = DB_RESPONSE_HEADER_SIZE + 20;                                 // 40
constexpr int kHistogramReply = DB_RESPONSE_HEADER_SIZE + 4 * UPLOAD_STATUS_HISTOGRAM_SIZE;  // 148
constexpr unsigned kPauseMs = 100;

// The names may point into a request, where they fill fixed-width fields with no room for a NUL.
// They are therefore copied into terminated buffers, and escaped before they reach the log.
void logNames(const char* dirName, const char* fileName) {
  char dir[DB_DIR_NAME_LEN + 1];
  char file[DB_FILE_NAME_LEN + 1];
  mdb::nameText(dir, dirName, DB_DIR_NAME_LEN);
  mdb::nameText(file, fileName, DB_FILE_NAME_LEN);
  MDB_LOG(UTIL_LOG_DEBUG, "         dir_name %s\n", qvLogEscape(dir).c_str());
  MDB_LOG(UTIL_LOG_DEBUG, "         file_name %s\n", qvLogEscape(file).c_str());
}

// The steps every answer shares: request, transaction, header checks and
// the status table. 0 to go on with the records, else the answer.
int answerExchange(qvIpcHandle* conn, const uint8_t* request, int length, uint8_t* reply, int* bytesRead,
                   db_response_header* h) {
  mdb::logRequestHeader(request);
  // Only a request of at least this length carries names: the header takes 12 bytes, the directory
  // name the next 8, and the file name starts at 20.
  if (length >= DB_FILE_REQUEST_SIZE) {
    logNames(reinterpret_cast<const char*>(request + 12), reinterpret_cast<const char*>(request + 20));
  }
  *bytesRead = rtosCall(conn, request, length, reply);
  // A failed transaction gives a negative count and so ends here as well. Nothing of the reply may
  // be decoded before this check.
  if (*bytesRead < DB_RESPONSE_HEADER_SIZE) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid response size (%d), discarding\n", *bytesRead);
    return 500;
  }
  mdb::decodeResponseHeader(reply, h);
  mdb::logResponseHeader(*h);
  // The callers read a single record, so a larger count is cut to one before anyone relies on it.
  mdb::clampCount(reply, h, 1, UTIL_LOG_WARN);
  // Maps the database status to the HTTP status of the answer: 1 and 2 give 503, 3 and 4 give 404,
  // and any other nonzero value gives 500.
  switch (h->status) {
    case 0:
      break;
    case 1:
    case 2:
      return 503;
    case 3:
      MDB_LOG(UTIL_LOG_ERROR, "error on IPC received, exiting, status %d\n", 3);
      return 404;
    case 4:
      return 404;
    default:
      MDB_LOG(UTIL_LOG_ERROR, "error on IPC received, exiting, status %d\n", static_cast<int>(h->status));
      return 500;
  }
  return 0;
}

// The content record of a reply of at least 80 bytes: 0, or the answer.
int contentRecord(const uint8_t* reply, int bytesRead) {
  if (bytesRead < kContentReply) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid response size (%d), discarding\n", bytesRead);
    return 500;
  }
  // A reply can have status 0 and still describe no file. The type field, first in the content
  // record, is then -1, and the caller gets 404 instead of an empty record.
  if (static_cast<int32_t>(qv_load_le32(reply + DB_RESPONSE_HEADER_SIZE)) == DB_CONTENT_TYPE_NONE) {
    MDB_LOG(UTIL_LOG_WARN, "Invalid content type (-1), inferring FILE NOT_FOUND\n");
    return 404;
  }
  return 0;
}

// A request on one file through answerExchange; with `content`, the reply
// must also hold the file's content record (contentRecord).
int fileAnswer(qvIpcHandle* conn, uint32_t command, const char* dirName, const char* fileName, bool content,
               uint8_t* reply, int* bytesRead) {
  uint8_t req[DB_FILE_REQUEST_SIZE] = {};
  // The token is taken from the address of the request buffer, so it needs no counter shared
  // between calls.
  mdb::encodeFileRequest(req, command, mdb::tokenOf(req), dirName, fileName);
  db_response_header h;
  int ret = answerExchange(conn, req, sizeof req, reply, bytesRead, &h);
  // The content record is looked at only after the header has passed, so an error status wins over
  // a short reply.
  if (ret == 0 && content) {
    ret = contentRecord(reply, *bytesRead);
  }
  return ret;
}

}  // namespace

// Returns 200 with *ppInfo set, or an HTTP error with *ppInfo null. The pointer leads into
// pRespBuf, so it holds only until that buffer is reused or released. The buffer's size is not
// passed along, so the caller must provide room for the largest reply, RTOS_DB_REPLY_MAX bytes as
// in getVideoDurationResponse.
int getContentInfoResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                           uint8_t* pRespBuf, const uint8_t** ppInfo) {
  QV_ASSERT(pRtosConn);
  QV_ASSERT(pDirName);
  QV_ASSERT(pFileName);
  QV_ASSERT(pRespBuf);
  QV_ASSERT(ppInfo);
  *ppInfo = nullptr;
  int bytesRead = 0;
  int ret = fileAnswer(pRtosConn, DB_CMD_CONTENT_INFO, pDirName, pFileName, true, pRespBuf, &bytesRead);
  if (ret != 0) {
    return ret;
  }
  *ppInfo = pRespBuf + DB_RESPONSE_HEADER_SIZE;
  return 200;
}

// Works like getContentInfoResponse, and adds a pointer to the video record that follows the
// content record in the same buffer. For a video type the reply must be complete down to its last
// highlight time, so a caller may read as many times as the record announces.
int getVideoSpecificInfoResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                                 uint8_t* pRespBuf, const uint8_t** ppInfo, const uint8_t** ppVideoInfo) {
  QV_ASSERT(pRtosConn);
  QV_ASSERT(pDirName);
  QV_ASSERT(pFileName);
  QV_ASSERT(pRespBuf);
  QV_ASSERT(ppInfo);
  QV_ASSERT(ppVideoInfo);
  *ppInfo = nullptr;
  *ppVideoInfo = nullptr;
  int bytesRead = 0;
  int ret =
      fileAnswer(pRtosConn, DB_CMD_VIDEO_SPECIFIC_INFO, pDirName, pFileName, true, pRespBuf, &bytesRead);
  if (ret != 0) {
    return ret;
  }
  const int32_t type = static_cast<int32_t>(qv_load_le32(pRespBuf + DB_RESPONSE_HEADER_SIZE));
  if (dbIsVideoType(type)) {
    // The video record and every Keymark time it announces must have come.
    uint64_t need = kRecordAfterContent;
    // The highlight count sits 16 bytes into the video record and may be read only if that record
    // arrived. With 3 highlights the reply needs 104 + 12 = 116 bytes. The 64-bit product keeps a
    // huge count from wrapping to a small need.
    if (bytesRead >= kRecordAfterContent) {
      need += 4ull * qv_load_le32(pRespBuf + kContentReply + 16);
    }
    if (bytesRead < kRecordAfterContent || static_cast<uint64_t>(bytesRead) < need) {
      MDB_LOG(UTIL_LOG_ERROR, "Invalid response size (%d), discarding\n", bytesRead);
      return 500;
    }
  }
  *ppInfo = pRespBuf + DB_RESPONSE_HEADER_SIZE;
  // Depends on the length alone, so a long enough reply for another type sets this pointer too. A
  // caller must check the content type before treating the bytes as a video record.
  if (bytesRead >= kRecordAfterContent) {
    *ppVideoInfo = pRespBuf + kContentReply;
  }
  return 200;
}

int getMoreInfoResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                        uint8_t* pRespBuf, const uint8_t** ppMoreInfo) {
  QV_ASSERT(pRtosConn);
  QV_ASSERT(pDirName);
  QV_ASSERT(pFileName);
  QV_ASSERT(pRespBuf);
  QV_ASSERT(ppMoreInfo);
  *ppMoreInfo = nullptr;
  int bytesRead = 0;
  // Passes false for `content` because this reply has a different record right behind the header,
  // and its first field is no content type to compare with -1. The length is therefore checked
  // here.
  int ret = fileAnswer(pRtosConn, DB_CMD_MORE_INFO, pDirName, pFileName, false, pRespBuf, &bytesRead);
  if (ret != 0) {
    return ret;
  }
  if (bytesRead < kMoreInfoReply) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid response size (%d), discarding\n", bytesRead);
    return 500;
  }
  *ppMoreInfo = pRespBuf + DB_RESPONSE_HEADER_SIZE;
  return 200;
}

// On 200, *ppInfo and *ppZUMI are set, while *ppPZUMI stays null unless the file is marked as
// clipped. A reply too short for the identifiers is no error: the ones that did not arrive read as
// zeros.
int getFileZUMIResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                        uint8_t* pRespBuf, const uint8_t** ppInfo, const uint8_t** ppZUMI,
                        const uint8_t** ppPZUMI) {
  QV_ASSERT(pRtosConn);
  QV_ASSERT(pDirName);
  QV_ASSERT(pFileName);
  QV_ASSERT(pRespBuf);
  QV_ASSERT(ppInfo);
  QV_ASSERT(ppZUMI);
  QV_ASSERT(ppPZUMI);
  *ppInfo = nullptr;
  *ppZUMI = nullptr;
  *ppPZUMI = nullptr;
  int bytesRead = 0;
  int ret = fileAnswer(pRtosConn, DB_CMD_ZUMI_BY_FILE_NAME, pDirName, pFileName, true, pRespBuf, &bytesRead);
  if (ret != 0) {
    return ret;
  }
  // Three cases by length: 80 to 95 bytes clear both identifiers, 96 to 111 clear only the
  // parent's, and from 112 on both are used as received. Without the clearing, the pointers would
  // lead to whatever the buffer held before.
  if (bytesRead < kZumiReply) {
    MDB_LOG(UTIL_LOG_WARN, "Insufficient response size (%d), invalidating ZUMIs\n", bytesRead);
    std::memset(pRespBuf + kContentReply, 0, 2 * DB_ZUMI_LEN);
  } else if (bytesRead < kParentZumiReply) {
    // Only the ZUMI came: what lies behind it is not a parent's.
    std::memset(pRespBuf + kZumiReply, 0, DB_ZUMI_LEN);
  }
  *ppInfo = pRespBuf + DB_RESPONSE_HEADER_SIZE;
  *ppZUMI = pRespBuf + kContentReply;
  // The properties word lies 36 bytes into the content record. Its clipped bit decides whether a
  // parent is reported, even when the parent's bytes were cleared above.
  if (qv_load_le32(pRespBuf + DB_RESPONSE_HEADER_SIZE + 36) & DB_PROP_CLIPPED) {
    *ppPZUMI = pRespBuf + kZumiReply;
  }
  return 200;
}

// Sends the new upload status for one file on the caller's connection. The reply is judged by its
// header alone, as no record is read from it.
int getWriteUploadStatusResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                                 uint8_t* pRespBuf, uint32_t uploadStatus) {
  QV_ASSERT(pRtosConn);
  QV_ASSERT(pDirName);
  QV_ASSERT(pFileName);
  QV_ASSERT(pRespBuf);
  uint8_t req[DB_UPLOAD_STATUS_REQUEST_SIZE] = {};
  mdb::encodeUploadStatusRequest(req, mdb::tokenOf(req), pDirName, pFileName, uploadStatus);
  MDB_LOG(UTIL_LOG_DEBUG, "         upload_status %lu\n", static_cast<unsigned long>(uploadStatus));
  int bytesRead = 0;
  db_response_header h;
  int ret = answerExchange(pRtosConn, req, sizeof req, pRespBuf, &bytesRead, &h);
  // answerExchange says 0 for "go on"; with nothing further to check, that becomes 200.
  return ret != 0 ? ret : 200;
}

// Opens a connection of its own for this one query. The result is -1 when that fails, and
// otherwise the HTTP status of the inner query. *pDuration is 0 unless a video record was found,
// so a 200 for a file that is not a video comes with 0.
int getVideoDurationResponse(const char* pDirName, const char* pFileName, uint32_t* pDuration) {
  QV_ASSERT(pDuration);
  *pDuration = 0;
  qvIpcHandle conn;
  if (rtosConnectionCtor(&conn) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "rtosConnectionCtor ret < 0");
    return -1;
  }
  uint8_t reply[RTOS_DB_REPLY_MAX];
  std::memset(reply, 0, sizeof reply);
  const uint8_t* info = nullptr;
  const uint8_t* video = nullptr;
  int ret = getVideoSpecificInfoResponse(&conn, pDirName, pFileName, reply, &info, &video);
  // The type is tested as well as the pointer, because getVideoSpecificInfoResponse can set the
  // pointer for other types.
  if (ret == 200 && video != nullptr && dbIsVideoType(static_cast<int32_t>(qv_load_le32(info)))) {
    *pDuration = qv_load_le32(video + 4);
  }
  // Reached with every status of the query, so the connection is released after errors too.
  rtosConnectionDtor(&conn);
  return ret;
}

namespace {

// One exchange of the direct family on a connection of its own, released
// when the object goes; the elapsed time is logged on success.
class DirectQuery {
 public:
  // gotFormat is used as a log format with the byte count as its argument, so it must hold exactly
  // one %d. The clock starts here, which puts the connection setup inside the time that done()
  // logs.
  explicit DirectQuery(const char* gotFormat) : gotFormat_(gotFormat) {
    gettimeofday(&start_, nullptr);
    std::memset(&conn_, 0, sizeof conn_);
  }
  ~DirectQuery() {
    // Only a handle that qvIpcInit accepted is destroyed.
    if (open_) {
      qvIpcDestroy(&conn_);
    }
  }
  // A copy would destroy the same connection a second time, so copying is ruled out.
  DirectQuery(const DirectQuery&) = delete;
  DirectQuery& operator=(const DirectQuery&) = delete;

  // 0 with the reply checked (at least `minimum` bytes, a record counted),
  // -1, or the negative result of qvIpcInit.
  int run(const uint8_t* request, int length, int minimum) {
    int ret = qvIpcInit(RTOS_MEDIA_DB_SERVICE, &conn_);
    if (ret < 0) {
      MDB_LOG(UTIL_LOG_ERROR, "qvIpcInit fail, ret %d\n", ret);
      return ret;
    }
    // Set right after the connection opened, so each return below leaves the release to the
    // destructor.
    open_ = true;
    mdb::logRequestHeader(request);
    bool sendFailed = false;
    bytesRead_ = mdb::exchangeOnce(&conn_, request, length, reply_, &sendFailed);
    // A failed send has its own flag, since the byte count alone would not tell it from a failed
    // receive.
    if (sendFailed) {
      MDB_LOG(UTIL_LOG_ERROR, "error on IPC send %d\n", bytesRead_);
      return -1;
    }
    MDB_LOG(UTIL_LOG_DEBUG, gotFormat_, bytesRead_);
    // Also catches a negative receive result. Callers pass as minimum the bytes they read without
    // a further check.
    if (bytesRead_ < minimum) {
      MDB_LOG(UTIL_LOG_ERROR, "error on IPC received %d, exiting\n", bytesRead_);
      return -1;
    }
    mdb::decodeResponseHeader(reply_, &header_);
    mdb::logResponseHeader(header_);
    // A nonzero status is logged and does not end the query by itself; the record count below
    // decides.
    if (header_.status != 0) {
      MDB_LOG(UTIL_LOG_WARN, "qvIpcReceive response status %d\n", static_cast<int>(header_.status));
    }
    // Zero records means there is nothing behind the header to decode, even if the reply is long
    // enough.
    if (header_.count_returned == 0) {
      MDB_LOG(UTIL_LOG_ERROR, "qvIpcReceive response count_returned %d - returning -1\n", 0);
      return -1;
    }
    if (header_.count_returned > 1) {
      mdb::clampCount(reply_, &header_, 1, UTIL_LOG_ERROR);
      MDB_LOG(UTIL_LOG_ERROR, "qvIpcReceive response count_returned %d - using first\n",
              static_cast<int>(header_.count_returned));
    }
    return 0;
  }
  // run() with a request on one file.
  int runFile(uint32_t command, const db_file_spec* fs, int minimum) {
    // The request lives on this stack frame, which lasts until run() has finished the exchange.
    uint8_t req[DB_FILE_REQUEST_SIZE] = {};
    mdb::encodeFileRequest(req, command, mdb::tokenOf(req), fs->dir_name, fs->file_name);
    return run(req, sizeof req, minimum);
  }

  // Meant as the last step of a successful query: it logs the time and returns 0, so callers can
  // end with it.
  int done() {
    const mdb::Elapsed took = mdb::elapsedSince(start_);
    MDB_LOG(UTIL_LOG_DEBUG, "time %lu sec, %lu usec\n", took.sec, took.usec);
    return 0;
  }

  // Points into this object, so decoded values must be copied out before the query goes out of
  // scope.
  const uint8_t* reply() const { return reply_; }
  int bytesRead() const { return bytesRead_; }

 private:
  const char* gotFormat_;
  struct timeval start_;
  qvIpcHandle conn_;
  bool open_ = false;
  int bytesRead_ = 0;
  db_response_header header_;
  // Part of the object itself, so each DirectQuery on the stack takes the full reply size there.
  uint8_t reply_[RTOS_DB_REPLY_MAX];
};

}  // namespace

// The unnamed first argument is ignored. Returns 0 with *ci filled, or a negative value with *ci
// untouched, as decoding starts only after the reply has passed its checks.
int dbGetContentInfo(int, const db_file_spec* fs, db_content_info* ci) {
  if (fs == nullptr || ci == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid input: fs = %p, ci = %p\n", static_cast<const void*>(fs),
            static_cast<void*>(ci));
    return -1;
  }
  DirectQuery q("getContentInfo got %d bytes\n");
  int ret = q.runFile(DB_CMD_CONTENT_INFO, fs, kContentReply);
  if (ret != 0) {
    return ret;
  }
  dbDecodeContentInfo(q.reply() + DB_RESPONSE_HEADER_SIZE, ci);
  return q.done();
}

// Fetches the record of a group and, where asked for, its two bitmaps. All checks come before the
// first output is written, so a failure leaves the caller's data as it was. `missing` and
// `keymarks` may be null; if given, each must have room for one bit per number from first_number
// to last_number, rounded up to whole bytes.
int dbGetGroupContentInfo(int, const db_file_spec* fs, db_group_content_info* gci, db_content_info* ci,
                          uint8_t* missing, uint8_t* keymarks) {
  if (fs == nullptr || gci == nullptr || ci == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid input: fs = %p, gci = %p, ci = %p\n", static_cast<const void*>(fs),
            static_cast<void*>(gci), static_cast<void*>(ci));
    return -1;
  }
  DirectQuery q("getGroupContentInfo got %d bytes\n");
  int ret = q.runFile(DB_CMD_GROUP_CONTENT_INFO, fs, kRecordAfterContent);
  if (ret != 0) {
    return ret;
  }
  // Decoded into locals first, because the type and size checks below can still reject the reply.
  db_content_info content;
  dbDecodeContentInfo(q.reply() + DB_RESPONSE_HEADER_SIZE, &content);
  if (!dbIsGroupType(content.content_type)) {
    MDB_LOG(UTIL_LOG_ERROR, "struct db_content_type %d - must be group content for operation\n",
            static_cast<int>(content.content_type));
    return -1;
  }
  db_group_content_info group;
  dbDecodeGroupContentInfo(q.reply() + kContentReply, &group);
  // Both bitmaps must lie within the reply: a group spans at most the
  // numbers that file names can carry.
  const bool hasPresence = group.num_missing != 0;
  // A bitmap is counted only if its count is nonzero, so a group with none missing but some
  // highlights has the keymarks bitmap right behind the group record.
  const bool hasKeymarks = content.highlight_count != 0;
  const uint64_t wire = mdb::bitmapWireBytes(group);
  const uint64_t need = kRecordAfterContent + (hasPresence ? wire : 0) + (hasKeymarks ? wire : 0);
  // The span is limited along with the length, as a damaged number range would otherwise give an
  // absurd bitmap size. A group with neither bitmap skips the check.
  if ((hasPresence || hasKeymarks) &&
      (mdb::groupSpan(group) > mdb::kMaxGroupSpan || need > static_cast<uint64_t>(q.bytesRead()))) {
    MDB_LOG(UTIL_LOG_ERROR, "Mask size failed sanity check. Size=%d\n", static_cast<int>(wire));
    return -1;
  }
  // Bytes that hold one bit per member: for numbers 1 to 9 the difference is 8, 8 >> 3 is 1, and
  // one more makes 2 bytes for 9 bits. It is kept apart from `wire`, which is the space a bitmap
  // takes in the reply.
  const size_t copy = static_cast<size_t>((group.last_number - group.first_number) >> 3) + 1;
  const uint8_t* bitmap = q.reply() + kRecordAfterContent;
  if (hasPresence) {
    if (missing != nullptr) {
      std::memcpy(missing, bitmap, copy);
    }
    // Moves on even when the caller did not want the presence bitmap; otherwise the keymarks would
    // be read from the wrong place.
    bitmap += wire;
  }
  if (hasKeymarks && keymarks != nullptr) {
    std::memcpy(keymarks, bitmap, copy);
  }
  *gci = group;
  *ci = content;
  return q.done();
}

// `ci` and `highlights` may be null, while `fs` and `vsi` may not. At most
// maxNumberHighlightsExpected times are written, but vsi->highlight_count keeps the full number,
// so a caller must not use it as the count of filled elements without comparing it to its own
// maximum.
int dbGetVideoSpecificInfo(int, const db_file_spec* fs, db_video_specific_info* vsi, db_content_info* ci,
                           uint32_t* highlights, uint32_t maxNumberHighlightsExpected) {
  if (fs == nullptr || vsi == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid input: fs = %p, vsi = %p\n", static_cast<const void*>(fs),
            static_cast<void*>(vsi));
    return -1;
  }
  DirectQuery q("getVideoSpecificInfo got %d bytes\n");
  int ret = q.runFile(DB_CMD_VIDEO_SPECIFIC_INFO, fs, kRecordAfterContent);
  if (ret != 0) {
    return ret;
  }
  db_content_info content;
  dbDecodeContentInfo(q.reply() + DB_RESPONSE_HEADER_SIZE, &content);
  if (!dbIsVideoType(content.content_type)) {
    MDB_LOG(UTIL_LOG_ERROR, "struct db_content_type %d - must be video for operation\n",
            static_cast<int>(content.content_type));
    return -1;
  }
  db_video_specific_info video;
  dbDecodeVideoSpecificInfo(q.reply() + kContentReply, &video);
  // With 5 highlights and a maximum of 3, n becomes 3 and the record still says 5.
  uint32_t n = video.highlight_count;
  if (n > maxNumberHighlightsExpected) {
    MDB_LOG(UTIL_LOG_DEBUG, "maxNumberHighlightsExpected %d, vsi->highlight_count %d, only returning %d\n",
            static_cast<int>(maxNumberHighlightsExpected), static_cast<int>(video.highlight_count),
            static_cast<int>(maxNumberHighlightsExpected));
    n = maxNumberHighlightsExpected;
  }
  if (highlights == nullptr) {
    MDB_LOG(UTIL_LOG_DEBUG, "highlights %p - skipping highlight copy\n", static_cast<void*>(highlights));
  } else if (n == 0) {
    MDB_LOG(UTIL_LOG_DEBUG,
            "highlights %p, maxNumberHighlightsExpected %d, vsi->highlight_count %d - skipping copy\n",
            static_cast<void*>(highlights), static_cast<int>(maxNumberHighlightsExpected),
            static_cast<int>(video.highlight_count));
  } else {
    // Only the times to be copied must have arrived: 3 of them need 104 + 12 = 116 bytes. The sum
    // is 64 bits wide, so a large n cannot wrap past the check.
    if (kRecordAfterContent + 4ull * n > static_cast<uint64_t>(q.bytesRead())) {
      MDB_LOG(UTIL_LOG_ERROR, "error on IPC received %d, exiting\n", q.bytesRead());
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
      highlights[i] = qv_load_le32(q.reply() + kRecordAfterContent + 4 * i);
    }
  }
  *vsi = video;
  if (ci != nullptr) {
    *ci = content;
  }
  return q.done();
}

// The reverse lookup: takes an identifier of DB_ZUMI_LEN bytes and fills in the directory and file
// name. *fs is changed only after the reply has passed run().
int dbGetFileNameByZUMI(int, const uint8_t* zumi, db_file_spec* fs) {
  if (fs == nullptr || zumi == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid input: fs = %p, zumi = %p\n", static_cast<void*>(fs),
            static_cast<const void*>(zumi));
    return -1;
  }
  DirectQuery q("getContentInfo got %d bytes\n");
  uint8_t req[DB_ZUMI_REQUEST_SIZE] = {};
  mdb::encodeZumiRequest(req, mdb::tokenOf(req), zumi);
  // Uses run() directly, as runFile() can only build requests that carry a file name.
  int ret = q.run(req, sizeof req, kFileNameReply);
  if (ret != 0) {
    return ret;
  }
  // The two fixed-width names as strncpy copies them: up to a NUL, the rest
  // zero.
  const uint8_t* names = q.reply() + DB_RESPONSE_HEADER_SIZE;
  std::memset(fs, 0, sizeof *fs);
  for (int i = 0; i < DB_DIR_NAME_LEN && names[i] != 0; ++i) {
    fs->dir_name[i] = static_cast<char>(names[i]);
  }
  // The file name starts at a fixed offset behind the full directory field, even when the
  // directory name ended early with a NUL.
  for (int i = 0; i < DB_FILE_NAME_LEN && names[DB_DIR_NAME_LEN + i] != 0; ++i) {
    fs->file_name[i] = static_cast<char>(names[DB_DIR_NAME_LEN + i]);
  }
  return q.done();
}

// Fills `zumi` and, if it is not null, `parentZumi`. Zeros stand for an identifier that did not
// come, so a result of 0 alone does not prove that one was found.
int dbGetZUMIByFileName(int, const db_file_spec* fs, uint8_t* zumi, uint8_t* parentZumi) {
  if (fs == nullptr || zumi == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid input: fs = %p, zumi = %p\n", static_cast<const void*>(fs),
            static_cast<void*>(zumi));
    return -1;
  }
  DirectQuery q("getContentInfo got %d bytes\n");
  // The minimum covers just the content record, so a reply without identifiers is accepted and
  // handled below.
  int ret = q.runFile(DB_CMD_ZUMI_BY_FILE_NAME, fs, kContentReply);
  if (ret != 0) {
    return ret;
  }
  const int n = q.bytesRead();
  const bool clipped = (qv_load_le32(q.reply() + DB_RESPONSE_HEADER_SIZE + 36) & DB_PROP_CLIPPED) != 0;
  if (n >= kZumiReply) {
    std::memcpy(zumi, q.reply() + kContentReply, DB_ZUMI_LEN);
  } else {
    std::memset(zumi, 0, DB_ZUMI_LEN);
  }
  if (parentZumi != nullptr) {
    // The parent needs both the clipped bit and a reply of 112 bytes. Otherwise the output is
    // cleared, so the caller never sees its old contents there.
    if (clipped && n >= kParentZumiReply) {
      std::memcpy(parentZumi, q.reply() + kZumiReply, DB_ZUMI_LEN);
    } else {
      std::memset(parentZumi, 0, DB_ZUMI_LEN);
    }
  }
  return q.done();
}

int dbGetMoreInfo(int, const db_file_spec* fs, db_more_info* mi) {
  if (fs == nullptr || mi == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "Invalid input: fs = %p, mi = %p\n", static_cast<const void*>(fs),
            static_cast<void*>(mi));
    return -1;
  }
  DirectQuery q("getMoreInfo got %d bytes\n");
  int ret = q.runFile(DB_CMD_MORE_INFO, fs, kMoreInfoReply);
  if (ret != 0) {
    return ret;
  }
  // Can decode straight into the caller's record, since no check follows that could still fail.
  dbDecodeMoreInfo(q.reply() + DB_RESPONSE_HEADER_SIZE, mi);
  return q.done();
}

namespace {

// Opens a connection for the upload state: 0, or -1 with the two lines.
int openForStatus(qvIpcHandle* conn) {
  if (rtosConnectionCtor(conn) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "Failed to ininialize IPC: %d\n", -1);
    return -1;
  }
  return 0;
}

}  // namespace

// Writes the upload status of one file with the caller's own token, on a connection opened just
// for this call. Bad names or a failed connection give -1, and a failed transaction gives its own
// negative result.
int dbSetXEVUploadStatus(const char* dirName, const char* fileName, uint32_t uploadStatus, uint32_t token) {
  // Both names must have exactly their full field width. Measuring up to one character more shows
  // names that are too long without reading further: an 8-character directory passes, while 7 or 9
  // are refused.
  if (dirName == nullptr || fileName == nullptr || strnlen(dirName, DB_DIR_NAME_LEN + 1) != DB_DIR_NAME_LEN ||
      strnlen(fileName, DB_FILE_NAME_LEN + 1) != DB_FILE_NAME_LEN) {
    return -1;
  }
  qvIpcHandle conn;
  if (openForStatus(&conn) != 0) {
    return -1;
  }
  uint8_t req[DB_UPLOAD_STATUS_REQUEST_SIZE] = {};
  mdb::encodeUploadStatusRequest(req, token, dirName, fileName, uploadStatus);
  mdb::logRequestHeader(req);
  MDB_LOG(UTIL_LOG_DEBUG, "         dir_name %s\n", qvLogEscape(dirName).c_str());
  MDB_LOG(UTIL_LOG_DEBUG, "         file_name %s\n", qvLogEscape(fileName).c_str());
  MDB_LOG(UTIL_LOG_DEBUG, "         upload_status %lu\n", static_cast<unsigned long>(uploadStatus));
  uint8_t reply[RTOS_DB_REPLY_MAX];
  int bytesRead = rtosCall(&conn, req, sizeof req, reply);
  if (bytesRead < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "RTOS transaction failed.\n");
    // This early return needs its own release; the other paths share the one at the end.
    rtosConnectionDtor(&conn);
    return bytesRead;
  }
  if (bytesRead < DB_RESPONSE_HEADER_SIZE) {
    mdb::pause(kPauseMs);
    MDB_LOG(UTIL_LOG_WARN, "%d bytes received, expecting %ld, retrying\n", bytesRead,
            static_cast<long>(DB_RESPONSE_HEADER_SIZE));
  } else if (qv_load_le32(reply + mdb::kRspStatus) != 0) {
    mdb::pause(kPauseMs);
    MDB_LOG(UTIL_LOG_WARN, "error on IPC received, retrying, status %d\n",
            static_cast<int>(qv_load_le32(reply + mdb::kRspStatus)));
  }
  rtosConnectionDtor(&conn);
  return 0;
}

// Reads the counters of how many files have each upload status. `histogram` must have room for
// UPLOAD_STATUS_HISTOGRAM_SIZE values and is written only when 0 is returned. The unnamed second
// argument is ignored.
int dbGetUploadStatusHistogram(uint32_t token, void*, uint32_t* histogram) {
  QV_ASSERT(histogram);
  qvIpcHandle conn;
  if (openForStatus(&conn) != 0) {
    return -1;
  }
  uint8_t req[DB_REQUEST_HEADER_SIZE] = {};
  mdb::encodeRequestHeader(req, DB_CMD_UPLOAD_STATUS_HISTOGRAM, 1, token);
  mdb::logRequestHeader(req);
  uint8_t reply[RTOS_DB_REPLY_MAX];
  int bytesRead = rtosCall(&conn, req, sizeof req, reply);
  // Released as soon as the reply lies in the local buffer, so none of the returns below has to do
  // it.
  rtosConnectionDtor(&conn);
  if (bytesRead < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "RTOS transaction failed.\n");
    return -1;
  }
  // Counters are taken only from a reply that holds all of them.
  if (bytesRead < kHistogramReply) {
    mdb::pause(kPauseMs);
    MDB_LOG(UTIL_LOG_WARN, "%d bytes received, expecting %ld, retrying\n", bytesRead,
            static_cast<long>(kHistogramReply));
    return -1;
  }
  // A nonzero status is only a warning: the counters are used as received.
  if (qv_load_le32(reply + mdb::kRspStatus) != 0) {
    mdb::pause(kPauseMs);
    MDB_LOG(UTIL_LOG_WARN, "error on IPC received, retrying, status %d\n",
            static_cast<int>(qv_load_le32(reply + mdb::kRspStatus)));
  }
  for (int i = 0; i < UPLOAD_STATUS_HISTOGRAM_SIZE; ++i) {
    // Counters follow the 20-byte header as four little-endian bytes each, so counter 2 is read at
    // offset 28. The length check above covers the last one, which ends at 148.
    histogram[i] = qv_load_le32(reply + DB_RESPONSE_HEADER_SIZE + 4 * i);
  }
  return 0;
}
