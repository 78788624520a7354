// The transcode manager over the camera control library: the commands go
// to the control daemon through the process's one command interface.
#include "qvcontrol_if.h"
#include "qvcontrol_if_uri.h"
#include "share/TranscodeManager.h"

namespace {

CameraLink controlLibraryLink() {
  CameraLink link;
  link.open = [] { return qvcontrol_uri_interface_open(); };
  link.close = [] { qvcontrol_uri_interface_close(); };
  link.send = [](uint32_t command, const void* arg, uint16_t length, void* reply, uint16_t replyLength) {
    return qvcontrol_send_command_param_response(static_cast<int>(command), arg, length, reply, replyLength);
  };
  return link;
}

}  // namespace

TranscodeManager::TranscodeManager() : TranscodeManager(controlLibraryLink(), Timing()) {}
