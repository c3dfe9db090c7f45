#include "dxt/working_memory.h"

#include <cstdio>
#include <cstdlib>

void ExitOutOfMemory() {
  printf("%s %s %s\n", "Not enough memory", "", "");
  fflush(stdout);
  exit(1);
}

void* AllocateWorkingBytes(size_t count, size_t element_size) {
  if (element_size != 0 && count > SIZE_MAX / element_size) ExitOutOfMemory();
  const size_t bytes = count * element_size;
  void* block = malloc(bytes > 0 ? bytes : 1);
  if (!block) ExitOutOfMemory();
  return block;
}

void ReleaseWorkingBytes(void* block) {
  free(block);
}
