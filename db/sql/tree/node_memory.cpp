/*
 * Serves node-sized blocks from a thread-local cache of free lists, one list per 16-byte size
 * class. Allocate takes a block from the list for its class or rounds the size up and asks the
 * global operator new. Free pushes the block onto the same thread's list until the byte cap is
 * reached, and otherwise returns it to the global operator delete. The cache is built on first use
 * and destroyed at thread exit, after which a flag sends everything to the global functions.
 */
#include "db/sql/tree/node_memory.h"

#include <array>
#include <new>

namespace db::sql::node_memory {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// With caching off, CurrentCache returns null, so every block goes straight to the global operator
// new and delete.
constexpr bool kCaching = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif
#else
constexpr bool kCaching = true;
#endif

constexpr std::size_t kClassBytes = 16;
constexpr std::size_t kClasses = 16;  // blocks of 16 to 256 bytes

struct FreeBlock {
  FreeBlock* next;
};

class Cache {
 public:
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  ~Cache() {
    for (FreeBlock*& head : heads_) {
      while (head != nullptr) {
        FreeBlock* block = head;
        head = block->next;
        ::operator delete(block);
      }
    }
    cached_bytes_ = 0;
  }

  // A cached block of class index, or nullptr.
  void* Take(std::size_t index) {
    FreeBlock* block = heads_[index];
    if (block == nullptr) return nullptr;
    heads_[index] = block->next;
    // A block of class index i holds (i + 1) x 16 bytes, so index 2 gives back 48 bytes.
    cached_bytes_ -= (index + 1) * kClassBytes;
    return block;
  }

  // False when the cache is full.
  bool Keep(void* memory, std::size_t index) {
    const std::size_t bytes = (index + 1) * kClassBytes;
    // Refusing here keeps the thread's total at or under kMaxCachedBytes, and the caller then
    // frees the block globally.
    if (cached_bytes_ + bytes > kMaxCachedBytes) return false;
    auto* block = static_cast<FreeBlock*>(memory);
    block->next = heads_[index];
    heads_[index] = block;
    cached_bytes_ += bytes;
    return true;
  }

 private:
  std::array<FreeBlock*, kClasses> heads_{};
  std::size_t cached_bytes_ = 0;
};

// Set when the thread's cache has been destroyed; a plain flag outlives it.
thread_local bool cache_closed = false;

struct ThreadCache {
  Cache cache;
  // Set while the thread's objects are torn down, so a node freed later on this thread does not
  // reach the destroyed cache.
  ~ThreadCache() { cache_closed = true; }
};

Cache* CurrentCache() {
  if (!kCaching || cache_closed) return nullptr;
  thread_local ThreadCache thread_cache;
  return &thread_cache.cache;
}

}  // namespace

void* Allocate(std::size_t size) {
  // Rounds up to the class: size 40 gives 55 / 16 - 1 = 2 (48 bytes), and 256 gives 15, the last
  // class. Size 257 gives 16 and falls outside, while size 0 wraps around and is sent to the
  // global operator new.
  const std::size_t index = (size + kClassBytes - 1) / kClassBytes - 1;
  if (size == 0 || index >= kClasses) return ::operator new(size);
  if (Cache* cache = CurrentCache()) {
    if (void* block = cache->Take(index)) return block;
  }
  // Allocates the rounded class size, not the requested size, so a cached block fits any later
  // request of the same class.
  return ::operator new((index + 1) * kClassBytes);
}

void Free(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  const std::size_t index = (size + kClassBytes - 1) / kClassBytes - 1;
  if (size != 0 && index < kClasses) {
    // Free must compute the same index as Allocate from the same size, so a block returns to the
    // class it was sized for.
    if (Cache* cache = CurrentCache(); cache != nullptr && cache->Keep(block, index)) return;
  }
  ::operator delete(block);
}

}  // namespace db::sql::node_memory
