// Settings and status JSON: members written from blob fixtures, per-model
// tables, change lists by poll class, short and hostile blobs.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "camera_status.h"
#include "status_fixture.h"

namespace {

constexpr int kFullModel = 19;  // a model with every field

// Settings blob offsets of the fixtures.
constexpr size_t kSetVideoSubMode = 32;     // id 1
constexpr size_t kSetVideoResolution = 34;  // id 2
constexpr size_t kSetTimelapseRate = 92;    // id 30
constexpr size_t kSetNightlapseRate = 93;   // id 32
constexpr size_t kSetStreamGop = 147;       // id 60, 4 bytes
constexpr size_t kSetStreamBitRate = 155;   // id 62, 4 bytes
constexpr size_t kSetDefaultAppMode = 4;    // id 89
constexpr size_t kSetNightRaw = 78;         // id 98, default variant only

// Status blob offsets of the fixtures.
constexpr size_t kStAppMode = 0;              // id 43
constexpr size_t kStVideoProgress = 14;       // id 13, 4 bytes
// Set to 0 it makes exposure coordinates count from the other side, 100 minus the value, so x 30
// is written as 70; with 1 the value goes out as stored.
constexpr size_t kStMirror = 69;              // 0: exposure point mirrored
constexpr size_t kStRemainingSpace = 101;     // id 54, 8 bytes
constexpr size_t kStKeymarks = 109;           // id 58
// The year is big-endian in bytes 150 and 151, and the five other parts take one byte each up to
// 156.
constexpr size_t kStDate = 150;               // id 40: u16 year, month, day, hour, minute, second
constexpr size_t kStBatteryPercentage = 177;  // id 70
constexpr size_t kStInternalCharging = 178;   // id 2
constexpr size_t kStInternalBars = 179;       // id 2
constexpr size_t kStExternalCharging = 182;   // id 4
constexpr size_t kStExternalBars = 183;       // id 4
constexpr size_t kStSystemBusy = 188;         // id 8, class 1
// One byte feeds two fields in different poll classes: id 10 in class 1 follows it directly, while
// id 61 in class 2 reads 0 when it is 1 and 2 when it is 0.
constexpr size_t kStEncodingActive = 190;     // id 10, and analytics ready (61)
constexpr size_t kStCurrentTime = 198;        // id 57, 4 bytes, linked to 58
constexpr size_t kStSignalBars = 265;         // id 56
// The two SSID fields and the AP state lie back to back: 266 + 33 = 299 and 299 + 33 = 332.
// Reading past one field therefore picks up the next, which SsidWithoutTerminatorStaysInItsField
// depends on.
constexpr size_t kStWlanSsid = 266;           // id 29, 33 bytes
constexpr size_t kStApSsid = 299;             // id 30, 33 bytes
constexpr size_t kStApState = 332;            // id 69
constexpr size_t kStExposureType = 341;       // id 65
constexpr size_t kStExposureX = 342;          // id 66
constexpr size_t kStExposureY = 343;          // id 67

// Returns the bare member list without braces, so a caller that wants to parse it must add them. A
// null old blob is passed on as a null pointer with size 0, which makes every setting count as
// new. The count receives the serialiser's own return value.
std::string settingsChanges(const Blob& fresh, const Blob* old, int* count = nullptr) {
  std::ostringstream out;
  const int n = camera_status_serialize_settings_changes_to_json(out, fresh.data(), fresh.size(),
                                                                 old != nullptr ? old->data() : nullptr,
                                                                 old != nullptr ? old->size() : 0);
  if (count != nullptr) {
    *count = n;
  }
  return out.str();
}

// Works like settingsChanges, but the result also depends on the poll class and on the model,
// whose table decides which fields exist.
std::string statusChanges(int pollClass, const Blob& fresh, const Blob* old, int model,
                          int* count = nullptr) {
  std::ostringstream out;
  const int n = camera_status_serialize_status_changes_to_json(out, pollClass, fresh.data(), fresh.size(),
                                                               old != nullptr ? old->data() : nullptr,
                                                               old != nullptr ? old->size() : 0, model);
  if (count != nullptr) {
    *count = n;
  }
  return out.str();
}

// The "settings" or "status" object of a serialiser's output, parsed.
Json parseMember(const std::string& member) {
  // The serialisers write a named member such as "settings":{...} with no outer braces, which is
  // not a JSON document until it is wrapped.
  return parseJson("{" + member + "}");
}

TEST(SettingsJson, ObjectFormAndOrder) {
  Blob blob = settingsBlob();
  blob.u8(kSetVideoSubMode, 1).u8(kSetVideoResolution, 12);
  const std::string json = settingsJson(blob, kFullModel);
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test.
  EXPECT_EQ(json.rfind("\"settings\":{\"1\":1,\"2\":12,\"3\":0,\"4\":0,", 0), 0u) << json;
  EXPECT_EQ(json.back(), '}');
  EXPECT_EQ(json.find('\n'), std::string::npos);

  Json parsed = parseMember(json);
  ASSERT_TRUE(parsed) << json;
  // Starting at 0 and requiring a strict rise means ids must be positive, ascending and free of
  // repeats.
  int previous = 0;
  // cJSON keeps children in the order of the text, so walking the list checks the order in which
  // they were written.
  for (const cJSON* item = cJSON_GetObjectItem(parsed.get(), "settings")->child; item; item = item->next) {
    EXPECT_LT(previous, std::atoi(item->string));
    previous = std::atoi(item->string);
  }
}

TEST(SettingsJson, Values) {
  struct Case {
    const char* name;
    // Each case changes only the bytes it is about; the loop hands it a fresh fixture, so no case
    // sees the bytes of another.
    std::function<void(Blob&)> set;
    int id;
    const char* expected;  // "" when the member is left out
  };
  // Rates are stored as table indexes and written as seconds, so time-lapse index 3 becomes 5. An
  // index past the table, 7 for time-lapse or 12 for night-lapse, has no value and its member is
  // dropped instead of being written as a wrong number. The night-lapse table is not sorted:
  // indexes 10 and 11 give 4 and 5 after the 3601 of index 9.
  const Case cases[] = {
      {"resolution 12 as it is", [](Blob& b) { b.u8(kSetVideoResolution, 12); }, 2, "12"},
      {"resolution 13 written as 17", [](Blob& b) { b.u8(kSetVideoResolution, 13); }, 2, "17"},
      {"time-lapse index 0", [](Blob& b) { b.u8(kSetTimelapseRate, 0); }, 30, "0"},
      {"time-lapse index 3 is 5 s", [](Blob& b) { b.u8(kSetTimelapseRate, 3); }, 30, "5"},
      {"time-lapse index 6 is 60 s", [](Blob& b) { b.u8(kSetTimelapseRate, 6); }, 30, "60"},
      {"time-lapse index 7 has no value", [](Blob& b) { b.u8(kSetTimelapseRate, 7); }, 30, ""},
      {"time-lapse index 255 has no value", [](Blob& b) { b.u8(kSetTimelapseRate, 255); }, 30, ""},
      {"night-lapse index 0 is 10 s", [](Blob& b) { b.u8(kSetNightlapseRate, 0); }, 32, "10"},
      {"night-lapse index 8 is 3600 s", [](Blob& b) { b.u8(kSetNightlapseRate, 8); }, 32, "3600"},
      {"night-lapse index 9 is 3601", [](Blob& b) { b.u8(kSetNightlapseRate, 9); }, 32, "3601"},
      {"night-lapse index 10 is 4 s", [](Blob& b) { b.u8(kSetNightlapseRate, 10); }, 32, "4"},
      {"night-lapse index 11 is 5 s", [](Blob& b) { b.u8(kSetNightlapseRate, 11); }, 32, "5"},
      {"night-lapse index 12 has no value", [](Blob& b) { b.u8(kSetNightlapseRate, 12); }, 32, ""},
      {"stream bit rate, 4 bytes big-endian", [](Blob& b) { b.be32(kSetStreamBitRate, 700000); }, 62,
       "700000"},
      {"stream GOP size", [](Blob& b) { b.be32(kSetStreamGop, 8); }, 60, "8"},
      {"a 4-byte value is unsigned", [](Blob& b) { b.be32(kSetStreamGop, 0xFFFFFFFF); }, 60, "4294967295"},
      {"a byte is unsigned", [](Blob& b) { b.u8(kSetDefaultAppMode, 200); }, 89, "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blob blob = settingsBlob();
    c.set(blob);
    const std::string json = settingsJson(blob, kFullModel);
    // This compares raw JSON text, not a parsed number, so 4294967295 is checked without passing
    // through a double or an int.
    EXPECT_EQ(memberText(json, c.id), c.expected) << json;
    // Parsing matters most for the cases whose member is dropped, where a stray comma could be
    // left behind.
    EXPECT_TRUE(parseMember(json)) << json;
  }
}

TEST(StatusJson, ObjectForm) {
  const std::string json = statusJson(statusBlob(), kFullModel);
  // Unlike the settings object, the status object has a newline after its opening brace. Ids 5 and
  // 7 are missing from the run because they yield no member.
  EXPECT_EQ(json.rfind("\"status\":{\n\"1\":0,\"2\":0,\"3\":0,\"4\":0,\"6\":0,\"8\":0,", 0), 0u) << json;
  EXPECT_EQ(json.back(), '}');
  EXPECT_TRUE(parseMember(json)) << json;
}

TEST(StatusJson, WriterValues) {
  struct Case {
    const char* name;
    std::function<void(Blob&)> set;
    int id;
    // This is the raw text of the value, so string fields carry their own quotes here.
    const char* expected;
  };
  // A battery whose charging byte is 1 reads 4 whatever its bars say; with 0 or 2 the bars are
  // written. Exposure types 0 and 1 become 1 and 2, and other values become 0. A coordinate must
  // be at most 100: mirrored, 100 gives 100 - 100 = 0, and 101 gives 0 because it is out of range,
  // not -1. Signal bars are a signed byte, so 0xFD is 253 - 256 = -3.
  const Case cases[] = {
      {"date 2016-12-31 23:59:59",
       [](Blob& b) {
         // Each part is written as a percent sign and two hex digits, the year without its
         // century: 2016 gives 16, so %10, then month 12 is %0C, day 31 is %1F, hour 23 is %17 and
         // 59 is %3B.
         b.be16(kStDate, 2016)
             .u8(kStDate + 2, 12)
             .u8(kStDate + 3, 31)
             .u8(kStDate + 4, 23)
             .u8(kStDate + 5, 59)
             .u8(kStDate + 6, 59);
       },
       40, "\"%10%0C%1F%17%3B%3B\""},
      {"date 2009-01-02 03:04:05",
       [](Blob& b) {
         // Small numbers keep a leading zero: 2009 gives %09, not %9.
         b.be16(kStDate, 2009)
             .u8(kStDate + 2, 1)
             .u8(kStDate + 3, 2)
             .u8(kStDate + 4, 3)
             .u8(kStDate + 5, 4)
             .u8(kStDate + 6, 5);
       },
       40, "\"%09%01%02%03%04%05\""},
      {"app mode, 1 byte", [](Blob& b) { b.u8(kStAppMode, 2); }, 43, "2"},
      {"video progress, 4 bytes", [](Blob& b) { b.be32(kStVideoProgress, 0x01020304); }, 13, "16909060"},
      {"remaining space, 8 bytes", [](Blob& b) { b.be64(kStRemainingSpace, 0x123456789AULL); }, 54,
       "78187493530"},
      {"remaining space, top bit", [](Blob& b) { b.be64(kStRemainingSpace, 0xFFFFFFFFFFFFFFFFULL); }, 54,
       "18446744073709551615"},
      {"internal battery charging", [](Blob& b) { b.u8(kStInternalCharging, 1).u8(kStInternalBars, 2); }, 2,
       "4"},
      {"internal battery bars", [](Blob& b) { b.u8(kStInternalCharging, 0).u8(kStInternalBars, 3); }, 2, "3"},
      {"external battery charging", [](Blob& b) { b.u8(kStExternalCharging, 1).u8(kStExternalBars, 0); }, 4,
       "4"},
      {"external battery bars", [](Blob& b) { b.u8(kStExternalCharging, 2).u8(kStExternalBars, 1); }, 4, "1"},
      {"battery percentage", [](Blob& b) { b.u8(kStBatteryPercentage, 87); }, 70, "87"},
      {"signal bars are signed", [](Blob& b) { b.u8(kStSignalBars, 0xFD); }, 56, "-3"},
      {"signal bars", [](Blob& b) { b.u8(kStSignalBars, 4); }, 56, "4"},
      {"next poll", [](Blob&) {}, 60, "500"},
      {"analytics ready while encoding", [](Blob& b) { b.u8(kStEncodingActive, 1); }, 61, "0"},
      {"analytics ready", [](Blob& b) { b.u8(kStEncodingActive, 0); }, 61, "2"},
      {"analytics size", [](Blob&) {}, 62, "0"},
      {"exposure type 0", [](Blob& b) { b.u8(kStExposureType, 0); }, 65, "1"},
      {"exposure type 1", [](Blob& b) { b.u8(kStExposureType, 1); }, 65, "2"},
      {"exposure type 2", [](Blob& b) { b.u8(kStExposureType, 2); }, 65, "0"},
      {"exposure type unknown", [](Blob& b) { b.u8(kStExposureType, 9); }, 65, "0"},
      {"exposure x", [](Blob& b) { b.u8(kStExposureX, 30).u8(kStMirror, 1); }, 66, "30"},
      {"exposure x mirrored", [](Blob& b) { b.u8(kStExposureX, 30).u8(kStMirror, 0); }, 66, "70"},
      {"exposure x out of range", [](Blob& b) { b.u8(kStExposureX, 150).u8(kStMirror, 1); }, 66, "0"},
      {"exposure y mirrored", [](Blob& b) { b.u8(kStExposureY, 100).u8(kStMirror, 0); }, 67, "0"},
      {"exposure y 101 out of range", [](Blob& b) { b.u8(kStExposureY, 101).u8(kStMirror, 0); }, 67, "0"},
      {"AP state", [](Blob& b) { b.u8(kStApState, 3); }, 69, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blob blob = statusBlob();
    c.set(blob);
    const std::string json = statusJson(blob, kFullModel);
    EXPECT_EQ(memberText(json, c.id), c.expected) << json;
    // A repeated key still parses in cJSON, so a field written twice would get past the parse
    // check below.
    EXPECT_EQ(memberCount(json, c.id), 1);
    EXPECT_TRUE(parseMember(json)) << json;
  }
}

// SSIDs are the camera's text: every byte sequence must come out as a JSON
// string that reads back as the SSID.
TEST(StatusJson, SsidsAreEscaped) {
  struct Case {
    const char* name;
    std::string ssid;
    const char* expected;  // the string cJSON reads back
  };
  // The lone byte E9 is not valid UTF-8 and comes back as the replacement character U+FFFD, bytes
  // EF BF BD. The valid pair C3 A9 stays as it is.
  const Case cases[] = {
      {"plain", "home", "home"},
      {"quote and backslash", "my \"home\" \\net", "my \"home\" \\net"},
      {"control characters", "a\tb\x01", "a\tb\x01"},
      {"not UTF-8", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blob blob = statusBlob();
    // Both fields get the same text, so one expected string serves ids 29 and 30.
    blob.text(kStWlanSsid, c.ssid).text(kStApSsid, c.ssid);
    const std::string json = statusJson(blob, kFullModel);
    // The SSID is compared after parsing because JSON allows several spellings of one character;
    // what counts is the string a reader gets back.
    Json parsed = parseMember(json);
    ASSERT_TRUE(parsed) << json;
    const cJSON* status = cJSON_GetObjectItem(parsed.get(), "status");
    for (const char* id : {"29", "30"}) {
      const cJSON* ssid = cJSON_GetObjectItem(status, id);
      ASSERT_TRUE(cJSON_IsString(ssid)) << id;
      EXPECT_STREQ(ssid->valuestring, c.expected) << id;
    }
  }
}

TEST(StatusJson, SsidWithoutTerminatorStaysInItsField) {
  Blob blob = statusBlob();
  // All 33 bytes of each field are filled, leaving no zero byte inside. A reader that looked only
  // for a terminator would run from the w's into the a's, and from the a's into the X at 332.
  blob.text(kStWlanSsid, std::string(33, 'w')).text(kStApSsid, std::string(33, 'a')).u8(kStApState, 'X');
  const std::string json = statusJson(blob, kFullModel);
  EXPECT_EQ(memberText(json, 29), "\"" + std::string(33, 'w') + "\"");
  EXPECT_EQ(memberText(json, 30), "\"" + std::string(33, 'a') + "\"");
}

TEST(StatusJson, ExposureOutOfRangeWritesZeroOnce) {
  Blob blob = statusBlob();
  // Mirroring first would turn 150 into 100 - 150 = -50. The range has to be judged on the stored
  // value, and the fallback 0 must replace the normal output, not join it.
  blob.u8(kStExposureX, 150).u8(kStMirror, 0);
  const std::string json = statusJson(blob, kFullModel);
  EXPECT_EQ(memberCount(json, 66), 1);
  EXPECT_EQ(memberText(json, 66), "0");
}

// Calls the writers directly with rows made by hand, to pin down what they do with sizes and ids
// outside their usual cases.
TEST(StatusWriters, OddRows) {
  Blob blob = statusBlob();
  blob.text(kStWlanSsid, "ab\"c");
  struct Case {
    const char* name;
    camera_status_writer writer;
    camera_status_field row;
    const char* expected;
  };
  // An integer of size 3 and a battery row whose id is neither 2 nor 4 both write 0, so the member
  // still has a value. The string rows read at offset 266, the WLAN SSID: size 33 gives the whole
  // text with its quote escaped, size 2 stops after ab.
  const Case cases[] = {
      {"int of size 3", status_field_output_int, {90, "odd", 0, 3, nullptr, 0, -1}, "\"90\":0"},
      {"battery of another id",
       status_field_output_battery_level,
       {7, "odd", 0, 0, nullptr, 0, -1},
       "\"7\":0"},
      {"string", status_field_output_string, {91, "text", 266, 33, nullptr, 0, -1}, "\"91\":\"ab\\\"c\""},
      {"string cut at its size",
       status_field_output_string,
       {92, "text", 266, 2, nullptr, 0, -1},
       "\"92\":\"ab\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    // A writer reports 1 and writes just its member; separating commas are not its job.
    EXPECT_EQ(c.writer(blob.data(), blob.size(), c.row, out), 1);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(Tables, ModelsGetTheirOwnIds) {
  std::vector<int> models = variantModels();
  // The two iterators come from separate calls, which is valid only while defaultModels() refers
  // to the same container each time.
  models.insert(models.end(), defaultModels().begin(), defaultModels().end());
  for (int model : models) {
    SCOPED_TRACE("model " + std::to_string(model));
    Json settings = parseMember(settingsJson(settingsBlob(), model));
    Json status = parseMember(statusJson(statusBlob(), model));
    ASSERT_TRUE(settings && status);
    // Comparing whole sets catches missing and extra ids alike. The fixture blobs matter here,
    // since an index without a value would drop its setting.
    EXPECT_EQ(memberIds(cJSON_GetObjectItem(settings.get(), "settings")), expectedSettingIds(model));
    EXPECT_EQ(memberIds(cJSON_GetObjectItem(status.get(), "status")), expectedStatusIds(model));
  }
}

TEST(Tables, Model15LacksItsFields) {
  const std::string settings = settingsJson(settingsBlob(), 15);
  // The lists mix absent and present ids close to each other, so a table shifted by a few rows
  // would fail on one side or the other.
  for (int id : {50, 51, 72, 77, 80, 89, 91, 95, 97, 98, 99}) {
    EXPECT_EQ(memberCount(settings, id), 0) << id;
  }
  for (int id : {1, 2, 52, 54, 59, 76}) {
    EXPECT_EQ(memberCount(settings, id), 1) << id;
  }
  const std::string status = statusJson(statusBlob(), 15);
  for (int id : {11, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74}) {
    EXPECT_EQ(memberCount(status, id), 0) << id;
  }
  for (int id : {10, 64}) {
    EXPECT_EQ(memberCount(status, id), 1) << id;
  }
}

// Code here and in settings_json_test.cpp uses an id directly as a row index, so a row out of
// place would describe another field.
TEST(Tables, RowsSitAtTheirIds) {
  for (int model : variantModels()) {
    SCOPED_TRACE("model " + std::to_string(model));
    const camera_settings_field* settings = camera_settings_table(model);
    for (int i = 0; i < CAMERA_SETTINGS_ROWS; ++i) {
      // An unused settings row has id 0 and an empty name; the two marks must agree, since either
      // may be used to skip it.
      EXPECT_TRUE(settings[i].id == 0 || settings[i].id == i) << i;
      EXPECT_EQ(settings[i].id == 0, std::string(settings[i].name).empty()) << i;
    }
    // The table has one more row than CAMERA_SETTINGS_ROWS, and its id -1 marks the end. Id 0
    // cannot do this, as it marks unused rows.
    EXPECT_EQ(settings[CAMERA_SETTINGS_ROWS].id, -1);
    const camera_status_field* status = camera_status_table(model);
    for (int i = 0; i < CAMERA_STATUS_ROWS; ++i) {
      // Status rows keep their own id even when unused, so here a null writer shows that a field
      // is lacking.
      EXPECT_EQ(status[i].id, i);
      ASSERT_NE(status[i].name, nullptr);
      // A row that cannot be written must also stay out of the polled classes.
      if (status[i].writer == nullptr) {
        EXPECT_EQ(status[i].poll_class, CAMERA_POLL_NEVER) << i;
      }
    }
    // The status table ends with a row whose name is null, which is why the names before it must
    // not be null.
    EXPECT_EQ(status[CAMERA_STATUS_ROWS].name, nullptr);
  }
  EXPECT_STREQ(camera_status_table(19)[5].name, "__UNUSED__5");
  EXPECT_STREQ(camera_settings_table(19)[62].name, "stream/settings/bit_rate");
  EXPECT_EQ(camera_settings_table(19)[62].set_group, 10);
  EXPECT_EQ(camera_settings_table(19)[62].set_action, 7);
  EXPECT_EQ(camera_settings_table(19)[62].set_size, 4);
  // Model 15 lacks setting 50, and its row there has no set group: -1.
  EXPECT_EQ(camera_settings_table(15)[50].set_group, -1);
}

// A blob shorter than the layout: fields whose bytes are missing are left
// out, the rest is written and the text stays JSON.
TEST(ShortBlobs, FieldsBeyondTheEndAreLeftOut) {
  Blob status = statusBlob();
  // Total photos take bytes 93 to 96 and total videos 97 to 100. Cutting at 100 keeps bytes 0 to
  // 99, so 38 is complete and 39 lacks its last byte. A partly present number has to be left out,
  // not read short.
  status.be32(93, 7).be32(97, 9);  // total photos (38) and total videos (39)
  const std::string json = statusJson(status.truncated(100), kFullModel);
  Json parsed = parseMember(json);
  ASSERT_TRUE(parsed) << json;
  // Ids 60 and 62 are here because their values are constant and need no bytes from the blob.
  const std::set<int> expected = {13, 14, 15, 16, 32, 33, 34, 35, 36, 37, 38, 43,
                                  44, 46, 47, 48, 49, 55, 60, 62, 71, 72, 73};
  EXPECT_EQ(memberIds(cJSON_GetObjectItem(parsed.get(), "status")), expected);
  EXPECT_EQ(memberText(json, 38), "7");

  // Empty blobs: only the constants are left.
  const uint8_t none[1] = {0};
  std::ostringstream empty;
  // An empty blob with a valid pointer is accepted and returns 0; only a null pointer gives -1, as
  // NullBlobs shows.
  EXPECT_EQ(camera_status_serialize_status_to_json(empty, none, 0, kFullModel), 0);
  // Neither serialiser writes a comma around its object, so whoever joins the two must add it.
  empty << ',';
  EXPECT_EQ(camera_settings_serialize_to_json(empty, none, 0, kFullModel), 0);
  EXPECT_EQ(empty.str(), "\"status\":{\n\"60\":500,\"62\":0},\"settings\":{}");

  Blob settings = settingsBlob();
  settings.u8(kSetVideoResolution, 13);
  // Bytes 0 to 35 remain, which includes the resolution at 34, so its 13 is still translated to
  // 17.
  const std::string partial = settingsJson(settings.truncated(36), kFullModel);
  EXPECT_EQ(partial,
            "\"settings\":{\"1\":0,\"2\":17,\"3\":0,\"50\":0,\"51\":0,\"52\":0,\"54\":0,\"57\":0,"
            "\"58\":0,\"59\":0,\"68\":0,\"72\":0,\"83\":0,\"84\":0,\"85\":0,\"86\":0,\"87\":0,"
            "\"88\":0,\"89\":0,\"91\":0,\"92\":0,\"95\":0}");
  // The 4-byte stream bit rate needs bytes 155 to 158.
  EXPECT_EQ(memberCount(settingsJson(settingsBlob().truncated(158), kFullModel), 62), 0);
  // 155 + 4 = 159 is the smallest size that holds the bit rate, and 158 is one byte short.
  EXPECT_EQ(memberCount(settingsJson(settingsBlob().truncated(159), kFullModel), 62), 1);
}

// A null blob gives -1 and leaves the stream untouched, so a caller never has half an object to
// remove.
TEST(NullBlobs, AreRefused) {
  std::ostringstream out;
  EXPECT_EQ(camera_settings_serialize_to_json(out, nullptr, 0, kFullModel), -1);
  EXPECT_EQ(camera_status_serialize_status_to_json(out, nullptr, 0, kFullModel), -1);
  EXPECT_EQ(camera_status_serialize_settings_changes_to_json(out, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(camera_status_serialize_status_changes_to_json(out, 1, nullptr, 0, nullptr, 0, kFullModel), -1);
  EXPECT_EQ(out.str(), "");
}

TEST(StatusChanges, ByPollClass) {
  Blob old = statusBlob();
  Blob fresh = statusBlob();
  // Four fields differ from the old blob, but each poll class must report only its own.
  fresh
      .u8(kStSystemBusy, 1)       // id 8, class 1
      .be32(kStVideoProgress, 5)  // id 13, class 2
      .be16(kStDate, 2020)        // id 40, never reported
      .u8(kStApState, 2);         // id 69, class 2
  struct Case {
    int pollClass;
    const char* expected;
    int count;
  };
  // Classes 0 and 3 have no reportable change here and give an empty text with count 0, not an
  // error. Class 2 lists its two changes in ascending id order with a comma only between them.
  const Case cases[] = {
      {1, "\"8\":1", 1},
      {2, "\"13\":5,\"69\":2", 2},
      {0, "", 0},
      {3, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("class " + std::to_string(c.pollClass));
    int count = -1;
    EXPECT_EQ(statusChanges(c.pollClass, fresh, &old, kFullModel, &count), c.expected);
    EXPECT_EQ(count, c.count);
  }
  int count = -1;
  // Comparing a blob with itself shows that only differences count, not values that are other than
  // zero.
  EXPECT_EQ(statusChanges(2, fresh, &fresh, kFullModel, &count), "");
  EXPECT_EQ(count, 0);
}

// A linked row needs two changes to be reported: its own and that of the row it is linked to.
// Otherwise the current time would show up in nearly every poll.
TEST(StatusChanges, LinkedRowFollowsItsRow) {
  Blob old = statusBlob();
  struct Case {
    const char* name;
    std::function<void(Blob&)> set;
    int pollClass;
    const char* expected;
  };
  // Time 57 is linked to keymarks 58. Time alone gives nothing, and keymarks alone gives 58
  // without the unchanged time. In the output 57 comes first, so its fate cannot depend on 58
  // having been written already. Both belong to class 2, hence the empty result for class 1.
  const Case cases[] = {
      {"keymarks and time", [](Blob& b) { b.u8(kStKeymarks, 3).be32(kStCurrentTime, 1000); }, 2,
       "\"57\":1000,\"58\":3"},
      {"time alone", [](Blob& b) { b.be32(kStCurrentTime, 1000); }, 2, ""},
      {"keymarks alone", [](Blob& b) { b.u8(kStKeymarks, 3); }, 2, "\"58\":3"},
      {"keymarks and time in class 1", [](Blob& b) { b.u8(kStKeymarks, 3).be32(kStCurrentTime, 1000); }, 1,
       ""},
      // Analytics size (62) follows analytics ready (61) but its text is constant.
      {"analytics ready", [](Blob& b) { b.u8(kStEncodingActive, 1); }, 2, "\"61\":0"},
      {"encoding active", [](Blob& b) { b.u8(kStEncodingActive, 1); }, 1, "\"10\":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blob fresh = statusBlob();
    c.set(fresh);
    EXPECT_EQ(statusChanges(c.pollClass, fresh, &old, kFullModel), c.expected);
  }
}

TEST(StatusChanges, ModelTableDecides) {
  Blob old = statusBlob();
  Blob fresh = statusBlob();
  fresh.u8(kStBatteryPercentage, 50);  // id 70, lacking in model 15
  EXPECT_EQ(statusChanges(2, fresh, &old, kFullModel), "\"70\":50");
  // The same changed byte yields nothing for model 15, whose table has no field 70 to compare.
  EXPECT_EQ(statusChanges(2, fresh, &old, 15), "");
}

TEST(StatusChanges, WithoutOldBlobEveryFieldOfTheClassIsNew) {
  Blob fresh = statusBlob();
  int count = -1;
  const std::string changes = statusChanges(1, fresh, nullptr, kFullModel, &count);
  Json parsed = parseJson("{" + changes + "}");
  ASSERT_TRUE(parsed) << changes;
  // These are the class 1 fields of the full model; a zero value is reported too, because there is
  // nothing to compare it with.
  const std::set<int> classOne = {8,  9,  10, 19, 20, 21, 22, 23, 24, 28, 32,
                                  33, 41, 43, 44, 55, 63, 71, 72, 73, 74};
  EXPECT_EQ(memberIds(parsed.get()), classOne);
  // The set hides repeated ids, so the count has to match its size to show that none was written
  // twice.
  EXPECT_EQ(count, static_cast<int>(classOne.size()));
}

TEST(StatusChanges, ShortBlobs) {
  Blob old = statusBlob();
  // Gives the AP state a different value in the old blob, so its absence below comes from the
  // missing byte and not from equality.
  old.u8(kStApState, 1);
  Blob fresh = statusBlob();
  fresh.be32(kStVideoProgress, 5);
  // The new blob does not hold the AP state: no change for it; the old one
  // does not hold the progress counter: a change.
  EXPECT_EQ(statusChanges(2, fresh.truncated(300), &old, kFullModel), "\"13\":5");
  // Ten bytes stop short of the progress counter, so the old value is unknown.
  const Blob oldShort = old.truncated(10);
  const std::string changes = statusChanges(2, fresh, &oldShort, kFullModel);
  EXPECT_EQ(memberText(changes, 13), "5");
  // The old blob lacks this field as well, so even the value 0 counts as a change.
  EXPECT_EQ(memberText(changes, 1), "0");
  EXPECT_EQ(memberCount(changes, 60), 0);  // a constant reads the same from both
}

TEST(SettingsChanges, ChangedSettingsOnly) {
  Blob old = settingsBlob();
  Blob fresh = settingsBlob();
  fresh.u8(kSetVideoSubMode, 1).u8(kSetVideoResolution, 13).be32(kSetStreamBitRate, 700000);
  int count = -1;
  // Changes carry translated values, as the full object does: resolution 13 appears as 17, not as
  // the stored byte.
  EXPECT_EQ(settingsChanges(fresh, &old, &count), "\"1\":1,\"2\":17,\"62\":700000");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(settingsChanges(fresh, &fresh, &count), "");
  EXPECT_EQ(count, 0);
}

TEST(SettingsChanges, DefaultTableDecides) {
  // Night raw (98) exists only in model 19 and the default tables; changes
  // are looked for in the default table whatever the model.
  Blob old = settingsBlob();
  Blob fresh = settingsBlob();
  // settingsChanges takes no model, so this change can only be found through the default table.
  fresh.u8(kSetNightRaw, 1);
  EXPECT_EQ(settingsChanges(fresh, &old), "\"98\":1");
}

TEST(SettingsChanges, UntranslatableAndMissingValues) {
  Blob old = settingsBlob();
  Blob fresh = settingsBlob();
  fresh.u8(kSetTimelapseRate, 9).u8(kSetNightlapseRate, 9);
  // Both bytes changed to 9, but that index has no time-lapse value, so only night-lapse is
  // reported, as 3601. A change that cannot be expressed is skipped silently.
  EXPECT_EQ(settingsChanges(fresh, &old), "\"32\":3601");
  int count = -1;
  const std::string all = settingsChanges(settingsBlob(), nullptr, &count);
  // Model -1 selects the default tables, the ones the settings changes use.
  EXPECT_EQ(count, static_cast<int>(expectedSettingIds(-1).size()));
  Json parsed = parseJson("{" + all + "}");
  ASSERT_TRUE(parsed) << all;
  EXPECT_EQ(memberIds(parsed.get()), expectedSettingIds(-1));
  // The old blob has values for the settings past byte 40, yet their absence from the new one is
  // not a change.
  EXPECT_EQ(settingsChanges(settingsBlob().truncated(40), &old), "");
}

// The full state the HTTP interface and the push clients get, for every
// model, from zero blobs, from random blobs and with hostile SSIDs.
TEST(Document, ParsesForEveryModel) {
  std::vector<int> models = variantModels();
  models.insert(models.end(), defaultModels().begin(), defaultModels().end());
  // The fixed seed and the sequence the standard prescribes for mt19937 make a failing model and
  // round repeat on every run.
  std::mt19937 random(1234);
  for (int model : models) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE("model " + std::to_string(model) + " round " + std::to_string(round));
      Blob status = statusBlob();
      Blob settings = settingsBlob();
      // Round 0 keeps the zero blobs; the later rounds overwrite every byte of both.
      if (round > 0) {
        for (size_t i = 0; i < status.size(); ++i) {
          status.u8(i, static_cast<uint8_t>(random()));
        }
        for (size_t i = 0; i < settings.size(); ++i) {
          settings.u8(i, static_cast<uint8_t>(random()));
        }
      }
      if (round == 1) {
        // The first SSID tries to close its string and object and start a new member, and ends in
        // a backslash that would swallow the closing quote. The second mixes a newline, a control
        // byte and invalid UTF-8. The other fields stay random.
        status.text(kStWlanSsid, "\"},\"x\":{\"\\").text(kStApSsid, "a\nb\x7f\x80\xff");
      }
      const std::string document =
          "{" + statusJson(status, model) + ",\n" + settingsJson(settings, model) + "}";
      Json parsed = parseJson(document);
      ASSERT_TRUE(parsed) << document;
      // Status fields must be complete even for random bytes, since unknown values fall back to
      // something printable.
      EXPECT_EQ(memberIds(cJSON_GetObjectItem(parsed.get(), "status")), expectedStatusIds(model));
      // Settings may be fewer than the table has, because a random index without a value drops its
      // member; so each id found is checked to be allowed, not the whole set.
      const std::set<int> settingIds = memberIds(cJSON_GetObjectItem(parsed.get(), "settings"));
      for (int id : settingIds) {
        EXPECT_EQ(expectedSettingIds(model).count(id), 1u) << id;
      }
      Blob old = statusBlob();
      const std::string slow = statusChanges(2, status, &old, model);
      const std::string fast = statusChanges(1, status, &old, model);
      // Either list can be empty, so the comma is added only when both have text; otherwise the
      // object would begin or end with a comma.
      const std::string push =
          "{\"status\":{" + slow + (!slow.empty() && !fast.empty() ? "," : "") + fast + "}}";
      EXPECT_TRUE(parseJson(push)) << push;
    }
  }
}

}  // namespace
