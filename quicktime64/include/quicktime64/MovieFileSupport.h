// Small questions asked of a parsed movie and atom utilities that the movie
// rebuilders (track extraction, merge, concatenation) and the movie writers
// share. Results follow the movie-file convention: atom-library failures or-ed
// with 0x10000, writer failures with 0x20000.
#pragma once

#include <cstdint>
#include <string>

#include "quicktime64/QuickTimeMovie.h"

namespace LumagridQuickTime64Atom {

// The handler component name that marks the telemetry track.
extern const char* const kTelemetryComponentName;

// Whether the movie was written by the maker's cameras: the video handler's
// name contains "Zelko", the user data holds a firmware text, or the user
// data's metadata names "Zelko" as its encoding tool. 0x10002 without a video
// track, 0x1000a when the video handler has no name; *isMakerFile is false
// then.
uint32_t IsZelkoMovie(const MovieAtom& movie, bool* isMakerFile);

// The video handler's name without its count byte, at most 62 characters;
// 0x10002 without a video track, 0x1000a when its handler has no name.
uint32_t VideoHandlerName(const MovieAtom& movie, std::string& name);

// Copies out a held payload: with no destination or a capacity of 0 only
// *copied = size (0); the bytes and *copied = size when they fit (0); 1 when
// they do not fit or copied is null.
uint32_t CopyUnparsedPayload(const uint8_t* const* data, const uint64_t* size, uint8_t* destination,
                             uint64_t capacity, uint64_t* copied);

}  // namespace LumagridQuickTime64Atom
