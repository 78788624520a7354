// Levels of the daemon's debug lines (QV_DMSG): errors 16, information 32,
// verbose 36, or 32 while the verbose flag is set, so that the start level
// (0x20) drops verbose lines unless asked for. The daemon's lines belong to
// category bit 0x4000 of the debug-level word: with that bit clear none of
// them is written (a threshold above the level byte never passes). In log
// modes 1 and 2 every line passes.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvLog.h"

// The verbose flag (option -g or the debug event of the control loop).
inline std::atomic<uint32_t> g_log_dbg_msgs{0};
// Log mode: 0 normal, 1 every line to standard error, 2 to standard output,
// whatever its level (the console hook of fwkLog writes them).
inline std::atomic<uint32_t> g_log_mode{0};

constexpr uint32_t FWK_DMSG_CATEGORY = 0x4000;
// Start value of the debug-level word: level 0x20, the daemon's category.
constexpr uint32_t FWK_DEBUG_LEVEL_START = 0x00285420;

inline uint32_t fwk_dmsg_th(uint32_t level) {
  uint32_t mode = g_log_mode.load(std::memory_order_relaxed);
  if (mode == 1 || mode == 2)
    return 0;
  return (g_debug_level & FWK_DMSG_CATEGORY) != 0 ? level : 0x100u;
}

#define FWK_ERR fwk_dmsg_th(16)
#define FWK_INFO fwk_dmsg_th(32)
#define FWK_VERBOSE fwk_dmsg_th(g_log_dbg_msgs.load(std::memory_order_relaxed) != 0 ? 32u : 36u)
