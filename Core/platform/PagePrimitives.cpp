/*
 * Reserves address ranges as mappings without access, then opens and closes pages inside them by
 * changing their protection. A process-wide map from base address to page count, guarded by one
 * mutex, records the ranges: the two reserving functions add entries, Extend grows one and Release
 * removes it. SetPages and Protect turn their arguments into a byte range and look it up under the
 * lock, so it must lie wholly inside one reservation. AdviseLargePages goes straight to the kernel
 * without consulting the map.
 */
#include "Core/platform/PagePrimitives.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "Core/platform/PlatformLayer.h"

namespace qv::PagePrimitives {

namespace {

// Reservations by base address: start -> pages.
struct Registry {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::map<std::uintptr_t, std::uint64_t> reservations;
};

Registry& TheRegistry() {
  // Never destroyed: pages may still be released during static destruction.
  static Registry* registry = new Registry;
  return *registry;
}

// Holds the registry mutex for a scope. The mutex is not recursive, so code holding it must not
// call a function that locks again.
class RegistryLock {
 public:
  RegistryLock() { pthread_mutex_lock(&TheRegistry().mutex); }
  ~RegistryLock() { pthread_mutex_unlock(&TheRegistry().mutex); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

// True when [start, start + bytes) lies inside one reservation. Caller holds the lock.
bool InsideReservation(std::uintptr_t start, std::uint64_t bytes) {
  auto& map = TheRegistry().reservations;
  // Finds the first reservation that begins after start; the one before it is the only one that
  // could contain start.
  auto it = map.upper_bound(start);
  if (it == map.begin()) return false;
  --it;
  const std::uint64_t end = it->first + it->second * PageSize();
  // The last test refuses a range whose end wraps past the top of the address space.
  return start >= it->first && start + bytes <= end && start + bytes >= start;
}

// The checked byte range of pages [first, first + count) from base, or false.
bool PageRange(void* base, std::uint32_t first, std::uint32_t count, std::uintptr_t* start,
               std::uint64_t* bytes) {
  if (!base || count == 0) return false;
  const std::uint64_t page = PageSize();
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  // The base must be page-aligned but need not begin a reservation; InsideReservation judges the
  // resulting range.
  if (b % page != 0) return false;
  *start = b + std::uint64_t(first) * page;
  *bytes = std::uint64_t(count) * page;
  return *start >= b;
}

}  // namespace

std::uint32_t PageSize() {
  static const std::uint32_t size = std::uint32_t(sysconf(_SC_PAGESIZE));
  return size;
}

std::uint32_t PageShift() {
  // With 4096-byte pages the loop stops at 12.
  std::uint32_t shift = 0;
  while ((1u << shift) < PageSize()) ++shift;
  return shift;
}

void* Reserve(std::uint32_t pages, void* hint) {
  if (pages == 0) return nullptr;
  const std::uint64_t bytes = std::uint64_t(pages) * PageSize();
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (hint) flags |= MAP_FIXED_NOREPLACE;  // a hint names the exact address, as on Win32
  void* p = mmap(hint, bytes, PROT_NONE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (hint && p != hint) {  // kernels without MAP_FIXED_NOREPLACE take it as a hint
    munmap(p, bytes);
    return nullptr;
  }
  RegistryLock lock;
  TheRegistry().reservations[reinterpret_cast<std::uintptr_t>(p)] = pages;
  return p;
}

void* ReserveAligned(std::uint32_t pages, std::uint64_t alignment) {
  const std::uint64_t page = PageSize();
  if (pages == 0 || alignment < page || (alignment & (alignment - 1)) != 0) return nullptr;
  const std::uint64_t bytes = std::uint64_t(pages) * page;
  // Room for the range at any alignment; what lies around it goes back at once.
  const std::uint64_t span = bytes + alignment - page;
  void* p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  // For one 4 KiB page at 64 KiB alignment the span is 0x10000 bytes. If it starts at
  // 0x7f0000003000, aligned is 0x7f0000010000, and 0xd000 bytes in front and 0x2000 behind are
  // unmapped.
  const std::uintptr_t aligned = (start + alignment - 1) & ~std::uintptr_t(alignment - 1);
  const std::uintptr_t end = aligned + bytes;
  if (aligned > start) munmap(p, aligned - start);
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  RegistryLock lock;
  TheRegistry().reservations[aligned] = pages;
  return reinterpret_cast<void*>(aligned);
}

ErrorCode Release(void* base) {
  std::uint64_t pages;
  {
    RegistryLock lock;
    auto& map = TheRegistry().reservations;
    auto it = map.find(reinterpret_cast<std::uintptr_t>(base));
    if (it == map.end()) return err::kSystem;
    pages = it->second;
    // The entry goes before the memory does: once unmapped, the address may be handed to another
    // thread's Reserve, whose new entry must not be erased.
    map.erase(it);
  }
  if (munmap(base, pages * PageSize()) != 0) return PlatformLayer::MapWin32Error(-1, err::kSystem);
  return err::kOk;
}

ErrorCode SetPages(void* base, std::uint32_t first, std::uint32_t count, bool commit) {
  std::uintptr_t start;
  std::uint64_t bytes;
  if (!PageRange(base, first, count, &start, &bytes)) return err::kInvalidArg;
  // Held until the protection has changed, so Release cannot remove the range between the check
  // and the call.
  RegistryLock lock;
  if (!InsideReservation(start, bytes)) return err::kSystem;
  void* p = reinterpret_cast<void*>(start);
  if (!commit) {
    // Back to reserved: the contents are dropped.
    madvise(p, bytes, MADV_DONTNEED);
    if (mprotect(p, bytes, PROT_NONE) != 0) return PlatformLayer::MapWin32Error(-1, err::kSystem);
    return err::kOk;
  }
  if (mprotect(p, bytes, PROT_READ | PROT_WRITE) != 0) {
    return PlatformLayer::MapWin32Error(-1, err::kSystem);
  }
  return err::kOk;
}

void AdviseLargePages(void* base, std::uint64_t bytes) { madvise(base, bytes, MADV_HUGEPAGE); }

// Bit 8 overrides the others. Without execute, write brings read with it, so 2 gives read and
// write; with execute, write counts only beside read, so 7 gives all three and 6 execute alone.
ErrorCode Protect(void* base, std::uint32_t first, std::uint32_t count, std::uint32_t bits) {
  std::uintptr_t start;
  std::uint64_t bytes;
  if (!PageRange(base, first, count, &start, &bytes)) return err::kInvalidArg;
  int prot;
  const bool read = bits & 1, write = bits & 2, exec = bits & 4;
  if (bits & 8) {
    prot = PROT_NONE;
  } else if (exec) {
    prot = PROT_EXEC | (read ? PROT_READ : 0) | (read && write ? PROT_WRITE : 0);
  } else if (write) {
    prot = PROT_READ | PROT_WRITE;
  } else if (read) {
    prot = PROT_READ;
  } else {
    return err::kInvalidArg;  // no bit at all: refused, as the system refuses it
  }
  RegistryLock lock;
  if (!InsideReservation(start, bytes)) return err::kSystem;
  if (mprotect(reinterpret_cast<void*>(start), bytes, prot) != 0) {
    return PlatformLayer::MapWin32Error(-1, err::kSystem);
  }
  return err::kOk;
}

ErrorCode Extend(void* base, std::uint32_t pages) {
  RegistryLock lock;
  auto& map = TheRegistry().reservations;
  auto it = map.find(reinterpret_cast<std::uintptr_t>(base));
  if (it == map.end()) return err::kSystem;
  // A smaller or equal size succeeds and changes nothing; the reservation never shrinks here.
  if (pages <= it->second) return err::kOk;
  const std::uint64_t page = PageSize();
  void* tail = static_cast<char*>(base) + it->second * page;
  const std::uint64_t bytes = (pages - it->second) * page;
  // Growing from 16 to 24 pages of 4096 bytes maps 32768 bytes at base + 65536. The new pages have
  // no access until SetPages commits them.
  void* p = mmap(tail, bytes, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return err::kOutOfMemory;
  // A kernel that does not know MAP_FIXED_NOREPLACE may place the mapping elsewhere, so it is
  // given back.
  if (p != tail) {
    munmap(p, bytes);
    return err::kOutOfMemory;
  }
  it->second = pages;
  return err::kOk;
}

std::uint32_t ReservedPages(const void* base) {
  RegistryLock lock;
  auto& map = TheRegistry().reservations;
  auto it = map.find(reinterpret_cast<std::uintptr_t>(base));
  return it == map.end() ? 0 : std::uint32_t(it->second);
}

}  // namespace qv::PagePrimitives
