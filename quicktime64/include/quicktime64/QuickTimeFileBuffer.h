// Byte blocks of the movie-file layer and the file window that atoms are read
// from and written into.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LumagridQuickTime64Atom {

// Where owned buffer memory comes from and goes back to; a buffer without one
// uses the process heap.
class GenericBufferAllocator {
 public:
  virtual ~GenericBufferAllocator() = default;
  virtual void* Allocate(size_t size) = 0;
  virtual void Free(void* memory) = 0;
  virtual void* AllocateAligned(size_t size, size_t alignment) = 0;
  virtual void FreeAligned(void* memory, size_t alignment) = 0;
};

// A block of memory, owned or lent by the caller.
struct GenericBuffer {
  enum Error : uint32_t {
    NoError = 0,
    AllocationFailed = 1,
    PastValidLength = 5,
    NegativePosition = 6,
  };

  GenericBuffer() = default;
  GenericBuffer(const GenericBuffer&) = delete;
  GenericBuffer& operator=(const GenericBuffer&) = delete;
  ~GenericBuffer();

  // Gives the buffer at least `size` bytes (aligned to `alignment` when it is
  // not 0), or adopts `memory` of `size` bytes lent by the caller. Owned memory
  // that is large and aligned enough is kept.
  Error Alloc(size_t size, size_t alignment, void* memory);
  // Releases owned memory and forgets lent memory; the allocator stays.
  Error Free();

  uint8_t* buffer = nullptr;
  size_t buffer_size = 0;
  size_t alignment = 0;
  bool external = false;
  GenericBufferAllocator* allocator = nullptr;
};

// A window onto a region of a file: the stream starts at `data_offset` inside
// the block, `position` is the cursor counted from there, and
// position + remaining == valid_length holds after every operation.
struct FileBuffer : GenericBuffer {
  // Makes `size` bytes at `memory` the whole stream, lent by the caller, with
  // the cursor on the first byte. The memory must outlive the buffer's use and
  // be writable when atoms are written into it.
  Error Attach(void* memory, size_t size);
  // Makes the buffer a window of whole `block_size` blocks, in 512-aligned
  // memory, that holds the `size` bytes at `file_position` of a file; the
  // window starts at the block boundary at or before that position and the
  // stream at the wanted byte. A failed allocation changes no stream field.
  // The window arithmetic is 32-bit: head + size + block_size - 1 must stay
  // below 2^32 (AllocationFailed otherwise).
  Error Alloc(size_t size, int64_t file_position, size_t block_size);
  using GenericBuffer::Alloc;

  // Copies `count` bytes at the cursor and advances. Refuses (PastValidLength,
  // nothing copied) when fewer than `count` bytes remain.
  Error ReadBytes(void* destination, uint64_t count);
  // Moves the cursor to `target`; 0 and valid_length itself are allowed.
  Error Seek(int64_t target);
  // Copies `count` bytes to the cursor and advances; 4 and nothing written when
  // fewer than `count` bytes of room remain.
  uint32_t WriteBytes(const void* bytes, size_t count);

  // The byte at the cursor; only meaningful while remaining > 0.
  const uint8_t* Cursor() const { return buffer + data_offset + position; }

  uint64_t data_offset = 0;
  uint64_t full_buffer_size = 0;
  uint64_t position = 0;
  int64_t remaining = 0;
  int64_t valid_length = 0;
};

}  // namespace LumagridQuickTime64Atom
