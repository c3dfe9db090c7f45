#include "support/reserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/log.h"

namespace {

struct Slot {
  int64_t size;
  char name[kReservationNameSize];
  bool mapped;  // from mmap (released with munmap) rather than the heap
};

// The block addresses stand apart from the rest of the slots so that the linear
// searches run over one dense array.
unsigned char* blocks[kReservationSlots];  // null: free slot
Slot table[kReservationSlots];
int32_t liveReservations = 0;
int64_t reservedBytes = 0;

// Blocks from this size on come straight from the kernel as anonymous mappings:
// their pages are zero already and are only touched when the caller writes them,
// so a picture store of gigabytes costs nothing until it is filled.
constexpr int64_t kMappedFrom = 256 * 1024;
// Anything larger cannot be a real request and would overflow the rounding below.
constexpr int64_t kLargestBlock = int64_t{1} << 56;

int64_t PageSize() {
  static const int64_t pageSize = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  return pageSize;
}

int64_t RoundUp(int64_t size, int64_t unit) {
  return (size + unit - 1) / unit * unit;
}

unsigned char* Allocate(int64_t size, bool* mapped) {
  if (size < 0 || size > kLargestBlock) return nullptr;
  if (size >= kMappedFrom) {
    void* block = mmap(nullptr, static_cast<size_t>(RoundUp(size, PageSize())),
                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // A picture store is hundreds of megabytes written once front to back:
    // huge pages spare the kernel a fault per 4 KiB page. Only a hint.
    madvise(block, static_cast<size_t>(RoundUp(size, PageSize())), MADV_HUGEPAGE);
    *mapped = true;
    return static_cast<unsigned char*>(block);
  }
  // At least one 32-byte unit, so that a size of 0 still gets a distinct address.
  size_t allocated = static_cast<size_t>(RoundUp(size > 0 ? size : 1, 32));
  auto* block = static_cast<unsigned char*>(aligned_alloc(32, allocated));
  if (!block) return nullptr;
  memset(block, 0, allocated);
  *mapped = false;
  return block;
}

int FindSlot(const unsigned char* block) {
  for (int i = 0; i < kReservationSlots; ++i)
    if (blocks[i] == block) return i;
  return -1;
}

void GiveBack(int index) {
  const Slot& slot = table[index];
  if (slot.mapped) {
    // Unmapped pages cannot be read again, so they need no clearing.
    munmap(blocks[index], static_cast<size_t>(RoundUp(slot.size, PageSize())));
  } else {
    memset(blocks[index], 0, static_cast<size_t>(slot.size));
    free(blocks[index]);
  }
  blocks[index] = nullptr;
}

}  // namespace

void Reserve(unsigned char** pointerVariable, int64_t size, const char* name) {
  if (*pointerVariable) {
    const int known = FindSlot(*pointerVariable);
    if (known >= 0) {
      GiveBack(known);
      reservedBytes -= table[known].size;
      --liveReservations;
      *pointerVariable = nullptr;
    } else {
      LogMessage("tmsystem:  ERROR, unable to release memory\n");
    }
  }

  const int index = FindSlot(nullptr);
  if (index < 0) {
    LogMessage("tmsystem:  ERROR, too many reserves\n");
    return;
  }

  bool mapped = false;
  unsigned char* block = Allocate(size, &mapped);
  if (!block) {
    LogMessage("tmsystem:  ERROR, unable to reserve memory\n");
    *pointerVariable = nullptr;
    return;
  }
  Slot& slot = table[index];
  blocks[index] = block;
  slot.mapped = mapped;
  reservedBytes += size;
  ++liveReservations;
  memset(slot.name, 0, sizeof slot.name);
  strncpy(slot.name, name ? name : "noname", sizeof slot.name - 1);
  slot.size = size;
  *pointerVariable = block;
}

ReservationSlotView ReservationSlot(int index) {
  if (index < 0 || index >= kReservationSlots) return {nullptr, 0, ""};
  return {blocks[index], table[index].size, table[index].name};
}

int32_t LiveReservations() {
  return liveReservations;
}

int64_t ReservedBytes() {
  return reservedBytes;
}
