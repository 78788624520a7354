// The share service as the upload controller sees it, scripted: it records
// what it is asked and answers status queries from a table. A forwarder
// owned by the controller lets the test read the record after the stop
// handler has dropped the link.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "XevShareLink.h"

namespace xevtest {

// The share service as the controller sees it. Every medium it is given
// gets the job id "job<n>"; the test plays the share service's callbacks.
class ScriptedShare : public XevShareLink {
 public:
  std::mutex m;
  int statusQueries = 0;
  std::vector<std::string> calls;  // "enqueue <zumi>", "cancel <job>", ...
  std::vector<XevMedium> enqueued;
  std::map<std::string, uint64_t> bytes;  // estimate per ZUMI
  std::map<std::string, XevJobStatus> jobs;
  int lastTranscodeError = 0;

  ShareService* service() override { return nullptr; }
  void AttachTranscoder() override { Note("attach"); }
  int LastTranscodeError() override { return lastTranscodeError; }
  uint64_t GetBytesToUpload(const XevMedium& medium) override {
    std::lock_guard<std::mutex> hold(m);
    auto it = bytes.find(medium.zumi);
    return it == bytes.end() ? 0 : it->second;
  }
  std::string ZumiOf(const XevMedium& medium) override { return medium.zumi; }
  void EnqueueFileForShare(const XevMedium& medium, XevStationController*) override {
    std::lock_guard<std::mutex> hold(m);
    enqueued.push_back(medium);
    calls.push_back("enqueue " + medium.zumi);
  }
  bool GetUploadStatus(const std::string& jobId, XevJobStatus* status) override {
    std::lock_guard<std::mutex> hold(m);
    ++statusQueries;
    auto it = jobs.find(jobId);
    if (it == jobs.end()) {
      return false;
    }
    *status = it->second;
    return true;
  }
  void CancelUpload(const std::string& jobId) override { Note("cancel " + jobId); }
  void RetryUpload(const std::string& jobId) override { Note("retry " + jobId); }
  void PauseUploads() override { Note("pause"); }
  void ResumeUploads() override { Note("resume"); }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m);
    return calls;
  }
  size_t EnqueuedCount() {
    std::lock_guard<std::mutex> hold(m);
    return enqueued.size();
  }
  XevMedium Enqueued(size_t i) {
    std::lock_guard<std::mutex> hold(m);
    return enqueued.at(i);
  }
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> hold(m);
    calls.push_back(call);
  }
};

// What the controller owns: forwards to the test's share double and notes
// its own end.
class ShareForwarder : public XevShareLink {
 public:
  ShareForwarder(ScriptedShare* inner, bool* destroyed) : inner_(inner), destroyed_(destroyed) {}
  ~ShareForwarder() override { *destroyed_ = true; }
  ShareService* service() override { return nullptr; }
  void AttachTranscoder() override { inner_->AttachTranscoder(); }
  int LastTranscodeError() override { return inner_->LastTranscodeError(); }
  uint64_t GetBytesToUpload(const XevMedium& medium) override { return inner_->GetBytesToUpload(medium); }
  std::string ZumiOf(const XevMedium& medium) override { return inner_->ZumiOf(medium); }
  void EnqueueFileForShare(const XevMedium& medium, XevStationController* c) override {
    inner_->EnqueueFileForShare(medium, c);
  }
  bool GetUploadStatus(const std::string& jobId, XevJobStatus* status) override {
    return inner_->GetUploadStatus(jobId, status);
  }
  void CancelUpload(const std::string& jobId) override { inner_->CancelUpload(jobId); }
  void RetryUpload(const std::string& jobId) override { inner_->RetryUpload(jobId); }
  void PauseUploads() override { inner_->PauseUploads(); }
  void ResumeUploads() override { inner_->ResumeUploads(); }

 private:
  ScriptedShare* inner_;
  bool* destroyed_;
};

}  // namespace xevtest
