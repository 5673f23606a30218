// The one owner of a handle of any kind: move-only, released when it goes.
// Its traits give the handle's type, its invalid value and its release, so
// that a file handle (invalid: INVALID_HANDLE_VALUE) and a kernel handle
// (invalid: null) are different types that cannot be mixed up, and nothing
// is released by hand.
//
//   struct FileTraits {
//     using Type = HANDLE;
//     static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
//     static void Close(Type h) noexcept { CloseHandle(h); }
//   };
//   using UniqueFile = UniqueResource<FileTraits>;
//
// Traits may carry state, which the owner keeps beside the handle: the
// release of a handle that portable code holds goes back through the calls
// object that gave it out (ReleasedThrough below), so that the code holds it
// without seeing the platform's headers and tests can record the release.
#pragma once

#include <utility>

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept : value_(Traits::Invalid()) {}
  explicit UniqueResource(Type value, Traits traits = Traits()) noexcept
      : value_(value), traits_(traits) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept
      : value_(other.Release()), traits_(other.traits_) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
      traits_ = other.traits_;
    }
    return *this;
  }
  ~UniqueResource() { Reset(); }

  Type Get() const noexcept { return value_; }
  bool Valid() const noexcept { return !(value_ == Traits::Invalid()); }
  explicit operator bool() const noexcept { return Valid(); }

  // Gives up ownership without releasing.
  Type Release() noexcept { return std::exchange(value_, Traits::Invalid()); }

  // Releases the current value, if any, and takes the new one.
  void Reset(Type value = Traits::Invalid()) noexcept {
    const Type old = std::exchange(value_, value);
    if (!(old == Traits::Invalid())) traits_.Close(old);
  }

 private:
  Type value_;
  [[no_unique_address]] Traits traits_;
};

// Traits for a handle that a calls object gave out: its default value is the
// invalid one, and it is released by that object's `Release` call. A
// pointer to a virtual member calls the object's own override.
template <typename Calls, typename Handle, void (Calls::*Release)(Handle) noexcept>
struct ReleasedThrough {
  using Type = Handle;
  Calls* Through = nullptr;
  static Type Invalid() noexcept { return Type{}; }
  void Close(Type handle) const noexcept { (Through->*Release)(handle); }
};
