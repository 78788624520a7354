/*
 * Renders the camera's settings and status blobs as JSON members keyed by numeric id, either in
 * full or only where the text differs between two blobs. A table chosen by model drives the walk:
 * a status row names its own writer function, while settings all pass through writeSetting. Each
 * member is first rendered into the fixed buffer of a FieldRenderer, so it can be compared or
 * dropped before anything reaches the output. A writer whose bytes lie beyond the blob writes
 * nothing and returns 0, so a short blob yields fewer members instead of a failure.
 */
#include "camera_status.h"

#include <cstdio>
#include <cstring>
#include <streambuf>

#include "qvLog.h"
#include "qvcontrol_http.h"

namespace {

// Bytes the status writers read outside their own row.
constexpr size_t kMirrorFlag = 69;  // 0: the exposure point is mirrored
constexpr size_t kDateTime = 150;   // u16 year, month, day, hour, minute, second
// Two year bytes and one byte for each of the five other parts.
constexpr size_t kDateTimeSize = 7;
constexpr size_t kInternalCharging = 178;
constexpr size_t kInternalBars = 179;
constexpr size_t kExternalCharging = 182;
constexpr size_t kExternalBars = 183;
constexpr size_t kEncodingActive = 190;
constexpr size_t kSignalBars = 265;
constexpr size_t kWlanSsid = 266;
constexpr size_t kApSsid = 299;
constexpr size_t kSsidField = 33;  // with its terminating zero
constexpr size_t kExposureType = 341;
constexpr size_t kExposureX = 342;
constexpr size_t kExposureY = 343;

constexpr int kNextPollMsec = 500;

// Seconds of the multi-shot time-lapse rate (setting 30) and the night-lapse
// rate (setting 32) by the camera's index; 0 in the night-lapse list is
// written as 3601.
constexpr unsigned kTimelapseSeconds[] = {0, 1, 2, 5, 10, 30, 60};
constexpr unsigned kNightlapseSeconds[] = {10, 15, 20, 30, 60, 120, 300, 1800, 3600, 0, 4, 5};
constexpr unsigned kNightlapseContinuous = 3601;
constexpr int kSettingVideoResolution = 2;
constexpr int kSettingTimelapseRate = 30;
constexpr int kSettingNightlapseRate = 32;

// The offset is compared first so that size - offset cannot wrap around. With size 300, offset 299
// and count 33 the test is 33 <= 1, which fails. A null blob holds nothing, which lets the change
// functions take a null old blob.
bool inBlob(const uint8_t* blob, size_t size, size_t offset, size_t count) {
  return blob != nullptr && offset <= size && count <= size - offset;
}

// The blobs store the most significant byte first: 01 2C gives 300. More than 8 bytes would push
// the first ones out of the value.
uint64_t readBigEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

void writeKey(std::ostream& out, int id) {
  out << '"' << id << "\":";
}

// Taking the value as uint64_t also keeps a single blob byte from being printed as a character.
void writeMember(std::ostream& out, int id, uint64_t value) {
  writeKey(out, id);
  out << value;
}

// A text field of the camera, up to its NUL and at most `limit` bytes, as a
// JSON string.
void writeTextMember(std::ostream& out, int id, const uint8_t* text, size_t limit) {
  char copy[256];
  size_t length = 0;
  // The limit is tested before the byte is read, so a field filled to its end without a NUL is not
  // overrun. The copy holds at most 255 characters; longer text is cut there.
  while (length < limit && length < sizeof copy - 1 && text[length] != 0) {
    copy[length] = static_cast<char>(text[length]);
    ++length;
  }
  copy[length] = '\0';
  writeKey(out, id);
  out << '"';
  json_escape(out, copy);
  out << '"';
}

// The whole 33-byte field must be present even if the name in it is short: the field at 266 needs
// a blob of at least 299 bytes, the one at 299 at least 332.
int writeSsid(const uint8_t* blob, size_t size, const camera_status_field& row, std::ostream& out,
              size_t offset) {
  if (!inBlob(blob, size, offset, kSsidField)) {
    return 0;
  }
  writeTextMember(out, row.id, blob + offset, kSsidField);
  return 1;
}

// Needs both the coordinate and the mirror flag in the blob. With the flag at 0 a stored 30 is
// written as 70. An out-of-range value becomes 0 and is not mirrored afterwards, so 120 gives 0
// and not 100.
int writeExposurePoint(const uint8_t* blob, size_t size, const camera_status_field& row, std::ostream& out,
                       size_t offset, char axis) {
  if (!inBlob(blob, size, offset, 1) || !inBlob(blob, size, kMirrorFlag, 1)) {
    return 0;
  }
  unsigned value = blob[offset];
  if (value > 100) {
    QV_KLOG(UTIL_LOG_WARN, "exposure select %c %d, out of range 0-100", axis, static_cast<int>(value));
    value = 0;
  } else if (blob[kMirrorFlag] == 0) {
    value = 100 - value;
  }
  writeMember(out, row.id, value);
  return 1;
}

// Writes "id":value for one setting. False, with nothing written, when its
// bytes lie beyond the blob or its byte has no value in a translation list.
bool writeSetting(std::ostream& out, const uint8_t* blob, size_t size, const camera_settings_field& row) {
  // Any size other than 1 or 2 is read as four bytes.
  const size_t width = row.size == 1 ? 1 : row.size == 2 ? 2 : 4;
  if (row.offset < 0 || !inBlob(blob, size, static_cast<size_t>(row.offset), width)) {
    return false;
  }
  const uint8_t* bytes = blob + row.offset;
  uint64_t value = readBigEndian(bytes, width);
  // The translations apply to one-byte rows only; a wider row is written as the plain number.
  if (width == 1) {
    if (row.id == kSettingTimelapseRate) {
      // Seven entries, so index 3 gives 5 seconds and index 7 is the first refused. Refusing drops
      // the member, where a raw index would pass for seconds.
      if (value >= sizeof kTimelapseSeconds / sizeof kTimelapseSeconds[0]) {
        QV_KLOG(UTIL_LOG_WARN, "setting %d: rate index %u out of range\n", row.id,
                static_cast<unsigned>(value));
        return false;
      }
      value = kTimelapseSeconds[value];
    } else if (row.id == kSettingNightlapseRate) {
      if (value >= sizeof kNightlapseSeconds / sizeof kNightlapseSeconds[0]) {
        QV_KLOG(UTIL_LOG_WARN, "setting %d: rate index %u out of range\n", row.id,
                static_cast<unsigned>(value));
        return false;
      }
      // Index 9 holds 0 and is written as 3601; index 10 gives 4.
      value = kNightlapseSeconds[value] == 0 ? kNightlapseContinuous : kNightlapseSeconds[value];
    } else if (row.id == kSettingVideoResolution && value == 13) {
      value = 17;
    }
  }
  writeMember(out, row.id, value);
  return true;
}

// A fixed buffer behind an ostream: one member is rendered into it, then
// compared or copied. A member longer than the buffer fails the stream.
class FieldText : public std::streambuf {
 public:
  FieldText() { reset(); }
  // Rewinds the write position; the old bytes stay but size() is 0 again.
  void reset() { setp(buffer_, buffer_ + sizeof buffer_); }
  // Not NUL-terminated, so it must be used together with size().
  const char* data() const { return pbase(); }
  size_t size() const { return static_cast<size_t>(pptr() - pbase()); }
  bool equals(const FieldText& other) const {
    return size() == other.size() && std::memcmp(data(), other.data(), size()) == 0;
  }

 private:
  // The class does not override overflow(), so a character past the 512th is refused by the base
  // class and puts the stream into an error state, which finish() tests.
  char buffer_[512];
};

// Renders one member at a time into its FieldText; a render is false when
// the writer wrote nothing.
class FieldRenderer {
 public:
  FieldRenderer() : stream_(&text_) {}
  // Calls the row's writer without a null check, so only rows accepted by statusRowWritten may be
  // passed.
  bool status(const uint8_t* blob, size_t size, const camera_status_field& row) {
    start();
    return finish(row.writer(blob, size, row, stream_) == 1);
  }
  bool setting(const uint8_t* blob, size_t size, const camera_settings_field& row) {
    start();
    return finish(writeSetting(stream_, blob, size, row));
  }
  const FieldText& text() const { return text_; }
  void copyTo(std::ostream& out) const {
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  }

 private:
  // Without clear() one member that was too long would make all later ones fail. Format flags are
  // not reset, so a writer must not leave one such as std::hex set.
  void start() {
    text_.reset();
    stream_.clear();
  }
  bool finish(bool written) {
    // Part of the member is already in the buffer. Returning false keeps that fragment out of the
    // output, where it would break the JSON.
    if (written && !stream_) {
      QV_KLOG(UTIL_LOG_ERROR, "JSON member too long, dropped\n");
      return false;
    }
    return written;
  }

  // Declared before stream_, so the buffer exists when the stream is built on it and outlives it.
  FieldText text_;
  std::ostream stream_;
};

bool statusRowWritten(const camera_status_field& row) {
  return row.writer != nullptr && row.offset <= CAMERA_STATUS_MAX_OFFSET;
}

// Only warns; the leaving out is done by the bounds checks of the writers.
void noteShortBlob(const char* what, size_t size, size_t expected) {
  if (size < expected) {
    QV_KLOG(UTIL_LOG_WARN, "%s blob of %u bytes, %u expected: fields beyond it left out\n", what,
            static_cast<unsigned>(size), static_cast<unsigned>(expected));
  }
}

// Writes `renderer`'s text after a "," from the second member on.
void appendMember(std::ostream& out, const FieldRenderer& renderer, int& count) {
  // The count is of members written, not rows visited, so skipped rows leave no stray comma.
  if (count > 0) {
    out << ',';
  }
  renderer.copyTo(out);
  ++count;
}

}  // namespace

int status_field_output_int(const uint8_t* blob, size_t size, const camera_status_field& row,
                            std::ostream& out) {
  // A bad size in the table still yields a member, with value 0, whereas bytes missing from the
  // blob leave the member out.
  if (row.size != 1 && row.size != 2 && row.size != 4 && row.size != 8) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid field size, %d\n", row.size);
    writeMember(out, row.id, 0);
    return 1;
  }
  if (row.offset < 0 || !inBlob(blob, size, static_cast<size_t>(row.offset), static_cast<size_t>(row.size))) {
    return 0;
  }
  // The value is unsigned: a single byte FF is written as 255.
  writeMember(out, row.id, readBigEndian(blob + row.offset, static_cast<size_t>(row.size)));
  return 1;
}

int status_field_output_battery_level(const uint8_t* blob, size_t size, const camera_status_field& row,
                                      std::ostream& out) {
  size_t charging;
  size_t bars;
  // The row's id selects the pair of bytes; its offset and size are not used.
  if (row.id == 2) {
    charging = kInternalCharging;
    bars = kInternalBars;
  } else if (row.id == 4) {
    charging = kExternalCharging;
    bars = kExternalBars;
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "invalid field id, %d\n", row.id);
    writeMember(out, row.id, 0);
    return 1;
  }
  if (!inBlob(blob, size, charging, 1) || !inBlob(blob, size, bars, 1)) {
    return 0;
  }
  // A charging flag of 1 replaces the bar count by 4: flag 1 with 2 bars gives 4, flag 0 with 2
  // bars gives 2.
  writeMember(out, row.id, blob[charging] == 1 ? 4 : blob[bars]);
  return 1;
}

int status_field_output_date_time(const uint8_t* blob, size_t size, const camera_status_field& row,
                                  std::ostream& out) {
  if (!inBlob(blob, size, kDateTime, kDateTimeSize)) {
    return 0;
  }
  const uint8_t* date = blob + kDateTime;
  // The year is reduced to two digits: 07 E8 is 2024, which gives 24.
  const unsigned parts[6] = {
      static_cast<unsigned>(readBigEndian(date, 2) % 100), date[2], date[3], date[4], date[5], date[6]};
  // Each part takes three characters, a percent sign and two hex digits, as no part exceeds 255;
  // one more byte holds the final NUL.
  char text[6 * 3 + 1];
  for (int i = 0; i < 6; ++i) {
    // Each call's NUL is overwritten by the next part. 2024-03-15 10:30:05 comes out as
    // %18%03%0F%0A%1E%05.
    std::snprintf(text + 3 * i, sizeof text - 3 * i, "%%%02X", parts[i]);
  }
  writeKey(out, row.id);
  out << '"' << text << '"';
  return 1;
}

int status_field_output_wlan_ssid(const uint8_t* blob, size_t size, const camera_status_field& row,
                                  std::ostream& out) {
  return writeSsid(blob, size, row, out, kWlanSsid);
}

int status_field_output_ap_ssid(const uint8_t* blob, size_t size, const camera_status_field& row,
                                std::ostream& out) {
  return writeSsid(blob, size, row, out, kApSsid);
}

int status_field_output_string(const uint8_t* blob, size_t size, const camera_status_field& row,
                               std::ostream& out) {
  // Negative numbers are refused before the casts, which would turn them into huge sizes. A size
  // of 0 inside the blob gives an empty string.
  if (row.offset < 0 || row.size < 0 ||
      !inBlob(blob, size, static_cast<size_t>(row.offset), static_cast<size_t>(row.size))) {
    return 0;
  }
  writeTextMember(out, row.id, blob + row.offset, static_cast<size_t>(row.size));
  return 1;
}

int status_field_output_rssi_barsV2(const uint8_t* blob, size_t size, const camera_status_field& row,
                                    std::ostream& out) {
  if (!inBlob(blob, size, kSignalBars, 1)) {
    return 0;
  }
  writeKey(out, row.id);
  // The inner cast makes the byte signed, so C4 gives -60; the outer one has it printed as a
  // number, not a character.
  out << static_cast<int>(static_cast<int8_t>(blob[kSignalBars]));
  return 1;
}

// Ignores the blob, so old and new text are equal and a change report never carries this member.
// The same holds for status_field_output_analytics_size.
int status_field_output_next_poll(const uint8_t*, size_t, const camera_status_field& row, std::ostream& out) {
  writeMember(out, row.id, kNextPollMsec);
  return 1;
}

int status_field_output_analytics_ready(const uint8_t* blob, size_t size, const camera_status_field& row,
                                        std::ostream& out) {
  if (!inBlob(blob, size, kEncodingActive, 1)) {
    return 0;
  }
  // A flag of 1 gives 0; any other value gives 2.
  writeMember(out, row.id, blob[kEncodingActive] == 1 ? 0 : 2);
  return 1;
}

int status_field_output_analytics_size(const uint8_t*, size_t, const camera_status_field& row,
                                       std::ostream& out) {
  writeMember(out, row.id, 0);
  return 1;
}

int status_field_output_exposure_select_type(const uint8_t* blob, size_t size, const camera_status_field& row,
                                             std::ostream& out) {
  if (!inBlob(blob, size, kExposureType, 1)) {
    return 0;
  }
  unsigned value;
  // The camera's numbering is shifted: 0 becomes 1, 1 becomes 2 and 2 becomes 0. An unknown type
  // is written like type 2, after a warning.
  switch (blob[kExposureType]) {
    case 0:
      value = 1;
      break;
    case 1:
      value = 2;
      break;
    case 2:
      value = 0;
      break;
    default:
      QV_KLOG(UTIL_LOG_WARN, "Unknown Liveview status type");
      value = 0;
      break;
  }
  writeMember(out, row.id, value);
  return 1;
}

int status_field_output_exposure_select_x(const uint8_t* blob, size_t size, const camera_status_field& row,
                                          std::ostream& out) {
  return writeExposurePoint(blob, size, row, out, kExposureX, 'x');
}

int status_field_output_exposure_select_y(const uint8_t* blob, size_t size, const camera_status_field& row,
                                          std::ostream& out) {
  return writeExposurePoint(blob, size, row, out, kExposureY, 'y');
}

int camera_settings_serialize_to_json(std::ostream& out, const uint8_t* settings, size_t size, int model) {
  // Checked before the first write, so on -1 the output is unchanged.
  if (settings == nullptr) {
    std::fprintf(stderr, "%s(%d): NULL settings\n", __func__, __LINE__);
    return -1;
  }
  noteShortBlob("settings", size, CAMERA_SETTINGS_BLOB_SIZE);
  const camera_settings_field* table = camera_settings_table(model);
  FieldRenderer renderer;
  int count = 0;
  // Writes a named member without enclosing braces; the caller has to supply the object around it.
  out << "\"settings\":{";
  for (int i = 0; i < CAMERA_SETTINGS_ROWS; ++i) {
    // Rows with an id of 0 or less are not settings to report and are skipped unrendered.
    if (table[i].id > 0 && renderer.setting(settings, size, table[i])) {
      appendMember(out, renderer, count);
    }
  }
  out << '}';
  return 0;
}

int camera_status_serialize_status_to_json(std::ostream& out, const uint8_t* status, size_t size, int model) {
  if (status == nullptr) {
    std::fprintf(stderr, "%s(%d): NULL status\n", __func__, __LINE__);
    return -1;
  }
  noteShortBlob("status", size, CAMERA_STATUS_BLOB_SIZE);
  const camera_status_field* table = camera_status_table(model);
  FieldRenderer renderer;
  int count = 0;
  out << "\"status\":{\n";
  for (int i = 0; i < CAMERA_STATUS_ROWS; ++i) {
    // Unlike the settings walk, a row is chosen by its writer and offset, not by its id.
    if (statusRowWritten(table[i]) && renderer.status(status, size, table[i])) {
      appendMember(out, renderer, count);
    }
  }
  out << '}';
  return 0;
}

int camera_status_serialize_settings_changes_to_json(std::ostream& out, const uint8_t* new_settings,
                                                     size_t new_size, const uint8_t* old_settings,
                                                     size_t old_size) {
  if (new_settings == nullptr) {
    std::fprintf(stderr, "%s(%d): NULL settings\n", __func__, __LINE__);
    return -1;
  }
  // Changes are looked for in every setting any model has.
  const camera_settings_field* table = camera_settings_table(-1);
  // Two renderers, because both texts must exist at once to be compared.
  FieldRenderer fresh;
  FieldRenderer previous;
  int count = 0;
  for (int i = 0; i < CAMERA_SETTINGS_ROWS; ++i) {
    const camera_settings_field& row = table[i];
    if (row.id <= 0 || !fresh.setting(new_settings, new_size, row)) {
      continue;
    }
    // Rendered text is compared, not raw bytes: a one-byte resolution going from 13 to 17 is no
    // change, since both are written as 17. A setting the old blob cannot supply counts as
    // changed, so a null old blob reports every setting that can be rendered.
    if (previous.setting(old_settings, old_size, row) && previous.text().equals(fresh.text())) {
      continue;
    }
    appendMember(out, fresh, count);
  }
  // Members are written with commas between them but no braces; 0 means that nothing was written.
  return count;
}

int camera_status_serialize_status_changes_to_json(std::ostream& out, int poll_class,
                                                   const uint8_t* new_status, size_t new_size,
                                                   const uint8_t* old_status, size_t old_size, int model) {
  if (new_status == nullptr) {
    std::fprintf(stderr, "%s(%d): NULL status\n", __func__, __LINE__);
    return -1;
  }
  const camera_status_field* table = camera_status_table(model);
  FieldRenderer fresh;
  FieldRenderer previous;
  // Texts of one row from both blobs: true when they differ. A row the new
  // blob does not hold never counts as changed.
  auto changed = [&](const camera_status_field& row) {
    if (!fresh.status(new_status, new_size, row)) {
      return false;
    }
    // A row missing from the old blob counts as changed, so a null old blob reports all rows the
    // poll class selects, apart from constant ones.
    return !previous.status(old_status, old_size, row) || !previous.text().equals(fresh.text());
  };
  int count = 0;
  for (int i = 0; i < CAMERA_STATUS_ROWS; ++i) {
    const camera_status_field& row = table[i];
    if (!statusRowWritten(row) || row.poll_class == CAMERA_POLL_NEVER) {
      continue;
    }
    if (row.poll_class == CAMERA_POLL_LINKED) {
      // A linked row is reported together with a change of its row only.
      if (row.linked_id < 0 || row.linked_id >= CAMERA_STATUS_ROWS) {
        continue;
      }
      // linked_id is used directly as a table index, hence the range check above.
      const camera_status_field& linked = table[row.linked_id];
      // The linked row must belong to the polled class and have changed itself. This call leaves
      // the linked row's text in fresh.
      if (linked.poll_class != poll_class || !statusRowWritten(linked) || !changed(linked)) {
        continue;
      }
    } else if (row.poll_class != poll_class) {
      continue;
    }
    // Must come right before the append, because it renders this row into fresh again. A linked
    // row whose own text stayed the same is left out even when its partner changed.
    if (changed(row)) {
      appendMember(out, fresh, count);
    }
  }
  return count;
}
