// Tile files: a 32-byte TileHeader, then the mip levels the write callback lets through.
//
// TileWriteCallback counts every piece of the compressor's stream: pieces 1 and
// 2 (DDS magic and header) and the first dropLevels levels are dropped; each
// kept level goes to the context's piece sink with its countdown (the levels
// still to come). Without a sink the piece goes to the file: WriteTilePiece
// prints "%d " with the countdown and writes the piece whole, recording a write
// that fails or comes up short in writeFailed. The callback returns what the
// sink returns (the bytes written), 0 for a dropped piece, -1 without a context.
// With skipHeader 0 every piece is kept as it is and nothing is printed.
// A context may name picture rows that level 0 is written from (levelZero).
#pragma once

#include <cstdint>
#include <cstdio>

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

// A kept piece of the stream; its bytes are valid only while the sink is called.
struct TilePiece {
  bool counted;       // false: nothing is printed (skipHeader 0)
  int32_t countdown;  // what is printed before the piece
  int64_t count;
  const void* bytes;
};

// Takes the kept pieces in the file's place: put(user, piece) returns the bytes
// it took.
struct TilePieceSink {
  int64_t (*put)(void* user, const TilePiece& piece);
  void* user;
};

// Picture rows that stand for a level's piece: rows rows of rowBytes bytes, the
// first at first, pitch bytes apart, back to back.
struct TileRows {
  const uint8_t* first;
  int64_t pitch;
  int64_t rowBytes;
  int64_t rows;
};

struct TileWriteContext {
  FILE* stream;
  int32_t calls;
  int32_t skipHeader;  // 1: drop the DDS prefix and dropLevels levels, print the countdown
  int32_t levels;
  int32_t dropLevels;
  int32_t writeFailed;      // set when a piece was not written whole
  TilePieceSink sink = {};  // put set: kept pieces go there instead of to stream
  // first set, no sink: level 0, when kept and of their size, is written from
  // these rows instead of the piece's bytes (which the compressor may then
  // leave uncomputed), several threads copying a large one.
  TileRows levelZero = {};
  int32_t writeError = 0;  // errno of the first piece not written whole
};

// Prints the piece's countdown (when counted) and writes its bytes to
// context->stream; a piece not written whole sets writeFailed (and the first
// one writeError, the reason). Returns the bytes
// written, -1 without a stream.
int64_t WriteTilePiece(TileWriteContext* context, const TilePiece& piece);

// Writes the 32-byte header (little-endian fields); returns 1 when all 32 bytes were written.
int WriteTileHeader(FILE* stream, int32_t format, int32_t tileWidth, int32_t tileHeight,
                    int32_t levels, int32_t dropLevels);

// Fills a header as WriteTileHeader writes it.
TileHeader MakeTileHeader(int32_t format, int32_t tileWidth, int32_t tileHeight, int32_t levels,
                          int32_t dropLevels);
