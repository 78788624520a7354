// Transcode jobs: the record of a request (transcode_status_t, sent to
// clients as 552 bytes), the daemon's queue of the last two accepted
// requests, the request payloads of commands 45 to 47 and the reading of the
// real-time side's progress notices (CSI key 79, "id:status:progress" and,
// for status 2, ":file name").
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

constexpr size_t TRANSCODE_RECORD_SIZE = 552;
constexpr size_t TRANSCODE_NAME_FIELD = 257;  // source and output, NUL included
constexpr size_t TRANSCODE_RECORDS_KEPT = 2;
constexpr size_t TRANSCODE_HISTORY_SIZE = TRANSCODE_RECORDS_KEPT * TRANSCODE_RECORD_SIZE;
// Arguments of the requests, as the control library writes them.
constexpr size_t TRANSCODE_VIDEO_REQUEST_MIN = 304;
constexpr size_t TRANSCODE_PHOTO_REQUEST_MIN = 272;

// Statuses of a record; 2, 3 and 4 are final.
constexpr int32_t TRANSCODE_STATUS_ACCEPTED = 0;
constexpr int32_t TRANSCODE_STATUS_DONE = 2;
constexpr int32_t TRANSCODE_STATUS_REFUSED = 4;

struct transcode_status_t {
  std::string source;  // at most 256 characters
  uint64_t id = 0;
  int32_t status = 0;
  int32_t failure_reason = 0;
  uint32_t estimate = 0;
  uint32_t completion = 0;
  std::string output;  // at most 256 characters

  // The 552 bytes: source at 0, id at 264, status 272, failure_reason 276,
  // estimate 280, completion 284, output at 288; numbers in host order,
  // texts NUL-terminated in their 257-byte fields, the rest zero.
  void serialize(uint8_t* out) const;
};

// The request payload of command 45 (video), 46 (photo to video) or 47 (to
// photo) built from the command's argument, whose length the caller has
// checked. Empty for another command.
std::vector<uint8_t> transcode_request_payload(uint32_t command, const uint8_t* arg, size_t length);

// Failure reason of a refused request from the camera's error byte.
int32_t transcode_failure_reason(int8_t camera_error);

// A progress notice as read from its text.
struct TranscodeNotice {
  uint64_t id = 0;
  uint32_t status = 0;
  uint32_t progress = 0;
  bool hasName = false;
  std::string name;  // '\' already turned into '/'
};
// False (and a log line naming the field) for a text that does not parse.
bool transcode_parse_notice(const std::string& text, TranscodeNotice* out);

// The accepted requests, oldest first, at most TRANSCODE_RECORDS_KEPT.
class TranscodeRecords {
 public:
  void append(const transcode_status_t& record);
  // The newest record, or null.
  const transcode_status_t* newest() const { return records_.empty() ? nullptr : &records_.back(); }
  // The history answer: the last records, oldest first, zero-filled.
  std::vector<uint8_t> history() const;
  // Applies a notice to the newest record; false when it is not about that
  // record, the record is final, or the text does not parse.
  bool update(const std::string& text);
  size_t size() const { return records_.size(); }

 private:
  std::deque<transcode_status_t> records_;
};
