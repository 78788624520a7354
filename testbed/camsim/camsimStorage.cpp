/*
 * Serves the delete-last and delete-all commands by unlinking files under the configured DCIM
 * folder. answer() checks category, mailbox and the one command form that config_.twoLetter
 * selects, and leaves *out untouched when it returns false. An accepted command goes to
 * deleteMedia(), which settles the whole list of files' owners before it unlinks anything. One
 * file that cannot be deleted does not stop the rest, but turns the reply into a refusal.
 */
#include "camsimStorage.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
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
  // Big-endian payload length: bytes 1 and 4 give 1 * 256 + 4 = 260. The five header bytes are not
  // counted in it, and bytes beyond the declared length are tolerated.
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
  // "Delete all" leaves no media file: companions whose video is already
  // gone go too, folder by folder.
  std::vector<std::pair<std::string, std::vector<std::string>>> strays;
  if (all) {
    for (const Medium& m : card) {
      // These pointers stay valid because card is const and outlives doomed.
      doomed.push_back(&m);
    }
    for (const std::string& path : strayCompanions(config_.dcim)) {
      const size_t slash = path.find('/');
      const std::string dir = path.substr(0, slash);
      // Only the last group is compared, so a folder's paths must arrive together to share one
      // group and one log line.
      if (strays.empty() || strays.back().first != dir) {
        strays.push_back({dir, {}});
      }
      strays.back().second.push_back(path.substr(slash + 1));
    }
  } else if (const Medium* newest = newestMedium(card)) {
    doomed.push_back(newest);
  }
  bool ok = true;
  // Deletes the files of a folder and logs the ones gone.
  auto deleteFiles = [this, &ok](const std::string& dir, const std::vector<std::string>& names) {
    std::string gone;
    for (const std::string& name : names) {
      const std::string path = config_.dcim + "/" + dir + "/" + name;
      // A file already missing counts as deleted.
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        log_("camsim STORAGE cannot delete " + dir + "/" + name + ": " + std::strerror(errno));
        ok = false;
        continue;
      }
      gone += " " + name;
    }
    log_("camsim STORAGE deleted " + dir + ":" + gone);
  };
  for (const Medium* m : doomed) {
    deleteFiles(m->dir, mediumFiles(config_.dcim, *m));
    if (forget_) {
      forget_(*m);
    }
  }
  for (const auto& [dir, names] : strays) {
    deleteFiles(dir, names);
  }
  // An empty card is only logged: ok stays true, so the reply is still an ack.
  if (doomed.empty() && strays.empty()) {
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
