#pragma once
// The camera status interface (CSI) of the platform: numbered keys holding the
// camera's state. A read copies at most `size` bytes of the key's value into
// `buf` and stores the value's length in `*len` (texts come without their
// terminating zero); a write replaces the value. Both return 0 on success and
// a non-zero code on failure. Safe to call from several threads.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int csi_get(uint32_t key, uint32_t size, uint32_t* len, void* buf);
int csi_set(uint32_t key, const void* value, uint32_t len);

#ifdef __cplusplus
}
#endif
