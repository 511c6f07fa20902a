#include "platform/private_memory.h"

#include <system_error>
#include <utility>

#include "platform/windows/handles.h"

namespace quill {

// Huge pages on Windows need a right that users do not hold: the pages are small.
PrivateMemory::PrivateMemory(std::size_t size, Pages) {
  if (size == 0) return;
  void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) win::fail(win::lastError(), "cannot reserve memory");
  data_ = static_cast<std::uint8_t*>(memory);
  size_ = size;
}

void PrivateMemory::release() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quill
