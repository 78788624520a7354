/*
 * Starts and stops a udpsvd child that serves a directory over TFTP, and reports the version text
 * stored in that directory's ota.bin. KQsetTF drives it: it ends a recorded server, picks a
 * directory from the first argument byte, reads the version, starts a new server for codes 1 and
 * 2, and appends the answer. g_pid links a start to the later stop, with 0 meaning that no server
 * is recorded. Process work goes through the function table g_run, which tftp_set_runner can
 * replace.
 */
#include "tftpService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "configuration.h"
#include "netRun.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiMsg.h"

namespace {

TftpRunner g_run = {run_wait, run_child, run_stop};
int g_pid = 0;

const char* const kRuleDelete[] = {"/usr/sbin/iptables", "-D", "INPUT", "1", nullptr};
// Inserted at position 1, so that it matches before the other INPUT rules. Like the delete command
// it is an argument vector and must end in nullptr.
const char* const kRuleInsert[] = {"/usr/sbin/iptables",
                                   "-v",
                                   "-I",
                                   "INPUT",
                                   "1",
                                   "-p",
                                   "udp",
                                   "-m",
                                   "state",
                                   "--state",
                                   "NEW",
                                   "-m",
                                   "udp",
                                   "--dport",
                                   "69",
                                   "-j",
                                   "ACCEPT",
                                   nullptr};
constexpr const char* kServer = "/usr/bin/udpsvd";

// The first rule of the INPUT chain is the one the start inserted.
void stopServer(const char* from) {
  // Position 1 belongs to the server just while one is recorded; without a pid the delete would
  // hit some other rule.
  if (g_pid == 0) {
    return;
  }
  g_run.wait(kRuleDelete);
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:TF kill TFTP (pid=%d)\n", from, g_pid);
  }
  g_run.stop(g_pid);
  // Forgetting the pid keeps a second stop from signalling a number the system may have given to
  // another process.
  g_pid = 0;
}

void startServer(const char* from, const char* dir, const char* version) {
  g_run.wait(kRuleInsert);
  // udpsvd listens on port 69 of all IPv4 addresses and runs tftpd with the directory as its
  // argument.
  const char* argv[] = {"udpsvd", "0.0.0.0", "69", "tftpd", dir, nullptr};
  int pid = g_run.child(kServer, argv);
  // Without a child no server is recorded; the answer goes out as usual.
  g_pid = pid > 0 ? pid : 0;
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:TF spawn TFTP %s (pid=%d) ver=%s\n", from, dir, g_pid, version);
  }
}

// The "rcupdate" directory, when it names one.
const char* rcUpdateDir() {
  const char* dir = conf_get(CONF_USER, "rcupdate");
  if (dir == nullptr || dir[0] == '\0') {
    return TFTP_DEFAULT_DIR;
  }
  // A relative path would depend on the working directory of the process, so "update" gives the
  // default while "/data/update" is used as it is.
  if (dir[0] != '/') {
    QV_DMSG(16, "TF: \"rcupdate\" is not an absolute path; serving %s\n", TFTP_DEFAULT_DIR);
    return TFTP_DEFAULT_DIR;
  }
  return dir;
}

}  // namespace

// Returns the text length, 0 when the file ends before the version, or -1 on failure. Once dst and
// size have been accepted, dst is a terminated string on each return.
int get_ota_version(char* dst, size_t size, const char* directory) {
  if (dst == nullptr || size == 0) {
    return -1;
  }
  dst[0] = '\0';
  char path[PATH_MAX];
  int n = std::snprintf(path, sizeof path, "%s/ota.bin", directory != nullptr ? directory : "");
  // A path that does not fit is not cut: a cut one could name another file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat st;
  // The check uses the open descriptor, so it concerns the same file that is read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return -1;
  }
  if (st.st_size <= OTA_VERSION_OFFSET) {
    close(fd);
    return 0;
  }
  off_t behind = st.st_size - OTA_VERSION_OFFSET;
  // One byte stays free for the terminator: with size 16, 100 bytes behind the offset give 15, and
  // 5 bytes give 5.
  size_t want = size - 1 < static_cast<size_t>(behind) ? size - 1 : static_cast<size_t>(behind);
  ssize_t got;
  do {
    got = pread(fd, dst, want, OTA_VERSION_OFFSET);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got != static_cast<ssize_t>(want)) {
    dst[0] = '\0';
    return -1;
  }
  dst[want] = '\0';
  // Can be less than want, because a zero byte in the file ends the text early.
  return static_cast<int>(std::strlen(dst));
}

int KQsetTF(uint8_t* msg, int, int cap, int) {
  const uint8_t* tlvarg = tlv_find(msg, TLV_CMDARG);
  if (!QV_CHECK(tlvarg != NULL)) {
    return MSG_DROP;
  }
  const uint8_t* tlvsrc = tlv_find(msg, TLV_SRC);
  if (!QV_CHECK(tlvsrc != NULL)) {
    return MSG_DROP;
  }
  MboxName src = mbox_name(msg, TLV_SRC);
  // An empty argument counts as code 0, which selects no directory: the server is stopped and the
  // answer carries an empty version.
  int code = tlv_elem_len(tlvarg) >= 1 ? tlv_elem_value(tlvarg)[0] : 0;
  // Comes before the code is looked at, so the query codes 5 and 6 also end a running server.
  stopServer(src.peer());
  const char* dir = nullptr;
  if (code == 1 || code == 5) {
    dir = rcUpdateDir();
  } else if (code == 2 || code == 6) {
    dir = TFTP_CARD_DIR;
  }
  char version[OTA_VERSION_MAX] = "";
  if (dir != nullptr) {
    get_ota_version(version, sizeof version, dir);
  }
  if ((code == 5 || code == 6) && wifi_trace()) {
    qvDebugPrint("/fr%-8s:TF get %s ver=%s\n", src.peer(), dir, version);
  }
  if (code == 1 || code == 2) {
    startServer(src.peer(), dir, version);
  }
  uint8_t rsp[2 + OTA_VERSION_MAX];
  // Version "1.2" is answered as {0, 3, '1', '.', '2'}; a failed read gives {0, 0}.
  size_t len = std::strlen(version);
  rsp[0] = 0;
  rsp[1] = static_cast<uint8_t>(len);
  std::memcpy(rsp + 2, version, len);
  return sntlv_add_bin(msg, cap, TLV_RSPARG, static_cast<int>(2 + len), rsp);
}

// A null member puts the built-in function back, so g_run has no empty entry.
void tftp_set_runner(const TftpRunner& runner) {
  g_run.wait = runner.wait != nullptr ? runner.wait : run_wait;
  g_run.child = runner.child != nullptr ? runner.child : run_child;
  g_run.stop = runner.stop != nullptr ? runner.stop : run_stop;
}

int tftp_pid() {
  return g_pid;
}

// Forgets the server without stopping the process or touching the firewall rule.
void tftp_reset() {
  g_pid = 0;
}
