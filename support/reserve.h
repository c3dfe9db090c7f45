// Memory reservation table ("tmsystem"): large, named, zero-filled blocks aligned to 32 bytes.
//
// Reserve gives back the block *pointerVariable holds if the table knows it, then
// reserves a new zero-filled block of size bytes and stores its address there.
// Errors are logged through LogMessage, never returned:
//   "tmsystem:  ERROR, unable to release memory\n"  the variable holds an unknown address
//   "tmsystem:  ERROR, too many reserves\n"         all slots in use; nothing allocated
//   "tmsystem:  ERROR, unable to reserve memory\n"  allocation failed (or size < 0);
//                                                   the variable is left null
// A caller that needs to know tests its pointer variable. Not reentrant.
// Blocks of 256 KiB and more are anonymous mappings: their zero pages cost
// nothing until they are written.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kReservationSlots = 32000;
inline constexpr int kReservationNameSize = 64;  // 63 characters and NULs

void Reserve(unsigned char** pointerVariable, int64_t size, const char* name);

// Touches every page of [block, block + bytes) with a zero write on as many
// threads of the worker pool as the process may run on (at most 16), so that a
// block the caller is about to fill front to back on one thread already has its
// pages. Only for blocks whose bytes are all zero (a fresh reservation of 256 KiB
// or more): it changes no byte. Blocks under 4 MiB are left alone; shares the
// pool has no thread for are touched on the calling thread.
void PrefaultZeroBlock(void* block, size_t bytes);

// For a zero block (as PrefaultZeroBlock) that one thread, the filler, writes
// front to back right away: with 8 CPUs or more, threads of their own touch its
// pages with zero writes ahead of the filler, 2 MiB at a time, and
// PrefaultAhead returns at once; with fewer it is PrefaultZeroBlock. Before it
// writes below end, the filler calls FillingReaches(end): pieces up to there
// that no thread has begun become the filler's own (they are never touched),
// and the call waits for those being touched. FinishPrefaultAhead (the filler,
// once done) waits for the threads. One such block at a time.
void PrefaultAhead(void* block, size_t bytes);
void FillingReaches(size_t end);
void FinishPrefaultAhead();

// Holds the filler below end: from then on FillingReaches(e) for an e beyond
// the hold's end waits until LetFillingReach moves the end to e or further, or
// EndFillingHold lifts the hold. For a reader that frees the block's front as
// it goes, so that the filler takes that memory again instead of fresh pages.
// LetFillingReach never moves an end back and does nothing without a hold.
// Any thread may call these; the filler must never be the one that moves the
// hold on.
void HoldFillingBelow(size_t end);
void LetFillingReach(size_t end);
void EndFillingHold();

// Gives the memory of the huge-page-sized (2 MiB) pieces that lie wholly inside
// [block, block + bytes) of a reservation of 256 KiB or more back to the
// system: those bytes read as zero afterwards, and the rest is untouched. For
// a block's part the caller is done with for good.
void ReleaseWholePages(void* block, size_t bytes);

// Inspection for tests.
struct ReservationSlotView {
  const void* block;  // null: free slot
  int64_t size;
  const char* name;  // 64 bytes, NUL padded
};
ReservationSlotView ReservationSlot(int index);
int32_t LiveReservations();
int64_t ReservedBytes();
