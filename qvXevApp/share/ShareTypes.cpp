#include "share/ShareTypes.h"

const char* mediaTypeToString(uint32_t type) {
  static const char* const kNames[] = {"kMediaType_Photo",
                                       "kMediaType_Video",
                                       "kMediaType_Burst",
                                       "kMediaType_TimeLapse",
                                       "kMediaType_TimeLapseVideo",
                                       "kMediaType_LoopedVideo",
                                       "kMediaType_SessionFile",
                                       "kMediaType_ContinuousPhoto",
                                       "kMediaType_NightPhoto",
                                       "kMediaType_NightLapsePhoto",
                                       "kMediaType_PhotoInVideoPhoto"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "unknown_MediaType_update_table";
}

void UploadCallbacks::copyFrom(const UploadCallbacks& other) {
  if (other.status) {
    status = dynamic_cast<GlobalCallerCallType_uint32_uint32_string*>(other.status->clone());
  }
  if (other.progress) {
    progress = dynamic_cast<GlobalCallerCallType_double_double_string*>(other.progress->clone());
  }
  if (other.transcodeProgress) {
    transcodeProgress = dynamic_cast<GlobalCallerCallType_double_string*>(other.transcodeProgress->clone());
  }
}

namespace sharethread {

namespace {

thread_local const char* tName = nullptr;
// The services whose reports the thread is inside, innermost last (a report
// may call into another service, which reports in turn).
thread_local std::vector<const ShareServiceImpl*> tReports;

}  // namespace

const char* name() {
  return tName ? tName : "the caller's thread";
}

void setName(const char* name) {
  tName = name;
}

bool named() {
  return tName != nullptr;
}

ClientReport::ClientReport(const ShareServiceImpl* service) {
  tReports.push_back(service);
}

ClientReport::~ClientReport() {
  tReports.pop_back();
}

bool inClientReport(const ShareServiceImpl* service) {
  for (const ShareServiceImpl* reporting : tReports) {
    if (reporting == service || reporting == nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace sharethread
