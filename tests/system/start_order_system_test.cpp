// The whole system as testbed/sandbox/system-up starts it loses no message
// of its start to a mailbox that is not there yet: each program starts
// after the peers its start sends to, and the Bluetooth daemon, which the
// Bluetooth manager needs at its own start, keeps its start's messages
// until the manager's inbox is there. A failed send shows in the system log
// as the common library's failed open of the peer's mailbox.
//
// The network manager starts first, as every other program's start talks
// to it: what its own start sends before any other inbox can exist is left
// out here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kOutput = "/tmp/system-up.out";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(StartOrder, NoMessageOfTheStartGoesToAMissingMailbox) {
  qvtest::Process system =
      qvtest::Process::Start({env("QV_SOURCE_DIR") + "/testbed/sandbox/system-up"}, kOutput);
  // Every program has started and runs, and every inbox is there, once the
  // start waits for the phone to reach the HTTP server (the last program,
  // which has no inbox of its own).
  ASSERT_TRUE(qvtest::WaitFor(
      [] { return qvtest::ReadFile(kOutput).find("waiting for the HTTP server") != std::string::npos; },
      120s))
      << qvtest::ReadFile(kOutput);

  // "<15>Dec 14 16:12:57 fernwick: [   qvMbox_txopen:  70] target
  // Mbox="/to_ble" errno="No such file or directory"".
  const std::regex failedOpen(
      R"re(^<[0-9]+>\S+ +[0-9]+ [0-9:]+ ([^:\[ ]+)(\[[0-9]+\])?: .*target Mbox="([^"]+)" errno="No such file or directory")re");
  std::istringstream log(qvtest::Syslog());
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, failedOpen)) {
      continue;
    }
    const std::string sender = m[1];
    const std::string mailbox = m[3];
    if (sender != "qvNet") {
      EXPECT_FALSE(qvtest::MailboxExists(mailbox))
          << sender << " sent to " << mailbox << " before it existed: " << line;
    }
  }
  system.Stop();
}

}  // namespace
