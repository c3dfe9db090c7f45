// Tile files: a 32-byte TileHeader, then the mip levels the write callback lets through.
//
// TileWriteCallback counts every piece of the compressor's stream: pieces 1 and
// 2 (DDS magic and header) and the first dropLevels levels are dropped; each
// kept level prints "%d " (levels still to come) and is written whole. A write
// that fails or comes up short is recorded in writeFailed. It returns the bytes
// written, 0 for a dropped piece, -1 without a stream or a context.
//
// With a recording in the context the callback writes and prints nothing: it
// keeps each piece it would have written, with the number it would have
// printed, and WriteRecordedPieces later prints and writes them exactly as the
// callback would have. Dropped pieces are not kept. The compressor can thus run
// for one file while another is being written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

inline constexpr int32_t kTileMagic = 12345;
inline constexpr int32_t kTileFormatPlain = 3;
inline constexpr int32_t kTileFormatCompressed = 12;

struct TileHeader {
  int32_t magic;        // kTileMagic
  int32_t format;       // kTileFormatPlain or kTileFormatCompressed
  int32_t width;        // tile width >> dropLevels
  int32_t height;       // tile height >> dropLevels
  int32_t levels;       // levelCount of the whole tile
  int32_t headerSize;   // 32
  uint8_t reserved[8];  // zero
};
static_assert(sizeof(TileHeader) == 32);

struct TileRecording;

struct TileWriteContext {
  FILE* stream;
  int32_t calls;
  int32_t skipHeader;  // 1: drop the DDS prefix and dropLevels levels, print the countdown
  int32_t levels;
  int32_t dropLevels;
  int32_t writeFailed;                 // set when a piece was not written whole
  TileRecording* recording = nullptr;  // non-null: keep the pieces instead of writing them
};

struct TileRecordedPiece {
  int32_t countdown;  // what the callback prints before the piece
  bool counted;       // false: nothing is printed (skipHeader 0)
  int64_t count;
  std::unique_ptr<uint8_t[]> bytes;
};

struct TileRecording {
  // Set when a piece could not be copied (no memory): the recording is
  // incomplete and the file has to be made again without one.
  bool lost;
  std::vector<TileRecordedPiece> pieces;
};

// Prints and writes the recorded pieces to context->stream in their order, as
// TileWriteCallback would have, recording short writes in writeFailed. Each
// piece is released once written; the recording is left empty.
void WriteRecordedPieces(TileWriteContext* context, TileRecording* recording);

// Writes the 32-byte header (little-endian fields); returns 1 when all 32 bytes were written.
int WriteTileHeader(FILE* stream, int32_t format, int32_t tileWidth, int32_t tileHeight,
                    int32_t levels, int32_t dropLevels);

// Fills a header as WriteTileHeader writes it.
TileHeader MakeTileHeader(int32_t format, int32_t tileWidth, int32_t tileHeight, int32_t levels,
                          int32_t dropLevels);
