// The process's pool of worker threads, shared by the cipher, the page
// prefaulting and the compressor.
//
// AvailableCpus is the number of CPUs this process may run on (its affinity
// mask; at least 1).
//
// ParallelFor runs task(context, index, slot) once for every index in [0, count)
// on the calling thread and on up to threads - 1 pool threads, and returns when
// all of them are done. The participants of one ParallelFor hold distinct slots
// in [0, threads), so a caller can hand each slot its own scratch memory. Several
// threads may run ParallelFor at the same time; a task must not call it. The pool
// is started at the first ParallelFor that can use it and lives until the process
// ends.
#pragma once

#include <cstdint>
#include <type_traits>

int AvailableCpus();

using ParallelTask = void (*)(void* context, int64_t index, int slot);

void ParallelFor(int64_t count, int threads, ParallelTask task, void* context);

template <class Body>
void ParallelFor(int64_t count, int threads, Body& body) {
  ParallelFor(
      count, threads,
      [](void* context, int64_t index, int slot) {
        (*static_cast<std::remove_reference_t<Body>*>(context))(index, slot);
      },
      &body);
}
