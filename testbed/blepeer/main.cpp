// blepeer: plays the Bluetooth manager and daemon on "/to_ble" for the HTTP
// server's BLE commands (README.md). Scripted through its control mailbox.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blepeer.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTlv.h"

namespace {

// The handler does nothing but set this flag, which the main loop tests on each pass.
volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
  g_stop = 1;
}

using Clock = std::chrono::steady_clock;

// An answer held back by a delay fault, with the time on the steady clock when it may go out.
struct Pending {
  Clock::time_point due;
  blepeer::Outgoing message;
};

// Opens the mailbox for each message, so a requester may come and go between answers. A failed
// open or send is logged and not tried again.
void deliver(const blepeer::Outgoing& out) {
  qvMboxAttr tx;
  if (out.mailbox.empty() || qvMbox_txopen(out.mailbox.c_str(), &tx) != 0) {
    std::printf("blepeer DROP no mailbox \"%s\"\n", out.mailbox.c_str());
    return;
  }
  const int rc = qvMbox_send(out.bytes.data(), static_cast<int>(out.bytes.size()), &tx);
  qvMbox_close(&tx);
  std::printf("blepeer TX to=%s rc=%d raw=%s\n", out.mailbox.c_str(), rc,
              blepeer::Hex(out.bytes.data(), out.bytes.size()).c_str());
}

// A control message: "SC" with script text; answered in place (category
// + 1) with {0 done | 1 refused} and the output, straight to its source.
void control(blepeer::Peer& peer, uint8_t* buffer, int length) {
  // The slot reader below gets the buffer without a length, so the message has to be validated
  // first. A failed receive with a negative length ends here too.
  if (length < TLV_HDR_LEN || sntlv_validate(buffer, length) != 0) {
    std::printf("blepeer DROP malformed control message\n");
    return;
  }
  enum { kText, kFrom, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_CMDARG, 0, QVMSG_MAX - 1}, {TLV_SRC, 1, 255}};
  const qvTlvRead in(buffer, kPolicy);
  // Text and source are copied out because the reply is later built over the same buffer.
  char text[QVMSG_MAX] = "";
  char from[256] = "";
  // An empty script passes, runs no lines and is answered with 0; an empty source is dropped, as
  // there would be nowhere to answer.
  if (sntlv_slot_str(in[kText], text, sizeof text) < 0 || sntlv_slot_str(in[kFrom], from, sizeof from) <= 0) {
    std::printf("blepeer DROP control message without text or source\n");
    return;
  }
  std::string output;
  const bool ok = peer.Script(text, &output);
  std::vector<uint8_t> rsp = {static_cast<uint8_t>(ok ? 0 : 1)};
  rsp.insert(rsp.end(), output.begin(), output.end());
  const int replyLength = qvmsg_reply_inplace(buffer, QVMSG_MAX, rsp.data(), static_cast<int>(rsp.size()));
  if (replyLength < 0) {
    std::printf("blepeer DROP control answer does not fit\n");
    return;
  }
  blepeer::Outgoing answer;
  answer.bytes.assign(buffer, buffer + replyLength);
  answer.mailbox = from;
  deliver(answer);
  std::printf("blepeer SC %s -> %s\n", ok ? "ok" : "refused", ok ? "" : output.c_str());
}

void usage() {
  std::fprintf(stderr,
               "usage: blepeer [--inbox MBOX] [--control MBOX] [--direct] [--router] [--script FILE]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string inbox = QVMBOXtoBLE;
  std::string controlName = QVMBOX_BLEPEER_CONTROL;
  std::string scriptFile;
  bool direct = false;
  bool router = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--inbox" && i + 1 < argc) {
      inbox = argv[++i];
    } else if (a == "--control" && i + 1 < argc) {
      controlName = argv[++i];
    } else if (a == "--script" && i + 1 < argc) {
      scriptFile = argv[++i];
    } else if (a == "--direct") {
      direct = true;
    } else if (a == "--router") {
      router = true;
    } else {
      usage();
      return 2;
    }
  }
  // Line buffering lets each log line, READY among them, appear at once even when stdout is a pipe
  // or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  blepeer::Peer peer(router, direct);
  // The script runs before the mailboxes are created, so the first request already meets the
  // scripted state. A file that cannot be read or is refused ends the program with 2.
  if (!scriptFile.empty()) {
    FILE* f = std::fopen(scriptFile.c_str(), "r");
    std::string text;
    char chunk[512];
    size_t got;
    while (f != nullptr && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      text.append(chunk, got);
    }
    if (f != nullptr) {
      std::fclose(f);
    }
    std::string output;
    if (f == nullptr || !peer.Script(text, &output)) {
      std::fprintf(stderr, "blepeer: script %s: %s\n", scriptFile.c_str(),
                   f ? output.c_str() : "cannot read");
      return 2;
    }
  }

  qvMboxAttr in;
  qvMboxAttr ctl;
  // Removes mailboxes left by an earlier run, so that old messages are not answered.
  qvMbox_unlink(inbox.c_str());
  qvMbox_unlink(controlName.c_str());
  // As deep as the inboxes it plays: the Bluetooth manager's and the
  // network manager's.
  if (qvMbox_rxopen(inbox.c_str(), QVMSG_MAX_COUNT_LG, &in) != 0 ||
      qvMbox_rxopen(controlName.c_str(), QVMSG_MAX_COUNT_MD, &ctl) != 0) {
    std::fprintf(stderr, "blepeer: cannot create %s or %s\n", inbox.c_str(), controlName.c_str());
    return 1;
  }
  // Printed once both mailboxes exist, so a test can wait for this line before it sends.
  std::printf("blepeer READY inbox=%s control=%s%s%s\n", inbox.c_str(), controlName.c_str(),
              router ? " router" : "", direct ? " direct" : "");

  std::vector<Pending> pending;
  uint8_t buffer[QVMSG_MAX];
  while (!g_stop) {
    // Waits one second at most, or until the next delayed answer: 250 ms left gives 250, and an
    // overdue answer gives 0. The upper limit also bounds the wait when a signal arrives between
    // the test of g_stop and poll.
    int timeout = 1000;
    const Clock::time_point now = Clock::now();
    for (const Pending& p : pending) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now).count();
      timeout = std::max(0, std::min<int>(timeout, static_cast<int>(left)));
    }
    pollfd fds[2] = {{static_cast<int>(in.mqd), POLLIN, 0}, {static_cast<int>(ctl.mqd), POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    // The inbox is served before the control mailbox, so when both are ready the request is
    // answered under the old script. One message is read from each per pass.
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      const int length = snqvMbox_receive(buffer, sizeof buffer, &in);
      for (blepeer::Outgoing& out : peer.Receive(buffer, length)) {
        // Delayed answers wait in pending without blocking the loop, so a later answer without
        // delay can overtake them.
        if (out.delayMs > 0) {
          pending.push_back({Clock::now() + std::chrono::milliseconds(out.delayMs), out});
        } else {
          deliver(out);
        }
      }
    }
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      const int length = snqvMbox_receive(buffer, sizeof buffer, &ctl);
      control(peer, buffer, length);
    }
    // The clock is read again because polling and handling took time; answers that came due
    // meanwhile go out in this pass.
    const Clock::time_point after = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= after) {
        deliver(it->message);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Answers still pending at this point are not sent.
  qvMbox_close(&in);
  qvMbox_close(&ctl);
  qvMbox_unlink(inbox.c_str());
  qvMbox_unlink(controlName.c_str());
  return 0;
}
