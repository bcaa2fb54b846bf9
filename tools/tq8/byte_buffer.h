// SPDX-License-Identifier: BSD-2-Clause
// A growable array that leaves the elements it adds unset instead of
// zeroing them: a 64 KB read or write buffer then costs a short run only
// the pages its data fills, as the system maps a page at its first touch.
#ifndef TQ8_TOOL_BYTE_BUFFER_H
#define TQ8_TOOL_BYTE_BUFFER_H

#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T>
struct LeaveUnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = LeaveUnsetAllocator<U>;
  };
  LeaveUnsetAllocator() = default;
  template <typename U>
  LeaveUnsetAllocator(const LeaveUnsetAllocator<U> &) noexcept {}
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using ByteBuffer = std::vector<T, LeaveUnsetAllocator<T>>;

#endif
