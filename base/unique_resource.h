// A small move-only owner for one handle of some kind. The traits give the
// handle's type, its invalid value and how to release it, so that a file
// handle (invalid: INVALID_HANDLE_VALUE) and a generic handle (invalid: null)
// are different types that cannot be mixed up.
//
//   struct FileTraits {
//     using Type = HANDLE;
//     static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
//     static void Close(Type h) noexcept { CloseHandle(h); }
//   };
//   using UniqueFile = UniqueResource<FileTraits>;
#pragma once

#include <utility>

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept : value_(Traits::Invalid()) {}
  explicit UniqueResource(Type value) noexcept : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueResource() { Reset(); }

  Type Get() const noexcept { return value_; }
  bool Valid() const noexcept { return value_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return Valid(); }

  // Gives up ownership without releasing.
  Type Release() noexcept { return std::exchange(value_, Traits::Invalid()); }

  // Releases the current value, if any, and takes the new one.
  void Reset(Type value = Traits::Invalid()) noexcept {
    const Type old = std::exchange(value_, value);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  Type value_;
};
