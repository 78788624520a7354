/*
 * Remembers which peers have stopped answering, so that a lasting failure is logged once and its
 * end once. The set of failing peers is shared by all threads under s_mutex, while the failure
 * text and the relay and server pair belong to each thread. A silent mailbox is reported through
 * qvc_peer_failed.
 */
#include "qvc_peers.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "qvLog.h"

namespace {

std::mutex s_mutex;
std::set<std::string>& failing() {
  static std::set<std::string> peers;
  return peers;
}

thread_local std::string t_failure;
thread_local const char* t_relay = nullptr;
thread_local const char* t_server = nullptr;

// A zero byte would match the end of the string in strchr; the copying loop stops before it gets
// here.
bool allowed(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr(" _-./:()", c) != nullptr;
}

}  // namespace

void qvc_peer_failed(const char* peer, const char* text) {
  if (peer == nullptr || text == nullptr) {
    return;
  }
  qvc_set_failure_text(text, std::strlen(text));
  bool first;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    // Only a newly inserted peer gives true, so repeated failures renew the text but not the log
    // line.
    first = failing().insert(peer).second;
  }
  if (first) {
    QV_KLOG(UTIL_LOG_ERROR, "%s; logged once until it answers again\n", t_failure.c_str());
  }
}

void qvc_peer_silent(const char* mailbox) {
  if (mailbox == nullptr) {
    return;
  }
  const std::string text = std::string("no answer from ") + mailbox;
  qvc_peer_failed(mailbox, text.c_str());
}

void qvc_peer_answered(const char* peer) {
  if (peer == nullptr) {
    return;
  }
  bool was;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    was = failing().erase(peer) > 0;
  }
  if (was) {
    QV_KLOG(UTIL_LOG_ERROR, "%s answers again\n", peer);
  }
}

// The previous pair is kept and restored, so scopes can nest. Only the pointers are stored, so
// both strings must outlive the scope.
QvcPeerScope::QvcPeerScope(const char* relay, const char* server) : relay_(t_relay), server_(t_server) {
  t_relay = relay;
  t_server = server;
}

QvcPeerScope::~QvcPeerScope() {
  t_relay = relay_;
  t_server = server_;
}

const char* qvc_peer_behind(const char* mailbox) {
  if (mailbox != nullptr && t_relay != nullptr && std::strcmp(mailbox, t_relay) == 0) {
    return t_server;
  }
  return mailbox;
}

const std::string& qvc_failure_text() {
  return t_failure;
}

void qvc_set_failure_text(const char* text, size_t length) {
  // Cleared before copying, so text must not point into the stored string.
  t_failure.clear();
  for (size_t i = 0;
       text != nullptr && i < length && text[i] != '\0' && t_failure.size() < QVC_FAILURE_TEXT_MAX; ++i) {
    t_failure.push_back(allowed(text[i]) ? text[i] : '?');
  }
}

void qvc_clear_failure_text() {
  t_failure.clear();
}
