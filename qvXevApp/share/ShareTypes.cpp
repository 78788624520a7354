/*
 * Supplies helpers shared by the upload code: names for media types, owned copies of upload
 * callbacks, and per-thread bookkeeping. OwnedUploadCallbacks clones what an UploadCallbacks
 * points at, and lent() hands out raw pointers to those clones, usable only while the owner lives.
 * In sharethread, a ClientReport keeps its service on a per-thread stack for as long as it exists,
 * and inClientReport() searches that stack, so code can tell that it is being called from within a
 * service's report.
 */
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

namespace {

template <class Callback>
std::unique_ptr<Callback> cloneOf(const Callback* callback) {
  if (!callback) {
    return nullptr;
  }
  std::unique_ptr<GlobalCallerCallType> copy(callback->clone());
  // The copy is held as the base type, so this confirms that it really is a Callback. If not, copy
  // still owns it and frees it on return.
  if (!dynamic_cast<Callback*>(copy.get())) {
    return nullptr;
  }
  return std::unique_ptr<Callback>(static_cast<Callback*>(copy.release()));
}

}  // namespace

OwnedUploadCallbacks::OwnedUploadCallbacks(const UploadCallbacks& from)
    : status(cloneOf(from.status)),
      progress(cloneOf(from.progress)),
      transcodeProgress(cloneOf(from.transcodeProgress)) {}

UploadCallbacks OwnedUploadCallbacks::lent() const {
  UploadCallbacks callbacks;
  callbacks.status = status.get();
  callbacks.progress = progress.get();
  callbacks.transcodeProgress = transcodeProgress.get();
  return callbacks;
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
  // Only the pointer is kept, so the string has to outlive its use by this thread.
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
    // A null entry matches whatever service is asked about.
    if (reporting == service || reporting == nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace sharethread
