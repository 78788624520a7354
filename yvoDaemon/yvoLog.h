// Log lines of the supervisor through the process logger; nothing is logged
// (and nothing formatted) while no process logger exists.
#pragma once

#include "zcore/Logger.h"

#define YVO_LOG(level, ...) zcore::Logger::debug(ZCORE_LOG_MODULE, (level), __VA_ARGS__)
#define YVO_INFO(...) YVO_LOG(ZCORE_LOG_INFO, __VA_ARGS__)
#define YVO_ERROR(...) YVO_LOG(ZCORE_LOG_ERROR, __VA_ARGS__)
#define YVO_WARNING(...) YVO_LOG(ZCORE_LOG_WARNING, __VA_ARGS__)
