// A fixed-capacity ring of values, oldest first. Pushing into a full ring drops the oldest value.
// Not thread-safe: owned by one thread (the tray's main loop).
#pragma once
#include <array>
#include <cstddef>

namespace zb::desktop {

template <typename T, size_t N>
class BoundedRing {
 public:
  // Writes at the next index; a full ring loses its oldest value.
  void Push(const T& value) {
    slots_[next_] = value;
    next_ = (next_ + 1) % N;
    if (count_ < N) ++count_;
  }
  // Takes the oldest value; false when empty.
  bool Pop(T* out) {
    if (count_ == 0) return false;
    *out = slots_[OldestIndex()];
    --count_;
    return true;
  }
  // The n-th value counted from the oldest; false beyond the count.
  bool Get(size_t n, T* out) const {
    if (n >= count_) return false;
    *out = slots_[(OldestIndex() + n) % N];
    return true;
  }
  bool Empty() const { return count_ == 0; }
  size_t Size() const { return count_; }
  void Clear() { count_ = 0; }

 private:
  // next_ - count_ taken modulo N without going negative.
  size_t OldestIndex() const { return (next_ + N - count_) % N; }
  std::array<T, N> slots_{};
  size_t next_ = 0;
  size_t count_ = 0;
};

}  // namespace zb::desktop
