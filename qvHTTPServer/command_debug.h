// "debug/client_level": the HTTP server's own log level (g_logLevel).
#pragma once

// p= the level; values of 7 and above, and negative ones, leave it as it is.
// 0, or -3 without a number.
int handle_command_debug_level_client(const char* params, void* out, unsigned short outSize);
