// Memory for the compressor's working images and buffers.
//
// When a block cannot be had, the process ends: "Not enough memory  \n" goes to
// standard output ("%s %s %s\n" with "Not enough memory" and two empty texts),
// standard output is flushed, and the exit code is 1. Only the threads that
// run CompressTexture allocate.
//
// Released blocks of 64 KiB and more are kept, up to 256 MiB in all, for later
// requests of similar size (the next tile's): their pages need no clearing. They
// are given up when address space runs short. Smaller blocks come from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

[[noreturn]] void ExitOutOfMemory();

// Never null; count 0 gives a valid block of no elements.
void* AllocateWorkingBytes(size_t count, size_t element_size);
void ReleaseWorkingBytes(void* block);

// An uninitialised array of trivially copyable elements, released when it dies.
template <class T>
class WorkingArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  WorkingArray() = default;
  explicit WorkingArray(size_t count)
      : data_(static_cast<T*>(AllocateWorkingBytes(count, sizeof(T)))), size_(count) {}
  ~WorkingArray() { ReleaseWorkingBytes(data_); }
  WorkingArray(WorkingArray&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  WorkingArray& operator=(WorkingArray&& other) noexcept {
    if (this != &other) {
      ReleaseWorkingBytes(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  WorkingArray(const WorkingArray&) = delete;
  WorkingArray& operator=(const WorkingArray&) = delete;

  T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) const { return data_[i]; }
  void Release() { *this = WorkingArray(); }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};
