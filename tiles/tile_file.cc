/*
 * Turns tile header values and the pieces of a DDS stream into the bytes of a tile file. The
 * header goes out field by field in a fixed byte order. After it, TileWriteCallback decides by its
 * running call count whether a piece is dropped, handed to the sink, copied from picture rows or
 * passed to WriteTilePiece, so calls must be zero when a stream starts and pieces must arrive in
 * stream order.
 */
#include "tiles/tile_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fileio/fileio.h"
#include "tiles/compressor.h"

namespace {

void PutLittleEndian32(uint8_t* out, int32_t value) {
  // Unsigned bits keep the shifts free of sign extension; 12345 (0x3039) is stored as the bytes 39
  // 30 00 00 in hex.
  const uint32_t bits = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
  out[2] = static_cast<uint8_t>(bits >> 16);
  out[3] = static_cast<uint8_t>(bits >> 24);
}

// The DDS magic and the DDS header come before the first level.
constexpr int32_t kPiecesBeforeLevels = 2;

}  // namespace

TileHeader MakeTileHeader(int32_t format, int32_t tileWidth, int32_t tileHeight, int32_t levels,
                          int32_t dropLevels) {
  TileHeader header;
  // Clearing the whole struct is what makes reserved zero; WriteTileHeader copies it out
  // unchanged.
  memset(&header, 0, sizeof header);
  header.magic = kTileMagic;
  header.format = format;
  // A 512 wide tile with dropLevels 2 gives 128, while levels below is stored undiminished.
  header.width = tileWidth >> dropLevels;
  header.height = tileHeight >> dropLevels;
  header.levels = levels;
  header.headerSize = static_cast<int32_t>(sizeof(TileHeader));
  return header;
}

int WriteTileHeader(FILE* stream, int32_t format, int32_t tileWidth, int32_t tileHeight,
                    int32_t levels, int32_t dropLevels) {
  const TileHeader header = MakeTileHeader(format, tileWidth, tileHeight, levels, dropLevels);
  uint8_t bytes[sizeof(TileHeader)];
  PutLittleEndian32(bytes + 0, header.magic);
  PutLittleEndian32(bytes + 4, header.format);
  PutLittleEndian32(bytes + 8, header.width);
  PutLittleEndian32(bytes + 12, header.height);
  PutLittleEndian32(bytes + 16, header.levels);
  PutLittleEndian32(bytes + 20, header.headerSize);
  memcpy(bytes + 24, header.reserved, sizeof header.reserved);
  return WriteToFile(stream, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes) ? 1 : 0;
}

int64_t WriteTilePiece(TileWriteContext* context, const TilePiece& piece) {
  if (piece.counted) printf("%d ", piece.countdown);
  const int64_t written = WriteToFile(context->stream, piece.bytes, piece.count);
  if (written != piece.count) {
    // errno is kept for the first failure and read before another library call can change it.
    if (!context->writeFailed) context->writeError = errno;
    context->writeFailed = 1;
  }
  return written;
}

int64_t TileWriteCallback(int64_t count, const void* buffer, void* user_data) {
  TileWriteContext* context = static_cast<TileWriteContext*>(user_data);
  if (!context) return -1;
  context->calls++;
  TilePiece piece = {false, 0, count, buffer};
  if (context->skipHeader) {
    if (context->calls <= kPiecesBeforeLevels) return 0;
    if (context->calls <= kPiecesBeforeLevels + context->dropLevels) return 0;
    piece.counted = true;
    // The countdown includes this piece: with 10 levels and 2 dropped, call 5 prints 8 and call 12
    // prints 1.
    piece.countdown = context->levels - context->calls + kPiecesBeforeLevels + 1;
  }
  if (context->sink.put) return context->sink.put(context->sink.user, piece);
  const TileRows& rows = context->levelZero;
  // Call 3 gets past the drops above when dropLevels is 0, so it is level 0. A count that differs
  // from the size of the rows falls through to the piece's own bytes.
  if (rows.first && context->skipHeader && context->calls == kPiecesBeforeLevels + 1 &&
      count == rows.rowBytes * rows.rows) {
    if (piece.counted) printf("%d ", piece.countdown);
    const int64_t written =
        WriteRowsToFile(context->stream, rows.first, rows.pitch, rows.rowBytes, rows.rows);
    if (written != count) {
      if (!context->writeFailed) context->writeError = errno;
      context->writeFailed = 1;
    }
    return written;
  }
  return WriteTilePiece(context, piece);
}
