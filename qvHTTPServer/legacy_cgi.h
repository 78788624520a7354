// The legacy command API of older phone apps and of the Modlet accessory.
// A request names a two-letter command ("cmd", or the rest of the path after
// "/modlet/", "/qv/qvModlet/" or "/camera/") and a parameter ("p"); the
// handler sends them as a category-2 message through "/to_qvnet", waits for
// one answer on the reply mailbox "/to_kqcgi" plus the process id and
// returns the answer's response bytes as the body: 200 when its status byte
// is 0, 404 otherwise, 500 when no answer came.
//
// The modlet handler names "/to_qvnet" as the destination, the camera
// handler "/to_camera", so that a command the network manager passes on
// reaches the real-time side. Both use the one reply mailbox name, so one
// lock serves both: one legacy exchange runs at a time and answers never
// reach the wrong request.
#pragma once

#include <civetweb.h>

// "/modlet" and "/qv/qvModlet"; returns 1.
int qvModletHandler(mg_connection* conn, void* cbdata);
// "/qv/qvCamera"; returns 1.
int qvCameraHandler(mg_connection* conn, void* cbdata);
