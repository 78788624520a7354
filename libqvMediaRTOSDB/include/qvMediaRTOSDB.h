// Client of the real-time side's media database over the IPC service
// "rtos_media_db": the records it answers with, the per-file queries, the
// upload state, and the list pages of the media to upload.
//
// Every record on the wire is little-endian with 4-byte alignment; names are
// fixed-width (8 characters of directory, 12 of file) without a terminating
// NUL when full. The structures below are the decoded records: the library
// reads and writes the wire bytes field by field.
//
// Results: the answer family (get...Response) answers 200, 404, 500 or 503
// like HTTP; every other operation answers 0 (or a count) on success and a
// negative value on failure. Null pointers that the description calls
// required are programming errors and end the process.
//
// Replies are bounded before use: a reply whose token differs from its
// request's is dropped, counts are clamped to what was asked for, and no
// count, bitmap or list of times is read beyond the bytes received.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvipc.h"

constexpr const char* RTOS_MEDIA_DB_SERVICE = "rtos_media_db";
constexpr int RTOS_DB_REPLY_MAX = 1500;  // every reply buffer holds this many bytes
constexpr int UPLOAD_STATUS_HISTOGRAM_SIZE = 32;
constexpr int DB_DIR_NAME_LEN = 8;
constexpr int DB_FILE_NAME_LEN = 12;
constexpr int DB_ZUMI_LEN = 16;

enum db_command_type : uint32_t {
  DB_CMD_LIST = 0,
  DB_CMD_CONTENT_INFO = 2,
  DB_CMD_GROUP_CONTENT_INFO = 3,
  DB_CMD_VIDEO_SPECIFIC_INFO = 4,
  DB_CMD_FILE_NAME_BY_ZUMI = 6,
  DB_CMD_ZUMI_BY_FILE_NAME = 7,
  DB_CMD_MORE_INFO = 8,
  DB_CMD_SET_UPLOAD_STATUS = 9,
  DB_CMD_UPLOAD_STATUS_HISTOGRAM = 10,
};

enum db_content_type : int32_t {
  DB_CONTENT_TYPE_NONE = -1,  // no such file
  DB_CONTENT_TYPE_SINGLE_VIDEO = 0,
  DB_CONTENT_TYPE_LOOPED_VIDEO = 1,
  DB_CONTENT_TYPE_CHAPTERED_VIDEO = 2,
  DB_CONTENT_TYPE_TIME_LAPSE_VIDEO = 3,
  DB_CONTENT_TYPE_SINGLE_PHOTO = 4,
  DB_CONTENT_TYPE_BURST_PHOTO = 5,
  DB_CONTENT_TYPE_TIME_LAPSE_PHOTO = 6,
  DB_CONTENT_TYPE_METADATA_SESSION = 7,
  DB_CONTENT_TYPE_NIGHT_LAPSE_PHOTO = 8,
  DB_CONTENT_TYPE_NIGHT_PHOTO = 9,
  DB_CONTENT_TYPE_CONTINUOUS_PHOTO = 10,
  DB_CONTENT_TYPE_RAW_PHOTO = 11,
};
// The printed name of a content type ("SINGLE_VIDEO" ...), "UNKNOWN" else.
const char* dbContentTypeName(int32_t type);
inline bool dbIsVideoType(int32_t t) {
  return t >= 0 && t <= 3;
}
inline bool dbIsGroupType(int32_t t) {
  return t == 1 || t == 2 || t == 5 || t == 6 || t == 8 || t == 10;
}
inline bool dbIsPhotoGroupType(int32_t t) {
  return t == 5 || t == 6 || t == 8 || t == 10;
}

// mediaProperties bits of the content record.
enum db_media_property : uint32_t {
  DB_PROP_CLIPPED = 1u << 0,
  DB_PROP_HAS_EIS = 1u << 1,
  DB_PROP_ARVOLT_AUDIO = 7u << 2,
  DB_PROP_AUDIO_STEREO = 1u << 5,
  DB_PROP_AUDIO_WIND = 1u << 6,
  DB_PROP_AUDIO_AUTO = 1u << 7,
  DB_PROP_HAS_WDR = 1u << 8,
  DB_PROP_HAS_RAW = 1u << 9,
  DB_PROP_IS_A_TRANSCODE = 1u << 10,
  DB_PROP_METADATA_PRESENT = 1u << 11,
};

// list_options bits of a list request.
enum db_list_option : uint32_t {
  DB_LIST_SORT_ORDER = 1u << 0,
  DB_LIST_VIDEO_GROUPING = 1u << 1,
  DB_LIST_INCLUDE_ZUMI = 1u << 2,
  DB_LIST_INCLUDE_MORE_INFO = 1u << 3,
};
// query_options bits of a list request.
enum db_query_option : uint32_t {
  RTOS_DB_QUERY_VIDEOS = 0x100,
  RTOS_DB_QUERY_PHOTOS = 0x200,
  RTOS_DB_QUERY_METADATA_SESSION_FILES = 0x400,
  RTOS_DB_QUERY_RAW_PHOTOS = 0x800,
};

// Record sizes on the wire.
constexpr int DB_REQUEST_HEADER_SIZE = 12;
constexpr int DB_RESPONSE_HEADER_SIZE = 20;
constexpr int DB_FILE_REQUEST_SIZE = 32;
constexpr int DB_ZUMI_REQUEST_SIZE = 28;
constexpr int DB_UPLOAD_STATUS_REQUEST_SIZE = 36;
constexpr int DB_LIST_REQUEST_SIZE = 24;
constexpr int DB_LIST_RESPONSE_HEADER_SIZE = 40;
constexpr int DB_CONTENT_INFO_SIZE = 60;
constexpr int DB_VIDEO_SPECIFIC_INFO_SIZE = 24;
constexpr int DB_GROUP_CONTENT_INFO_SIZE = 24;
constexpr int DB_MORE_INFO_SIZE = 28;

struct db_request_header {
  uint32_t command_type;
  uint32_t request_count;
  uint32_t token;
};

struct db_response_header {
  uint32_t command_type;
  uint32_t status;
  uint32_t count_returned;
  uint32_t rtos_db_version;
  uint32_t token;
};

struct db_list_response_header {
  db_response_header header;
  uint32_t start_index;
  uint32_t list_options;
  uint32_t query_options;
  uint32_t total_entries;
  uint32_t session_id;
};

// The 20-byte name block: 8 characters of directory, 12 of file, each
// NUL-padded when shorter and unterminated when full.
struct db_file_spec {
  char dir_name[DB_DIR_NAME_LEN];
  char file_name[DB_FILE_NAME_LEN];
};

struct db_content_info {
  int32_t content_type;  // db_content_type; -1 no such file
  char dir_name[DB_DIR_NAME_LEN];
  char file_name[DB_FILE_NAME_LEN];
  uint32_t creation_time;
  uint32_t modification_time;
  uint32_t highlight_count;
  uint32_t mediaProperties;
  uint32_t uploadStatus;
  uint64_t size;
  uint32_t confidence;  // the whole word; only bits 0-6 are the confidence
  uint32_t reserved;
};

struct db_video_specific_info {
  uint32_t lrv_size;
  uint32_t duration;  // milliseconds
  uint32_t avc_level;
  uint32_t avc_profile;
  uint32_t highlight_count;
  uint32_t is_clipped_file;
};

struct db_group_content_info {
  uint32_t group_number;
  uint32_t first_number;
  uint32_t last_number;
  uint32_t num_missing;
  uint64_t group_size;
};

struct db_more_info {
  uint32_t width;
  uint32_t height;
  uint32_t frame_rate_numerator;
  uint32_t frame_rate_denominator;
  uint32_t is_progressive;
  uint32_t is_subsampled;
  uint32_t reserved;
};

// Decoders of the wire records: `bytes` must hold the record's whole size.
void dbDecodeContentInfo(const uint8_t* bytes, db_content_info* out);
void dbDecodeVideoSpecificInfo(const uint8_t* bytes, db_video_specific_info* out);
void dbDecodeGroupContentInfo(const uint8_t* bytes, db_group_content_info* out);
void dbDecodeMoreInfo(const uint8_t* bytes, db_more_info* out);

// One entry of a media list page as the item callback sees it. The texts
// belong to the walk and live only during the callback.
struct xev_item_s {
  const char* zumi;         // 32 upper-case hex digits, or null
  const char* parent_zumi;  // likewise
  uint32_t content_type;
  uint32_t group_number;
  uint32_t group_first;
  uint32_t group_last;
  uint32_t group_missing;
  uint32_t upload_status;
  uint32_t highlight_count;
  uint32_t confidence;  // 0-127
  uint32_t creation_time;
  uint32_t duration;  // seconds, rounded
  uint32_t is_clipped;
  uint32_t reserved;
  uint64_t size;  // group_size for groups
  const char* dir_name;
  const char* file_name;
};

using dbItemCallback = void (*)(void* context, xev_item_s* item);
using dbFileCallback = void (*)(void* context, const char* dirName, const char* fileName);

// Connection of the answer family, owned by the caller.
int rtosConnectionCtor(qvIpcHandle* pRtosConn);
void rtosConnectionDtor(qvIpcHandle* pRtosConn);
// One transaction with up to 11 attempts 100 ms apart: the number of reply
// bytes, or -1. A reply whose token differs from the request's is dropped.
int rtosCall(qvIpcHandle* pRtosConn, const void* pCmd, int szSrc, void* pResp);

// Answer family: the reply lands in pRespBuf (RTOS_DB_REPLY_MAX bytes) and
// the out pointers lead to its records (wire bytes; decode them with the
// decoders above). Names are NUL-terminated; at most 8 and 12 characters
// are sent.
int getContentInfoResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                           uint8_t* pRespBuf, const uint8_t** ppInfo);
// ppVideoInfo leads to the video record, its highlight_count Keymark times
// (u32 ms each) right behind it, all within the bytes received.
int getVideoSpecificInfoResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                                 uint8_t* pRespBuf, const uint8_t** ppInfo, const uint8_t** ppVideoInfo);
int getMoreInfoResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                        uint8_t* pRespBuf, const uint8_t** ppMoreInfo);
// *ppPZUMI is null unless the medium is clipped.
int getFileZUMIResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                        uint8_t* pRespBuf, const uint8_t** ppInfo, const uint8_t** ppZUMI,
                        const uint8_t** ppPZUMI);
int getWriteUploadStatusResponse(qvIpcHandle* pRtosConn, const char* pDirName, const char* pFileName,
                                 uint8_t* pRespBuf, uint32_t uploadStatus);
// The same video query on a connection of its own; *pDuration in ms (0 at
// entry). -1 when no connection could be opened.
int getVideoDurationResponse(const char* pDirName, const char* pFileName, uint32_t* pDuration);

// Direct family: one exchange on a connection of its own; the first
// argument is reserved (pass 0). 0, -1, or the negative result of qvIpcInit.
int dbGetContentInfo(int reserved, const db_file_spec* fs, db_content_info* ci);
// missing and keymarks receive ((last - first) >> 3) + 1 bytes each when
// the reply carries that bitmap; they must hold that many.
int dbGetGroupContentInfo(int reserved, const db_file_spec* fs, db_group_content_info* gci,
                          db_content_info* ci, uint8_t* missing, uint8_t* keymarks);
// At most maxNumberHighlightsExpected Keymark times go to highlights.
int dbGetVideoSpecificInfo(int reserved, const db_file_spec* fs, db_video_specific_info* vsi,
                           db_content_info* ci, uint32_t* highlights, uint32_t maxNumberHighlightsExpected);
int dbGetFileNameByZUMI(int reserved, const uint8_t* zumi, db_file_spec* fs);
// parentZumi gets 16 zero bytes for a medium that is not clipped.
int dbGetZUMIByFileName(int reserved, const db_file_spec* fs, uint8_t* zumi, uint8_t* parentZumi);
int dbGetMoreInfo(int reserved, const db_file_spec* fs, db_more_info* mi);

// Upload state. Names of exactly 8 and 12 characters; 0, -1 or the
// negative transaction result.
int dbSetXEVUploadStatus(const char* dirName, const char* fileName, uint32_t uploadStatus, uint32_t token);
// histogram: UPLOAD_STATUS_HISTOGRAM_SIZE counters, counter i the number
// of media in upload state i. 0, or -1 (the counters are then untouched).
int dbGetUploadStatusHistogram(uint32_t token, void* reserved, uint32_t* histogram);

// One page of the media list: `count` entries from startIndex into reply
// (RTOS_DB_REPLY_MAX bytes). 0, -1 (transport) or -3 (reply too short);
// *pBytesRead receives the transaction's result.
int queryRTOSdb(uint32_t count, uint32_t startIndex, uint32_t token, uint8_t* reply, uint32_t listOptions,
                uint32_t queryOptions, int* pBytesRead);
// Walks a page: itemCb once per entry, then fileCb once per file of it.
// 0 when every entry was delivered, k > 0 when the page ended in an
// incomplete entry after k entries, -1 on an invalid entry.
int processQueryResponse(const uint8_t* reply, int bytesRead, uint32_t startIndex, dbItemCallback itemCb,
                         void* itemCtx, dbFileCallback fileCb, void* fileCtx);
// A page of media (video groups as one entry each) or of session files:
// the page's count of entries, or negative on failure (-3 also for a page
// that claims entries but delivers none). *pSessionId receives the
// database's session, *pTotalEntries (when not null) the list's length.
int dbGetXEVItems(uint32_t count, uint32_t startIndex, uint32_t token, dbItemCallback itemCb, void* itemCtx,
                  dbFileCallback fileCb, void* fileCtx, uint32_t* pSessionId, uint32_t* pTotalEntries);
int dbGetXEVSessionFileList(uint32_t count, uint32_t startIndex, uint32_t token, dbItemCallback itemCb,
                            void* itemCtx, dbFileCallback fileCb, void* fileCtx, uint32_t* pSessionId,
                            uint32_t* pTotalEntries);

// The pause between a transaction's attempts (100 ms each): a sleep by
// default. Tests put a function of their own here to count the pauses
// without waiting; null restores the sleep.
using dbPauseFn = void (*)(unsigned ms);
void dbSetPauseFunction(dbPauseFn fn);
