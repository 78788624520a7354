#include "media_list_rtosdb.h"

#include <mutex>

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
  if ((g_debug_level & QV_DBG_LEVEL_MASK) > 7 && info != nullptr) {
    QV_KLOG(4, "cbdata = '%s'", cbdata != nullptr ? "set" : "");
    QV_KLOG(4, "request method = '%s'", qvLogEscape(orEmpty(info->request_method)).c_str());
    QV_KLOG(4, "uri = '%s'", qvLogEscape(orEmpty(info->local_uri)).c_str());
    QV_KLOG(4, "query_string = '%s'", qvLogEscape(orEmpty(query)).c_str());
  }
  std::lock_guard<std::mutex> lock(s_rtosDbListMutex);
  generateMediaList(conn, query);
  QV_KLOG(4, "RTOS DB generateMediaList complete");
  return 1;
}
