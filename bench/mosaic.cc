// mosaic: writes a large test photograph as a binary PPM to standard output,
// streamed row by row, so that a 32768 x 32768 picture (3 GiB of RGB) never has
// to be held in memory.
//
//   mosaic WIDTH HEIGHT photo.ppm...
//
// The canvas is covered by cells of 1280 x 1024 pixels (the smallest photograph
// of the set). Each cell shows a crop of one photograph at its own resolution,
// chosen with its crop offset and a possible mirroring by a fixed pseudo-random
// sequence: the same arguments always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCellWidth = 1280;
constexpr int kCellHeight = 1024;

struct Photo {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

struct Cell {
  int photo;
  int left;
  int top;
  bool mirrored;
};

// Reads the next header token of a PPM, skipping blanks and comments.
bool ReadToken(FILE* in, std::string* token) {
  token->clear();
  int c = fgetc(in);
  while (c != EOF) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = fgetc(in);
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      c = fgetc(in);
    } else {
      break;
    }
  }
  while (c != EOF && !(c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
    token->push_back(static_cast<char>(c));
    c = fgetc(in);
  }
  return !token->empty();
}

bool ReadPpm(const char* name, Photo* photo) {
  FILE* in = fopen(name, "rb");
  if (!in) return false;
  std::string magic, width, height, maxval;
  bool ok = ReadToken(in, &magic) && magic == "P6" && ReadToken(in, &width) &&
            ReadToken(in, &height) && ReadToken(in, &maxval) && maxval == "255";
  if (ok) {
    photo->width = atoi(width.c_str());
    photo->height = atoi(height.c_str());
    ok = photo->width >= kCellWidth && photo->height >= kCellHeight;
  }
  if (ok) {
    photo->rgb.resize(size_t{3} * photo->width * photo->height);
    ok = fread(photo->rgb.data(), 1, photo->rgb.size(), in) == photo->rgb.size();
  }
  fclose(in);
  return ok;
}

uint64_t NextRandom(uint64_t* state) {
  // splitmix64
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: mosaic WIDTH HEIGHT photo.ppm... > out.ppm\n");
    return 2;
  }
  const int width = atoi(argv[1]);
  const int height = atoi(argv[2]);
  if (width <= 0 || height <= 0) {
    fprintf(stderr, "mosaic: bad size %s x %s\n", argv[1], argv[2]);
    return 2;
  }
  std::vector<Photo> photos(static_cast<size_t>(argc - 3));
  for (int i = 3; i < argc; ++i) {
    if (!ReadPpm(argv[i], &photos[i - 3])) {
      fprintf(stderr, "mosaic: %s is not a P6 PPM of at least %dx%d\n", argv[i], kCellWidth,
              kCellHeight);
      return 1;
    }
  }

  const int cellColumns = (width + kCellWidth - 1) / kCellWidth;
  const int cellRows = (height + kCellHeight - 1) / kCellHeight;
  std::vector<Cell> cells(static_cast<size_t>(cellColumns) * cellRows);
  uint64_t state = 20240901;
  for (Cell& cell : cells) {
    cell.photo = static_cast<int>(NextRandom(&state) % photos.size());
    const Photo& photo = photos[cell.photo];
    cell.left = static_cast<int>(NextRandom(&state) % (photo.width - kCellWidth + 1));
    cell.top = static_cast<int>(NextRandom(&state) % (photo.height - kCellHeight + 1));
    cell.mirrored = NextRandom(&state) & 1;
  }

  static char streamBuffer[1 << 20];
  setvbuf(stdout, streamBuffer, _IOFBF, sizeof streamBuffer);
  printf("P6\n%d %d\n255\n", width, height);
  std::vector<uint8_t> line(size_t{3} * width);
  for (int y = 0; y < height; ++y) {
    const Cell* row = &cells[static_cast<size_t>(y / kCellHeight) * cellColumns];
    const int cellY = y % kCellHeight;
    for (int x0 = 0; x0 < width; x0 += kCellWidth) {
      const Cell& cell = row[x0 / kCellWidth];
      const Photo& photo = photos[cell.photo];
      const int span = width - x0 < kCellWidth ? width - x0 : kCellWidth;
      const uint8_t* src =
          &photo.rgb[(size_t{3} * (cell.top + cellY) * photo.width) + size_t{3} * cell.left];
      uint8_t* dst = &line[size_t{3} * x0];
      if (!cell.mirrored) {
        memcpy(dst, src, size_t{3} * span);
      } else {
        for (int x = 0; x < span; ++x) memcpy(dst + 3 * x, src + 3 * (kCellWidth - 1 - x), 3);
      }
    }
    if (fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
      fprintf(stderr, "mosaic: write failed\n");
      return 1;
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
