// Peers that did not answer.
//
// A request that waited in vain names what did not answer: the mailbox it
// waited on, or the program behind it. The log gets one line when a peer
// first fails and one when it answers again, however many requests fail in
// between. The failure text ("no answer from /to_ath") stays with the
// calling thread for its answer until the next request clears it.
#pragma once

#include <cstddef>
#include <string>

// Longest failure text kept, in characters.
constexpr size_t QVC_FAILURE_TEXT_MAX = 80;

// `peer` failed with `text`: sets the failure text and logs the text when
// the peer was not already failing.
void qvc_peer_failed(const char* peer, const char* text);
// The mailbox did not answer: qvc_peer_failed with "no answer from <mailbox>".
void qvc_peer_silent(const char* mailbox);
// The peer answered: one log line when it had failed before.
void qvc_peer_answered(const char* peer);

// While one lives, silence of `relay` (the mailbox a request goes through)
// is counted against `server` (the program that answers it), on this
// thread: the network manager only relays the Wi-Fi manager's commands.
class QvcPeerScope {
 public:
  QvcPeerScope(const char* relay, const char* server);
  ~QvcPeerScope();
  QvcPeerScope(const QvcPeerScope&) = delete;
  QvcPeerScope& operator=(const QvcPeerScope&) = delete;

 private:
  const char* relay_;
  const char* server_;
};
// The peer that answers a request sent to `mailbox` on this thread.
const char* qvc_peer_behind(const char* mailbox);

// The failure text of this thread's last request, "" when none.
const std::string& qvc_failure_text();
// Sets it from outside bytes: at most QVC_FAILURE_TEXT_MAX characters up to
// the first NUL, each outside letters, digits and " _-./:()" replaced by '?'.
void qvc_set_failure_text(const char* text, size_t length);
void qvc_clear_failure_text();
