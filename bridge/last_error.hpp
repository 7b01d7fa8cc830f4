#pragma once
// The C boundary shared by both host libraries: each thread's last-error
// text, and the guard that keeps every internal failure inside the library.
// Header-only on purpose: each library compiles its own copy and so keeps its
// own slot, and neither links anything else.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace bridge {

// One slot per thread and per library (Tag tells the libraries apart).
// thread_local gives creation on first use and release at thread exit.
template <class Tag>
struct LastErrorSlot {
  std::string text;
  static LastErrorSlot& current() {
    thread_local LastErrorSlot slot;
    return slot;
  }
};

template <class Tag>
void clear_last_error() {
  LastErrorSlot<Tag>::current().text.clear();  // keeps the storage
}

template <class Tag>
void set_last_error(std::string_view message) {
  LastErrorSlot<Tag>::current().text.assign(message);
}

template <class Tag>
std::uint64_t last_error(std::uint8_t* buf, std::uint64_t cap) noexcept {
  try {
    const std::string& text = LastErrorSlot<Tag>::current().text;
    const std::uint64_t length = text.size();
    if (buf != nullptr && cap > 0) std::memcpy(buf, text.data(), std::min<std::uint64_t>(cap, length));
    return length;
  } catch (...) {
    return 0;
  }
}

// Runs an export body; an escaping exception becomes the library's prefix
// plus the failure's own text, and status -1. Tag::kPanicPrefix names the
// library.
template <class Tag, class Body>
std::int32_t run_guarded(Body&& body) noexcept {
  try {
    clear_last_error<Tag>();
    return body();
  } catch (const std::exception& e) {
    try {
      set_last_error<Tag>(std::string(Tag::kPanicPrefix) + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      set_last_error<Tag>(std::string(Tag::kPanicPrefix) + "unknown panic payload");
    } catch (...) {
    }
  }
  return -1;
}

// Fails the export with a message; the caller returns the result.
template <class Tag>
std::int32_t fail(std::string_view message) {
  set_last_error<Tag>(message);
  return -1;
}

}  // namespace bridge
