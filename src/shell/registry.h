#pragma once
// The shell's registry of shared objects, keyed by type. Objects are registered once during set-up
// and live until the process ends; commands borrow them by type.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quarn {

class Registry {
 public:
  // Registers `object` unless an object of its type is already there; answers whether it was added.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object))).second;
  }

  // The registered object of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace quarn
