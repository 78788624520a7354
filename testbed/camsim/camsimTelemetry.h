// The camera's telemetry in a movie, as the shutter's videos carry it: a
// timed metadata track (handler "meta" named "Zelko MET", sample entry
// "qvmd") with one QVMF payload per second of the clip, and a QVMF block for
// the user data. QVMF is the camera's key-length-value form: a four-character
// key, a type character (0 for a nested block), the size of one sample, a
// big-endian sample count, then the big-endian samples padded to 32 bits.
//
// The track is written by this small writer of its own, after ffmpeg has
// made the movie: it shares no code with the system's movie library, so the
// system's reader is tried against a writer it did not write.
#pragma once

#include <cstdint>
#include <string>

namespace camsim {

// The QVMF payload of second `index` of a clip: one device block ("DEVC")
// with a stream ("STRM") of accelerometer readings at 10 Hz ("ACCL", three
// signed 16-bit values scaled by 100), its time stamp ("STMP", microseconds
// from the start) and the readings counted so far ("TSMP"). `ms` is the
// length of that second (the last one of a clip may be shorter).
std::string telemetrySample(uint32_t index, uint32_t ms);

// The QVMF block of a movie's user data: a device block with the firmware
// version ("FMWR").
std::string movieQvmf(const std::string& firmware);

// Adds the telemetry track to the bytes of a movie whose "moov" atom is the
// last top-level atom (as ffmpeg writes by default): the samples go into an
// "mdat" atom of their own put before the "moov", which gains the track and
// a larger next track ID; the bytes before it stay where they were, so no
// other track's chunk offset changes. One sample per second of the movie's
// duration ("mvhd"); the track's and its media's creation and modification
// times are the movie header's. False, the bytes left alone, when the movie cannot
// take it.
bool addTelemetryTrack(std::string* movie, std::string* why);

// Gives the AAC sound of a movie whose "moov" atom is the last top-level
// atom (as ffmpeg writes it) the form the camera's own writer gives it: a
// version-1 sound description (1024 samples per packet, 2 bytes per sample
// and channel) and whole packets of 1024 samples, so one duration in the
// time-to-sample table (ffmpeg writes a shorter last packet) and a media
// duration of that many packets. Only the "moov" changes size, so no chunk
// offset moves. False, the bytes left alone, when the movie cannot take it.
bool cameraSound(std::string* movie, std::string* why);

}  // namespace camsim
