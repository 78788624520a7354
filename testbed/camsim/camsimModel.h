// Camera models of the simulated real-time side: which generation of camera
// commands a model speaks, the layout of its settings and status blobs, the
// fields it lacks, and the identity it reports through CSI at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvControlWire.h"

namespace camsim {

// The settings blob (CAMERA_SETTINGS_BLOB_SIZE bytes) answers (7, 30), the
// status blob (CAMERA_STATUS_BLOB_SIZE bytes) answers (8, 11).

// One setting: where it lives in the settings blob and the remote-API
// command that sets it (setSize payload bytes, big-endian).
struct SettingField {
  int id;
  int offset;
  int size;
  int group;
  int action;
  int setSize;
};

// One status field written as a plain number (big-endian in the blob).
struct StatusField {
  int id;
  int offset;
  int size;
};

extern const SettingField kSettingFields[];
extern const int kSettingFieldCount;
extern const StatusField kStatusFields[];
extern const int kStatusFieldCount;

const SettingField* settingById(int id);
const StatusField* statusById(int id);

// The two camera generations: Talvik cameras take remote-API requests
// ("YY"), Brennfield cameras (models 15 to 17) two-letter commands only.
enum class Generation { kTalvik, kBrennfield };
const char* generationName(Generation g);

struct Model {
  int number = 0;
  std::string name;  // "QV19"
  Generation generation = Generation::kTalvik;
};

// A model of the common library's model table; false with the reason when
// the number names none.
bool findModel(int number, Model* out, std::string* why);

// Whether the model has a setting or status field of this id.
bool modelHasSetting(int model, int id);
bool modelHasStatus(int model, int id);

// What the real-time side writes into CSI at start.
struct Identity {
  int modelNumber = 0;
  std::string modelName;
  std::string firmware;
  std::string serial;
  std::string boardType;
  uint32_t commonFeatures = 0;
};
Identity defaultIdentity(const Model& model);

// One CSI key and its value bytes.
struct CsiValue {
  uint32_t key;
  std::vector<uint8_t> value;
};
// The keys in the order they are set: model number (20, 4 bytes
// little-endian), model name (19), firmware version (21), serial number (0),
// board type (1), common camera features (89, 4 bytes little-endian); texts
// without their terminating zero.
std::vector<CsiValue> identityKeys(const Identity& id);

}  // namespace camsim
