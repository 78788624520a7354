#pragma once
// Fuzz targets that drive a daemon's whole inbox use the system's fixed
// mailbox names; outside the sandbox they must not meet anyone else's.

namespace qvtest {

// Moves the process into an IPC namespace of its own (POSIX mailboxes
// included) with the sandbox's mailbox limits, once; later calls give the
// first result. False when the
// namespace cannot be made (no privilege): the caller must then leave the
// fixed mailboxes alone.
bool PrivateIpcNamespace();

}  // namespace qvtest
