// The metadata of one media file as a whole HTTP answer: its duration, its
// video information, its full record, or its upload state.
#include <civetweb.h>

#include <cstring>
#include <string>

#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMediaDBJson.h"
#include "qvMediaDBOutput.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"
#include "qvUtil.h"

namespace {

// Answers a query about one media file, named by its directory and file name, with a single JSON
// object. The t key picks the kind of answer and the p key the file; parsing stores both in a
// qvMediaDBQuerySettings. One of three body functions then queries the database, decodes the reply
// and appends keys to the output's entry text, between braces written by generateMetadataTo. HTTP
// statuses are passed up unchanged through these steps, and the text is sent only when the final
// status is 200.
constexpr size_t kParamSize = 64;
// All bits but 0, 1 and 11. v4InfoBody combines it with its own masks, so by default 0x01FDB6FF
// becomes 0x01FDB6FC and 0x0026764F becomes 0x0026764C.
constexpr uint32_t kMetadataMask = 0xFFFFF7FC;
constexpr uint32_t kV4VideoMask = 0x01FDB6FF;
constexpr uint32_t kV4OtherMask = 0x0026764F;

// One accepted value of the t key. filter must not be 0, as parseType uses 0 for "no match".
struct MetadataType {
  const char* name;
  uint32_t filter;
};
constexpr MetadataType kTypes[] = {
    {"videoinfo", eDBFILTER_T_GET_VIDEOINFO},
    {"dur", eDBFILTER_T_GET_DUR},
    {"v4info", eDBFILTER_T_GET_V4INFO},
    {"upload", eDBFILTER_T_UPLOAD},
};

// Unlike the f key of the media list, t is required: a missing or empty one gives 400, an unknown
// name 501.
int parseType(const char* q, size_t len, qvMediaDBQuerySettings* s) {
  char value[kParamSize];
  int status = 200;
  int n = mdb::queryValue(q, len, "t", value, sizeof value, &status, "internal storage");
  if (n == -1) {
    MDB_LOG(UTIL_LOG_ERROR, "Field '%s' not found\n", "t");
    return 400;
  }
  if (n < 0) {
    return status;
  }
  if (n == 0) {
    MDB_LOG(UTIL_LOG_ERROR, "Field '%s' has no value\n", "t");
    return 400;
  }
  s->filter = 0;
  for (const MetadataType& t : kTypes) {
    if (std::strcmp(t.name, value) == 0) {
      s->filter = t.filter;
    }
  }
  if (s->filter == 0) {
    MDB_LOG(UTIL_LOG_ERROR, "%s=%s not implemented\n", "t", qvLogEscape(value).c_str());
    return 501;
  }
  return mdb::querySingle(q, len, "t", true);
}

// The next part of a path between slashes; empty when none is left.
const char* nextPart(const char** cursor, size_t* length) {
  // Steps over any run of slashes first, so leading and doubled ones make no empty parts. The part
  // returned is not terminated; it ends at the next slash, so callers must use length. The cursor
  // stays there for the following call.
  const char* p = *cursor;
  while (*p == '/') {
    ++p;
  }
  const char* start = p;
  while (*p != '\0' && *p != '/') {
    ++p;
  }
  *cursor = p;
  *length = static_cast<size_t>(p - start);
  return start;
}

// Splits the value of p, "directory/file", into dirName and fileName. Each part must be non-empty
// and fit its field, else 400.
int parseQueryP(const char* q, size_t len, qvMediaDBQuerySettings* s) {
  char value[kParamSize];
  int status = 200;
  int n = mdb::queryValue(q, len, "p", value, sizeof value, &status);
  if (n == -1) {
    MDB_LOG(UTIL_LOG_ERROR, "Required field '%s' not found\n", "p");
    return 400;
  }
  if (n < 0) {
    return status;
  }
  if (n == 0) {
    MDB_LOG(UTIL_LOG_ERROR, "Required field '%s' has no value\n", "p");
    return 400;
  }
  // The path is split on a cursor of this call's own, not a process-wide
  // tokenizer, so answers on several threads cannot disturb each other.
  const char* cursor = value;
  size_t dirLen = 0;
  const char* dir = nextPart(&cursor, &dirLen);
  // Has to come before the copies below, which rely on these lengths to leave room for the
  // terminator.
  if (dirLen == 0 || dirLen > DB_DIR_NAME_LEN) {
    const std::string shown = qvLogEscape(dir, dirLen);
    MDB_LOG(UTIL_LOG_ERROR, "invalid directory name: dir:'%.*s'\n", static_cast<int>(shown.size()),
            shown.c_str());
    return 400;
  }
  size_t fileLen = 0;
  const char* file = nextPart(&cursor, &fileLen);
  if (fileLen == 0 || fileLen > DB_FILE_NAME_LEN) {
    const std::string shown = qvLogEscape(file, fileLen);
    MDB_LOG(UTIL_LOG_ERROR, "invalid filename: file:'%.*s'\n", static_cast<int>(shown.size()), shown.c_str());
    return 400;
  }
  std::memcpy(s->dirName, dir, dirLen);
  s->dirName[dirLen] = '\0';
  std::memcpy(s->fileName, file, fileLen);
  s->fileName[fileLen] = '\0';
  const char* f = s->fileName;
  // The name must have its full length, a dot at index 8 and then JPG or MP4 in capitals, as in
  // "ABCD0001.JPG". Anything else is answered with 404 without asking the database. The length is
  // tested first, so the characters compared belong to this name.
  if (fileLen != DB_FILE_NAME_LEN || f[8] != '.' ||
      (std::strcmp(f + 9, "JPG") != 0 && std::strcmp(f + 9, "MP4") != 0)) {
    MDB_LOG(UTIL_LOG_WARN, "Not a JPG or MP4 file name '%s', inferring FILE NOT_FOUND\n",
            qvLogEscape(f).c_str());
    return 404;
  }
  return mdb::querySingle(q, len, "p", true);
}

// Stops at the first failing step and returns its status. The settings are logged in either case,
// so they may be incomplete there.
int parseMetadataQuery(const char* q, qvMediaDBQuerySettings* s) {
  const size_t len = std::strlen(q);
  int ret = parseType(q, len, s);
  if (ret == 200) {
    ret = parseQueryP(q, len, s);
  }
  if (ret == 200) {
    ret = parseQueryStatus(q, len, s);
  }
  logQuerySettings(*s);
  return ret;
}

// A reply buffer cleared before each query.
struct Reply {
  uint8_t bytes[RTOS_DB_REPLY_MAX];
  // Returns the buffer so that the call can stand directly in a query's argument list. What an
  // earlier reply left in the buffer is gone afterwards.
  uint8_t* clear() {
    std::memset(bytes, 0, sizeof bytes);
    return bytes;
  }
};

// With full false it writes three keys from one query. With full true it adds the profile, the tag
// count, the tag times and, from a second query, the further information. In both forms "profile"
// holds avc_level.
int videoInfoBody(qvMediaDBOutput* out, qvIpcHandle* conn, const qvMediaDBQuerySettings& s, bool full) {
  Reply reply;
  const uint8_t* info = nullptr;
  const uint8_t* video = nullptr;
  int status = getVideoSpecificInfoResponse(conn, s.dirName, s.fileName, reply.clear(), &info, &video);
  if (status != 200) {
    return status;
  }
  db_content_info ci;
  dbDecodeContentInfo(info, &ci);
  // A file that is no video, or a reply without a video record, gives 501.
  if (!dbIsVideoType(ci.content_type) || video == nullptr) {
    MDB_LOG(UTIL_LOG_ERROR, "not implemented for content_type %d\n", static_cast<int>(ci.content_type));
    return 501;
  }
  db_video_specific_info vsi;
  dbDecodeVideoSpecificInfo(video, &vsi);
  // Rounds to the nearest after dividing by 1000: 59499 gives 59, 59500 gives 60. The 64-bit sum
  // keeps the added 500 from wrapping.
  const uint32_t dur = static_cast<uint32_t>((static_cast<uint64_t>(vsi.duration) + 500) / 1000);
  if (!full) {
    return mdb::append(out, mdb::Text::kEntry, "\"dur\":\"%u\",\"c\":\"%u\",\"profile\":\"%u\"", dur,
                       vsi.is_clipped_file, vsi.avc_level);
  }
  status =
      mdb::append(out, mdb::Text::kEntry,
                  "\"dur\":\"%u\",\"c\":\"%u\",\"avc_profile\":\"%u\",\"profile\":\"%u\",\"tag_count\":%u",
                  dur, vsi.is_clipped_file, vsi.avc_profile, vsi.avc_level, vsi.highlight_count);
  int more = mdb::append(out, mdb::Text::kEntry, ",\"tags\":[");
  // The tag times follow directly after the fixed-size video record, four little-endian bytes
  // each. At most kMaxKeymarkTimes are read, so the list may be shorter than the "tag_count"
  // written above.
  const uint8_t* times = video + DB_VIDEO_SPECIFIC_INFO_SIZE;
  const uint32_t n =
      vsi.highlight_count < mdb::kMaxKeymarkTimes ? vsi.highlight_count : mdb::kMaxKeymarkTimes;
  for (uint32_t i = 0; i < n && more == 200; ++i) {
    more = mdb::append(out, mdb::Text::kEntry, "%s%u", i == 0 ? "" : ",", qv_load_le32(times + 4 * i));
  }
  if (more == 200) {
    more = mdb::append(out, mdb::Text::kEntry, "]");
  }
  if (status != 200 || more != 200) {
    return 500;
  }
  const uint8_t* moreInfo = nullptr;
  // Reuses the buffer of the first reply, so everything needed from that one must have been
  // written out before.
  status = getMoreInfoResponse(conn, s.dirName, s.fileName, reply.clear(), &moreInfo);
  if (status != 200) {
    return status;
  }
  db_more_info mi;
  dbDecodeMoreInfo(moreInfo, &mi);
  return formatMoreInfo(out, 0xFFFFFFFF, ",", &mi);
}

// Joins up to four groups of keys in a fixed order: content, ZUMI, video and further information.
// Each group after the first is given "," as its separator.
int v4InfoBody(qvMediaDBOutput* out, qvIpcHandle* conn, const qvMediaDBQuerySettings& s) {
  Reply reply;
  const uint8_t* info = nullptr;
  const uint8_t* zumi = nullptr;
  const uint8_t* parent = nullptr;
  int status = getFileZUMIResponse(conn, s.dirName, s.fileName, reply.clear(), &info, &zumi, &parent);
  if (status != 200) {
    return status;
  }
  db_content_info ci;
  dbDecodeContentInfo(info, &ci);
  const bool video = dbIsVideoType(ci.content_type);
  const uint32_t mask = s.whitelistMask & (video ? kV4VideoMask : kV4OtherMask);
  // For a video the HC and HI fields are held back from the content and ZUMI keys. formatVideoInfo
  // gets the mask with them still in.
  const uint32_t contentMask = video ? mask & ~(QVMDB_FIELD_HC | QVMDB_FIELD_HI) : mask;
  status = formatContentInfo(out, contentMask, &ci);
  if (status == 200) {
    status = formatZUMI(out, contentMask, ",", zumi, parent);
  }
  if (status != 200) {
    return status;
  }
  if (video) {
    Reply videoReply;
    const uint8_t* vinfo = nullptr;
    const uint8_t* vrec = nullptr;
    status = getVideoSpecificInfoResponse(conn, s.dirName, s.fileName, videoReply.clear(), &vinfo, &vrec);
    if (status != 200) {
      return status;
    }
    // A reply without a video record is no error here, unlike in videoInfoBody; the video keys are
    // just left out.
    if (vrec != nullptr) {
      db_video_specific_info vsi;
      dbDecodeVideoSpecificInfo(vrec, &vsi);
      status = formatVideoInfo(out, mask, ",", &vsi, vrec + DB_VIDEO_SPECIFIC_INFO_SIZE);
      if (status != 200) {
        return status;
      }
    }
  }
  // Files of other types, and metadata sessions, are answered without the second group of details
  // and keep the status 200.
  if (ci.content_type >= 0 && ci.content_type <= DB_CONTENT_TYPE_RAW_PHOTO &&
      ci.content_type != DB_CONTENT_TYPE_METADATA_SESSION) {
    const uint8_t* moreInfo = nullptr;
    status = getMoreInfoResponse(conn, s.dirName, s.fileName, reply.clear(), &moreInfo);
    if (status != 200) {
      return status;
    }
    db_more_info mi;
    dbDecodeMoreInfo(moreInfo, &mi);
    status = formatMoreInfo(out, mask, ",", &mi);
  }
  return status;
}

int uploadBody(qvMediaDBOutput* out, qvIpcHandle* conn, const qvMediaDBQuerySettings& s) {
  Reply reply;
  // No row of kTypes gives this filter, so t alone does not lead to a write.
  if (s.filter == eDBFILTER_T_UPLOAD_SET) {
    int status = getWriteUploadStatusResponse(conn, s.dirName, s.fileName, reply.clear(), s.newUploadStatus);
    if (status != 200) {
      return status;
    }
  }
  const uint8_t* info = nullptr;
  // Asks again even after a write, so the answer shows the state the database now holds and not
  // the one requested. A failed write returns before this.
  int status = getContentInfoResponse(conn, s.dirName, s.fileName, reply.clear(), &info);
  if (status != 200) {
    return status;
  }
  db_content_info ci;
  dbDecodeContentInfo(info, &ci);
  return formatContentInfo(out, QVMDB_FIELD_US, &ci);
}

}  // namespace

namespace mdb {

// Sends an answer on each path and returns 0 only for 200. Until the output is constructed a
// failure returns at once; later ones only set status, so that the connection and the output are
// released at the end.
int generateMetadataTo(const Sink& sink, const char* pQueryString) {
  QV_ASSERT(pQueryString);
  qvMediaDBQuerySettings s;
  std::memset(&s, 0, sizeof s);
  s.whitelistMask = kMetadataMask;
  int status = parseMetadataQuery(pQueryString, &s);
  if (status != 200) {
    MDB_LOG(UTIL_LOG_ERROR, "parseMetadataQuery ret: %d, query:'%s'", status,
            qvLogEscape(pQueryString).c_str());
    sendAnswer(sink, status);
    return -1;
  }
  qvMediaDBOutput out;
  if (qvMediaDBOutputCtor(&out, sink) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "qvMediaDBOutputCtor ret < 0");
    sendAnswer(sink, 500);
    return -1;
  }
  qvIpcHandle conn;
  const bool connected = rtosConnectionCtor(&conn) >= 0;
  if (!connected) {
    MDB_LOG(UTIL_LOG_ERROR, "rtosConnectionCtor ret < 0");
    status = 500;
  }
  char cardId[QV_CARD_ID_LEN];
  // The ID itself is not written to the answer; failing to read it gives 404, which also replaces
  // the 500 of a failed connection.
  if (getCardIDStr(cardId) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "getCardIDStr ret < 0");
    status = 404;
  }
  if (status == 200) {
    append(&out, Text::kEntry, "{");
    switch (s.filter) {
      case eDBFILTER_T_GET_VIDEOINFO:
        status = videoInfoBody(&out, &conn, s, true);
        break;
      case eDBFILTER_T_GET_DUR:
        status = videoInfoBody(&out, &conn, s, false);
        break;
      case eDBFILTER_T_GET_V4INFO:
        status = v4InfoBody(&out, &conn, s);
        break;
      // Takes the upload queries, both reading and setting; uploadBody tells them apart by the
      // filter.
      default:
        status = uploadBody(&out, &conn, s);
        break;
    }
    // The closing brace is added after a failed body too, but its own failure replaces only a 200,
    // so the first error is the one reported.
    if (append(&out, Text::kEntry, "}") != 200 && status == 200) {
      status = 500;
    }
  }
  std::string body;
  // After a failure the entry text may be half written, so it is dropped and the answer goes out
  // with an empty body.
  if (status == 200) {
    body.assign(out.entry, out.entryLen);
    body += "\r\n";
  }
  sendAnswer(sink, status, body);
  if (connected) {
    rtosConnectionDtor(&conn);
  }
  qvMediaDBOutputDtor(&out);
  return status == 200 ? 0 : -1;
}

}  // namespace mdb

int generateMetadata(struct mg_connection* conn, const char* pQueryString) {
  return mdb::generateMetadataTo(mdb::connectionSink(conn), pQueryString);
}

int generateMetadataAnswer(std::string* answer, const char* pQueryString) {
  return mdb::generateMetadataTo(mdb::stringSink(answer), pQueryString);
}
