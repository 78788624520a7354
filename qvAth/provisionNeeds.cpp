/*
 * Gives the Wi-Fi daemon its outside operations through one replaceable table, and builds and
 * sends its messages. The table starts with working entries for delivery, sleeping and running
 * programs; the rest are stubs that only log until code assigns real functions through
 * ath_needs(). ath_send_msg assembles and validates a TLV message, then passes it to the table's
 * send_qvnet entry, by default ath_deliver_qvnet. Replacing that entry therefore redirects all
 * messages built here.
 */
#include "provisionNeeds.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvSecret.h"
#include "qvTlv.h"

namespace {

// Direction tag of the Wi-Fi manager's sent messages.
constexpr int kTagSent = 22;

void notWired(const char* what) {
  QV_DMSG(16, "%s: not wired\n", what);
}

int stubRespond(uint8_t*, int, int) {
  notWired("ath_respond_to_qvmsg");
  return -1;
}
void stubSendCi(uint8_t key, uint32_t len, const void*) {
  QV_DMSG(16, "ATsendCI_event: not wired (key %u, %u bytes)\n", key, len);
}
void stubSendWa(uint8_t kind, const char*) {
  QV_DMSG(16, "ATsendWA_event: not wired (kind %u)\n", kind);
}
int stubStartScan() {
  notWired("start_scan");
  return 0;
}
void sleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the retry
  // waits only for the rest. 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
int stubStartSta(int) {
  notWired("start_sta_mode");
  return 0;
}
int stubStopSta() {
  notWired("stop_sta_mode");
  return 0;
}
void stubDisableSta() {
  notWired("disable_sta_mode");
}
void stubStartTimedScan() {
  notWired("start_timed_scan");
}
void stubStopTimedScan() {
  notWired("stop_timed_scan");
}
void stubStartDhcpc() {
  notWired("start_dhcpc");
}
void stubChangeApFreq() {
  notWired("change_ap_freq");
}

void stubSearch() {
  notWired("search_and_connect_sta_mode");
}
int stubApRssi() {
  notWired("read_ap_rssi");
  return 100;
}

// Reduces the wait status to an exit code. A failed fork or wait and a program ended by a signal
// all give -1; a program that could not be executed gives 127.
int runProgram(const char* const* argv) {
  int status = ath_spawn_wait(argv, false);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The initializers are positional, so their order must match the fields of AthNeeds.
constexpr AthNeeds kDefaults = {
    ath_deliver_qvnet, stubRespond, stubSendCi,     stubSendWa,         stubStartScan,     sleepMs,
    stubStartSta,      stubStopSta, stubDisableSta, stubStartTimedScan, stubStopTimedScan, stubStartDhcpc,
    stubChangeApFreq,  stubSearch,  stubApRssi,     runProgram};

// A changeable copy; kDefaults stays intact so that ath_needs_reset can restore it.
AthNeeds g_needs = kDefaults;

bool add(uint8_t* buf, int type, int len, const void* value) {
  return sntlv_add_bin(buf, QVMSG_MAX, type, len, value) > 0;
}

}  // namespace

int ath_deliver_qvnet(const uint8_t* msg, int len) {
  // The network manager's inbox is there before this daemon starts: one that
  // is missing, or stays full while the send waits for room, means the
  // router has ended or stopped reading. Going on would lose this message
  // and every later one in silence.
  const int rc = qvMbox_deliver(QVMBOXtoQVNET, msg, len, QVMBOX_PEER_WAIT_MS);
  // A missing mailbox is told apart from a failed send so that the assertion text names the step
  // that failed.
  if (rc == QVMBOX_NO_MAILBOX) {
    qvAssertFail("atheros_mgr", __func__, __LINE__, "qvMbox_txopen(QVMBOXtoQVNET, &txqToQVnet) == 0");
  }
  if (rc != 0) {
    qvAssertFail("atheros_mgr", __func__, __LINE__, "qvMbox_send(wbuf, len, &txqToQVnet) == 0");
  }
  return 0;
}

// Returns the raw wait status, to be decoded with WIFEXITED and its relatives, or -1 when fork or
// waitpid fails. The argv array must end with a null pointer. When detached, the status belongs to
// the intermediate child and does not tell whether the program ran.
int ath_spawn_wait(const char* const* argv, bool detached) {
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    if (detached) {
      // Detached like "cmd &" under a shell: nobody waits for it.
      if (fork() != 0) {
        // The intermediate child ends at once, so the waitpid below returns quickly and the
        // program is no longer this daemon's child to reap. _exit avoids flushing stdio buffers
        // copied from the parent.
        _exit(0);
      }
      setsid();
    }
    execvp(argv[0], const_cast<char* const*>(argv));
    // Reached only when execvp fails; 127 is the shell's code for a command it cannot find.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait; giving up then would leave the child unreaped.
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

AthNeeds& ath_needs() {
  return g_needs;
}

void ath_needs_reset() {
  g_needs = kDefaults;
}

// Stores the value in little-endian order whatever the host uses: 0x01020304 is sent as 04 03 02
// 01.
void ath_report_u32(uint8_t key, uint32_t value) {
  uint8_t v[4];
  qv_store_le32(v, value);
  g_needs.send_ci(key, sizeof v, v);
}

// Exactly two characters of code are sent. Once an element does not fit, the remaining ones are
// skipped and nothing is sent. The name in `to` travels only as TLV_DST; delivery goes through
// send_qvnet for each destination.
int ath_send_msg(const char* code, int category, const void* arg, int arglen, const AthElem* extra, int count,
                 const char* to) {
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, sizeof buf, category);
  bool whole = add(buf, TLV_CMD, 2, code) && add(buf, TLV_CMDARG, arglen, arg);
  for (int i = 0; whole && i < count; ++i) {
    whole = add(buf, extra[i].type, extra[i].len, extra[i].value);
  }
  // The end element has to come last, after source and destination, because it closes the message
  // that tlv_validate then checks.
  whole = whole && add(buf, TLV_SRC, static_cast<int>(std::strlen(QVMBOXtoATH)), QVMBOXtoATH) &&
          add(buf, TLV_DST, static_cast<int>(std::strlen(to)), to) && add(buf, TLV_EE, 0, nullptr);
  if (!whole || tlv_validate(buf) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(wbuf)");
    return -1;
  }
  int len = sntlv_msg_len(buf, sizeof buf);
  if (qvDebugDumpOn(kTagSent)) {
    hexprint_masked(s_dmsgstr[kTagSent], 0, buf, len);
  }
  return g_needs.send_qvnet(buf, len);
}

// Returns a printable copy of a mailbox name, or an empty text when the element has no value.
AthPeer ath_peer(const uint8_t* msg, int type) {
  AthPeer p;
  p.text[0] = '\0';
  const qvTlvPolicy policy[] = {{static_cast<uint8_t>(type), 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, policy);
  if (in[0].value == nullptr) {
    return p;
  }
  int n = in[0].len;
  const uint8_t* v = in[0].value;
  // The name without its leading "/to"; longer names are cut.
  int from = n > 3 ? 3 : n;
  int copy = n - from;
  if (copy > static_cast<int>(sizeof p.text) - 1) {
    copy = sizeof p.text - 1;
  }
  std::memcpy(p.text, v + from, static_cast<size_t>(copy));
  p.text[copy] = '\0';
  // Names are printed: stop at the first character that is not text.
  for (int i = 0; i < copy; ++i) {
    if (p.text[i] < 0x20 || p.text[i] > 0x7e) {
      p.text[i] = '\0';
      break;
    }
  }
  return p;
}
