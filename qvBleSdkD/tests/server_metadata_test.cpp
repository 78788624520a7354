// The server's metadata timer action with the registry of metadata streams:
// samples that no payload could ever hold are dropped, so forwarding goes on.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qvBleServer.h"
#include "qvmfWriter.h"

TEST(BleServerMetadata, SamplesThatNoPayloadCanHoldAreDropped) {
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  std::vector<MetadataStream*> streams;
  for (int32_t id : {1025, 1026}) {
    buffers.emplace_back(new uint8_t[3000]());
    streams.push_back(metadataStreamOpen(id, "dev", buffers.back().get(), 3000));
    ASSERT_NE(nullptr, streams.back());
  }
  // Both data areas filled with 4-byte samples, 25 at a time, until a store
  // is refused: the reduced payload's estimate is above the 3996 bytes
  // that the server has for it.
  const std::vector<uint8_t> samples(100, 0x41);
  for (MetadataStream* s : streams) {
    while (metadataStreamStore(s, "TEMP", 'L', 4, 0.0f, 25, samples.data(), 0) == 0) {
    }
  }
  ASSERT_GT(metadataPayloadSize(1000), 3996u);

  QvBleServer::get()->sendMetadata();
  // Kept, they would only grow and block every later payload; they are
  // gone, and what comes next fits again.
  for (MetadataStream* s : streams)
    EXPECT_EQ(0u, metadataDataUsed(s));
  ASSERT_EQ(0, metadataStreamStore(streams[0], "TEMP", 'L', 4, 0.0f, 25, samples.data(), 0));
  EXPECT_LE(metadataPayloadSize(1000), 3996u);

  for (MetadataStream* s : streams)
    metadataStreamClose(s);
  QvBleServer::destroy();
}
