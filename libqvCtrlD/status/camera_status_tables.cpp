// Per-model tables of the settings and status blobs. Every variant has the
// same rows in the same places (row index = id); a model that lacks a field
// has its row emptied. The variants are built at compile time from the full
// table and the id ranges each model lacks.
#include <array>
#include <initializer_list>

#include "camera_status.h"

namespace {

using SettingsTable = std::array<camera_settings_field, CAMERA_SETTINGS_ROWS + 1>;
using StatusTable = std::array<camera_status_field, CAMERA_STATUS_ROWS + 1>;

// Both ends are inclusive, so a single id is written twice, as in {72, 72}, and {98, 99} empties
// two rows. A range must end below the row count: the row at that index is the end mark, which
// still lies inside the array and would be overwritten without a compile error.
struct IdRange {
  int first;
  int last;
};

// The id 0 is what tells an empty row from a filled one, and settingsRowsInPlace counts on it, so
// no real setting can have id 0. Set group and set action are -1 here, which value-initialisation
// alone would not give.
constexpr camera_settings_field kNoSetting = {0, 0, 0, "", -1, -1, 0};
// The id -1 differs from the real ids and from the 0 of an empty row, so the end of the table can
// be told from a gap in it.
constexpr camera_settings_field kSettingsEnd = {-1, 0, 0, "-1", -1, -1, 0};

// id, blob offset, blob size, name, set group, set action, set size
constexpr camera_settings_field kSettingRows[] = {
    {1, 32, 1, "video/settings/default_sub_mode", 2, 1, 1},
    {2, 34, 1, "video/settings/resolution", 2, 3, 1},
    {3, 35, 1, "video/settings/fps", 2, 3, 1},
    {4, 36, 1, "video/settings/fov", 2, 3, 1},
    {5, 41, 1, "video/settings/timelapse_rate", 2, 13, 1},
    {6, 38, 1, "video/settings/looping", 2, 7, 1},
    {7, 37, 1, "video/settings/piv", 2, 5, 1},
    {8, 40, 1, "video/settings/low_light", 2, 9, 1},
    {9, 39, 1, "video/settings/spot_meter", 2, 11, 1},
    {10, 42, 1, "video/settings/arvolt", 2, 15, 1},
    {11, 47, 1, "video/settings/arvolt_white_balance", 2, 17, 1},
    {12, 43, 1, "video/settings/arvolt_color", 2, 19, 1},
    {13, 45, 1, "video/settings/arvolt_iso", 2, 23, 1},
    {14, 44, 1, "video/settings/arvolt_sharpness", 2, 21, 1},
    {15, 46, 1, "video/settings/arvolt_ev", 2, 25, 1},
    {16, 61, 1, "photo/settings/default_sub_mode", 3, 1, 1},
    {17, 63, 1, "photo/settings/resolution", 3, 3, 1},
    {18, 64, 1, "photo/settings/continuous_rate", 3, 5, 1},
    {19, 66, 1, "photo/settings/exposure_time", 3, 9, 1},
    {20, 65, 1, "photo/settings/spot_meter", 3, 7, 1},
    {21, 67, 1, "photo/settings/arvolt", 3, 11, 1},
    {22, 72, 1, "photo/settings/arvolt_white_balance", 3, 13, 1},
    {23, 68, 1, "photo/settings/arvolt_color", 3, 15, 1},
    {24, 70, 1, "photo/settings/arvolt_iso", 3, 19, 1},
    {25, 69, 1, "photo/settings/arvolt_sharpness", 3, 17, 1},
    {26, 71, 1, "photo/settings/arvolt_ev", 3, 21, 1},
    {27, 88, 1, "multi_shot/settings/default_sub_mode", 4, 1, 1},
    {28, 90, 1, "multi_shot/settings/resolution", 4, 3, 1},
    {29, 91, 1, "multi_shot/settings/burst_rate", 4, 5, 1},
    {30, 92, 1, "multi_shot/settings/timelapse_rate", 4, 7, 1},
    {31, 95, 1, "multi_shot/settings/exposure_time", 4, 13, 1},
    {32, 93, 1, "multi_shot/settings/nightlapse_rate", 4, 9, 1},
    {33, 94, 1, "multi_shot/settings/spot_meter", 4, 11, 1},
    {34, 96, 1, "multi_shot/settings/arvolt", 4, 15, 1},
    {35, 101, 1, "multi_shot/settings/arvolt_white_balance", 4, 17, 1},
    {36, 97, 1, "multi_shot/settings/arvolt_color", 4, 19, 1},
    {37, 99, 1, "multi_shot/settings/arvolt_iso", 4, 23, 1},
    {38, 98, 1, "multi_shot/settings/arvolt_sharpness", 4, 21, 1},
    {39, 100, 1, "multi_shot/settings/arvolt_ev", 4, 25, 1},
    {40, 116, 1, "broadcast/settings/default_sub_mode", 5, 1, 1},
    {41, 118, 1, "broadcast/settings/resolution", 5, 3, 1},
    {42, 119, 1, "broadcast/settings/fps", 5, 3, 1},
    {43, 120, 1, "broadcast/settings/fov", 5, 3, 1},
    {44, 121, 1, "broadcast/settings/record_resolution", 5, 5, 1},
    {45, 122, 1, "broadcast/settings/record_fps", 5, 5, 1},
    {46, 123, 1, "broadcast/settings/record_fov", 5, 5, 1},
    {47, 125, 1, "broadcast/settings/window_size", 5, 23, 1},
    {48, 124, 1, "broadcast/settings/privacy", 5, 9, 1},
    {50, 14, 1, "setup/settings/lcd_lock", 7, 5, 1},
    {51, 13, 1, "setup/settings/lcd_sleep", 7, 3, 1},
    {52, 11, 1, "setup/settings/orientation", 7, 9, 1},
    {54, 10, 1, "setup/settings/quick_capture", 7, 13, 1},
    {57, 16, 1, "setup/settings/video_format", 7, 19, 1},
    {58, 6, 1, "setup/settings/osd", 7, 21, 1},
    {59, 8, 1, "setup/settings/auto_power_down", 7, 23, 1},
    {60, 147, 4, "stream/settings/gop_size", 10, 3, 1},
    {61, 151, 4, "stream/settings/idr_interval", 10, 5, 1},
    {62, 155, 4, "stream/settings/bit_rate", 10, 7, 4},
    {63, 168, 1, "wireless/settings/mode", 6, 1, 1},
    {64, 146, 1, "stream/settings/window_size", 10, 9, 1},
    {65, 126, 4, "broadcast/settings/gop_size", 5, 17, 1},
    {66, 130, 4, "broadcast/settings/idr_interval", 5, 19, 1},
    {67, 134, 4, "broadcast/settings/bit_rate", 5, 21, 4},
    {68, 33, 1, "video/settings/current_sub_mode", 2, 5, 1},
    {69, 62, 1, "photo/settings/current_sub_mode", 3, 5, 1},
    {70, 89, 1, "multi_shot/settings/current_sub_mode", 4, 5, 1},
    {71, 117, 1, "broadcast/settings/current_sub_mode", 5, 5, 1},
    {72, 15, 1, "setup/settings/lcd", 7, 7, 1},
    {73, 48, 1, "video/settings/exposure_time", 2, 40, 1},
    {74, 49, 1, "video/settings/arvolt_iso_mode", 2, 42, 1},
    {75, 73, 1, "photo/settings/arvolt_iso_min", 3, 29, 1},
    {76, 102, 1, "multi_shot/settings/arvolt_iso_min", 4, 34, 1},
    {77, 74, 1, "photo/settings/single_wdr", 3, 31, 1},
    {78, 50, 1, "video/settings/eis", 2, 44, 1},
    {79, 175, 1, "audio/settings/arvolt", 14, 1, 1},
    {80, 176, 1, "audio/settings/option", 14, 3, 1},
    {81, 177, 1, "audio/settings/arvolt_option", 14, 5, 1},
    {82, 75, 1, "photo/settings/single_raw", 3, 33, 1},
    {83, 18, 1, "setup/settings/gps", 7, 52, 1},
    {84, 17, 1, "setup/settings/language", 7, 32, 1},
    {85, 19, 1, "setup/settings/voice_control_language", 7, 40, 1},
    {86, 20, 1, "setup/settings/local_voice_control", 7, 38, 1},
    {87, 7, 1, "setup/settings/beep_volume", 7, 17, 1},
    {88, 12, 1, "setup/settings/lcd_brightness", 7, 1, 1},
    {89, 4, 1, "setup/settings/default_app_mode", 7, 11, 1},
    {91, 9, 1, "setup/settings/led", 7, 15, 1},
    {92, 22, 1, "setup/settings/current_flat_mode", 7, 54, 1},
    {93, 103, 1, "multi_shot/settings/timelapse_wdr", 4, 36, 1},
    {94, 104, 1, "multi_shot/settings/timelapse_raw", 4, 38, 1},
    {95, 23, 1, "setup/settings/acc_mic_mode", 7, 56, 1},
    {96, 51, 1, "video/settings/no_audio", 2, 46, 1},
    {97, 76, 1, "photo/settings/arvolt_exposure_time", 3, 35, 1},
    {98, 78, 1, "photo/settings/night_raw", 3, 39, 1},
    {99, 106, 1, "multi_shot/settings/nightlapse_raw", 4, 42, 1},
};

// Spreads the packed list over a table indexed by id in three steps: empty every row, drop each
// listed row at its own id, then write the end mark. Ids that are not listed (0, 49, 53, 55, 56
// and 90) stay empty, which keeps the later rows at their index.
constexpr SettingsTable makeSettingsTable() {
  // The braces are needed because, before C++20, a constexpr function may not declare an
  // uninitialised variable.
  SettingsTable table{};
  for (auto& row : table) {
    row = kNoSetting;
  }
  for (const auto& row : kSettingRows) {
    // The id is the index, so the order of kSettingRows does not matter. A second row with the
    // same id would replace the first without a sound here; the row count in settingsRowsInPlace
    // is what catches it. An id beyond the array stops the build, since the table is computed in a
    // constant expression.
    table[row.id] = row;
  }
  // This is the extra element that SettingsTable has beyond the row count. It is written last, so
  // a listed row whose id equals CAMERA_SETTINGS_ROWS would be lost to the end mark and then be
  // missed by the count in settingsRowsInPlace.
  table[CAMERA_SETTINGS_ROWS] = kSettingsEnd;
  return table;
}

// Starts from a fresh full table on each call, so the variants do not depend on one another, and a
// setting added to kSettingRows appears in every variant whose ranges do not cover it. Ranges may
// overlap or cover an id that is already empty, with the same result.
constexpr SettingsTable settingsWithout(std::initializer_list<IdRange> absent) {
  SettingsTable table = makeSettingsTable();
  for (const IdRange& range : absent) {
    for (int id = range.first; id <= range.last; ++id) {
      // The whole row goes, name and offset included, unlike in statusWithout, where a lacking row
      // keeps both.
      table[id] = kNoSetting;
    }
  }
  return table;
}

// A reserved id still needs a name, since statusRowsInPlace takes a null name for a misplaced or
// missing row. Offset and size are 0, which passes its span check whatever the blob size.
constexpr camera_status_field unused(int id, const char* name) {
  return {id, name, 0, 0, nullptr, CAMERA_POLL_NEVER, -1};
}
// The linked id is given only together with CAMERA_POLL_LINKED, as in row 57, which names row 58,
// and row 62, which names row 61. A linked row left at the default of -1 fails statusRowsInPlace
// and with it the build.
constexpr camera_status_field field(int id, const char* name, int offset, int size,
                                    camera_status_writer writer, int pollClass, int linkedId = -1) {
  return {id, name, offset, size, writer, pollClass, linkedId};
}

// This one writer is named for rows of 1, 4 and 8 bytes, so the size in a row has to be as right
// as its offset. Row 54 is the 8-byte case.
constexpr auto kInt = status_field_output_int;
constexpr int C1 = CAMERA_POLL_CLASS1;
constexpr int C2 = CAMERA_POLL_CLASS2;

// Rows whose writer reads bytes of its own give their span (battery, date,
// SSIDs, signal bars, analytics, exposure point); constants read nothing.
constexpr StatusTable kStatusFull = {{
    unused(0, "__UNUSED__0"),
    field(1, "system_internal_battery_present", 176, 1, kInt, C2),
    field(2, "system_internal_battery_level", 178, 2, status_field_output_battery_level, C2),
    field(3, "system_external_battery_present", 180, 1, kInt, C2),
    field(4, "system_external_battery_level", 182, 2, status_field_output_battery_level, C2),
    unused(5, "__UNUSED__5"),
    field(6, "system_system_hot", 187, 1, kInt, C2),
    unused(7, "__UNUSED__7"),
    field(8, "system_system_busy", 188, 1, kInt, C1),
    field(9, "system_quick_capture_active", 189, 1, kInt, C1),
    field(10, "system_encoding_active", 190, 1, kInt, C1),
    field(11, "system_lcd_lock_active", 191, 1, kInt, C2),
    unused(12, "__UNUSED__12"),
    field(13, "video_video_progress_counter", 14, 4, kInt, C2),
    field(14, "broadcast_broadcast_progress_counter", 50, 4, kInt, C2),
    field(15, "broadcast_broadcast_viewers_count", 54, 4, kInt, C2),
    field(16, "broadcast_broadcast_bstatus", 58, 1, kInt, C2),
    field(17, "wireless_enable", 228, 1, kInt, C2),
    unused(18, "__UNUSED__18"),
    field(19, "wireless_state", 233, 1, kInt, C1),
    field(20, "wireless_type", 234, 1, kInt, C1),
    field(21, "wireless_pair_time", 235, 4, kInt, C1),
    field(22, "wireless_state", 247, 1, kInt, C1),
    field(23, "wireless_scan_time_msec", 248, 4, kInt, C1),
    field(24, "wireless_provision_status", 264, 1, kInt, C1),
    unused(25, "__UNUSED__25"),
    field(26, "wireless_remote_control_version", 230, 1, kInt, C2),
    field(27, "wireless_remote_control_connected", 231, 1, kInt, C2),
    field(28, "wireless_pairing", 229, 1, kInt, C1),
    field(29, "wireless_wlan_ssid", 266, 33, status_field_output_wlan_ssid, C2),
    field(30, "wireless_ap_ssid", 299, 33, status_field_output_ap_ssid, C2),
    field(31, "wireless_app_count", 232, 1, kInt, C2),
    field(32, "stream_enable", 67, 1, kInt, C1),
    field(33, "storage_sd_status", 76, 1, kInt, C1),
    field(34, "storage_remaining_photos", 77, 4, kInt, C2),
    field(35, "storage_remaining_video_time", 81, 4, kInt, C2),
    field(36, "storage_num_group_photos", 85, 4, kInt, C2),
    field(37, "storage_num_group_videos", 89, 4, kInt, C2),
    field(38, "storage_num_total_photos", 93, 4, kInt, C2),
    field(39, "storage_num_total_videos", 97, 4, kInt, C2),
    field(40, "setup_date_time", 150, 7, status_field_output_date_time, CAMERA_POLL_NEVER),
    field(41, "fwupdate_ota_status", 166, 1, kInt, C1),
    field(42, "fwupdate_download_cancel_request_pending", 167, 1, kInt, C2),
    field(43, "app_mode", 0, 1, kInt, C1),
    field(44, "app_sub_mode", 1, 1, kInt, C1),
    field(45, "system_camera_locate_active", 193, 1, kInt, C2),
    field(46, "video_video_arvolt_default", 18, 1, kInt, C2),
    field(47, "photo_photo_arvolt_default", 27, 1, kInt, C2),
    field(48, "multi_shot_multi_shot_arvolt_default", 40, 1, kInt, C2),
    field(49, "multi_shot_multi_shot_count_down", 36, 4, kInt, C2),
    unused(50, "__UNUSED__50"),
    unused(51, "__UNUSED__51"),
    unused(52, "__UNUSED__52"),
    unused(53, "__UNUSED__53"),
    field(54, "storage_remaining_space", 101, 8, kInt, C2),
    field(55, "stream_supported", 68, 1, kInt, C1),
    field(56, "wireless_wifi_bars", 265, 1, status_field_output_rssi_barsV2, C2),
    field(57, "system_current_time_msec", 198, 4, kInt, CAMERA_POLL_LINKED, 58),
    field(58, "storage_num_keymarks", 109, 1, kInt, C2),
    field(59, "storage_last_keymark_time_msec", 110, 4, kInt, C2),
    field(60, "system_next_poll_msec", 0, 0, status_field_output_next_poll, C2),
    field(61, "system_analytics_ready", 190, 1, status_field_output_analytics_ready, C2),
    field(62, "system_analytics_size", 0, 0, status_field_output_analytics_size, CAMERA_POLL_LINKED, 61),
    field(63, "system_in_contextual_menu", 202, 1, kInt, C1),
    field(64, "storage_remaining_timelapse_time", 114, 4, kInt, C2),
    field(65, "liveview_exposure_select_type", 341, 1, status_field_output_exposure_select_type, C2),
    field(66, "liveview_exposure_select_x", 342, 1, status_field_output_exposure_select_x, C2),
    field(67, "liveview_exposure_select_y", 343, 1, status_field_output_exposure_select_y, C2),
    field(68, "system_gps_status", 217, 1, kInt, C2),
    field(69, "wireless_ap_state", 332, 1, kInt, C2),
    field(70, "system_internal_battery_percentage", 177, 1, kInt, C2),
    field(71, "app_video_selected_flatmode", 2, 1, kInt, C1),
    field(72, "app_photo_selected_flatmode", 3, 1, kInt, C1),
    field(73, "app_timelapse_selected_flatmode", 4, 1, kInt, C1),
    field(74, "system_acc_mic_status", 219, 1, kInt, C1),
    {0, nullptr, 0, 0, nullptr, CAMERA_POLL_NEVER, -1},
}};

// Walks the full table at compile time. The loop stops before the last element, because the end
// row has id 0 and a null name and would fail the tests meant for real rows; it gets its own test
// at the end.
constexpr bool statusRowsInPlace() {
  for (int i = 0; i < CAMERA_STATUS_ROWS; ++i) {
    const camera_status_field& row = kStatusFull[i];
    // Status rows are placed by their position in the list, not by their id as the settings are,
    // so a forgotten or doubled line shifts all that follow. Without the line for id 5, for
    // example, id 6 would sit at index 5 and be rejected here.
    if (row.id != i || row.name == nullptr) {
      return false;
    }
    // A link is one step long: its target must be inside the table and must not be linked itself,
    // which also rules out a row naming itself. The range tests come first so that the index is
    // valid when the target is looked up.
    if (row.poll_class == CAMERA_POLL_LINKED &&
        (row.linked_id < 0 || row.linked_id >= CAMERA_STATUS_ROWS ||
         kStatusFull[row.linked_id].poll_class == CAMERA_POLL_LINKED)) {
      return false;
    }
    // Unused rows span nothing. (No test of the writer here: a sanitizer
    // build does not take a function's address as a constant.)
    if (row.offset + row.size > static_cast<int>(CAMERA_STATUS_BLOB_SIZE)) {
      // The sum is one past the field's last byte, so it may equal the blob size. Row 67, at
      // offset 343 with size 1, reaches furthest and needs a blob of at least 344 bytes.
      return false;
    }
  }
  // The status table ends with a null name, whereas the settings table ends with id -1.
  return kStatusFull[CAMERA_STATUS_ROWS].name == nullptr;
}
// This covers the variants too as far as ids, names and spans go, because statusWithout leaves
// those alone. Links are tested in the full table only: a variant that drops 58 or 61 would have
// to drop 57 or 62 with it. The present ranges touch none of the four.
static_assert(statusRowsInPlace(), "status rows must sit at their id, links must name plain rows");

// Checks the finished table and then compares the number of filled rows with the number listed.
// The list has 94 rows; if two of them shared an id, only 93 would be found in the table and the
// build would stop.
constexpr bool settingsRowsInPlace() {
  SettingsTable table = makeSettingsTable();
  int rows = 0;
  for (int i = 0; i < CAMERA_SETTINGS_ROWS; ++i) {
    if (table[i].id != 0) {
      ++rows;
      // The furthest setting is row 81, at offset 177 with size 1, so the settings blob must have
      // at least 178 bytes.
      if (table[i].id != i || table[i].offset + table[i].size > static_cast<int>(CAMERA_SETTINGS_BLOB_SIZE)) {
        return false;
      }
    }
  }
  return rows == static_cast<int>(sizeof kSettingRows / sizeof kSettingRows[0]);
}
static_assert(settingsRowsInPlace(), "one settings row per id, inside the settings blob");

// A lacking status field keeps its name and place but has no writer and is
// never reported as a change.
constexpr StatusTable statusWithout(std::initializer_list<IdRange> absent) {
  StatusTable table = kStatusFull;
  for (const IdRange& range : absent) {
    for (int id = range.first; id <= range.last; ++id) {
      // Writer, poll class and link change together. Row 62, for instance, would go from linked to
      // 61 to never polled with link -1, so that no link is left on a row that is not of the
      // linked class.
      table[id].writer = nullptr;
      table[id].poll_class = CAMERA_POLL_NEVER;
      table[id].linked_id = -1;
    }
  }
  return table;
}

// Ids 98 and 99 exist only for model 19 and the default variant.
constexpr SettingsTable kSettingsDefault = makeSettingsTable();
// Settings end at id 76 for these models. Id 90 is left out of the ranges because no model has a
// row there.
constexpr SettingsTable kSettings12 = settingsWithout({{77, 89}, {91, 99}});  // also 16, 17, 18
constexpr SettingsTable kSettings13 = settingsWithout({{98, 99}});
// The ranges of kSettings12 plus 50, 51 and 72. With 88, which lies inside 77 to 89, that takes
// out every row with lcd in its name.
constexpr SettingsTable kSettings15 = settingsWithout({{50, 51}, {72, 72}, {77, 89}, {91, 99}});
// Here too the four lcd rows go (50, 51, 72, 88), and so do the six rows with wdr or raw in their
// names (77, 82, 93, 94, 98, 99). Ids 84 to 87, 89, 91, 92, 95 and 96 stay, unlike in kSettings15.
constexpr SettingsTable kSettings21 =
    settingsWithout({{50, 51}, {72, 72}, {77, 77}, {79, 83}, {88, 88}, {93, 94}, {97, 99}});
constexpr SettingsTable kSettings22 = settingsWithout({{95, 95}, {97, 99}});  // also 23

constexpr StatusTable kStatus12 = statusWithout({{68, 74}});  // also 16, 17, 18
constexpr StatusTable kStatus15 = statusWithout({{11, 11}, {65, 74}});
// Ids 69 and 71 to 74 stay, so this is not a shorter form of kStatus15, which drops everything
// from 65 up.
constexpr StatusTable kStatus21 = statusWithout({{11, 11}, {65, 68}, {70, 70}});
constexpr StatusTable kStatus22 = statusWithout({{74, 74}});  // also 23

}  // namespace

// The pointer leads to a constant table with static storage: it is never null, stays valid for the
// whole run and must not be freed. No length comes with it; the table has CAMERA_SETTINGS_ROWS
// rows and then the end mark. A model without a case gets the full table.
const camera_settings_field* camera_settings_table(int model) {
  switch (model) {
    case 12:
    case 16:
    case 17:
    case 18:
      return kSettings12.data();
    case 13:
      return kSettings13.data();
    case 15:
      return kSettings15.data();
    case 21:
      return kSettings21.data();
    case 22:
    case 23:
      return kSettings22.data();
    case 19:
    default:
      return kSettingsDefault.data();
  }
}

// The groups differ from those of the settings: model 13 has a settings variant of its own but
// shares the full status table. A new model that lacks fields needs a case in both switches, or
// the one without it returns every row.
const camera_status_field* camera_status_table(int model) {
  switch (model) {
    case 12:
    case 16:
    case 17:
    case 18:
      return kStatus12.data();
    case 15:
      return kStatus15.data();
    case 21:
      return kStatus21.data();
    case 22:
    case 23:
      return kStatus22.data();
    case 13:
    case 19:
    default:
      return kStatusFull.data();
  }
}
