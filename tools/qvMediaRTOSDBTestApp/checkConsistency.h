// The consistency check of the media database test client: the XEV item
// list read forwards page by page, backwards page by page and one item at a
// time must give the same items and files each time, each file named by one
// item only, and every file it names must be on the card.
#pragma once

#include <stdint.h>

// The test client's request token; the replies echo it.
constexpr uint32_t kTestAppToken = 0x7E57C0DE;

// 0 when every phase passed, -1 when a condition failed (a red ASSERT line
// and a detail line are printed). pageSize: items per call of phases 1 and
// 2.
int checkConsistency(int pageSize);

// One scan of the card's DCIM folders ("/tmp/fuse_d/DCIM/").
constexpr uint16_t QVML_MAGIC = 0x1337;
constexpr uint8_t QVML_VERSION = 2;
constexpr uint32_t QVML_MAX_ENTRIES = 40000;
constexpr int SCANDIR_NO_ERROR = 0;
constexpr int SCANDIR_NO_DCIM = 4;    // the DCIM folder cannot be read
constexpr int SCANDIR_RECORDING = 8;  // the camera records, or started to

// Folder kinds (dir_type): maker folders "NNNZELKO", right and left folders
// "NNNZ3D_R" and "NNNZ3D_L".
constexpr char QVML_DIR_MAKER = 'Z';
constexpr char QVML_DIR_RIGHT = 'R';
constexpr char QVML_DIR_LEFT = 'L';

struct qvml_Entry {
  uint16_t folder;  // 100 to 999
  uint8_t dir_type;
  char name[13];  // 12 characters and a NUL
  uint32_t size;  // low 32 bits
  uint32_t mtime;
};
static_assert(sizeof(qvml_Entry) == 24, "a scan entry is 24 bytes");

struct qvml_List {
  uint16_t magic;
  uint8_t version;
  uint8_t reserved;
  uint32_t count;
  qvml_Entry entries[QVML_MAX_ENTRIES];
};
static_assert(sizeof(qvml_List) == 960008, "a scan is one allocation of 960,008 bytes");

// Scans the card into a new list (*out, freed by the caller with free) and
// its entry count. SCANDIR_NO_ERROR, SCANDIR_NO_DCIM (nothing handed out),
// or SCANDIR_RECORDING (the list is handed out when the camera started to
// record during the scan; nothing when it recorded at the start).
int qvml_scandir(qvml_List** out, uint32_t* count);

// Whether the camera records (CSI key 3); a failed read counts as not.
// Tests put their own probe in its place.
using RecordingProbe = bool (*)();
extern RecordingProbe g_recordingProbe;
