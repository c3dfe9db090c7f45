// BC1 (DXT1) decoding to 8-bit RGB.
//
// A block is 8 bytes: two RGB565 colours c0, c1 (little-endian), then 32 bits of
// 2-bit indices, pixel (x, y) of the 4 x 4 block at bits 2*(4y + x). Colours are
// widened to 8 bits by bit replication. c0 > c1: four colours c0, c1,
// (2c0 + c1) / 3, (c0 + 2c1) / 3; otherwise three colours c0, c1, (c0 + c1) / 2
// and index 3 is black. Intermediate colours are computed per 8-bit channel,
// rounding down.
#pragma once

#include <cstdint>

// Writes the block's 16 pixels, row by row, 4 * 3 bytes per row.
void DecodeBc1Block(const uint8_t block[8], uint8_t rgb[16 * 3]);

// Decodes block row blockRow (pixel rows 4*blockRow .. +3, clipped to height) of
// a level of width x height pixels whose blocks start at blocks. out receives up
// to four rows of width * 3 bytes each, back to back; returns the rows written.
int32_t DecodeBc1BlockRow(const uint8_t* blocks, int32_t width, int32_t height, int32_t blockRow,
                          uint8_t* out);
