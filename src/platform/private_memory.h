#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quill {

// Memory of its own for one owner, straight from the system rather than the allocator's
// heap: zero-filled, only the pages written to become resident, and all of it goes back
// to the system when it is dropped. For large buffers whose memory must not outlive them
// (read windows, bodies held while they arrive). Size 0 holds no memory.
//
// Errors: std::system_error "cannot reserve memory" (the system's code) when the system
// gives none. Threads: one owner; its bytes may be used from any thread.
//
// On Windows VirtualAlloc; its huge pages need a right that users do not hold, so the
// pages are always small there.
class PrivateMemory {
 public:
  // Huge pages where the system gives them: a byte-by-byte walk of them is faster.
  // Only a hint; without it the pages are small.
  enum class Pages { normal, hugeWherePossible };

  PrivateMemory() = default;
  explicit PrivateMemory(std::size_t size, Pages pages = Pages::normal);
  PrivateMemory(PrivateMemory&& other) noexcept;
  PrivateMemory& operator=(PrivateMemory&& other) noexcept;
  PrivateMemory(const PrivateMemory&) = delete;
  PrivateMemory& operator=(const PrivateMemory&) = delete;
  ~PrivateMemory();

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quill
