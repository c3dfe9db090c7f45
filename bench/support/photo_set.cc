/*
 * Loads a folder of binary PPM files and hands them on as whole RGB pictures, as cropped windows,
 * or as 4x4 blocks of RGBA texels. The block loader goes through the whole-picture loader, so both
 * share its order and its handling of unreadable files. A folder that cannot be opened gives an
 * empty list, which callers can use to fall back to other input.
 */
#include "support/photo_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Skips blanks and comments, then collects characters up to the next blank. That blank is only
// peeked at and stays in the stream, which ReadPpm relies on after the last header field. A #
// starts a comment only between tokens.
bool ReadToken(std::istream& in, std::string* token) {
  token->clear();
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
    } else if (!std::isspace(c)) {
      token->push_back(static_cast<char>(c));
      break;
    }
  }
  while ((c = in.peek()) != EOF && !std::isspace(c)) token->push_back(static_cast<char>(in.get()));
  return !token->empty();
}

bool ReadPpm(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, ws, hs, maxs;
  if (!ReadToken(in, &magic) || magic != "P6" || !ReadToken(in, &ws) || !ReadToken(in, &hs) ||
      !ReadToken(in, &maxs) || maxs != "255") {
    return false;
  }
  *w = std::atoi(ws.c_str());
  *h = std::atoi(hs.c_str());
  if (*w <= 0 || *h <= 0) return false;
  in.get();  // the single whitespace byte before the samples
  rgb->resize(static_cast<size_t>(*w) * *h * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  // A file that ends early fails here; bytes after the last sample are ignored.
  return static_cast<size_t>(in.gcount()) == rgb->size();
}

}  // namespace

std::string BenchPhotoDir() {
  if (const char* env = std::getenv("PICTILER_BENCH_PHOTOS")) return env;
  // Two steps up from this source file's path as compiled: its own folder, then the folder above.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "work" / "photos").string();
}

std::vector<RgbPicture> LoadPhotos(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With ec passed, a folder that fails to open yields the end iterator instead of an exception,
  // so the loop does not run.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".ppm") files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps the results in the same order from run
  // to run.
  std::sort(files.begin(), files.end());
  std::vector<RgbPicture> photos;
  for (const auto& file : files) {
    RgbPicture p;
    if (!ReadPpm(file.string(), &p.width, &p.height, &p.rgb)) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      continue;
    }
    p.name = file.stem().string();
    photos.push_back(std::move(p));
  }
  return photos;
}

RgbPicture CropPicture(const RgbPicture& picture, int x0, int y0, int w, int h) {
  RgbPicture out;
  out.name = picture.name;
  out.width = w;
  out.height = h;
  out.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = &picture.rgb[(static_cast<size_t>(y0 + y) * picture.width + x0) * 3];
    std::copy(src, src + static_cast<size_t>(w) * 3, &out.rgb[static_cast<size_t>(y) * w * 3]);
  }
  return out;
}

std::vector<PhotoBlocks> LoadPhotoBlocks(const std::string& dir, int crop) {
  std::vector<PhotoBlocks> photos;
  for (const RgbPicture& photo : LoadPhotos(dir)) {
    const int w = photo.width, h = photo.height;
    const std::vector<uint8_t>& rgb = photo.rgb;
    PhotoBlocks p;
    p.name = photo.name;
    // Dividing and multiplying by 4 drops the odd columns: a width of 1283 without a crop becomes
    // 1280, and x0 below becomes 1.
    p.width = (crop > 0 ? std::min(crop, w) : w) / 4 * 4;
    p.height = (crop > 0 ? std::min(crop, h) : h) / 4 * 4;
    const int x0 = (w - p.width) / 2;
    const int y0 = (h - p.height) / 2;
    p.blocks.resize(static_cast<size_t>(p.width / 4) * (p.height / 4) * 64);
    uint8_t* out = p.blocks.data();
    for (int by = 0; by < p.height / 4; ++by) {
      for (int bx = 0; bx < p.width / 4; ++bx) {
        // Texel i lies at column i % 4 and row i / 4 of its block, so out simply advances through
        // the 64 bytes.
        for (int i = 0; i < 16; ++i) {
          const uint8_t* src =
              &rgb[(static_cast<size_t>(y0 + by * 4 + i / 4) * w + x0 + bx * 4 + i % 4) * 3];
          *out++ = src[0];
          *out++ = src[1];
          *out++ = src[2];
          *out++ = 255;
        }
      }
    }
    photos.push_back(std::move(p));
  }
  return photos;
}
