// QVMF key-length-value telemetry written for external BLE devices: a
// process-wide registry of open metadata streams, each collecting data items
// of the current payload period and sticky items repeated in every payload,
// and the builder that turns all streams into one payload with one DEVC block
// per device. Every number written is big-endian.
//
// A stream's areas live in the buffer its owner passes to
// metadataStreamOpen (at least kMetadataMinBuffer bytes): a 256-byte sticky
// area at offset 220 and the data area from offset 476 to the end. The owner
// frees the buffer after metadataStreamClose handed it back.
#pragma once

#include <cstdint>

struct MetadataStream;

constexpr uint32_t kMetadataMinBuffer = 732;
constexpr uint32_t kMetadataStickySize = 256;
constexpr uint32_t kMetadataAreasOffset = 220;
constexpr uint32_t kMetadataDataOffset = kMetadataAreasOffset + kMetadataStickySize;

enum MetadataStoreFlags : uint32_t {
  kMetadataSticky = 1u,
  kMetadataBigEndian = 2u,
  kMetadataAccumulate = 8u,
  kMetadataLocked = 1u << 31,
};

enum MetadataResult : int { kMetadataOk = 0, kMetadataNoStream = 1, kMetadataNoRoom = 2 };

// Null when the buffer is null or smaller than kMetadataMinBuffer. A device
// id of 0 takes the next automatic id. The name is cut to 80 characters.
MetadataStream* metadataStreamOpen(int32_t deviceId, const char* name, uint8_t* buffer, uint32_t size);
// Unlinks the stream and hands its buffer back; null when the stream is not
// open.
uint8_t* metadataStreamClose(MetadataStream* stream);
// Empties the data area and sets the sticky TSMP and EMPT counters to 0.
void metadataStreamReset(MetadataStream* stream);
// key: four characters; a time offset of 0 stores no TIMO.
int metadataStreamStore(MetadataStream* stream, const char key[4], char type, uint8_t structureSize,
                        float timeOffset, uint32_t sampleCount, const void* data, uint32_t flags);

// Builds the full payload (resolution 0) and/or the reduced payload (samples
// decimated towards `resolution` per item) into buffer. 0, or 2 when the
// buffer is below the estimate (nothing written, nothing emptied). With no
// open stream the outputs stay untouched.
int metadataGetPayloads(uint8_t* buffer, uint32_t size, uint8_t** full, uint32_t* fullSize, uint8_t** reduced,
                        uint32_t* reducedSize, uint32_t resolution);
int metadataGetPayload(uint8_t* buffer, uint32_t size, uint8_t** payload, uint32_t* payloadSize);
uint32_t metadataPayloadSize(uint32_t resolution);
uint32_t metadataMaxPayloadSize();
// Whether buffer is exactly a sequence of valid KLVs, DEVC at the top level.
bool metadataValidate(const uint8_t* buffer, uint32_t length, bool nested);
int metadataSetWorkBuffer(uint8_t* buffer, uint32_t size);
// Empties the data area of every open stream (sticky items stay), for a
// caller whose buffer can never hold the collected samples.
void metadataDropData();

// Introspection for the owner and tests.
uint32_t metadataDataCapacity(const MetadataStream* stream);
uint32_t metadataDataUsed(const MetadataStream* stream);
uint32_t metadataStickyCapacity(const MetadataStream* stream);
uint32_t metadataStickyUsed(const MetadataStream* stream);
int32_t metadataDeviceId(const MetadataStream* stream);
