#include "media_list_rtosdb.h"

#include <mutex>
#include <string>

#include "qvLog.h"
#include "qvMediaDBJson.h"

namespace {

std::mutex s_rtosDbListMutex;

const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

int qvMediaListRTOSDBHandler(mg_connection* conn, void* cbdata) {
  const mg_request_info* info = mg_get_request_info(conn);
  const char* query = info != nullptr ? info->query_string : nullptr;
  if (info != nullptr) {
    QV_DMSG(8, "cbdata = '%s'\n", cbdata != nullptr ? "set" : "");
    QV_DMSG(8, "request method = '%s'\n", qvLogEscape(orEmpty(info->request_method)).c_str());
    QV_DMSG(8, "uri = '%s'\n", qvLogEscape(orEmpty(info->local_uri)).c_str());
    QV_DMSG(8, "query_string = '%s'\n", qvLogEscape(orEmpty(query)).c_str());
  }
  // The answer is made under the mutex (the database client makes one at a
  // time) and written after it is let go: a phone that stops reading holds
  // its own worker, not the lists of the other phones. The client builds
  // the body whole in memory anyway.
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(s_rtosDbListMutex);
    generateMediaListAnswer(&answer, query);
  }
  mg_write(conn, answer.data(), answer.size());
  QV_DMSG(8, "RTOS DB generateMediaList complete\n");
  return 1;
}
