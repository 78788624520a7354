#pragma once
// Set-up of the key store, and the writers that put its files on a camera.
//
// The system's programs need no set-up call: the store lives under
// QV_CERT_STORE_ROOT, the camera's identity comes from csi_get, and the
// derived key's constants come from QV_CERT_SETTINGS_PATH, read once on first
// use (built-in values when the file is missing). Set-up calls come before
// any other call of the store; they are meant for provisioning tools and
// tests.
#include <cstdint>
#include <string>

#include "qvcert.h"

constexpr const char* QV_CERT_STORE_ROOT = "/tmp/fuse_b/s";
constexpr const char* QV_CERT_SETTINGS_PATH = "/usr/local/zelko/etc/qvcert.json";

// The directory holding the store: "k/m", "k/cw", "k/xev" with their
// companions and "xev/devtoken". A null root restores QV_CERT_STORE_ROOT.
void qvcertSetStoreRoot(const char* root);
// A path inside the store's root, e.g. qvcertStorePath("cw/server/cw.cer").
std::string qvcertStorePath(const char* relative);

// Where the store reads its CSI values (the camera's identity and
// CSI_FS_UNSAFE_TO_WRITE), with csi_get's signature; null restores csi_get.
using QvCertCsiGet = int (*)(uint32_t key, uint32_t size, uint32_t* length, void* buffer);
void qvcertSetCsiGet(QvCertCsiGet get);

// Reads the four one-byte constants of the derived key from a settings file
//   { "device_key_bytes": [ 0-255, 0-255, 0-255, 0-255 ] }
// and uses them from then on. A missing file keeps the built-in values and
// returns 0; a file that cannot be parsed or holds no such list keeps them
// too and returns QV_CERT_INVALID_INPUT. Every program that shares a store
// must use the same values.
int qvcertLoadSettings(const char* path);

// Writers of the files that come to a camera from outside the running
// system. Each file is written whole (temporary file, fsync, rename) with
// mode 0600, the data file before its companion; the parent directories must
// exist. All are refused while checkSafeWrite refuses.

// Stores the master key encrypted under the derived key ("k/m").
int provisionMasterKey(const unsigned char key[QV_CERT_KEY_SIZE]);
// Stores application key `appId` (0 or 1) so that getAppKey yields `key`
// ("k/cw" or "k/xev"); needs the master key in place.
int provisionAppKey(int appId, const unsigned char key[QV_CERT_KEY_SIZE]);
// A clear data file with its HMAC under `appId` (the write behind
// storeHashedCertificate). `length` at least 1.
int fsWriteData(const char* path, const unsigned char* data, int length, int appId);
// An encrypted data file under `appId` with a fresh random vector; `kind` is
// the companion's kind word (QV_CERT_KIND_TOKEN for the device token).
int fsWriteEncryptedData(const char* path, const unsigned char* data, int length, int appId, uint32_t kind);
