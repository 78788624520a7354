// "/qv/qvUpdate": firmware package upload. A plain request gets the upload
// page; a submitted form (multipart/form-data with "file", "sha1",
// "DirectToSD" and the button "update") has its package written to
// "/tmp/fuse_d/MISC/firmware.qvu" by the form library, checked against the
// SHA-1 digest in "sha1", unpacked into "/tmp/fuse_d/UPDATE/" and removed.
// Progress goes to CSI key 42 (CSI_OTA_STATE): 6 once the storage checks
// passed, 7 while verifying, then 8 (refused before verifying), 9 (wrong
// digest or unpacking failed) or 10 (unpacked, 8 seconds after the reply).
//
// Requests run one at a time under the update mutex, which also guards the
// form library's process-wide request. A body that cannot fit is refused
// before a byte of it is read: its length must be declared (411 otherwise)
// and below the free space (status 1). A body that breaks off leaves no
// package file behind.
#pragma once

#include <civetweb.h>

#include <cstdint>

constexpr uint32_t QVUPDATE_CSI_OTA_STATE = 42;
// "/tmp/fuse_d" must have more than this many bytes free (125 MiB).
constexpr uint64_t QVUPDATE_MIN_FREE_BYTES = 131072000;

// Returns 1.
int qvUpdateHandler(mg_connection* conn, void* cbdata);
