// A wrapper that builds its object in place and never destroys it: the one way this code
// base makes a process-wide object that other threads may still use while the process exits.
//
// Use it only as a function-local static (or a static data member):
//
//   NotificationCenter& NotificationCenter::defaultCenter() {
//     static NoDestructor<NotificationCenter> center;
//     return *center;
//   }
//
// Lifetime: the object is built once, on first use (thread-safe, as every function-local
// static is), and lives until the process ends; its destructor never runs, so a worker
// thread that reads it during exit reads live memory. The memory stays reachable from the
// static, so leak checkers do not report it. A type whose destructor does nothing needs no
// wrapper (a plain static never tears anything down), so such types are refused.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace quorin::platform {

template <typename T>
class NoDestructor {
 public:
  static_assert(!std::is_trivially_destructible_v<T>,
                "a trivially destructible type needs no NoDestructor: use a plain static");

  // Forwards its arguments to T's constructor. A T whose constructor is private names
  // NoDestructor<T> its friend. (The constraint keeps a braced list from reading as a copy.)
  template <typename... Args>
  requires requires(Args&&... args) { ::new T(std::forward<Args>(args)...); }
  explicit NoDestructor(Args&&... args) { new (storage_) T(std::forward<Args>(args)...); }
  // Lets a braced list or an existing value initialise T: NoDestructor<std::set<int>> s({1, 2}).
  explicit NoDestructor(const T& value) { new (storage_) T(value); }
  explicit NoDestructor(T&& value) { new (storage_) T(std::move(value)); }

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  // Deliberately leaves T alive: the storage is raw bytes, so nothing of T is torn down.
  ~NoDestructor() = default;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quorin::platform
