// Faulting in a fresh anonymous block on several threads at once.
#pragma once

#include <cstddef>

// Touches every page of [block, block + bytes) with a zero write on as many
// threads of the worker pool as the process may run on (at most 16), so that a block the caller is
// about to fill front to back on one thread already has its pages. Only for
// blocks whose bytes are all zero (fresh anonymous mappings): it changes no byte.
// Shares the pool has no thread for are touched on the calling thread.
void PrefaultZeroBlock(void* block, size_t bytes);
