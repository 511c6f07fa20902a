/*
 * Owns a block of zero-filled private pages taken straight from the kernel. Size 0 maps nothing,
 * and release can be called repeatedly.
 */
#include "platform/private_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quill {

PrivateMemory::PrivateMemory(std::size_t size, Pages pages) {
  if (size == 0) return;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "cannot reserve memory");
  data_ = static_cast<std::uint8_t*>(memory);
  size_ = size;
  // This is only a hint: a refusal leaves ordinary pages, so the result is ignored.
  if (pages == Pages::hugeWherePossible) ::madvise(data_, size_, MADV_HUGEPAGE);
}

void PrivateMemory::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quill
