// Doubles of the upload controller's media list and cloud: a media list that
// selects media by their upload status as the media database would, and a
// cloud whose probe, login, rules and device status reports follow a
// script.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "XEVMediaList.h"
#include "xev_station_doubles.h"

namespace xevtest {

// One medium of the scripted media database.
struct Medium {
  std::string path;  // "<folder>/<file>" under the media root
  std::string zumi;
  uint32_t mediaType = 0;
  uint32_t status = 0;                  // upload status in the database
  std::vector<std::string> extraFiles;  // further full paths of a group
};

// A medium is selected when one of the status rules admits its upload
// status and at least one media rule exists (the media rules themselves
// are the real list's business).
class ScriptedMedia : public XevMediaSource {
 public:
  std::mutex m;
  std::vector<Medium> media;
  std::vector<std::string> statusWrites;  // "path=status"
  std::deque<int> fetchResults;           // forced results of the next fetches
  int sortResult = 0;
  int countResult = -100;  // -100: count the media the rules admit
  std::string sortRules;

  void rewind() override {
    std::lock_guard<std::mutex> hold(m);
    cursor_ = 0;
  }
  int getMediaCount(const std::vector<UploadRule>& rules) override {
    std::lock_guard<std::mutex> hold(m);
    if (countResult != -100) {
      return countResult;
    }
    int n = 0;
    for (const Medium& medium : media) {
      n += Admits(medium, rules) ? 1 : 0;
    }
    return n;
  }
  int sort(const char* json) override {
    std::lock_guard<std::mutex> hold(m);
    sortRules = json;
    return sortResult;
  }
  int fetchItems(XevMedium* out, const std::vector<UploadRule>& rules) override {
    std::lock_guard<std::mutex> hold(m);
    if (!fetchResults.empty()) {
      const int r = fetchResults.front();
      fetchResults.pop_front();
      if (r != 0) {
        return r;
      }
    }
    while (cursor_ < media.size()) {
      const Medium& medium = media[cursor_++];
      if (Admits(medium, rules)) {
        out->fileName.push_back(std::string(kXevMediaRoot) + medium.path);
        out->fileName.insert(out->fileName.end(), medium.extraFiles.begin(), medium.extraFiles.end());
        out->mediaType = medium.mediaType;
        out->zumi = medium.zumi;
        return 0;
      }
    }
    return 2;
  }
  int SetUploadStatus(const std::string& path, uint32_t status) override {
    std::lock_guard<std::mutex> hold(m);
    statusWrites.push_back(path + "=" + std::to_string(status));
    for (Medium& medium : media) {
      if (medium.path == path) {
        medium.status = status;
        return 0;
      }
    }
    return -1;
  }
  int CountInStatus(uint32_t status) override {
    std::lock_guard<std::mutex> hold(m);
    int n = 0;
    for (const Medium& medium : media) {
      n += medium.status == status ? 1 : 0;
    }
    return n;
  }
  std::vector<std::string> StatusWrites() {
    std::lock_guard<std::mutex> hold(m);
    return statusWrites;
  }

 private:
  static bool Admits(const Medium& medium, const std::vector<UploadRule>& rules) {
    bool status = false;
    bool mediaRule = false;
    for (const UploadRule& rule : rules) {
      if (rule.isStatusRule) {
        status = status || static_cast<uint32_t>(rule.kind - 11) == medium.status;
      } else {
        mediaRule = true;
      }
    }
    return status && mediaRule;
  }
  size_t cursor_ = 0;
};

// Calls of the cloud in order: "probe", "login", "rules", "status <status>
// <items processed>/<in batch> ok:<zumis> err:<zumis>", "release".
class ScriptedCloud : public XevCloudLink {
 public:
  std::mutex m;
  std::vector<std::string> calls;
  std::deque<int> probes;  // probe answers in order; 0 once they run out
  bool loginOk = true;
  uint32_t loginError = 7;
  uint32_t loginEvent = 16;
  bool rulesOk = true;
  std::vector<UploadRule> rules;  // default: one photo rule
  std::string sortRules = R"({"sort_rules":[],"media_type_order":["photo"]})";
  std::deque<int> statusResults;  // device status answers; 0 once they run out
  std::function<void()> onRules;
  std::function<void(const XevDeviceStatus&)> onStatus;

  ScriptedCloud() {
    UploadRule photo;
    photo.kind = 1;
    photo.name = "photo";
    rules.push_back(photo);
  }
  int ConnectedToInternet() override {
    std::lock_guard<std::mutex> hold(m);
    calls.push_back("probe");
    if (probes.empty()) {
      return 0;
    }
    const int r = probes.front();
    probes.pop_front();
    return r;
  }
  int GetCloudAuthorizationTokens(uint32_t* error, uint32_t* event, XevShareLink*) override {
    std::lock_guard<std::mutex> hold(m);
    calls.push_back("login");
    if (!loginOk) {
      *error = loginError;
      *event = loginEvent;
      return 0;
    }
    return 1;
  }
  int GetUserUploadRules(std::vector<UploadRule>* out, std::string* sort) override {
    if (onRules) {
      onRules();
    }
    std::lock_guard<std::mutex> hold(m);
    calls.push_back("rules");
    if (!rulesOk) {
      return 0;
    }
    out->insert(out->end(), rules.begin(), rules.end());
    *sort = sortRules;
    return 1;
  }
  int SendUploadStatus(const XevDeviceStatus& status, std::string* answer) override {
    if (onStatus) {
      onStatus(status);
    }
    std::lock_guard<std::mutex> hold(m);
    std::string line = "status " + status.status;
    if (status.itemsInBatch >= 0) {
      line += " " + std::to_string(status.itemsProcessed) + "/" + std::to_string(status.itemsInBatch);
    }
    if (status.status == "upload_complete") {
      line += " ok:";
      for (const std::string& z : status.success) {
        line += z + ",";
      }
      line += " err:";
      for (const std::string& z : status.error) {
        line += z + ",";
      }
    }
    calls.push_back(line);
    if (statusResults.empty()) {
      return 0;
    }
    const int r = statusResults.front();
    statusResults.pop_front();
    if (r != 0) {
      *answer = "busy";
    }
    return r;
  }
  void ReleaseSettings() override {
    std::lock_guard<std::mutex> hold(m);
    calls.push_back("release");
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m);
    return calls;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(m);
    size_t n = 0;
    for (const std::string& c : calls) {
      n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
  }
};

}  // namespace xevtest
