/*
 * Writes an RGB picture through libpng, pulling the rows from a callback so that the picture need
 * not be in memory at once. WritePngRgb owns the stream and the error text, while WriteRows owns
 * the libpng structures. A libpng error travels through OnPngError, which stores the message and
 * jumps back into WriteRows.
 */
#include "tools/png_write.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "fileio/fileio.h"

namespace {

struct PngFailure {
  char message[256];
};

// libpng requires that an error handler does not return, hence the jump. The message is copied
// first, into the struct that was registered as the error pointer.
void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves it by longjmp on error.
bool WriteRows(FILE* stream, int32_t width, int32_t height, const PngRowSource& rows,
               PngFailure* failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(failure->message, sizeof failure->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp yields 0 when first called and nonzero when OnPngError jumps back, so failures in the
  // calls below end up in this branch. png_destroy_write_struct also accepts a null info.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, stream);
  // Speed matters more than the last percent of size for pictures of gigabytes.
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) png_write_row(png, rows(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePngRgb(const std::string& path, int32_t width, int32_t height, const PngRowSource& rows,
                 std::string* error) {
  // Refused before the file is opened, so an existing file at path is left as it was.
  if (width < 1 || height < 1) {
    *error = "a PNG needs at least one pixel";
    return false;
  }
  FILE* stream = OpenFileByMode(path.c_str(), WriteBinary);
  if (stream == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  PngFailure failure{};
  const bool written = WriteRows(stream, width, height, rows, &failure);
  // Closing flushes buffered bytes and can fail on a full disk, so it counts towards success. It
  // also happens when WriteRows has failed.
  const bool closed = CloseFile(stream) == 1;
  if (written && closed) return true;
  *error = "cannot write " + path + ": " + (written ? "write failed" : failure.message);
  std::remove(path.c_str());
  return false;
}
