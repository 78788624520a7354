// Pages of the media list (command 0): the page query, the walk that turns
// each entry into an item and the names of its files, and the two page
// readers of the upload media list.
#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMediaDBList.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"

namespace {

// The only list option that differs between the two page readers; getPage also compares against it
// to choose its closing log line.
constexpr uint32_t kXevListOptions = DB_LIST_VIDEO_GROUPING;
// Bits 0x100, 0x200 and 0x800 are set and 0x400 is clear: videos, photos and raw photos are asked
// for, session files are not.
constexpr uint32_t kXevQueryOptions = 0xFFFFFB00;
constexpr uint32_t kSessionListOptions = 0;
constexpr uint32_t kSessionQueryOptions = 0x2400;

}  // namespace

// Reads the fields back from the encoded bytes, so the log shows what is really sent. req must
// hold the full 24 bytes of a list request.
void mdb::logListRequest(const uint8_t* req) {
  const uint32_t list = qv_load_le32(req + 16);
  const uint32_t query = qv_load_le32(req + 20);
  mdb::logRequestHeader(req);
  MDB_LOG(UTIL_LOG_DEBUG, "         starting_index %d\n", static_cast<int>(qv_load_le32(req + 12)));
  MDB_LOG(UTIL_LOG_DEBUG, "         list_options sort_order %d\n", static_cast<int>(list & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "         list_options video_grouping %d\n", static_cast<int>((list >> 1) & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "         list_options include_zumi %d\n", static_cast<int>((list >> 2) & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "         list_options include_more_info %d\n", static_cast<int>((list >> 3) & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "         query_options 0x%08X\n", query);
  MDB_LOG(UTIL_LOG_DEBUG, "         query_options RTOS_DB_QUERY_METADATA_SESSION_FILES: %d\n",
          (query & RTOS_DB_QUERY_METADATA_SESSION_FILES) ? 1 : 0);
}

void mdb::logListReply(const db_list_response_header& h) {
  mdb::logResponseHeader(h.header);
  MDB_LOG(UTIL_LOG_DEBUG, "                start_index %d\n", static_cast<int>(h.start_index));
  MDB_LOG(UTIL_LOG_DEBUG, "                list_options sort_order %d\n",
          static_cast<int>(h.list_options & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "                list_options video_grouping %d\n",
          static_cast<int>((h.list_options >> 1) & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "                list_options include_zumi %d\n",
          static_cast<int>((h.list_options >> 2) & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "                list_options include_more_info %d\n",
          static_cast<int>((h.list_options >> 3) & 1));
  MDB_LOG(UTIL_LOG_DEBUG, "                query_options 0x%08X\n", h.query_options);
  MDB_LOG(UTIL_LOG_DEBUG, "                total_entries %d\n", static_cast<int>(h.total_entries));
  MDB_LOG(UTIL_LOG_DEBUG, "                session_id 0x%08X\n", h.session_id);
}

namespace {

// Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2. The argument is 64 bits wide so
// that a sum of many 32-bit durations does not wrap.
uint32_t roundedSeconds(uint64_t ms) {
  return static_cast<uint32_t>((ms + 500) / 1000);
}

// The name of member n of a group, built straight from its parts (the name
// never becomes a format) and cut to the 12 characters of a file name.
// `format` receives the rule, for the log.
void groupFileName(const mdb::ListEntry& e, const char* entryName, uint32_t n, char* name, size_t nameSize,
                   char* format, size_t formatSize) {
  const uint32_t group = e.gci.group_number;
  // Wide enough for two numbers of ten digits each plus prefix and suffix, so the only cut is the
  // one nameText makes at the end.
  char full[48];
  switch (e.ci.content_type) {
    case DB_CONTENT_TYPE_CHAPTERED_VIDEO:
      std::snprintf(format, formatSize, "QV%%02d%%04d.MP4");
      // Number 0 is the file the entry itself names. Later chapters put the chapter before the
      // group: n 2 of group 7 becomes QV020007.MP4.
      if (n == 0) {
        std::snprintf(full, sizeof full, "%s", entryName);
      } else {
        std::snprintf(full, sizeof full, "QV%02" PRIu32 "%04" PRIu32 ".MP4", n, group);
      }
      break;
    // Here the group comes first and the entry's own first letter is kept: G, group 12 and n 34
    // give G0120034.MP4. The photo groups below differ only in the suffix.
    case DB_CONTENT_TYPE_LOOPED_VIDEO:
      std::snprintf(format, formatSize, "%c%%03d%%04d.MP4", entryName[0]);
      std::snprintf(full, sizeof full, "%c%03" PRIu32 "%04" PRIu32 ".MP4", entryName[0], group, n);
      break;
    default:
      std::snprintf(format, formatSize, "%c%%03d%%04d.JPG", entryName[0]);
      std::snprintf(full, sizeof full, "%c%03" PRIu32 "%04" PRIu32 ".JPG", entryName[0], group, n);
      break;
  }
  mdb::nameText(name, full, nameSize - 1);
}

// index counts from the group's first number, not from 0 of the numbering. Without a bitmap every
// member counts as present; with one, a set bit means the file exists, although the debug dump
// labels these bytes "missing".
bool memberExists(const mdb::ListEntry& e, uint32_t index) {
  return e.presence == nullptr || mdb::bitmapBit(e.presence, index);
}

}  // namespace

namespace mdb {

// Hands over the entries in page order, each one checked before its callbacks run. An entry that
// fails ends the walk, but those before it have already been delivered. A return of 0 can also
// mean that the very first entry was incomplete; only *wanted and *delivered together tell that
// from a full or an empty page.
int walkPage(const uint8_t* reply, int bytesRead, uint32_t startIndex, dbItemCallback itemCb, void* itemCtx,
             dbFileCallback fileCb, void* fileCtx, int* delivered, int* wanted) {
  *delivered = 0;
  *wanted = 0;
  // Too short for a list header counts as an empty page: both counters stay 0.
  if (bytesRead < DB_LIST_RESPONSE_HEADER_SIZE) {
    return 0;
  }
  // Caps the size at the reply buffer's, since readListEntry takes it as the limit of what it may
  // read.
  const size_t size = bytesRead > RTOS_DB_REPLY_MAX ? RTOS_DB_REPLY_MAX : static_cast<size_t>(bytesRead);
  db_list_response_header h;
  decodeListResponseHeader(reply, &h);
  uint32_t n = h.header.count_returned;
  // With 105 entries in total, a page from index 100 that claims 20 is cut to the 5 that can
  // exist.
  const uint32_t left = h.total_entries - startIndex;
  if (left < n) {
    MDB_LOG(UTIL_LOG_WARN, "%d total_entries, but %d starting_index with %d count_returned\n",
            static_cast<int>(h.total_entries), static_cast<int>(startIndex), static_cast<int>(n));
    n = left;
    MDB_LOG(UTIL_LOG_WARN, "truncating to %d items in this page\n", static_cast<int>(n));
  }
  // Catches zero as well as counts with the top bit set, so the conversion to int below stays
  // positive.
  if (static_cast<int32_t>(n) <= 0) {
    return 0;
  }
  *wanted = static_cast<int>(n);
  // Entries vary in length, so each one's start is known only from the end of the one before, kept
  // in e.next.
  size_t offset = DB_LIST_RESPONSE_HEADER_SIZE;
  for (uint32_t i = 0; i < n; ++i) {
    ListEntry e;
    uint64_t maskBytes = 0;
    switch (readListEntry(reply, size, offset, h.list_options, &e, &maskBytes)) {
      case EntryResult::kOk:
        break;
      case EntryResult::kIncomplete:
        QV_DMSG_AT(16, "processQueryResponse", "ERROR: Db response size too small.\n");
        // The entries handed over so far form the result, so a caller can ask again from
        // startIndex plus that number.
        return *delivered;
      case EntryResult::kBadMask:
        MDB_LOG(UTIL_LOG_ERROR, "Mask size failed sanity check. Size=%d", static_cast<int>(maskBytes));
        return -1;
      case EntryResult::kBadRange:
        MDB_LOG(UTIL_LOG_ERROR, "Group range failed sanity check. first=%u last=%u\n", e.gci.first_number,
                e.gci.last_number);
        return -1;
    }
    // Refused before any callback sees the entry; 11 is the highest type there is.
    if (e.ci.content_type > DB_CONTENT_TYPE_RAW_PHOTO) {
      MDB_LOG(UTIL_LOG_ERROR, "Invalid content type: %d\n", static_cast<int>(e.ci.content_type));
      return -1;
    }
    offset = e.next;

    // Each buffer has one byte more than its text for the NUL, as a full name arrives without one
    // and a ZUMI of 16 bytes prints as 32 digits.
    char dir[DB_DIR_NAME_LEN + 1];
    char file[DB_FILE_NAME_LEN + 1];
    char zumi[2 * DB_ZUMI_LEN + 1];
    char parentZumi[2 * DB_ZUMI_LEN + 1];
    nameText(dir, e.ci.dir_name, DB_DIR_NAME_LEN);
    nameText(file, e.ci.file_name, DB_FILE_NAME_LEN);
    xev_item_s item;
    // Parts the entry lacks must read as absent: null ZUMI pointers, zero group fields and zero
    // duration. The code below fills in only what was found.
    std::memset(&item, 0, sizeof item);
    item.content_type = static_cast<uint32_t>(e.ci.content_type);
    item.upload_status = e.ci.uploadStatus;
    item.highlight_count = e.ci.highlight_count;
    // Keeps bits 0 to 6, so a word of 0x1E4 gives 0x64, that is 100.
    item.confidence = e.ci.confidence & 0x7F;
    item.creation_time = e.ci.creation_time;
    item.size = e.ci.size;
    item.dir_name = dir;
    item.file_name = file;
    if (e.zumi != nullptr) {
      zumiText(zumi, e.zumi, true);
      item.zumi = zumi;
    }
    if (e.parentZumi != nullptr) {
      zumiText(parentZumi, e.parentZumi, true);
      item.parent_zumi = parentZumi;
    }
    // For a video group this duration is provisional; the sum over its files replaces it below.
    if (e.hasVideo) {
      item.duration = roundedSeconds(e.vsi.duration);
      item.is_clipped = e.vsi.is_clipped_file != 0 ? 1 : 0;
    }
    // At most kMaxGroupSpan: the reader refused longer groups.
    const uint32_t span = e.hasGroup ? static_cast<uint32_t>(groupSpan(e.gci)) : 0;
    if (e.hasGroup) {
      item.group_number = e.gci.group_number;
      item.group_first = e.gci.first_number;
      item.group_last = e.gci.last_number;
      item.group_missing = e.gci.num_missing;
      item.size = e.gci.group_size;
      // Photo groups have no playing time to add up and skip the queries.
      if (!dbIsPhotoGroupType(e.ci.content_type)) {
        // A video group lasts as long as its files together.
        uint64_t sum = 0;
        // The sum is kept in milliseconds and rounded once: three chapters of 1500 ms make 4500 ms
        // and so 5 s, where rounding each would give 6 s. Every existing member costs a
        // transaction of its own, all of them before itemCb is called.
        for (uint32_t k = 0; k < span; ++k) {
          if (!memberExists(e, k)) {
            continue;
          }
          char name[DB_FILE_NAME_LEN + 1];
          char format[24];
          groupFileName(e, file, e.gci.first_number + k, name, sizeof name, format, sizeof format);
          // Starts at 0 because the query's result is not checked: a member for which no duration
          // is written adds nothing, and the walk goes on.
          uint32_t ms = 0;
          getVideoDurationResponse(dir, name, &ms);
          sum += ms;
        }
        item.duration = roundedSeconds(sum);
      }
    }

    // The item goes out before its files, so a file callback can rely on the item already being
    // known. Either callback may be null.
    if (itemCb != nullptr) {
      itemCb(itemCtx, &item);
    }
    if (fileCb != nullptr) {
      if (!e.hasGroup) {
        fileCb(fileCtx, dir, file);
      } else {
        MDB_LOG(UTIL_LOG_DEBUG, "\n\ngroupInfo->group_number, %d\n", static_cast<int>(e.gci.group_number));
        MDB_LOG(UTIL_LOG_DEBUG, "groupInfo->first_number, %d\n", static_cast<int>(e.gci.first_number));
        MDB_LOG(UTIL_LOG_DEBUG, "groupInfo->last_number, %d\n", static_cast<int>(e.gci.last_number));
        MDB_LOG(UTIL_LOG_DEBUG, "groupInfo->num_missing, %d\n", static_cast<int>(e.gci.num_missing));
        MDB_LOG(UTIL_LOG_DEBUG, "groupInfo->group_size, %llu\n",
                static_cast<unsigned long long>(e.gci.group_size));
        // Tests the level first, so that the dump is not built when nobody will see it.
        if (e.presence != nullptr && g_logLevel >= UTIL_LOG_DEBUG) {
          std::string bytes = "missing:";
          const uint64_t wire = bitmapWireBytes(e.gci);
          for (uint64_t b = 0; b < wire; ++b) {
            // Two digits, a blank and the NUL.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", e.presence[b]);
            bytes += hex;
          }
          MDB_LOG(UTIL_LOG_DEBUG, "%s\n", bytes.c_str());
        }
        // The naming rule is the same for the whole group, so it is logged once, with the first
        // member that exists.
        bool logged = false;
        for (uint32_t k = 0; k < span; ++k) {
          if (!memberExists(e, k)) {
            continue;
          }
          char name[DB_FILE_NAME_LEN + 1];
          char format[24];
          // k is the bit in the bitmap and first_number + k the number in the name: in a group
          // that starts at 5, bit 2 belongs to file 7.
          groupFileName(e, file, e.gci.first_number + k, name, sizeof name, format, sizeof format);
          if (!logged) {
            MDB_LOG(UTIL_LOG_DEBUG, "filename: %s format: %s\n", qvLogEscape(file).c_str(), format);
            logged = true;
          }
          fileCb(fileCtx, dir, name);
        }
      }
    }
    // Counted only after both callbacks, so an entry that ends the walk is not included.
    ++*delivered;
  }
  return 0;
}

}  // namespace mdb

// Runs one list transaction on a connection opened and closed here. *pBytesRead is set on every
// return, and reply is fit for decoding only when the result is 0.
int queryRTOSdb(uint32_t count, uint32_t startIndex, uint32_t token, uint8_t* reply, uint32_t listOptions,
                uint32_t queryOptions, int* pBytesRead) {
  QV_ASSERT(reply);
  QV_ASSERT(pBytesRead);
  qvIpcHandle conn;
  if (rtosConnectionCtor(&conn) < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "rtosConnectionCtor ret < 0");
    *pBytesRead = -1;
    return -1;
  }
  uint8_t req[DB_LIST_REQUEST_SIZE] = {};
  mdb::encodeListRequest(req, count, token, startIndex, listOptions, queryOptions);
  mdb::logListRequest(req);
  MDB_LOG(UTIL_LOG_DEBUG, "queryRTOSdb() req->command_type:%d, list_options:0x%x,%d, query_options:0x%x,%d",
          DB_CMD_LIST, listOptions, static_cast<int>(listOptions), queryOptions,
          static_cast<int>(queryOptions));
  *pBytesRead = rtosCall(&conn, req, sizeof req, reply);
  // Closed before the result is looked at, so none of the returns below can leak the connection.
  rtosConnectionDtor(&conn);
  if (*pBytesRead < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "*pBytesRead=%d, RTOS transaction failed.\n", *pBytesRead);
    return *pBytesRead;
  }
  if (*pBytesRead < DB_RESPONSE_HEADER_SIZE) {
    MDB_LOG(UTIL_LOG_ERROR, "*pBytesRead=%d < sizeof db_response_header:%d, failed, ret -3\n", *pBytesRead,
            DB_RESPONSE_HEADER_SIZE);
    return -3;
  }
  // The list fields (total, session) are part of every list reply.
  if (*pBytesRead < DB_LIST_RESPONSE_HEADER_SIZE) {
    MDB_LOG(UTIL_LOG_ERROR, "*pBytesRead=%d < sizeof db_list_response_header:%d, failed, ret -3\n",
            *pBytesRead, DB_LIST_RESPONSE_HEADER_SIZE);
    return -3;
  }
  db_list_response_header h;
  mdb::decodeListResponseHeader(reply, &h);
  // A nonzero status is logged but is no failure here: the caller still gets 0 and walks whatever
  // entries the reply holds.
  if (h.header.status != 0) {
    MDB_LOG(UTIL_LOG_WARN, "error on IPC received, status %d\n", static_cast<int>(h.header.status));
  }
  // Logged ahead of the clamp, so the log shows the count as it was received.
  mdb::logListReply(h);
  // h ends with this function and callers decode the header from reply again, so a lowered count
  // can reach them only through the reply bytes.
  mdb::clampCount(reply, &h.header, count, UTIL_LOG_WARN);
  return 0;
}

// Drops the two counters, so a caller cannot tell a page whose first entry is incomplete from an
// empty one. getPage needs that difference and calls walkPage itself.
int processQueryResponse(const uint8_t* reply, int bytesRead, uint32_t startIndex, dbItemCallback itemCb,
                         void* itemCtx, dbFileCallback fileCb, void* fileCtx) {
  QV_ASSERT(reply);
  int delivered = 0;
  int wanted = 0;
  return mdb::walkPage(reply, bytesRead, startIndex, itemCb, itemCtx, fileCb, fileCtx, &delivered, &wanted);
}

namespace {

// Shared body of the two page readers: query, header fields, walk, then the checks on what
// arrived. name serves only the error log.
int getPage(const char* name, uint32_t listOptions, uint32_t queryOptions, uint32_t count,
            uint32_t startIndex, uint32_t token, dbItemCallback itemCb, void* itemCtx, dbFileCallback fileCb,
            void* fileCtx, uint32_t* pSessionId, uint32_t* pTotalEntries) {
  struct timeval start;
  gettimeofday(&start, nullptr);
  uint8_t reply[RTOS_DB_REPLY_MAX];
  int bytesRead = 0;
  int ret = queryRTOSdb(count, startIndex, token, reply, listOptions, queryOptions, &bytesRead);
  if (ret < 0) {
    return ret;
  }
  db_list_response_header h;
  mdb::decodeListResponseHeader(reply, &h);
  // Set before the walk, so both values are valid even when an entry turns out to be bad; after a
  // failed query they are left untouched.
  if (pSessionId != nullptr) {
    *pSessionId = h.session_id;
  }
  if (pTotalEntries != nullptr) {
    *pTotalEntries = h.total_entries;
  }
  int delivered = 0;
  int wanted = 0;
  ret = mdb::walkPage(reply, bytesRead, startIndex, itemCb, itemCtx, fileCb, fileCtx, &delivered, &wanted);
  // Either a negative failure or, for a page cut short after k entries, k itself, which equals
  // delivered. The timing log is skipped in both cases.
  if (ret != 0) {
    return ret;
  }
  // A page that announces entries but holds not even the first one would
  // have its caller ask for the same page again and again.
  if (wanted > 0 && delivered == 0) {
    MDB_LOG(UTIL_LOG_ERROR, "%s: page of %d entries holds none, ret -3\n", name, wanted);
    return -3;
  }
  // The time covers the callbacks and the duration queries of video groups too, not just the
  // page's own transaction.
  const mdb::Elapsed took = mdb::elapsedSince(start);
  if (listOptions == kXevListOptions) {
    MDB_LOG(UTIL_LOG_DEBUG, "dbGetXEVItems time %lu sec, %lu usec, count_returned:%d\n", took.sec, took.usec,
            static_cast<int>(h.header.count_returned));
  } else {
    MDB_LOG(UTIL_LOG_DEBUG, "dbGetXEVSessionFileList time %lu sec, %lu usec, count_retured:%d\n", took.sec,
            took.usec, static_cast<int>(h.header.count_returned));
  }
  // The entries that arrived, not the count the reply claims: a caller that
  // steps on by the result must not pass over an entry it never saw.
  return delivered;
}

}  // namespace

// Grouping is on, so a chaptered or looped video arrives as one item whose files are then named
// one by one to fileCb.
int dbGetXEVItems(uint32_t count, uint32_t startIndex, uint32_t token, dbItemCallback itemCb, void* itemCtx,
                  dbFileCallback fileCb, void* fileCtx, uint32_t* pSessionId, uint32_t* pTotalEntries) {
  return getPage("dbGetXEVItems", kXevListOptions, kXevQueryOptions, count, startIndex, token, itemCb,
                 itemCtx, fileCb, fileCtx, pSessionId, pTotalEntries);
}

// Asks without grouping and with the session file bit 0x400, which the media query above leaves
// out.
int dbGetXEVSessionFileList(uint32_t count, uint32_t startIndex, uint32_t token, dbItemCallback itemCb,
                            void* itemCtx, dbFileCallback fileCb, void* fileCtx, uint32_t* pSessionId,
                            uint32_t* pTotalEntries) {
  return getPage("dbGetXEVSessionFileList", kSessionListOptions, kSessionQueryOptions, count, startIndex,
                 token, itemCb, itemCtx, fileCb, fileCtx, pSessionId, pTotalEntries);
}
