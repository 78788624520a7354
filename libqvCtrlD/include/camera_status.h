// Settings and status JSON of the camera. The real-time side reports its
// state as two records: the settings blob (reply of remote API (7, 30)) and
// the status blob (reply of (8, 11)). Per-model tables give every field its
// numeric id, its place in the blob and, for status, the writer that turns it
// into a JSON member; the serialisers write the "settings" and "status"
// objects of the control interface and the members that changed between two
// polls.
//
// Blobs come from the camera: every function takes the blob with its length
// and never reads past it. A field whose bytes lie beyond the length is left
// out of the output, and out of change lists. Texts of the camera (SSIDs) are
// JSON-escaped. Model numbers without tables of their own use the default
// tables. Nothing here keeps state; the tables are constant and the stream
// belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "qvControlWire.h"

// A status row is written only when its offset is at most this.
constexpr int CAMERA_STATUS_MAX_OFFSET = 352;
// Rows of each table, indexed by id; one more row ends the table.
constexpr int CAMERA_SETTINGS_ROWS = 100;
constexpr int CAMERA_STATUS_ROWS = 75;

// One setting: where its value lies in the settings blob, its name and the
// remote-API command that sets it. A model that lacks the setting has the row
// emptied: id 0, empty name, offset and sizes 0, group and action -1.
struct camera_settings_field {
  int id;            // 0 when the model lacks it; -1 in the row that ends the table
  int offset;        // in the settings blob
  int size;          // bytes in the blob: 1, 2 or 4 (big-endian)
  const char* name;  // after "modes/", e.g. "video/settings/resolution"
  int set_group;     // remote-API group and action of the set command
  int set_action;
  int set_size;  // payload bytes of the set command
};

struct camera_status_field;

// Writes one status member, the id in double quotes, a colon and the value.
// Returns 1, or 0 with nothing written when a byte the writer reads lies
// beyond size (or the blob is null).
using camera_status_writer = int (*)(const uint8_t* blob, size_t size, const camera_status_field& row,
                                     std::ostream& out);

// Poll classes of status fields: when a change of the field is reported.
enum camera_poll_class : int {
  CAMERA_POLL_NEVER = 0,   // never reported as a change
  CAMERA_POLL_CLASS1 = 1,  // every poll
  CAMERA_POLL_CLASS2 = 2,  // the slower poll
  CAMERA_POLL_LINKED = 3,  // in the class of the linked row, only together with its change
};

// One status field. Rows whose writer reads fixed bytes of their own give the
// span it reads as offset and size (offset and size 0 when it reads none). A
// row without writer is unused or lacking in the model; its class is then 0.
struct camera_status_field {
  int id;
  const char* name;  // null in the row that ends the table
  int offset;
  int size;
  camera_status_writer writer;
  int poll_class;  // camera_poll_class
  int linked_id;   // the row a CAMERA_POLL_LINKED row follows; -1 otherwise
};

// The model's tables: CAMERA_SETTINGS_ROWS rows indexed by setting id and the
// end row (id -1); CAMERA_STATUS_ROWS rows indexed by status id and the end
// row (null name). Variants exist for the models 12, 13, 15, 16, 17, 18, 19,
// 21, 22 and 23; every other number gets the default variant. Never null.
const camera_settings_field* camera_settings_table(int model);
const camera_status_field* camera_status_table(int model);

// Writes "settings":{ ... } with every setting of the model in id order,
// members separated by ",". 0, or -1 for a null blob ("NULL settings" on
// standard error, nothing written).
int camera_settings_serialize_to_json(std::ostream& out, const uint8_t* settings, size_t size, int model);

// Writes "status":{, a line feed, every status field of the model that has a
// writer in id order separated by ",", then }. 0, or -1 for a null blob
// (nothing written).
int camera_status_serialize_status_to_json(std::ostream& out, const uint8_t* status, size_t size, int model);

// Writes the settings whose JSON text differs between the two blobs, as
// members separated by "," without braces, with the values of the new blob.
// The default table decides which settings are compared, whatever the model.
// A null or short old blob counts as holding no value (so every setting of the
// new blob is a change); a setting missing from the new blob is never
// reported. Returns the number written, or -1 for a null new blob.
int camera_status_serialize_settings_changes_to_json(std::ostream& out, const uint8_t* new_settings,
                                                     size_t new_size, const uint8_t* old_settings,
                                                     size_t old_size);

// Writes the status fields of one poll class (1 or 2) whose JSON text differs
// between the two blobs, as members separated by "," without braces, with the
// values of the new blob. A linked row (class 3) is reported only when its
// linked row belongs to the class and changed too. Old blobs as above.
// Returns the number written, or -1 for a null new blob.
int camera_status_serialize_status_changes_to_json(std::ostream& out, int poll_class,
                                                   const uint8_t* new_status, size_t new_size,
                                                   const uint8_t* old_status, size_t old_size, int model);

// The status writers of the tables.
// The row's bytes at its offset: sizes 1, 2, 4 and 8, big-endian, unsigned;
// another size logs "invalid field size" and writes 0.
int status_field_output_int(const uint8_t* blob, size_t size, const camera_status_field& row,
                            std::ostream& out);
// Id 2: 4 while the internal battery charges (byte 178 is 1), else its bars
// (byte 179); id 4 the same with bytes 182 and 183; another id writes 0.
int status_field_output_battery_level(const uint8_t* blob, size_t size, const camera_status_field& row,
                                      std::ostream& out);
// Bytes 150-156 (u16 year, month, day, hour, minute, second) as a quoted text
// of six "%XX" upper-case hex numbers, the year modulo 100 first.
int status_field_output_date_time(const uint8_t* blob, size_t size, const camera_status_field& row,
                                  std::ostream& out);
// The SSID at byte 266 (WLAN) or 299 (AP), at most 33 bytes up to its NUL, as
// an escaped JSON string.
int status_field_output_wlan_ssid(const uint8_t* blob, size_t size, const camera_status_field& row,
                                  std::ostream& out);
int status_field_output_ap_ssid(const uint8_t* blob, size_t size, const camera_status_field& row,
                                std::ostream& out);
// The text in the row's bytes up to its NUL, as an escaped JSON string.
int status_field_output_string(const uint8_t* blob, size_t size, const camera_status_field& row,
                               std::ostream& out);
// Byte 265 as a signed number.
int status_field_output_rssi_barsV2(const uint8_t* blob, size_t size, const camera_status_field& row,
                                    std::ostream& out);
// The constant 500 (milliseconds to the next poll).
int status_field_output_next_poll(const uint8_t* blob, size_t size, const camera_status_field& row,
                                  std::ostream& out);
// 0 while encoding is active (byte 190 is 1), else 2.
int status_field_output_analytics_ready(const uint8_t* blob, size_t size, const camera_status_field& row,
                                        std::ostream& out);
// The constant 0.
int status_field_output_analytics_size(const uint8_t* blob, size_t size, const camera_status_field& row,
                                       std::ostream& out);
// Byte 341: 1 gives 2, 2 gives 0, 0 gives 1; another value logs and gives 0.
int status_field_output_exposure_select_type(const uint8_t* blob, size_t size, const camera_status_field& row,
                                             std::ostream& out);
// Byte 342 (x) or 343 (y), 0 to 100; 100 minus it when byte 69 is 0
// (mirrored). Above 100 logs and writes 0.
int status_field_output_exposure_select_x(const uint8_t* blob, size_t size, const camera_status_field& row,
                                          std::ostream& out);
int status_field_output_exposure_select_y(const uint8_t* blob, size_t size, const camera_status_field& row,
                                          std::ostream& out);
