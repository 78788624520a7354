/*
 * Runs a helper process in place of another daemon and follows it through its output file, which
 * is read afresh on each poll for the READY line and then for received messages.
 */
#include "netPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "qvMailboxes.h"
#include "qvtest/mailbox.h"

namespace nettest {

Peer::Peer(const std::string& mbox, const std::vector<std::string>& extra)
    : out_("/tmp/peer" + mbox.substr(3) + ".out") {
  // A file left by an earlier run could already hold READY and end the wait too soon. For
  // "/to_ath" the name is /tmp/peer_ath.out.
  std::remove(out_.c_str());
  std::vector<std::string> argv = {MQTOOL_PATH, "peer", mbox, "--reply-to", QVMBOXtoQVNET};
  argv.insert(argv.end(), extra.begin(), extra.end());
  proc_ = qvtest::Process::Start(argv, out_);
  ready_ = qvtest::WaitFor([this] { return qvtest::ReadFile(out_).find("READY") != std::string::npos; });
}

std::vector<std::string> Peer::received() const {
  std::vector<std::string> raws;
  std::istringstream lines(qvtest::ReadFile(out_));
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find(" raw=");
    // Only lines that begin with "RX " count, and everything after the five characters of " raw="
    // is taken.
    if (line.rfind("RX ", 0) == 0 && at != std::string::npos) {
      raws.push_back(line.substr(at + 5));
    }
  }
  return raws;
}

bool Peer::waitReceived(size_t count) const {
  return qvtest::WaitFor([&] { return received().size() >= count; });
}

qvtest::Bytes ask(const qvtest::Bytes& req, const std::string& src, std::chrono::milliseconds timeout) {
  // The mailbox is opened before the request goes out, so the answer has somewhere to arrive.
  qvtest::Mailbox box(src, 2);
  EXPECT_TRUE(box.ok());
  EXPECT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, req, true));
  return box.Receive(timeout);
}

}  // namespace nettest
