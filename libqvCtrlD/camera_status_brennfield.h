// A Brennfield camera (models 15 to 17) reports its whole state in one answer
// to the two-letter command "sy". The answer is rebuilt here into the
// Talvik-shaped status and settings blobs (camera_status.h), so that the same
// tables and serialisers write the JSON of both camera generations.
//
// The answer is the camera's bytes as they arrive, R[0] the acknowledge byte
// and R[1] to R[183] its data; a shorter answer is refused. Values are turned
// into the Talvik numbering with the maps of qvc_brennfield_maps.h; an
// unmapped value is logged and kept as it is. Texts (the SSIDs) are copied
// byte for byte into their 33-byte fields; the serialisers escape them.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of a "sy" answer that the rebuild reads.
constexpr size_t BRENNFIELD_SY_MIN_SIZE = 184;

extern "C" {

// Rebuilds both blobs of `model` from the answer: status (at least
// CAMERA_STATUS_BLOB_SIZE bytes) and settings (at least
// CAMERA_SETTINGS_BLOB_SIZE) are zeroed over their blob size and filled. 0, or
// -3 with nothing written when a pointer is null, the answer is shorter than
// BRENNFIELD_SY_MIN_SIZE or a blob buffer is too small.
int brennfield_rebuild_blobs(const uint8_t* sy, size_t sy_size, int model, uint8_t* status,
                             size_t status_size, uint8_t* settings, size_t settings_size);

}  // extern "C"
