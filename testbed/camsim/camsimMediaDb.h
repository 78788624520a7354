// The real-time side's media database, answered from the media on the
// simulated card: every request record gets its reply record, by rule from
// the files present and the attributes a script set; scripted faults change
// the replies (README.md, "Media database"). Owns no descriptor: requests
// come in as bytes and replies leave as bytes, so tests drive it directly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "camsimMediaCard.h"

namespace camsim {

constexpr const char* kMediaDbService = "rtos_media_db";
constexpr const char* kCardDcim = "/tmp/fuse_d/DCIM";
constexpr size_t kMediaDbReplyMax = 1500;

// What a fault does to the replies of a command.
struct DbFault {
  bool silent = false;     // "none": no reply
  bool close = false;      // "close": the channel is closed instead
  bool hasStatus = false;  // "status V"
  uint32_t status = 0;
  int cut = -1;              // "short N": the reply cut to N bytes
  bool wrongToken = false;   // "token": a token that is not the request's
  bool hasReturned = false;  // "returned N": count_returned
  uint32_t returned = 0;
  bool hasTotal = false;  // "total N": total_entries of a list page
  uint32_t total = 0;
  bool hasSession = false;  // "session V": session_id of a list page
  uint32_t session = 0;
  bool oversize = false;  // "big": a reply longer than any reply buffer
  int delayMs = 0;        // "delay MS"
};

struct DbReply {
  bool send = true;
  bool close = false;
  int delayMs = 0;
  std::vector<uint8_t> bytes;
};

class MediaDb {
 public:
  using Log = std::function<void(const std::string& line)>;

  explicit MediaDb(std::string dcim = kCardDcim) : dcim_(std::move(dcim)) {}

  // Keeps the upload states in `path` across a stop and a start, as the
  // camera's database keeps them switched off: takes the states the file
  // holds for files still on the card unchanged (a file that is missing or
  // damaged gives none), and writes the file again whenever a state
  // changes (a new file beside it, "<path>.new", renamed into place, so a
  // kill leaves the old states or the new). What it does is said through
  // `log`. Only the upload states are kept: what a script set besides is
  // the test's, not the camera's.
  void keepUploadStates(std::string path, Log log);

  // The reply to one request (the card is read afresh for each).
  DbReply answer(const uint8_t* request, size_t length);

  // A "db ..." script line, without the word "db": set, unset, fault,
  // clear, session, get. False with the reason; *output gets what "get"
  // reports.
  bool command(const std::string& args, std::string* output);

  // The medium was deleted from the card: what the database kept of it
  // (the attributes a script set, its upload state) goes with it.
  void forget(const Medium& m);

  // The session the database reports: changes with the media on the card
  // and with "db session" (a card taken out and put back).
  uint32_t sessionId(const std::vector<Medium>& media) const;

 private:
  struct Rule {
    int command = -1;  // -1: any
    DbFault fault;
    int remaining = -1;
  };

  std::vector<uint8_t> reply(const uint8_t* request, size_t length);
  std::vector<uint8_t> listPage(const uint8_t* request, size_t length, const std::vector<Medium>& media);
  const MediumAttributes& attrs(const std::string& key) const;
  uint32_t uploadStatus(const Medium& m) const;
  void contentRecord(const Medium& m, const std::string& fileName, uint64_t size,
                     std::vector<uint8_t>* out) const;
  void videoRecord(const Medium& m, const std::string& fileName, std::vector<uint8_t>* out) const;
  void groupRecord(const Medium& m, bool keymarks, std::vector<uint8_t>* out) const;
  void moreInfoRecord(const Medium& m, std::vector<uint8_t>* out) const;
  void zumis(const Medium& m, uint8_t zumi[16], uint8_t parent[16]) const;
  bool takeFault(int command, DbFault* out);

  // An upload state and the file it was set for, as it was then: a state
  // read back at start applies only to that file, not to a new one written
  // under its name meanwhile.
  struct Status {
    uint32_t value = 0;
    bool onCard = false;
    off_t size = 0;
    int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const Status& o) const {
      return value == o.value && onCard == o.onCard && size == o.size && mtimeSec == o.mtimeSec &&
             mtimeNsec == o.mtimeNsec;
    }
  };
  Status fileStatus(const std::string& key, uint32_t value) const;
  void setStatus(const std::string& key, uint32_t value);
  void eraseStatus(const std::vector<std::string>& keys);
  void saveStates();

  std::string dcim_;
  std::map<std::string, MediumAttributes> attrs_;
  std::map<std::string, Status> status_;
  std::string statesFile_;
  Log log_;
  std::vector<Rule> rules_;
  uint32_t generation_ = 0;
};

}  // namespace camsim
