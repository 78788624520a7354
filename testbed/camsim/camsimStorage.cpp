#include "camsimStorage.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace camsim {

namespace {

constexpr uint8_t kGroupStorage = 9;
constexpr uint8_t kActionDeleteLast = 9;
constexpr uint8_t kActionDeleteAll = 10;
// The camera's error byte for a card it could not change.
constexpr int8_t kErrorRefused = -7;

}  // namespace

bool CardStorage::answer(const Command& cmd, Answer* out) {
  if (cmd.category != CAT_CGI_CAM_CMD || cmd.mailbox != QVMBOXtoCAMERA) {
    return false;
  }
  const std::string code(cmd.code, 2);
  if (config_.twoLetter) {
    if ((code != "DL" && code != "DA") || cmd.argLen != 0) {
      return false;
    }
    *out = deleteMedia(code == "DA");
    return true;
  }
  if (code != "YY" || cmd.argLen < 5 || cmd.arg[1] != kGroupStorage ||
      (cmd.arg[2] != kActionDeleteLast && cmd.arg[2] != kActionDeleteAll)) {
    return false;
  }
  const int declared = (cmd.arg[3] << 8) | cmd.arg[4];
  if (cmd.argLen - 5 < declared) {
    return false;
  }
  *out = deleteMedia(cmd.arg[2] == kActionDeleteAll);
  return true;
}

Answer CardStorage::deleteMedia(bool all) {
  const std::vector<Medium> card = scanCard(config_.dcim);
  std::vector<const Medium*> doomed;
  if (all) {
    for (const Medium& m : card) {
      doomed.push_back(&m);
    }
  } else if (const Medium* newest = newestMedium(card)) {
    doomed.push_back(newest);
  }
  bool ok = true;
  for (const Medium* m : doomed) {
    std::string gone;
    for (const std::string& name : mediumFiles(config_.dcim, *m)) {
      const std::string path = config_.dcim + "/" + m->dir + "/" + name;
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        log_("camsim STORAGE cannot delete " + m->dir + "/" + name + ": " + std::strerror(errno));
        ok = false;
        continue;
      }
      gone += " " + name;
    }
    if (forget_) {
      forget_(*m);
    }
    log_("camsim STORAGE deleted " + m->dir + ":" + gone);
  }
  if (doomed.empty()) {
    log_(std::string("camsim STORAGE delete ") + (all ? "all" : "last") + ": no media on the card");
  }
  if (!ok) {
    Answer a = nak();
    a.error = kErrorRefused;
    return a;
  }
  return ack();
}

}  // namespace camsim
