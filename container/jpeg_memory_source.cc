/*
 * Feeds libjpeg from a block of memory through its source-manager callbacks. SetMemorySource
 * installs the record and rewinds it; the library then calls FillInputBuffer when its buffer runs
 * dry and SkipInputData to pass over segments. Both sides share the pub fields: the library moves
 * next_input_byte and bytes_in_buffer, while position counts what has been copied to staging.
 * MemorySourceOffset combines the two to tell how far reading has got.
 */
#include "container/jpeg_memory_source.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kStagingSize = 4096;

struct MemorySource {
  jpeg_source_mgr pub;  // first, so that the library's src pointer is the record
  const JOCTET* data;
  uint64_t length;
  uint64_t position;  // next data byte to hand over
  JOCTET* staging;
  boolean startOfFile;
  bool endSupplied;  // the staging buffer holds a supplied end-of-image marker
};

MemorySource* SourceOf(j_decompress_ptr decompressor) {
  return reinterpret_cast<MemorySource*>(decompressor->src);
}

void InitSource(j_decompress_ptr decompressor) {
  SourceOf(decompressor)->startOfFile = TRUE;
}

boolean FillInputBuffer(j_decompress_ptr decompressor) {
  MemorySource* source = SourceOf(decompressor);
  size_t count;
  if (source->position < source->length) {
    count =
        static_cast<size_t>(std::min<uint64_t>(source->length - source->position, kStagingSize));
    memcpy(source->staging, source->data + source->position, count);
    source->position += count;
  } else {
    // startOfFile is still set only on the first refill, so this branch means length was 0.
    // ERREXIT does not return; the warning below does, and decoding goes on.
    if (source->startOfFile) ERREXIT(decompressor, JERR_INPUT_EMPTY);
    WARNMS(decompressor, JWRN_JPEG_EOF);
    source->endSupplied = true;
    source->staging[0] = 0xFF;
    source->staging[1] = JPEG_EOI;
    count = 2;
  }
  source->pub.next_input_byte = source->staging;
  source->pub.bytes_in_buffer = count;
  source->startOfFile = FALSE;
  return TRUE;
}

void SkipInputData(j_decompress_ptr decompressor, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* pub = decompressor->src;
  // A skip may span several refills: with 100 bytes buffered, skipping 5000 leaves 4900, then 804
  // after a full refill of 4096. Past the end each refill adds two bytes, so the loop still
  // finishes.
  while (count > static_cast<long>(pub->bytes_in_buffer)) {
    count -= static_cast<long>(pub->bytes_in_buffer);
    FillInputBuffer(decompressor);
  }
  pub->next_input_byte += count;
  pub->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void SetMemorySource(j_decompress_ptr decompressor, const uint8_t* data, uint64_t length) {
  // A source manager installed by anyone else has a different record behind it, so
  // only our own is reused.
  if (!decompressor->src || decompressor->src->init_source != InitSource) {
    auto common = reinterpret_cast<j_common_ptr>(decompressor);
    auto* source = static_cast<MemorySource*>(
        (*decompressor->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(MemorySource)));
    source->staging = static_cast<JOCTET*>(
        (*decompressor->mem->alloc_small)(common, JPOOL_PERMANENT, kStagingSize));
    decompressor->src = &source->pub;
  }
  MemorySource* source = SourceOf(decompressor);
  source->pub.init_source = InitSource;
  source->pub.fill_input_buffer = FillInputBuffer;
  source->pub.skip_input_data = SkipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = TermSource;
  source->data = data;
  source->length = length;
  source->position = 0;
  source->startOfFile = TRUE;
  source->endSupplied = false;
  // An empty buffer makes the library call FillInputBuffer before it reads its first byte.
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
}

uint64_t MemorySourceOffset(j_decompress_ptr decompressor) {
  const MemorySource* source = SourceOf(decompressor);
  // The buffered bytes are then not part of the data, so subtracting them would give an offset
  // short of the end. Otherwise, position 4096 with 3500 bytes unread gives 596.
  if (source->endSupplied) return source->length;
  return source->position - source->pub.bytes_in_buffer;
}
