/*
 * Checks that the cursor fields of a buffer move together: a successful seek or transfer shifts
 * position and remaining by opposite amounts, and a refused one changes neither. An atom read must
 * begin at the data offset and not at the start of the memory. The last test follows one buffer
 * through successive Alloc calls to pin down when memory is kept, replaced or borrowed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeFileBuffer.h"

namespace qttest {
namespace {

// Position 10 of 10 bytes is a legal end position with nothing remaining, while 11 and -1 are
// refused and leave the cursor at 4 with 6 remaining.
TEST(FileBuffer, SeekRefusesOutsideTheValidLengthAndChangesNothing) {
  Fixture f(Bytes().zeros(10));
  f.buffer.Seek(4);
  EXPECT_EQ(f.buffer.Seek(-1), GenericBuffer::NegativePosition);
  EXPECT_EQ(f.buffer.position, 4u);
  EXPECT_EQ(f.buffer.Seek(11), GenericBuffer::PastValidLength);
  EXPECT_EQ(f.buffer.position, 4u);
  EXPECT_EQ(f.buffer.remaining, 6);
  EXPECT_EQ(f.buffer.Seek(10), GenericBuffer::NoError);
  EXPECT_EQ(f.buffer.position, 10u);
  EXPECT_EQ(f.buffer.remaining, 0);
}

TEST(FileBuffer, ReadBytesAdvancesAndRefusesToReadPastTheEnd) {
  Fixture f(Bytes().raw({1, 2, 3, 4, 5}));
  uint8_t out[8] = {};
  EXPECT_EQ(f.buffer.ReadBytes(out, 3), GenericBuffer::NoError);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(f.buffer.position, 3u);
  EXPECT_EQ(f.buffer.remaining, 2);
  // Asking for more than remains copies nothing and moves nothing.
  EXPECT_EQ(f.buffer.ReadBytes(out, 3), GenericBuffer::PastValidLength);
  EXPECT_EQ(f.buffer.position, 3u);
  EXPECT_EQ(f.buffer.remaining, 2);
}

TEST(FileBuffer, StreamStartsAtTheDataOffset) {
  // A window whose wanted bytes start 5 bytes into the block.
  FileBuffer buffer;
  ASSERT_EQ(buffer.Alloc(16, 512, nullptr), GenericBuffer::NoError);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.buffer) % 512, 0u);
  // The filler makes a read that ignores the data offset fail, because it would take 0xEE bytes
  // for the size word.
  std::memset(buffer.buffer, 0xEE, 16);
  const uint8_t header[] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
  std::memcpy(buffer.buffer + 5, header, sizeof header);
  // No reader filled this buffer, so the window is described by hand: 8 valid bytes from offset 5
  // end at 13, inside the 16 allocated.
  buffer.data_offset = 5;
  buffer.full_buffer_size = 16;
  buffer.valid_length = 8;
  buffer.remaining = 8;
  QuickTimeAtom atom;
  EXPECT_EQ(atom.Read(buffer), QuickTimeAtom::NoError);
  EXPECT_EQ(atom.type, FourCC("free"));
  EXPECT_EQ(atom.size, 8u);
}

TEST(FileBuffer, WriteBytesNeedsRoomForAllBytes) {
  Fixture f(Bytes().zeros(7));
  const uint8_t header[8] = {0, 0, 0, 8, 'w', 'i', 'd', 'e'};
  // Eight bytes do not fit into seven, and the write is refused whole with 4; no partial header is
  // left behind. Four bytes then fit.
  EXPECT_EQ(f.buffer.WriteBytes(header, 8), 4u);
  EXPECT_EQ(f.buffer.position, 0u);
  EXPECT_EQ(f.buffer.remaining, 7);
  EXPECT_EQ(f.buffer.WriteBytes(header, 4), 0u);
  EXPECT_EQ(f.buffer.position, 4u);
}

TEST(GenericBuffer, KeepsLargeEnoughMemoryAndAdoptsLentMemory) {
  GenericBuffer buffer;
  ASSERT_EQ(buffer.Alloc(100, 0, nullptr), GenericBuffer::NoError);
  uint8_t* first = buffer.buffer;
  // A smaller request is served from the block already held, so the pointer stays and buffer_size
  // still reports 100 and not 50.
  EXPECT_EQ(buffer.Alloc(50, 0, nullptr), GenericBuffer::NoError);
  EXPECT_EQ(buffer.buffer, first);
  EXPECT_EQ(buffer.buffer_size, 100u);
  // A stricter alignment needs new memory.
  EXPECT_EQ(buffer.Alloc(50, 512, nullptr), GenericBuffer::NoError);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.buffer) % 512, 0u);
  EXPECT_EQ(buffer.buffer_size, 50u);
  uint8_t lent[32];
  EXPECT_EQ(buffer.Alloc(sizeof lent, 0, lent), GenericBuffer::NoError);
  EXPECT_EQ(buffer.buffer, lent);
  EXPECT_TRUE(buffer.external);
  // Lent memory is never kept for a later request.
  EXPECT_EQ(buffer.Alloc(8, 0, nullptr), GenericBuffer::NoError);
  EXPECT_NE(buffer.buffer, lent);
  EXPECT_FALSE(buffer.external);
  EXPECT_EQ(buffer.Free(), GenericBuffer::NoError);
  EXPECT_EQ(buffer.buffer, nullptr);
  // Asking for zero bytes succeeds and leaves the pointer null, so NoError alone does not mean
  // there is memory.
  EXPECT_EQ(buffer.Alloc(0, 0, nullptr), GenericBuffer::NoError);
  EXPECT_EQ(buffer.buffer, nullptr);
}

}  // namespace
}  // namespace qttest
