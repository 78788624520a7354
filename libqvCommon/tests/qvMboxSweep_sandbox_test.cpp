// The removal of reply mailboxes whose owner ended, on the sandbox's own
// mailbox file system: which names count as reply mailboxes, and which of
// them a sweep removes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvMboxSweep.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

constexpr size_t kForms = sizeof QVMBOX_REPLY_PREFIXES / sizeof QVMBOX_REPLY_PREFIXES[0];

pid_t Owner(const char* name) {
  return qvMbox_reply_owner(name, QVMBOX_REPLY_PREFIXES, kForms);
}

// The id of a process that has ended and been waited for: no process has it
// (the sandbox's pids are not used again within a test).
pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(ReplyMailboxOwner, OnlyAPrefixAndADecimalIdIsAReplyMailbox) {
  struct Case {
    const char* name;
    pid_t owner;
  };
  const Case cases[] = {
      {"/to_csi1234", 1234},
      {"/to_yvo_77", 77},
      {"/to_kqcgi5", 5},
      {"/to_kxpair2147483647", 2147483647},
      {"/to_QVCU42", 42},
      {"/to_QVCC9", 9},
      // Not of a reply form: an inbox, a prefix without an id, a leading
      // zero, a sign, something after the digits, an id beyond any pid, a
      // prefix of the test bench's, a prefix spelled otherwise.
      {"/to_yvo", 0},
      {"/to_qvnet", 0},
      {"/to_csi", 0},
      {"/to_csi0", 0},
      {"/to_csi0123", 0},
      {"/to_csi-12", 0},
      {"/to_csi+12", 0},
      {"/to_csi12x", 0},
      {"/to_csi12 ", 0},
      {"/to_csi2147483648", 0},
      {"/to_csi99999999999999999999", 0},
      {"/to_blepeer_t12", 0},
      {"/to_qvcu12", 0},
      {"to_csi12", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.owner, Owner(c.name));
  }
  EXPECT_EQ(0, Owner(nullptr));
}

TEST(ReplyMailboxOwner, TheFormatsAndThePrefixesSpellTheSameNames) {
  char name[32];
  std::snprintf(name, sizeof name, QVMBOX_QVCU_FMT, 321);
  EXPECT_EQ(std::string(QVMBOX_QVCU_PREFIX) + "321", name);
  std::snprintf(name, sizeof name, QVMBOX_QVCC_FMT, 321);
  EXPECT_EQ(std::string(QVMBOX_QVCC_PREFIX) + "321", name);
}

TEST(ReplyMailboxSweep, RemovesWhatEndedOwnersLeftAndNothingElse) {
  const std::string ended = std::to_string(EndedPid());
  const std::string live = std::to_string(getpid());
  // Each form of an ended owner goes.
  std::vector<std::string> gone;
  for (const char* prefix : QVMBOX_REPLY_PREFIXES) {
    gone.push_back(prefix + ended);
  }
  // A live process keeps its names, whichever form; names of other forms
  // stay, whatever their digits.
  const std::vector<std::string> kept = {
      std::string(QVMBOX_CSI_PREFIX) + live,
      std::string(QVMBOX_QVCU_PREFIX) + live,
      std::string(QVMBOX_KQCGI_PREFIX) + live,
      "/to_qvnet",
      "/to_csi",
      "/to_csi0" + ended,
      "/to_csi" + ended + "x",
      std::string(QVMBOX_BLEPEER_REPLY_PREFIX) + ended,
      "/to_QVCX" + ended,
  };
  std::vector<std::unique_ptr<qvtest::Mailbox>> boxes;
  for (const std::vector<std::string>* names : {static_cast<const std::vector<std::string>*>(&gone), &kept}) {
    for (const std::string& name : *names) {
      boxes.push_back(std::make_unique<qvtest::Mailbox>(name, 2));
      ASSERT_TRUE(boxes.back()->ok()) << name;
    }
  }

  EXPECT_EQ(static_cast<int>(gone.size()), qvMbox_sweep_replies());
  for (const std::string& name : gone) {
    EXPECT_FALSE(qvtest::MailboxExists(name)) << name;
  }
  for (const std::string& name : kept) {
    EXPECT_TRUE(qvtest::MailboxExists(name)) << name;
  }
  // Nothing left to remove: a second sweep removes nothing.
  EXPECT_EQ(0, qvMbox_sweep_replies());
}

// A killed program is a zombie until its reaper runs, which on a loaded
// machine can come after the next program's sweep: it holds no mailbox any
// more, so its names go. A live child beside it keeps its own. The reaper
// may also take the zombie in the middle of the sweep's look at it; the
// look is one the reaper cannot split. A zombie whose process file cannot
// be read stands for that: kill still finds it, "/proc" no longer does.
TEST(ReplyMailboxSweep, AnOwnerThatEndedButIsNotYetReapedLeavesItsNames) {
  const struct {
    const char* what;
    bool hideProcessFiles;
  } cases[] = {{"the zombie's process file there", false}, {"the zombie's process file gone", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int hold[2];
    ASSERT_EQ(0, pipe(hold));
    const pid_t zombie = fork();
    if (zombie == 0) {
      _exit(0);
    }
    const pid_t live = fork();
    if (live == 0) {
      char byte;
      close(hold[1]);
      (void)!read(hold[0], &byte, 1);
      _exit(0);
    }
    close(hold[0]);
    // Ended and not reaped: WNOWAIT leaves it a zombie.
    siginfo_t info = {};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT));
    const std::string gone = std::string(QVMBOX_CSI_PREFIX) + std::to_string(zombie);
    const std::string kept = std::string(QVMBOX_CSI_PREFIX) + std::to_string(live);
    qvtest::Mailbox zombies(gone, 2);
    qvtest::Mailbox lives(kept, 2);
    ASSERT_TRUE(zombies.ok() && lives.ok());

    // The sweep runs in a process of its own: an empty file system over
    // "/proc" in its own mount namespace hides the process files from it
    // alone. Exit status: what it removed.
    const pid_t sweeper = fork();
    if (sweeper == 0) {
      if (c.hideProcessFiles &&
          (unshare(CLONE_NEWNS) != 0 || mount("none", "/proc", "tmpfs", 0, nullptr) != 0 ||
           access(("/proc/" + std::to_string(zombie) + "/stat").c_str(), F_OK) == 0)) {
        _exit(100);
      }
      _exit(qvMbox_sweep_replies());
    }
    int status = -1;
    ASSERT_EQ(sweeper, waitpid(sweeper, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_FALSE(qvtest::MailboxExists(gone));
    EXPECT_TRUE(qvtest::MailboxExists(kept));

    close(hold[1]);
    waitpid(zombie, nullptr, 0);
    waitpid(live, nullptr, 0);
  }
}

TEST(ReplyMailboxSweep, RemovesOnlyTheFormsItIsGiven) {
  const std::string ended = std::to_string(EndedPid());
  qvtest::Mailbox csi(QVMBOX_CSI_PREFIX + ended, 2);
  qvtest::Mailbox qvcu(QVMBOX_QVCU_PREFIX + ended, 2);
  ASSERT_TRUE(csi.ok() && qvcu.ok());
  EXPECT_EQ(1, qvMbox_sweep_replies(&QVMBOX_CSI_PREFIX, 1));
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOX_CSI_PREFIX + ended));
  EXPECT_TRUE(qvtest::MailboxExists(QVMBOX_QVCU_PREFIX + ended));
}

}  // namespace
