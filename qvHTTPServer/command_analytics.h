// "analytics/get" sends the camera's analytics file, whose path the control
// daemon names; "analytics/clear" has the control daemon clear it.
#pragma once

constexpr int ANALYTICS_PATH_MAX = 256;
constexpr int ANALYTICS_BLOCK = 1024;

// -102 after sending the file; -17 while recording; -18 no such file; -1 or
// the control daemon's code.
int handle_analytics_get(const char* params, void* out, unsigned short outSize);
// Always 0.
int handle_analytics_clear(const char* params, void* out, unsigned short outSize);
