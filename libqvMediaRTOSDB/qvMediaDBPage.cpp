#include "qvMediaDBPage.h"

#include <cstring>

#include "qvMediaDBList.h"
#include "qvMediaDBRtos.h"
#include "qvMediaDBWire.h"

namespace mdb {

PageFailure requestPage(qvIpcHandle* conn, const char* who, uint32_t count, uint32_t startIndex,
                        uint32_t listOptions, uint32_t queryOptions, Page* page, int* result) {
  uint8_t req[DB_LIST_REQUEST_SIZE];
  encodeListRequest(req, count, tokenOf(req), startIndex, listOptions, queryOptions);
  MDB_LOG(UTIL_LOG_DEBUG, "%s() req->command_type:%d, list_options:0x%x,%d, query_options:0x%x,%d", who,
          DB_CMD_LIST, listOptions, static_cast<int>(listOptions), queryOptions, static_cast<int>(queryOptions));
  logListRequest(req);
  bool sendFailed = false;
  page->bytesRead = exchangeOnce(conn, req, sizeof req, page->reply, &sendFailed);
  page->entries = 0;
  *result = page->bytesRead;
  if (sendFailed) {
    return PageFailure::kSend;
  }
  if (page->bytesRead < DB_LIST_RESPONSE_HEADER_SIZE) {
    return PageFailure::kReceive;
  }
  decodeListResponseHeader(page->reply, &page->header);
  logListReply(page->header);
  // Entries are laid out by the options; a reply that chose others is not
  // the page asked for.
  if (page->header.list_options != listOptions) {
    MDB_LOG(UTIL_LOG_ERROR, "list_options 0x%x echoed for 0x%x\n", page->header.list_options, listOptions);
    return PageFailure::kReceive;
  }
  if (page->header.header.status != 0) {
    *result = static_cast<int>(page->header.header.status);
    return PageFailure::kStatus;
  }
  clampCount(page->reply, &page->header.header, count, UTIL_LOG_WARN);
  uint32_t n = page->header.header.count_returned;
  const uint32_t left = page->header.total_entries - startIndex;
  if (left < n) {
    MDB_LOG(UTIL_LOG_WARN, "%d total_entries, but %d starting_index with %d count_returned\n",
            static_cast<int>(page->header.total_entries), static_cast<int>(startIndex), static_cast<int>(n));
    n = left;
    MDB_LOG(UTIL_LOG_WARN, "truncating to %d items in this page\n", static_cast<int>(n));
  }
  page->entries = static_cast<int32_t>(n) > 0 ? n : 0;
  return PageFailure::kNone;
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

}  // namespace mdb
