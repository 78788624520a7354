/*
 * Fetches one page of the media list from the database, checks it, and builds the JSON parts that
 * a list answer is made of. A caller loops over requestPage, passes a failure to retryPage, and
 * otherwise walks the first page.entries records behind the reply header. For each record it names
 * the directory to DirectoryObjects and then adds a file object, and the enclosing directory text
 * is opened and closed around these as needed. sendListBody then wraps the collected local text
 * into the body.
 */
#include "qvMediaDBPage.h"

#include <cstring>
#include <string>

#include "qvMediaDBList.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"
#include "qvUtil.h"

namespace mdb {

PageFailure requestPage(qvIpcHandle* conn, const char* who, uint32_t count, uint32_t startIndex,
                        uint32_t listOptions, uint32_t queryOptions, EchoRule echo, Page* page, int* result) {
  uint8_t req[DB_LIST_REQUEST_SIZE] = {};
  encodeListRequest(req, count, tokenOf(req), startIndex, listOptions, queryOptions);
  MDB_LOG(UTIL_LOG_DEBUG, "%s() req->command_type:%d, list_options:0x%x,%d, query_options:0x%x,%d", who,
          DB_CMD_LIST, listOptions, static_cast<int>(listOptions), queryOptions,
          static_cast<int>(queryOptions));
  logListRequest(req);
  bool sendFailed = false;
  page->bytesRead = exchangeOnce(conn, req, sizeof req, page->reply, &sendFailed);
  // Cleared before the checks, so a page that fails leaves no entries of an earlier request to
  // walk.
  page->entries = 0;
  *result = page->bytesRead;
  if (sendFailed) {
    return PageFailure::kSend;
  }
  // The size is checked before the header is decoded, so fields are not taken from bytes that did
  // not arrive. A negative receive result ends here too.
  if (page->bytesRead < DB_LIST_RESPONSE_HEADER_SIZE) {
    return PageFailure::kReceive;
  }
  decodeListResponseHeader(page->reply, &page->header);
  logListReply(page->header);
  // Entries are laid out by the options; a reader that cannot take others
  // refuses a reply that chose them.
  if (echo == EchoRule::kRefuse && page->header.list_options != listOptions) {
    MDB_LOG(UTIL_LOG_ERROR, "list_options 0x%x echoed for 0x%x\n", page->header.list_options, listOptions);
    return PageFailure::kReceive;
  }
  // From here on *result holds the status instead of the byte count, which is what the status line
  // of logPageFailure prints.
  if (page->header.header.status != 0) {
    *result = static_cast<int>(page->header.header.status);
    return PageFailure::kStatus;
  }
  clampCount(page->reply, &page->header.header, count, UTIL_LOG_WARN);
  uint32_t n = page->header.header.count_returned;
  // What the list still holds from startIndex on. With total_entries 12, startIndex 10 and 5
  // records returned, left is 2 and only 2 are walked.
  const uint32_t left = page->header.total_entries - startIndex;
  if (left < n) {
    MDB_LOG(UTIL_LOG_WARN, "%d total_entries, but %d starting_index with %d count_returned\n",
            static_cast<int>(page->header.total_entries), static_cast<int>(startIndex), static_cast<int>(n));
    n = left;
    MDB_LOG(UTIL_LOG_WARN, "truncating to %d items in this page\n", static_cast<int>(n));
  }
  // A count with its top bit set reads as negative and gives no entries instead of a huge loop.
  page->entries = static_cast<int32_t>(n) > 0 ? n : 0;
  return PageFailure::kNone;
}

bool retryPage(PageFailure failure, int result, int* failures) {
  // The count is raised first, so failures 1 to 10 are retried and the eleventh ends the answer.
  if (++*failures > kMaxPageFailures) {
    logPageFailure(failure, result, true);
    return false;
  }
  pause(100);
  logPageFailure(failure, result, false);
  return true;
}

void logPageFailure(PageFailure failure, int result, bool exiting) {
  switch (failure) {
    case PageFailure::kNone:
      return;
    case PageFailure::kSend:
      if (exiting) {
        MDB_LOG(UTIL_LOG_ERROR, "error on IPC received, exiting, ret %d\n", result);
      } else {
        MDB_LOG(UTIL_LOG_WARN, "error on IPC received, retrying, ret %d\n", result);
      }
      return;
    case PageFailure::kReceive:
      if (exiting) {
        MDB_LOG(UTIL_LOG_ERROR, "error on IPC received, exiting, bytesRead %d\n", result);
      } else {
        MDB_LOG(UTIL_LOG_WARN, "error on IPC received, retrying, bytesRead %d\n", result);
      }
      return;
    case PageFailure::kStatus:
      if (exiting) {
        MDB_LOG(UTIL_LOG_ERROR, "error on IPC received, exiting, status %d\n", result);
      } else {
        MDB_LOG(UTIL_LOG_WARN, "error on IPC received, retrying, status %d\n", result);
      }
      return;
  }
}

// Only ends the previous directory's object; the new one waits for beginObject. A directory whose
// entries are all skipped by the caller thus leaves no empty object in the text.
int DirectoryObjects::entry(const char* dir) {
  if (haveDir_ && std::strcmp(dir, dir_) == 0) {
    return 200;
  }
  int ret = close();
  std::strncpy(dir_, dir, DB_DIR_NAME_LEN);
  dir_[DB_DIR_NAME_LEN] = '\0';
  haveDir_ = true;
  return ret;
}

int DirectoryObjects::beginObject() {
  int ret = 200;
  if (!open_) {
    char name[6 * DB_DIR_NAME_LEN + 1];
    jsonEscape(name, sizeof name, dir_, DB_DIR_NAME_LEN);
    // The comma depends on anyWritten_, which close() sets, so the first directory object gets
    // none.
    ret = append(out_, target(), "%s{\"d\":\"%s\",\"fs\":[", anyWritten_ ? "," : "", name);
    open_ = true;
    objectsInDir_ = false;
  }
  if (objectsInDir_ && append(out_, target(), ",") != 200) {
    ret = 500;
  }
  objectsInDir_ = true;
  return ret;
}

int DirectoryObjects::object(const char* text) {
  int ret = beginObject();
  if (append(out_, target(), "%s", text) != 200) {
    ret = 500;
  }
  return ret;
}

int DirectoryObjects::close() {
  if (!open_) {
    return 200;
  }
  // The flags change before the append, so a second close() does nothing even if this one fails.
  open_ = false;
  anyWritten_ = true;
  int ret = append(out_, target(), "]}");
  if (viaDirectory_ && moveDirectoryToLocal(out_) != 200) {
    ret = 500;
  }
  return ret;
}

void DirectoryObjects::reset() {
  haveDir_ = false;
  open_ = false;
  anyWritten_ = false;
  objectsInDir_ = false;
  dir_[0] = '\0';
}

char groupLetter(int32_t type) {
  switch (type) {
    case DB_CONTENT_TYPE_BURST_PHOTO:
      return 'b';
    case DB_CONTENT_TYPE_TIME_LAPSE_PHOTO:
      return 't';
    case DB_CONTENT_TYPE_NIGHT_LAPSE_PHOTO:
      return 'n';
    default:
      return 'c';
  }
}

void moreClearMembers(KeyWriter& k, const uint8_t* bitmap, const db_group_content_info& g, uint32_t limit,
                      bool asKeys) {
  const uint32_t span = static_cast<uint32_t>(groupSpan(g));  // at most 10000
  uint32_t listed = 0;
  // A clear bit is a hit. With first_number 100, a span of 4, bits 1 and 3 clear and a limit of 5,
  // the output is "101","103"; with a limit of 1 it stops after "101".
  for (uint32_t i = 0; i < span && bitmap != nullptr && listed < limit; ++i) {
    if (!bitmapBit(bitmap, i)) {
      const int number = static_cast<int>(g.first_number + i);
      if (asKeys) {
        k.more("%s\"%d\":\"1\"", listed == 0 ? "" : ",", number);
      } else {
        k.more("%s\"%d\"", listed == 0 ? "" : ",", number);
      }
      ++listed;
    }
  }
}

void sendListBody(const Sink& sink, const qvMediaDBOutput* out, const char* cardId, const char* unsupported,
                  size_t length, int status) {
  char id[6 * QV_CARD_ID_LEN + 1];
  jsonEscape(id, sizeof id, cardId, QV_CARD_ID_LEN);
  sendf(sink, "{\"id\":\"%s\"", id);
  if (unsupported[0] != '\0') {
    std::string escaped(6 * length + 1, '\0');
    jsonEscape(&escaped[0], escaped.size(), unsupported, length);
    sendf(sink, ",\"unsupported_fields\":\"%s\"", escaped.c_str());
  }
  sendf(sink, ",\"media\":[");
  // With any other status the media array stays empty, so text collected before a failure is not
  // sent.
  if (status == 200 && out != nullptr) {
    sendText(sink, out->local, out->localLen);
  }
  sendf(sink, "]}");
  sendf(sink, "\r\n");
}

}  // namespace mdb
