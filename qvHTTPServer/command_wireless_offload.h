// "command/wirelessOffload/start", "stop" and "pause": refused. Over plain
// HTTP the endpoints do not exist (-20, 404); over TLS they are not
// supported yet (-1, 500).
#pragma once

int handle_command_wireless_offload_start(const char* params, void* out, unsigned short outSize);
int handle_command_wireless_offload_stop(const char* params, void* out, unsigned short outSize);
int handle_command_wireless_offload_pause(const char* params, void* out, unsigned short outSize);
