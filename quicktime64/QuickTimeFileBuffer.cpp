/*
 * Manages a memory block and a read and write window over it. GenericBuffer either owns its block
 * or borrows one, and the external flag decides whether Free releases it. FileBuffer places a
 * window of valid_length bytes at data_offset in the block, and its reads, writes and seeks keep
 * position plus remaining equal to valid_length.
 */
#include "quicktime64/QuickTimeFileBuffer.h"

#include <cstdlib>
#include <cstring>

namespace LumagridQuickTime64Atom {

GenericBuffer::~GenericBuffer() {
  Free();
}

GenericBuffer::Error GenericBuffer::Alloc(size_t size, size_t wantedAlignment, void* memory) {
  if (size == 0 && buffer == nullptr) {
    return NoError;
  }
  if (buffer != nullptr) {
    // A zero-byte request keeps what the buffer holds, so a window of 0 bytes
    // stays usable.
    if (size == 0 ||
        (memory == nullptr && !external && size <= buffer_size && alignment >= wantedAlignment)) {
      return NoError;
    }
    Free();
  }
  if (memory != nullptr) {
    // Borrowed memory stays the caller's and must outlive its use here.
    buffer = static_cast<uint8_t*>(memory);
    external = true;
    buffer_size = size;
    alignment = wantedAlignment;
    return NoError;
  }
  void* block = nullptr;
  if (allocator != nullptr) {
    block =
        wantedAlignment != 0 ? allocator->AllocateAligned(size, wantedAlignment) : allocator->Allocate(size);
  } else if (wantedAlignment != 0) {
    // posix_memalign wants a multiple of sizeof(void*); smaller alignments are
    // met by that anyway.
    size_t heapAlignment = wantedAlignment < sizeof(void*) ? sizeof(void*) : wantedAlignment;
    if (posix_memalign(&block, heapAlignment, size) != 0) {
      block = nullptr;
    }
  } else {
    block = std::malloc(size);
  }
  if (block == nullptr) {
    buffer = nullptr;
    buffer_size = 0;
    alignment = 0;
    external = false;
    return AllocationFailed;
  }
  buffer = static_cast<uint8_t*>(block);
  buffer_size = size;
  // Free picks the matching release call by this value, so it holds the alignment asked for, with
  // 0 for a plain allocation. The allocator must not change in between.
  alignment = wantedAlignment;
  external = false;
  return NoError;
}

GenericBuffer::Error GenericBuffer::Free() {
  if (buffer == nullptr) {
    return NoError;
  }
  if (!external) {
    if (allocator != nullptr) {
      if (alignment != 0) {
        allocator->FreeAligned(buffer, alignment);
      } else {
        allocator->Free(buffer);
      }
    } else {
      std::free(buffer);
    }
  }
  buffer = nullptr;
  buffer_size = 0;
  alignment = 0;
  external = false;
  return NoError;
}

GenericBuffer::Error FileBuffer::Attach(void* memory, size_t size) {
  // Drops the old block first; null memory or size 0 then leaves an empty window.
  Free();
  if (memory != nullptr && size != 0) {
    buffer = static_cast<uint8_t*>(memory);
    buffer_size = size;
    external = true;
  } else {
    size = 0;
  }
  data_offset = 0;
  full_buffer_size = size;
  position = 0;
  remaining = static_cast<int64_t>(size);
  valid_length = static_cast<int64_t>(size);
  return NoError;
}

GenericBuffer::Error FileBuffer::Alloc(size_t size, int64_t file_position, size_t block_size) {
  if (block_size == 0 || file_position < 0) {
    return AllocationFailed;
  }
  // The block covers whole file blocks around the range. Position 1000 with size 100 and blocks of
  // 512 gives head 488 and full 1024.
  const uint64_t head = static_cast<uint32_t>(static_cast<uint64_t>(file_position) % block_size);
  const uint64_t full = (head + size + block_size - 1) / block_size * block_size;
  if (full > UINT32_MAX) {
    return AllocationFailed;
  }
  Error result = GenericBuffer::Alloc(static_cast<size_t>(full), 512, nullptr);
  if (result != NoError) {
    return result;
  }
  data_offset = head;
  full_buffer_size = full;
  position = 0;
  remaining = static_cast<int64_t>(size);
  valid_length = static_cast<int64_t>(size);
  return NoError;
}

GenericBuffer::Error FileBuffer::ReadBytes(void* destination, uint64_t count) {
  // The sign is tested before the unsigned comparison, where a negative value would look huge. A
  // refused read leaves the cursor in place.
  if (remaining < 0 || static_cast<uint64_t>(remaining) < count) {
    return PastValidLength;
  }
  if (count != 0) {
    std::memcpy(destination, Cursor(), static_cast<size_t>(count));
  }
  position += count;
  remaining -= static_cast<int64_t>(count);
  return NoError;
}

GenericBuffer::Error FileBuffer::Seek(int64_t target) {
  if (target < 0) {
    return NegativePosition;
  }
  // Seeking exactly to the end is allowed and leaves nothing remaining.
  if (target > valid_length) {
    return PastValidLength;
  }
  position = static_cast<uint64_t>(target);
  remaining = valid_length - target;
  return NoError;
}

uint32_t FileBuffer::WriteBytes(const void* bytes, size_t count) {
  // Writes overwrite bytes inside the window and cannot extend it.
  if (remaining < 0 || static_cast<uint64_t>(remaining) < count) {
    return 4;
  }
  if (count != 0) {
    std::memcpy(buffer + data_offset + position, bytes, count);
  }
  position += count;
  remaining -= static_cast<int64_t>(count);
  return 0;
}

}  // namespace LumagridQuickTime64Atom
