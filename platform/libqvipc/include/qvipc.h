// The inter-processor IPC calls of the platform: a client opens a channel to
// a service of the real-time side by name, sends one request and receives
// one reply at a time.
//
// On a PC the real-time side is the camera simulator: each service is a
// Unix-domain packet socket in the abstract namespace, "qvipc.<service>", so
// every network namespace (every sandbox) has its own. Message boundaries
// are kept; a reply is at most QVIPC_MAX_MSG bytes.
//
// A handle is two words owned by the caller: zero it before qvIpcInit and
// pass its address to every call. A handle that qvIpcInit did not open is
// refused by the other calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVIPC_MAX_MSG 1500
// How long qvIpcReceive waits for a reply unless the environment variable
// QVIPC_TIMEOUT_MS says otherwise (1 to 600000).
#define QVIPC_RECEIVE_TIMEOUT_MS 1000

typedef struct qvIpcHandle {
  uint32_t word[2];  // socket descriptor, and a mark that it is open
} qvIpcHandle;

// Connects to the service. 0, or -1 when there is no such service or the
// handle is null; the handle stays zero then.
int qvIpcInit(const char* service, qvIpcHandle* handle);
// Sends one request of `length` bytes (1 to QVIPC_MAX_MSG). The number of
// bytes sent, or -1.
int qvIpcSend(qvIpcHandle* handle, const void* data, int length);
// Receives the next reply into `buffer`, which holds QVIPC_MAX_MSG bytes.
// The number of bytes received (0 for an empty reply), or -1 when none came
// within the time-out, the service closed the channel, or the reply was
// longer than QVIPC_MAX_MSG (it is then dropped and nothing is written).
int qvIpcReceive(qvIpcHandle* handle, void* buffer);
// Closes the channel and zeroes the handle; nothing for a handle not open.
void qvIpcDestroy(qvIpcHandle* handle);

#ifdef __cplusplus
}
#endif
