#include "config/freed_memory_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tarvex::testing {
namespace {

// Each block carries its size in a header in front of it, so that delete knows what to search.
constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(size_t));

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_hits{0};
char g_needle[64];
size_t g_needleLength = 0;

void* Allocate(size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

void* AllocateOrThrow(size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  auto* raw = static_cast<unsigned char*>(block) - kHeader;
  if (g_watching.load(std::memory_order_acquire)) {
    size_t size = 0;
    std::memcpy(&size, raw, sizeof size);
    const char* begin = static_cast<const char*>(block);
    if (std::search(begin, begin + size, g_needle, g_needle + g_needleLength) != begin + size) {
      g_hits.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::free(raw);
}

}  // namespace

void WatchFreedMemoryFor(std::string_view needle) {
  g_needleLength = std::min(needle.size(), sizeof g_needle);
  std::memcpy(g_needle, needle.data(), g_needleLength);
  g_hits.store(0, std::memory_order_relaxed);
  g_watching.store(true, std::memory_order_release);
}

size_t StopWatchingFreedMemory() {
  g_watching.store(false, std::memory_order_release);
  return g_hits.load(std::memory_order_relaxed);
}

}  // namespace tarvex::testing

// The replaceable allocation functions; the aligned forms keep their own pairs.
void* operator new(size_t size) {
  return tarvex::testing::AllocateOrThrow(size);
}
void* operator new[](size_t size) {
  return tarvex::testing::AllocateOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return tarvex::testing::Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return tarvex::testing::Allocate(size);
}
void operator delete(void* block) noexcept {
  tarvex::testing::Release(block);
}
void operator delete[](void* block) noexcept {
  tarvex::testing::Release(block);
}
void operator delete(void* block, size_t) noexcept {
  tarvex::testing::Release(block);
}
void operator delete[](void* block, size_t) noexcept {
  tarvex::testing::Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  tarvex::testing::Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  tarvex::testing::Release(block);
}
