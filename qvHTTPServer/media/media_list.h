// "/qv/qvMediaList": the media of the card as one JSON document. Every DCF
// folder under the media root with its photos and videos (or its SES files),
// group photos folded into one entry, the chapters of a video in order, each
// video with the size of its LRV companion. A listing stops with 503 when the
// camera starts recording; "cnmf=1" clears the new-media flag (CSI key 128)
// after a listing.
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char* QVML_DCIM = "/tmp/fuse_d/DCIM/";
constexpr uint32_t QVML_MAX_ENTRIES = 99999;
constexpr uint32_t QVML_CSI_NEW_MEDIA_AVAIL = 128;

enum QvmlKind { QVML_KIND_NONE = 0, QVML_KIND_SES = 1, QVML_KIND_VIDEOPHOTO = 2 };
// Folder kinds: maker folders "NNNZELKO", right "NNNZ3D_R" and left
// "NNNZ3D_L". Printable letters: the kind is written into a log line.
enum QvmlFolderKind : uint8_t { QVML_FOLDER_MAKER = 'Z', QVML_FOLDER_RIGHT = 'R', QVML_FOLDER_LEFT = 'L' };
enum QvmlScanResult { QVML_SCAN_OK = 0, QVML_SCAN_NO_DCIM = 4, QVML_SCAN_RECORDING = 8 };

struct qvml_Entry {
  uint16_t folderNumber;
  uint8_t folderKind;
  char name[13];
  uint32_t size;   // low 32 bits
  uint32_t mtime;  // seconds since 1970
};

constexpr uint16_t QVML_LIST_MAGIC = 0x1337;
constexpr uint8_t QVML_LIST_VERSION = 2;

// One scan: the header (magic, version, entry count) and the entries in
// scan order, the files of a folder together.
struct qvml_List {
  uint16_t magic = 0;
  uint8_t version = 0;
  uint8_t reserved = 0;
  uint32_t count = 0;
  std::vector<qvml_Entry> entries;
};

// The request handler; always 1.
int qvMediaListHandler(mg_connection* conn, void* cbdata);

// Null on success with kind and clear flag set, else the status text to send
// with the message for the JSON body.
const char* qvml_ParseQuery(const char* query, int* kind, int* clearFlag, const char** message);

// True while the camera records; `force` re-reads the state at once.
using QvmlRecordingProbe = std::function<bool(bool force)>;

// Scans the DCF folders of `dcim` (ending in "/") for their JPG, MP4 and LRV
// files, or their SES files. QVML_SCAN_OK, QVML_SCAN_NO_DCIM, or
// QVML_SCAN_RECORDING when the probe saw the camera recording (before or
// during the scan; the list is dropped).
int qvml_ScanVideoPhoto(const char* dcim, const QvmlRecordingProbe& recording, qvml_List& out);
int qvml_ScanSes(const char* dcim, const QvmlRecordingProbe& recording, qvml_List& out);

// The answer body for a scanned list: {"id":..., "media":[...]} and "\n",
// handed to `write` piece by piece; maker folders, then right, then left,
// each kind by folder number (the entries are sorted in place). False when
// the list's version is unknown: the answer ends after "media":[.
bool qvml_WriteAnswer(const char* cardId, qvml_List& list,
                      const std::function<void(const std::string&)>& write);
