// The service side of the IPC stand-in, for the camera simulator: a
// listening socket per service name and one connected socket per client.
// Every descriptor is non-blocking and close-on-exec; the caller polls them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Listens for clients of the service; the descriptor, or -1 (errno set),
// for instance when another process serves the name already.
int qvIpcListen(const char* service);
// Takes the next waiting client; its descriptor, or -1 when none waits.
int qvIpcAccept(int listener);
// Reads the next request of a client into buffer (capacity bytes). The
// request's length; 0 when the client closed the channel; -1 when nothing
// waits (errno EAGAIN) or on an error; -2 when the request was longer than
// capacity (it is dropped).
int qvIpcServerReceive(int client, uint8_t* buffer, size_t capacity);
// Sends one reply; 0, or -1 when the client is gone or its queue is full.
int qvIpcServerSend(int client, const uint8_t* data, size_t length);

#ifdef __cplusplus
}
#endif
