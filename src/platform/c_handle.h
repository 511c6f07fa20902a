#pragma once

#include <memory>

namespace quill {

// Frees a C library's object with the library's own function.
template <auto release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* object) const {
    release(object);
  }
};

// Sole ownership of a C library's object, freed by `release` when it goes:
// CHandle<CURL, curl_easy_cleanup>. Empty when the library handed back nothing.
template <typename T, auto release>
using CHandle = std::unique_ptr<T, ReleaseWith<release>>;

}  // namespace quill
