// The system control URIs: push notifications on and off, deleting and
// tagging media, locating the camera, finishing a firmware download, factory
// reset, the control daemon's log level, and the state the phone's offload
// feature reads and writes in CSI (the Bluetooth beacon, activity, paused and
// new-media flags, and a summary of the offload state).
//
// Handlers follow the contract of qvcontrol_if_uri.h: -3 for a missing or
// malformed parameter (nothing sent, nothing written), -1 for a CSI failure,
// else the control daemon's result. Once its parameters are accepted every
// handler marks the request as one that came over Wi-Fi
// (set_csi_analytics_source_wifi).
#pragma once

#include <cstddef>
#include <cstdint>

// Argument of command 8 (QVCONTROL_KEYMARK_TAG_PLAYBACK), zero-filled:
// u32 tag enable (1 set, 0 clear), the file name and its NUL, u32 offset of
// the moment in a video. Integers little-endian.
constexpr size_t TAG_PLAYBACK_SIZE = 268;
constexpr size_t TAG_PLAYBACK_ENABLE = 0;
constexpr size_t TAG_PLAYBACK_NAME = 4;
constexpr size_t TAG_PLAYBACK_NAME_SIZE = 260;
constexpr size_t TAG_PLAYBACK_OFFSET = 264;
// Argument of commands 9 and 11 (delete a file or its group): the file name
// and its NUL in 257 zero-filled bytes.
constexpr size_t DELETE_FILE_PARAM_SIZE = 257;
// Longest file name the handlers send; it must also be a media name of the
// card (qvc_media_name_valid).
constexpr size_t URI_MEDIA_NAME_MAX = 255;

// Writes the one byte 1 to CSI_ANALYTICS_SOURCE (92); a failure is logged
// and otherwise ignored.
void set_csi_analytics_source_wifi();

// "notifications": command 42 with the query text and its NUL ("status=1"
// resumes, "status=0" pauses the socket push clients).
int handle_notifications(const char* params, void* out, unsigned short outSize);
// "command/set_client_info": two wireless analytics events (CSI 87).
int handle_command_set_client_info(const char* params, void* out, unsigned short outSize);
// "command/mobile_offload/clear_new_media_flag": CSI_NEW_MEDIA_AVAIL := 0.
int handle_command_mobile_offload_clear_new_media_flag(const char* params, void* out, unsigned short outSize);
// "command/mobile_offload/get_state": the offload state as JSON from CSI and
// the camera's busy flag.
int handle_command_mobile_offload_get_state(const char* params, void* out, unsigned short outSize);
// "command/storage/delete" and ".../delete/group": p the media name;
// commands 9 and 11.
int handle_delete(const char* params, void* out, unsigned short outSize);
int handle_delete_group(const char* params, void* out, unsigned short outSize);
// "command/storage/tag_moment/playback[/photo]": p the media name,
// tag_enable (0 or 1, default 1), tag (offset, required unless the name ends
// in "JPG"); command 8.
int handle_tag_playback(const char* params, void* out, unsigned short outSize);
// "command/system/locate", "command/fwupdate/download/done",
// "command/system/factory_reset": p an int; commands 36, 15 and 37 with its
// low byte.
int handle_locate(const char* params, void* out, unsigned short outSize);
int handle_fw_update_done(const char* params, void* out, unsigned short outSize);
int handle_factory_reset(const char* params, void* out, unsigned short outSize);
// "debug/server_level": p unsigned; command 41; the daemon's result.
int handle_command_debug_level_server(const char* params, void* out, unsigned short outSize);
// "command/system/get_beacon": {"uuid":..,"major":..,"minor":..} from CSI
// 31, 32 and 37.
int handle_command_system_get_beacon(const char* params, void* out, unsigned short outSize);
// "command/system/set_beacon": uuid, major, minor, each optional, into CSI
// 31, 32 and 37; -1 when a write failed.
int handle_command_system_set_beacon(const char* params, void* out, unsigned short outSize);
// "command/system/enable_beacon": p into CSI 33.
int handle_command_system_enable_beacon(const char* params, void* out, unsigned short outSize);
// "command/system/notify_event": p into CSI 30; 1 and 2 (the phone woke the
// camera for offload) also clear CSI_BV_PAUSED.
int handle_command_system_notify_event(const char* params, void* out, unsigned short outSize);
