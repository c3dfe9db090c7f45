// Writing an 8-bit RGB picture as a PNG file through libpng, one row at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Gives row y (0 <= y < height, asked in order) as width * 3 bytes of R, G, B.
using PngRowSource = std::function<const uint8_t*(int32_t y)>;

// Writes path; on failure removes what was written, sets *error and returns false.
bool WritePngRgb(const std::string& path, int32_t width, int32_t height, const PngRowSource& rows,
                 std::string* error);
