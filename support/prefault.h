// Faulting in a fresh anonymous block on several threads at once.
#pragma once

#include <cstddef>

// Touches every page of [block, block + bytes) with a zero write on as many
// threads as the process may run on (at most 16), so that a block the caller is
// about to fill front to back on one thread already has its pages. Only for
// blocks whose bytes are all zero (fresh anonymous mappings): it changes no byte.
// A thread that cannot be started leaves its share to be faulted in later.
void PrefaultZeroBlock(void* block, size_t bytes);
