/*
 * Describes the camera models as constant tables and fixed rules: where a setting or status id
 * sits in its blob, which ids a model lacks, and what the model reports about itself. A caller
 * first turns a number into a Model with findModel, then derives the Identity from it and flattens
 * that into CSI keys with identityKeys. The field lookups are separate from this path and take a
 * plain id or model number. Nothing here changes after start, so calls depend on their arguments
 * alone.
 */
#include "camsimModel.h"

#include <cstdio>

#include "qvUtil.h"

namespace camsim {

// {id, blob offset, blob size, set group, set action, set size}
const SettingField kSettingFields[] = {
    {1, 32, 1, 2, 1, 1},    {2, 34, 1, 2, 3, 1},    {3, 35, 1, 2, 3, 1},    {4, 36, 1, 2, 3, 1},
    {5, 41, 1, 2, 13, 1},   {6, 38, 1, 2, 7, 1},    {7, 37, 1, 2, 5, 1},    {8, 40, 1, 2, 9, 1},
    {9, 39, 1, 2, 11, 1},   {10, 42, 1, 2, 15, 1},  {11, 47, 1, 2, 17, 1},  {12, 43, 1, 2, 19, 1},
    {13, 45, 1, 2, 23, 1},  {14, 44, 1, 2, 21, 1},  {15, 46, 1, 2, 25, 1},  {16, 61, 1, 3, 1, 1},
    {17, 63, 1, 3, 3, 1},   {18, 64, 1, 3, 5, 1},   {19, 66, 1, 3, 9, 1},   {20, 65, 1, 3, 7, 1},
    {21, 67, 1, 3, 11, 1},  {22, 72, 1, 3, 13, 1},  {23, 68, 1, 3, 15, 1},  {24, 70, 1, 3, 19, 1},
    {25, 69, 1, 3, 17, 1},  {26, 71, 1, 3, 21, 1},  {27, 88, 1, 4, 1, 1},   {28, 90, 1, 4, 3, 1},
    {29, 91, 1, 4, 5, 1},   {30, 92, 1, 4, 7, 1},   {31, 95, 1, 4, 13, 1},  {32, 93, 1, 4, 9, 1},
    {33, 94, 1, 4, 11, 1},  {34, 96, 1, 4, 15, 1},  {35, 101, 1, 4, 17, 1}, {36, 97, 1, 4, 19, 1},
    {37, 99, 1, 4, 23, 1},  {38, 98, 1, 4, 21, 1},  {39, 100, 1, 4, 25, 1}, {40, 116, 1, 5, 1, 1},
    {41, 118, 1, 5, 3, 1},  {42, 119, 1, 5, 3, 1},  {43, 120, 1, 5, 3, 1},  {44, 121, 1, 5, 5, 1},
    {45, 122, 1, 5, 5, 1},  {46, 123, 1, 5, 5, 1},  {47, 125, 1, 5, 23, 1}, {48, 124, 1, 5, 9, 1},
    {50, 14, 1, 7, 5, 1},   {51, 13, 1, 7, 3, 1},   {52, 11, 1, 7, 9, 1},   {54, 10, 1, 7, 13, 1},
    {57, 16, 1, 7, 19, 1},  {58, 6, 1, 7, 21, 1},   {59, 8, 1, 7, 23, 1},   {60, 147, 4, 10, 3, 1},
    {61, 151, 4, 10, 5, 1}, {62, 155, 4, 10, 7, 4}, {63, 168, 1, 6, 1, 1},  {64, 146, 1, 10, 9, 1},
    {65, 126, 4, 5, 17, 1}, {66, 130, 4, 5, 19, 1}, {67, 134, 4, 5, 21, 4}, {68, 33, 1, 2, 5, 1},
    {69, 62, 1, 3, 5, 1},   {70, 89, 1, 4, 5, 1},   {71, 117, 1, 5, 5, 1},  {72, 15, 1, 7, 7, 1},
    {73, 48, 1, 2, 40, 1},  {74, 49, 1, 2, 42, 1},  {75, 73, 1, 3, 29, 1},  {76, 102, 1, 4, 34, 1},
    {77, 74, 1, 3, 31, 1},  {78, 50, 1, 2, 44, 1},  {79, 175, 1, 14, 1, 1}, {80, 176, 1, 14, 3, 1},
    {81, 177, 1, 14, 5, 1}, {82, 75, 1, 3, 33, 1},  {83, 18, 1, 7, 52, 1},  {84, 17, 1, 7, 32, 1},
    {85, 19, 1, 7, 40, 1},  {86, 20, 1, 7, 38, 1},  {87, 7, 1, 7, 17, 1},   {88, 12, 1, 7, 1, 1},
    {89, 4, 1, 7, 11, 1},   {91, 9, 1, 7, 15, 1},   {92, 22, 1, 7, 54, 1},  {93, 103, 1, 4, 36, 1},
    {94, 104, 1, 4, 38, 1}, {95, 23, 1, 7, 56, 1},  {96, 51, 1, 2, 46, 1},  {97, 76, 1, 3, 35, 1},
    {98, 78, 1, 3, 39, 1},  {99, 106, 1, 4, 42, 1},
};
// Counted from the table itself, so a new row needs no second edit. Ids have gaps (49, 53, 55, 56
// and 90 have no row), so a row's index is not its id and lookups must go through settingById.
const int kSettingFieldCount = static_cast<int>(sizeof kSettingFields / sizeof kSettingFields[0]);

// The status rows that hold a plain number at an offset of their own.
const StatusField kStatusFields[] = {
    {1, 176, 1},  {3, 180, 1},  {6, 187, 1},  {8, 188, 1},  {9, 189, 1},  {10, 190, 1}, {11, 191, 1},
    {13, 14, 4},  {14, 50, 4},  {15, 54, 4},  {16, 58, 1},  {17, 228, 1}, {19, 233, 1}, {20, 234, 1},
    {21, 235, 4}, {22, 247, 1}, {23, 248, 4}, {24, 264, 1}, {26, 230, 1}, {27, 231, 1}, {28, 229, 1},
    {31, 232, 1}, {32, 67, 1},  {33, 76, 1},  {34, 77, 4},  {35, 81, 4},  {36, 85, 4},  {37, 89, 4},
    {38, 93, 4},  {39, 97, 4},  {41, 166, 1}, {42, 167, 1}, {43, 0, 1},   {44, 1, 1},   {45, 193, 1},
    {46, 18, 1},  {47, 27, 1},  {48, 40, 1},  {49, 36, 4},  {54, 101, 8}, {55, 68, 1},  {57, 198, 4},
    {58, 109, 1}, {59, 110, 4}, {63, 202, 1}, {64, 114, 4}, {68, 217, 1}, {69, 332, 1}, {70, 177, 1},
    {71, 2, 1},   {72, 3, 1},   {73, 4, 1},   {74, 219, 1},
};
// The ids have gaps here too: 2, 4 and 5 have no row, for example. A status without a row can
// still exist on a model, so a missing row does not mean a missing field.
const int kStatusFieldCount = static_cast<int>(sizeof kStatusFields / sizeof kStatusFields[0]);

// Searches the table from the front. The pointer refers to the constant table, so it stays valid
// and must not be freed; an id in a gap, such as 49, gives null.
const SettingField* settingById(int id) {
  for (int i = 0; i < kSettingFieldCount; ++i) {
    if (kSettingFields[i].id == id) {
      return &kSettingFields[i];
    }
  }
  return nullptr;
}

// Works like settingById, but null here means only that the field has no plain-number row.
const StatusField* statusById(int id) {
  for (int i = 0; i < kStatusFieldCount; ++i) {
    if (kStatusFields[i].id == id) {
      return &kStatusFields[i];
    }
  }
  return nullptr;
}

// The switch has no default, so a compiler can warn when a new generation lacks a name; the final
// return covers values outside the enumeration.
const char* generationName(Generation g) {
  switch (g) {
    case Generation::kTalvik:
      return "Talvik";
    case Generation::kBrennfield:
      return "Brennfield";
  }
  return "?";
}

// On failure out is left untouched and the reason goes to why, which may be null.
bool findModel(int number, Model* out, std::string* why) {
  const char* name = get_model_name(number);
  if (name == nullptr) {
    if (why) {
      *why = "no model " + std::to_string(number) + " in the model table";
    }
    return false;
  }
  out->number = number;
  out->name = name;
  // Both ends count: 15, 16 and 17 are Brennfield, while 14 and 18 are Talvik.
  out->generation = (number >= 15 && number <= 17) ? Generation::kBrennfield : Generation::kTalvik;
  return true;
}

namespace {

// Both bounds belong to the range, which the exclusion lists below rely on.
bool in(int id, int lo, int hi) {
  return id >= lo && id <= hi;
}

}  // namespace

// An id must first have a row in the settings table; then the exclusions of the model apply. For
// model 22, id 96 passes both steps, id 95 fails the second and id 49 the first. A new setting is
// therefore present on every model unless it is excluded here.
bool modelHasSetting(int model, int id) {
  if (settingById(id) == nullptr) {
    return false;
  }
  // Only model 19 and the cameras of no particular variant have the night raw settings.
  bool knownVariant = model == 12 || model == 13 || model == 15 || model == 16 || model == 17 ||
                      model == 18 || model == 21 || model == 22 || model == 23;
  // Settled before the switch, so the cases below need not list 98 and 99. Model 17 stops here for
  // id 98, while model 19 goes on to the default case and has it.
  if ((id == 98 || id == 99) && knownVariant) {
    return false;
  }
  switch (model) {
    case 12:
    case 16:
    case 17:
    case 18:
      // The two ranges leave out 90, which has no row and was refused above. Together they make 76
      // the highest setting of these models.
      return !in(id, 77, 89) && !in(id, 91, 97);
    case 22:
    case 23:
      return id != 95 && id != 97;
    case 21:
      return id != 50 && id != 51 && id != 72 && id != 77 && !in(id, 79, 83) && id != 88 && id != 93 &&
             id != 94 && id != 97;
    case 15:
      // The exclusions of models 12, 16, 17 and 18, plus 50, 51 and 72.
      return id != 50 && id != 51 && id != 72 && !in(id, 77, 89) && !in(id, 91, 97);
    default:
      return true;
  }
}

// Unlike modelHasSetting this does not consult the field table: id 2 is reported as present
// although statusById finds no row. A caller that needs an offset has to check both.
bool modelHasStatus(int model, int id) {
  switch (model) {
    case 12:
    case 16:
    case 17:
    case 18:
      return !in(id, 68, 74);
    case 22:
    case 23:
      return id != 74;
    case 21:
      // The range ends at 68 and 70 is named apart, so 69 stays available on this model.
      return id != 11 && !in(id, 65, 68) && id != 70;
    case 15:
      return id != 11 && !in(id, 65, 74);
    default:
      return true;
  }
}

Identity defaultIdentity(const Model& model) {
  Identity id;
  id.modelNumber = model.number;
  id.modelName = model.name;
  char text[32];
  std::snprintf(text, sizeof text, "QV%02d.01.00.00", model.number);
  id.firmware = text;
  std::snprintf(text, sizeof text, "QC%02d0000012345", model.number);
  id.serial = text;
  // The board type is the model number in hexadecimal without a prefix, so 23 becomes "17".
  std::snprintf(text, sizeof text, "%x", model.number);
  id.boardType = text;
  // The models whose pairing uses the short Wi-Fi set-up report features 3.
  int n = model.number;
  id.commonFeatures = (n == 18 || n == 19 || n == 21 || n == 22) ? 3u : 0u;
  return id;
}

namespace {

// Shifts rather than copies memory, so the lowest byte comes first on any host: 19 gives 13 00 00
// 00 in hex.
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> text(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

// Numbers go through le32 to take exactly four bytes; a text's length is carried by its vector, so
// an empty text becomes a value of no bytes.
std::vector<CsiValue> identityKeys(const Identity& id) {
  return {
      {20, le32(static_cast<uint32_t>(id.modelNumber))},
      {19, text(id.modelName)},
      {21, text(id.firmware)},
      {0, text(id.serial)},
      {1, text(id.boardType)},
      {89, le32(id.commonFeatures)},
  };
}

}  // namespace camsim
