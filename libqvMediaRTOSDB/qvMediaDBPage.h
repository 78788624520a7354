// What the two JSON list answers share: one page request with its checks,
// and the directory objects that group the file objects.
#pragma once

#include <stdint.h>

#include "qvMediaDBOutput.h"
#include "qvMediaRTOSDB.h"

namespace mdb {

enum class PageFailure {
  kNone,
  kSend,     // the request could not be sent
  kReceive,  // no reply, or one too short or not laid out as asked
  kStatus,   // the database answered with a status other than 0
};

struct Page {
  uint8_t reply[RTOS_DB_REPLY_MAX];
  int bytesRead = 0;
  db_list_response_header header;
  uint32_t entries = 0;  // entries to walk: count_returned, cut to total_entries
};

// What a reply whose echoed list options differ from the request's is.
enum class EchoRule {
  kRefuse,  // not the page asked for: a failed receive
  kLayout,  // its entries are laid out by the echoed options
};

// Sends one list request (token: the request's address) and checks the
// reply: its size, the echoed list options (by `echo`), its status; then
// clamps the count to `count` and cuts it to what is left of the list.
// *result gets the failing send or receive result, or the status.
PageFailure requestPage(qvIpcHandle* conn, const char* who, uint32_t count, uint32_t startIndex,
                        uint32_t listOptions, uint32_t queryOptions, EchoRule echo, Page* page, int* result);
// The WARN line of a failure that is retried, or the ERROR line of the one
// that ends the answer.
void logPageFailure(PageFailure failure, int result, bool exiting);
// Counts a failed page in *failures: false after the ERROR line once there
// are more than kMaxPageFailures; else pauses 100 ms, writes the WARN line
// and the page is to be asked for again.
constexpr int kMaxPageFailures = 10;
bool retryPage(PageFailure failure, int result, int* failures);

// The directory objects {"d":"<dir>","fs":[...]} of a list answer: one is
// opened with the first file object of a directory and closed when an
// entry of another directory comes, or at the end. Objects are built in the
// directory text and moved to the local text when closed (viaDirectory),
// or written straight into the local text.
class DirectoryObjects {
 public:
  DirectoryObjects(qvMediaDBOutput* out, bool viaDirectory) : out_(out), viaDirectory_(viaDirectory) {}
  // The next entry lies in `dir` (NUL-terminated, at most 8 characters).
  int entry(const char* dir);
  // Opens the directory object when needed and writes the separator in
  // front of the next file object, which the caller then writes into the
  // text of the directory objects.
  int beginObject();
  // Appends one whole file object the same way.
  int object(const char* text);
  // Closes the open directory object.
  int close();
  // Forgets everything written (the texts are cleared by the caller).
  void reset();

 private:
  Text target() const { return viaDirectory_ ? Text::kDirectory : Text::kLocal; }

  qvMediaDBOutput* out_;
  bool viaDirectory_;
  char dir_[DB_DIR_NAME_LEN + 1] = {};
  bool haveDir_ = false;
  bool open_ = false;
  bool anyWritten_ = false;  // a directory object was written before
  bool objectsInDir_ = false;
};

// The letter of a photo group's type: 'b' burst, 't' time lapse, 'n' night
// lapse, 'c' any other.
char groupLetter(int32_t type);
// Writes after the current key the numbers of the group's members whose bit
// in `bitmap` is clear, at most `limit` of them, comma-separated: "\"n\""
// each, or "\"n\":\"1\"" as the keys of an object (asKeys). Nothing for a
// null bitmap.
void moreClearMembers(KeyWriter& k, const uint8_t* bitmap, const db_group_content_info& g, uint32_t limit,
                      bool asKeys);

// The body of a list answer: {"id":"<card>","media":[...]} and CRLF, with
// "unsupported_fields" before "media" when `unsupported` (at most `length`
// characters) is not empty. The media are the local text of `out` when the
// status is 200.
void sendListBody(const Sink& sink, const qvMediaDBOutput* out, const char* cardId, const char* unsupported,
                  size_t length, int status);

}  // namespace mdb
