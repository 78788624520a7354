/*
 * Turns a client's transcode argument into the request payload and follows the accepted job
 * through text notices until a final status. transcode_request_payload builds the bytes, append
 * stores the job's record, and update parses each notice and applies it to the newest record, so a
 * job stops being followed once another is appended. history serializes the kept records into one
 * block of fixed size. The queue has no lock, so append, update and history must not run at the
 * same time.
 */
#include "ctldTranscode.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "qvByteOrder.h"
#include "qvControlWire.h"
#include "qvLog.h"

namespace {

// One byte less than the field, so a text cut at this length still leaves its NUL. The same limit
// holds for source, output and the name in a notice.
constexpr size_t kSourceMax = TRANSCODE_NAME_FIELD - 1;

// The type of the value sets how many bytes are written, so changing a member's type in
// transcode_status_t changes the record: id must stay 64 bits wide to fill 264 to 271. memcpy lets
// `out` have any alignment.
template <typename T>
void put(uint8_t* out, size_t offset, T value) {
  std::memcpy(out + offset, &value, sizeof value);
}

// Does no bounds check; transcode_request_payload compares the length with the command's minimum
// before the first call.
uint32_t hostU32(const uint8_t* arg, size_t offset) {
  uint32_t value;
  std::memcpy(&value, arg + offset, sizeof value);
  return value;
}

void putBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t word[4];
  qv_store_be32(word, value);
  out.insert(out.end(), word, word + 4);
}

// Writes no NUL itself. It relies on serialize having zeroed the record first.
void putText(uint8_t* out, size_t offset, const std::string& text) {
  const size_t n = text.size() < kSourceMax ? text.size() : kSourceMax;
  std::memcpy(out + offset, text.data(), n);
}

// A field of decimal digits only, within the type's range.
bool parseUnsigned(const std::string& field, uint64_t max, uint64_t* out) {
  // The largest 64-bit value has 20 digits, so a longer field is refused early, even if it only
  // has leading zeros.
  if (field.empty() || field.size() > 20) {
    return false;
  }
  // strtoull alone would accept leading blanks and a sign, and would turn "-1" into the largest
  // value. Checking each character first keeps those out.
  for (char c : field) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number. Twenty digits can still overflow, which this catches.
  errno = 0;
  const unsigned long long value = std::strtoull(field.c_str(), nullptr, 10);
  if (errno != 0 || value > max) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

void transcode_status_t::serialize(uint8_t* out) const {
  // Must come before the fields: it supplies the NULs after both texts and clears the gaps at 257
  // to 263 and 545 to 551, which would otherwise carry old memory to a client.
  std::memset(out, 0, TRANSCODE_RECORD_SIZE);
  putText(out, 0, source);
  put(out, 264, id);
  put(out, 272, status);
  put(out, 276, failure_reason);
  put(out, 280, estimate);
  put(out, 284, completion);
  putText(out, 288, output);
}

std::vector<uint8_t> transcode_request_payload(uint32_t command, const uint8_t* arg, size_t length) {
  std::vector<uint8_t> payload;
  const size_t need = command == QVCONTROL_TRANSCODE_VIDEO_REQUEST ? TRANSCODE_VIDEO_REQUEST_MIN
                                                                   : TRANSCODE_PHOTO_REQUEST_MIN;
  // The minimum covers the last word read below: 300 to 303 for video, hence 304, and 268 to 271
  // for the two photo commands, hence 272. A new field past these offsets needs a larger minimum.
  if ((command != QVCONTROL_TRANSCODE_VIDEO_REQUEST &&
       command != QVCONTROL_TRANSCODE_PHOTO_TO_VIDEO_REQUEST &&
       command != QVCONTROL_TRANSCODE_TO_PHOTO_REQUEST) ||
      arg == nullptr || length < need) {
    return payload;
  }
  // Reads at most 256 bytes, so a source without a NUL is cut there and does not run into the
  // numbers, which start at 260.
  const size_t textLength = strnlen(reinterpret_cast<const char*>(arg), kSourceMax);
  payload.assign(arg, arg + textLength);
  payload.push_back(0);
  // Keeps only the low byte of a 32-bit argument, so 300 would be sent as 44.
  auto low = [&](size_t offset) { payload.push_back(static_cast<uint8_t>(hostU32(arg, offset))); };
  switch (command) {
    case QVCONTROL_TRANSCODE_VIDEO_REQUEST:
      // This is the order of the payload, not of the argument: the word at 260 goes third. With
      // the six big-endian words that follow, the payload is the text length plus 30 bytes.
      for (size_t offset : {264, 268, 260, 272, 276}) {
        low(offset);
      }
      for (size_t offset = 280; offset <= 300; offset += 4) {
        putBigEndian32(payload, hostU32(arg, offset));
      }
      break;
    case QVCONTROL_TRANSCODE_PHOTO_TO_VIDEO_REQUEST:
      low(260);
      putBigEndian32(payload, hostU32(arg, 264));
      low(268);
      break;
    // Only command 47 gets here, since the check at the top has returned for unknown commands.
    default:
      low(260);
      low(264);
      putBigEndian32(payload, hostU32(arg, 268));
      break;
  }
  return payload;
}

// Any byte outside -7 to -10, 0 included, gives the general reason -256.
int32_t transcode_failure_reason(int8_t camera_error) {
  switch (camera_error) {
    case -7:
      return -1;
    case -8:
      return -2;
    case -9:
      return -3;
    case -10:
      return -4;
    default:
      return -256;
  }
}

// Fields are stored as they are read, so after a false return `out` may be partly filled and must
// not be used. For example "12:2:100:DIR/A.MP4" gives id 12, status 2, progress 100 and the name
// DIR/A.MP4.
bool transcode_parse_notice(const std::string& text, TranscodeNotice* out) {
  // id:status:progress[:name]; the name field is the rest of the text.
  std::string fields[4];
  size_t count = 0;
  size_t start = 0;
  while (count < 3) {
    const size_t colon = text.find(':', start);
    // A text that ends early leaves count below 3 and start at npos, which the checks below use to
    // tell a missing field. "12:1" gives count 2 and fails at the progress.
    fields[count++] = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (colon == std::string::npos) {
      start = std::string::npos;
      break;
    }
    start = colon + 1;
  }
  if (start != std::string::npos) {
    // Not split further, so a colon inside the file name is kept.
    fields[3] = text.substr(start);
  }

  uint64_t value = 0;
  if (count < 2 || !parseUnsigned(fields[0], UINT64_MAX, &value)) {
    QV_KLOG(UTIL_LOG_ERROR, "Error parsing id from %s", qvLogEscape(text).c_str());
    return false;
  }
  out->id = value;
  QV_KLOG(UTIL_LOG_DEBUG, "Parsed id %" PRIu64 " from %s", out->id, qvLogEscape(text).c_str());
  if (!parseUnsigned(fields[1], UINT32_MAX, &value)) {
    QV_KLOG(UTIL_LOG_ERROR, "Error parsing status from %s", qvLogEscape(text).c_str());
    return false;
  }
  out->status = static_cast<uint32_t>(value);
  QV_KLOG(UTIL_LOG_DEBUG, "Parsed status %u from %s", out->status, qvLogEscape(text).c_str());
  if (count < 3 || !parseUnsigned(fields[2], UINT32_MAX, &value)) {
    QV_KLOG(UTIL_LOG_ERROR, "Error parsing progress from %s", qvLogEscape(text).c_str());
    return false;
  }
  out->progress = static_cast<uint32_t>(value);
  QV_KLOG(UTIL_LOG_DEBUG, "Parsed progress %u from %s", out->progress, qvLogEscape(text).c_str());

  out->hasName = false;
  out->name.clear();
  // Text after the third colon is ignored for the other statuses, and the notice succeeds without
  // a name.
  if (out->status != static_cast<uint32_t>(TRANSCODE_STATUS_DONE)) {
    return true;
  }
  const std::string& rest = fields[3];
  // Leading blanks are skipped and the name ends at the next one, so a line end after it is not
  // taken into the name.
  size_t begin = 0;
  while (begin < rest.size() && std::isspace(static_cast<unsigned char>(rest[begin]))) {
    ++begin;
  }
  size_t end = begin;
  while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) {
    ++end;
  }
  // A done notice without a name fails as a whole, so update leaves the record as it was.
  if (end == begin) {
    QV_KLOG(UTIL_LOG_ERROR, "Error parsing filename from %s", qvLogEscape(text).c_str());
    return false;
  }
  out->name = rest.substr(begin, end - begin);
  // The name as the camera wrote it, with its '\' separators; the record
  // takes it with '/'.
  QV_KLOG(UTIL_LOG_DEBUG, "Parsed filename %s from %s", qvLogEscape(out->name).c_str(),
          qvLogEscape(text).c_str());
  for (char& c : out->name) {
    if (c == '\\') {
      c = '/';
    }
  }
  out->hasName = true;
  return true;
}

// With A and B held, appending C drops A and leaves B, C.
void TranscodeRecords::append(const transcode_status_t& record) {
  records_.push_back(record);
  while (records_.size() > TRANSCODE_RECORDS_KEPT) {
    records_.pop_front();
  }
}

// The size is 1104 bytes however many records are held; a single record fills the first 552 and
// the rest stays zero.
std::vector<uint8_t> TranscodeRecords::history() const {
  std::vector<uint8_t> out(TRANSCODE_HISTORY_SIZE, 0);
  const size_t n = records_.size() < TRANSCODE_RECORDS_KEPT ? records_.size() : TRANSCODE_RECORDS_KEPT;
  for (size_t i = 0; i < n; ++i) {
    records_[records_.size() - n + i].serialize(out.data() + i * TRANSCODE_RECORD_SIZE);
  }
  return out;
}

// The text is parsed before the queue is looked at, so a malformed notice is logged even when no
// job is held.
bool TranscodeRecords::update(const std::string& text) {
  TranscodeNotice notice;
  if (!transcode_parse_notice(text, &notice)) {
    return false;
  }
  if (records_.empty()) {
    QV_KLOG(UTIL_LOG_WARN, "Got CSI Notifications for transcode that are unrelated to us. Ignoring!");
    return false;
  }
  transcode_status_t& record = records_.back();
  if (record.id != notice.id) {
    return false;
  }
  // A final status is kept: a late or repeated notice for the same id cannot reopen the job or
  // change its output.
  if (record.status == 2 || record.status == 3 || record.status == 4) {
    QV_KLOG(UTIL_LOG_WARN, "Got CSI Notifications for transcode that are unrelated to us. Ignoring!");
    return false;
  }
  record.status = static_cast<int32_t>(notice.status);
  record.completion = notice.progress;
  // Only a done notice carries a name, so progress notices leave output alone.
  if (notice.hasName) {
    QV_KLOG(UTIL_LOG_DEBUG, "Updating status for Id:%" PRIu64, record.id);
    record.output.clear();
    // A name that does not fit the record's field would reach clients cut
    // short, naming another file; it is left out.
    if (notice.name.size() > kSourceMax) {
      QV_KLOG(UTIL_LOG_ERROR, "Output name of %zu characters does not fit the record, left out",
              notice.name.size());
    } else {
      record.output = notice.name;
    }
  }
  return true;
}
