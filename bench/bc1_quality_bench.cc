// BC1 quality and single-thread speed on what the tiler really writes, this
// program's encoder beside libsquish, stb_dxt and (when built in) rgbcx, every
// encoder on the same pixels in the same run.
//
// Content sets, each a list of pictures cut into 256 x 256 tiles as the tiler cuts
// them (the grid of a picture whose sides are multiples of 256). Every tile's mip
// chain comes from CompressTextureFrom itself (texture_format 8 gives the pixels,
// texture_format 0 this program's DXT1 bytes); each tile keeps the levels its file
// holds: the first tile row leaves out level 0, the last row levels 0 and 1.
//   crops     1024 x 1024 centre crop of every photo, encoded as JPEG quality 90
//             (4:2:0) and decoded again, like a user's picture: 4 x 4 tiles
//   detailed  the 1024 x 1024 window of every photo (on a 64-pixel grid) whose 4 x 4
//             blocks vary most (sum of squared deviations from each block's mean),
//             JPEG round trip as above: 4 x 4 tiles
//   whole     every photo as decoded, its largest centred area of whole tiles
//   mips      every photo halved and quartered by the compressor's own filter
//             (levels 1 and 2 of the whole photo), JPEG round trip, then as whole
// Error: squared R, G, B error pooled over every texel of every level of a set (and
// of all sets), PSNR = 10 log10(255^2 * 3 * texels / error), under three decoders
// (support/bc1_reference_decode.h): truncating, rounding and exact thirds.
// Speed: one thread, Mpix/s of level texels, the median of several repetitions over
// the same sample of tiles for every encoder (for the compressor call the time
// includes its mip chain).
//
//   bc1_quality_bench [--quick] [--sets=crops,detailed,whole,mips]
//                     [--encoders=pictiler,pictiler-block,squish-cf,squish-icf,stb-hq,
//                                 rgbcx-10,rgbcx-18]
//                     [--photos=N] [--threads=N] [--reps=N] [--no-speed] [--jpeg-whole]
//                     [--dump=blocks.csv]
// --jpeg-whole cuts crops and windows from the whole photo after its JPEG round trip.
#include <squish.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>  // stb_dxt.h uses memcpy without including it
#include <string>
#include <thread>
#include <vector>

#include "dxt/bc1_encoder.h"
#include "support/bc1_reference_decode.h"
#include "support/jpeg_round_trip.h"
#include "support/photo_set.h"
#include "support/tiler_settings.h"
#include "tiles/compressor.h"

#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

#ifdef PICTILER_HAVE_RGBCX
#include <rgbcx.h>
#endif

// Collects the pieces of one CompressTextureFrom call.
struct PieceRecorder {
  std::vector<std::vector<uint8_t>> pieces;
  bool keep = true;  // false: count only (speed runs)
  int64_t bytes = 0;
};

int64_t RecordPiece(int64_t count, const void* buffer, void* user_data) {
  PieceRecorder& r = *static_cast<PieceRecorder*>(user_data);
  r.bytes += count;
  if (r.keep) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    r.pieces.emplace_back(p, p + count);
  }
  return count;
}

namespace {

constexpr int kTileSide = 256;

// ---------------------------------------------------------------- encoders

using EncodeFn = void (*)(const uint8_t* texels, const uint32_t* masks, int count, uint8_t* out);

void EncodePictilerBlocks(const uint8_t* texels, const uint32_t* masks, int count, uint8_t* out) {
  EncodeBC1Blocks(texels, masks, count, out);
}

// libsquish 1.15: a null metric weighs red, green and blue alike.
template <int kFlags>
void EncodeSquish(const uint8_t* texels, const uint32_t* masks, int count, uint8_t* out) {
  for (int b = 0; b < count; ++b) {
    squish::CompressMasked(texels + 64 * b, static_cast<int>(masks[b]), out + 8 * b, kFlags,
                           nullptr);
  }
}

void EncodeStbHighQual(const uint8_t* texels, const uint32_t*, int count, uint8_t* out) {
  for (int b = 0; b < count; ++b) {
    stb_compress_dxt_block(out + 8 * b, texels + 64 * b, 0, STB_DXT_HIGHQUAL);
  }
}

#ifdef PICTILER_HAVE_RGBCX
template <int kLevel>
void EncodeRgbcx(const uint8_t* texels, const uint32_t*, int count, uint8_t* out) {
  for (int b = 0; b < count; ++b)
    rgbcx::encode_bc1(kLevel, out + 8 * b, texels + 64 * b, true, false);
}
#endif

struct Encoder {
  const char* name;   // on the command line
  const char* label;  // in the table
  EncodeFn encode;    // null: the compressor call (bytes come with the set)
  bool quick;         // part of --quick
};

const Encoder kEncoders[] = {
    {"pictiler", "pictiler (CompressTextureFrom)", nullptr, true},
    {"pictiler-block", "pictiler (EncodeBC1Blocks)", EncodePictilerBlocks, true},
    {"squish-cf", "libsquish cluster fit", EncodeSquish<squish::kDxt1 | squish::kColourClusterFit>,
     true},
    {"squish-icf", "libsquish iterative cluster",
     EncodeSquish<squish::kDxt1 | squish::kColourIterativeClusterFit>, false},
    {"stb-hq", "stb_dxt HIGHQUAL", EncodeStbHighQual, true},
#ifdef PICTILER_HAVE_RGBCX
    {"rgbcx-10", "rgbcx level 10", EncodeRgbcx<10>, false},
    {"rgbcx-18", "rgbcx level 18", EncodeRgbcx<18>, true},
#endif
};
constexpr int kEncoderCount = sizeof kEncoders / sizeof kEncoders[0];

// ---------------------------------------------------------------- content

struct Tile {
  int picture;
  int col, row;
  int dropLevels;
  size_t firstBlock, endBlock;  // its kept levels' blocks in the set
};

struct BlockOrigin {
  int32_t tile;
  int16_t level;
  int16_t bx, by;
};

struct ContentSet {
  std::string name;
  std::string about;
  std::vector<RgbPicture> pictures;  // sides multiples of kTileSide
  std::vector<Tile> tiles;
  std::vector<uint8_t> texels;  // 64 bytes per block; texels outside a level repeat its edge
  std::vector<uint32_t> masks;  // texels inside the level
  std::vector<BlockOrigin> origins;
  std::vector<uint8_t> compressorBytes;  // CompressTextureFrom's DXT1 blocks, the same order
  long long texelCount = 0;
  size_t BlockCount() const { return masks.size(); }
};

bool Compress(const uint8_t* pixels, int w, int h, int pitch, int32_t format,
              PieceRecorder* recorder, int32_t firstComputedLevel = 0) {
  const CompressorSettings settings = TilerSettings(format, recorder);
  return CompressTextureFrom(pixels, w, h, pitch, &settings, 3, nullptr, nullptr,
                             CompressorSink{RecordPiece, recorder}, firstComputedLevel) == 0;
}

// The mip levels of a whole picture as RGB pictures (level 0 first).
std::vector<RgbPicture> PictureLevels(const RgbPicture& picture) {
  PieceRecorder rec;
  std::vector<RgbPicture> levels;
  if (!Compress(picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                kTextureFormatRgb24, &rec)) {
    return levels;
  }
  int w = picture.width, h = picture.height;
  for (size_t i = 2; i < rec.pieces.size(); ++i) {
    RgbPicture level;
    level.name = picture.name;
    level.width = w;
    level.height = h;
    level.rgb = std::move(rec.pieces[i]);
    levels.push_back(std::move(level));
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return levels;
}

RgbPicture CentredWholeTiles(const RgbPicture& p) {
  const int w = p.width / kTileSide * kTileSide, h = p.height / kTileSide * kTileSide;
  return CropPicture(p, (p.width - w) / 2, (p.height - h) / 2, w, h);
}

// Top-left corner of the 1024 x 1024 window whose blocks hold the most variation.
void MostDetailedWindow(const RgbPicture& p, int side, int* x0, int* y0) {
  const int bw = p.width / 4, bh = p.height / 4;
  // Summed-area table of block scores.
  std::vector<double> sat(static_cast<size_t>(bw + 1) * (bh + 1), 0.0);
  for (int by = 0; by < bh; ++by) {
    double rowSum = 0.0;
    for (int bx = 0; bx < bw; ++bx) {
      double score = 0.0;
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0, sumSq = 0.0;
        for (int i = 0; i < 16; ++i) {
          const double v =
              p.rgb[(static_cast<size_t>(by * 4 + i / 4) * p.width + bx * 4 + i % 4) * 3 + c];
          sum += v;
          sumSq += v * v;
        }
        score += sumSq - sum * sum / 16.0;
      }
      rowSum += score;
      sat[static_cast<size_t>(by + 1) * (bw + 1) + bx + 1] =
          sat[static_cast<size_t>(by) * (bw + 1) + bx + 1] + rowSum;
    }
  }
  const int sb = side / 4, step = 16;  // 64 pixels
  double best = -1.0;
  *x0 = *y0 = 0;
  for (int by = 0; by + sb <= bh; by += step) {
    for (int bx = 0; bx + sb <= bw; bx += step) {
      auto at = [&](int x, int y) { return sat[static_cast<size_t>(y) * (bw + 1) + x]; };
      const double s = at(bx + sb, by + sb) - at(bx, by + sb) - at(bx + sb, by) + at(bx, by);
      if (s > best) {
        best = s;
        *x0 = bx * 4;
        *y0 = by * 4;
      }
    }
  }
}

// Cuts the set's pictures into tiles and collects the levels each tile file keeps:
// its pixels (from the texture_format 8 call) and this program's DXT1 blocks (from
// the texture_format 0 call).
bool BuildTiles(ContentSet* set) {
  for (size_t pi = 0; pi < set->pictures.size(); ++pi) {
    const RgbPicture& pic = set->pictures[pi];
    const int cols = pic.width / kTileSide, rows = pic.height / kTileSide;
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < cols; ++col) {
        Tile tile{static_cast<int>(pi), col, row, row == 0 ? 1 : (row == rows - 1 ? 2 : 0), 0, 0};
        const uint8_t* px =
            &pic.rgb[(static_cast<size_t>(row) * kTileSide * pic.width + col * kTileSide) * 3];
        PieceRecorder plain, dxt;
        if (!Compress(px, kTileSide, kTileSide, pic.width * 3, kTextureFormatRgb24, &plain) ||
            !Compress(px, kTileSide, kTileSide, pic.width * 3, kTextureFormatDxt1, &dxt) ||
            plain.pieces.size() != dxt.pieces.size()) {
          std::fprintf(stderr, "CompressTextureFrom failed on a tile of %s\n", pic.name.c_str());
          return false;
        }
        tile.firstBlock = set->BlockCount();
        int w = kTileSide, h = kTileSide;
        for (size_t level = 0; level + 2 < plain.pieces.size(); ++level) {
          if (static_cast<int>(level) >= tile.dropLevels) {
            const std::vector<uint8_t>& rgb = plain.pieces[level + 2];
            const std::vector<uint8_t>& blocks = dxt.pieces[level + 2];
            const int bw = (w + 3) / 4, bh = (h + 3) / 4;
            if (blocks.size() != static_cast<size_t>(bw) * bh * 8 ||
                rgb.size() != static_cast<size_t>(w) * h * 3) {
              std::fprintf(stderr, "unexpected level sizes\n");
              return false;
            }
            set->compressorBytes.insert(set->compressorBytes.end(), blocks.begin(), blocks.end());
            for (int by = 0; by < bh; ++by) {
              for (int bx = 0; bx < bw; ++bx) {
                uint32_t mask = 0;
                for (int i = 0; i < 16; ++i) {
                  const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                  if (x < w && y < h) mask |= 1u << i;
                  const uint8_t* src =
                      &rgb[(static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 3];
                  set->texels.insert(set->texels.end(), {src[0], src[1], src[2], 255});
                }
                set->masks.push_back(mask);
                set->origins.push_back(BlockOrigin{
                    static_cast<int32_t>(set->tiles.size()), static_cast<int16_t>(level),
                    static_cast<int16_t>(bx), static_cast<int16_t>(by)});
              }
            }
            set->texelCount += static_cast<long long>(w) * h;
          }
          w = (w + 1) / 2;
          h = (h + 1) / 2;
        }
        tile.endBlock = set->BlockCount();
        set->tiles.push_back(tile);
      }
    }
  }
  return true;
}

RgbPicture JpegQ90(const RgbPicture& p) {
  RgbPicture out;
  if (!JpegRoundTrip(p, 90, &out)) std::exit(1);
  return out;
}

// jpegWhole: the crops and windows are cut from the whole photo after its JPEG round
// trip (the photo is the user's picture) rather than passed through JPEG as pictures
// of their own.
ContentSet MakeSet(const std::string& name, const std::vector<RgbPicture>& photos, bool jpegWhole) {
  ContentSet set;
  set.name = name;
  for (const RgbPicture& photo : photos) {
    if (name == "crops" || name == "detailed") {
      const int side = 4 * kTileSide;
      if (photo.width < side || photo.height < side) continue;
      int x0 = (photo.width - side) / 2, y0 = (photo.height - side) / 2;
      if (name == "detailed") MostDetailedWindow(photo, side, &x0, &y0);
      set.pictures.push_back(jpegWhole ? CropPicture(JpegQ90(photo), x0, y0, side, side)
                                       : JpegQ90(CropPicture(photo, x0, y0, side, side)));
    } else if (name == "whole") {
      if (photo.width >= kTileSide && photo.height >= kTileSide) {
        set.pictures.push_back(CentredWholeTiles(photo));
      }
    } else if (name == "mips") {
      const std::vector<RgbPicture> levels = PictureLevels(photo);
      for (size_t level = 1; level <= 2 && level < levels.size(); ++level) {
        const RgbPicture& l = levels[level];
        if (l.width < kTileSide || l.height < kTileSide) continue;
        RgbPicture tiles = CentredWholeTiles(JpegQ90(l));
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "@%zu", level);
        tiles.name += suffix;
        set.pictures.push_back(std::move(tiles));
      }
    }
  }
  if (name == "crops") {
    set.about = jpegWhole ? "1024^2 centre crops of the photos after JPEG q90 4:2:0, 4 x 4 tiles"
                          : "1024^2 centre crops, JPEG q90 4:2:0, 4 x 4 tiles";
  } else if (name == "detailed") {
    set.about = jpegWhole
                    ? "most detailed 1024^2 windows of the photos after JPEG q90 4:2:0, 4 x 4 tiles"
                    : "most detailed 1024^2 windows, JPEG q90 4:2:0, 4 x 4 tiles";
  } else if (name == "whole") {
    set.about = "whole photos (centred whole tiles)";
  } else {
    set.about = "photos' levels 1 and 2, JPEG q90 4:2:0, centred whole tiles";
  }
  if (!BuildTiles(&set)) std::exit(1);
  return set;
}

// ---------------------------------------------------------------- measuring

struct Totals {
  double truncating = 0, rounding = 0, exact = 0;
  long long threeColour = 0, blocks = 0, texels = 0;
  double samplePixels = 0, sampleSeconds = 0;  // speed: the sum over sets
  void Add(const Totals& o) {
    truncating += o.truncating;
    rounding += o.rounding;
    exact += o.exact;
    threeColour += o.threeColour;
    blocks += o.blocks;
    texels += o.texels;
    samplePixels += o.samplePixels;
    sampleSeconds += o.sampleSeconds;
  }
};

double Psnr(double err, long long texels) {
  if (err <= 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(texels) / err);
}

// Runs body(chunk) for chunks [0, count) on up to threads threads.
template <class Body>
void ForChunks(size_t count, int threads, const Body& body) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) body(i);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

constexpr size_t kChunkBlocks = 4096;

void EncodeAll(const ContentSet& set, const Encoder& enc, int threads, std::vector<uint8_t>* out) {
  if (!enc.encode) {
    *out = set.compressorBytes;
    return;
  }
  out->resize(set.BlockCount() * 8);
  const size_t chunks = (set.BlockCount() + kChunkBlocks - 1) / kChunkBlocks;
  ForChunks(chunks, threads, [&](size_t c) {
    const size_t first = c * kChunkBlocks;
    const int n = static_cast<int>(std::min(kChunkBlocks, set.BlockCount() - first));
    enc.encode(&set.texels[first * 64], &set.masks[first], n, out->data() + first * 8);
  });
}

Totals Measure(const ContentSet& set, const std::vector<uint8_t>& bytes,
               std::vector<Bc1BlockError>* perBlock) {
  Totals t;
  t.blocks = static_cast<long long>(set.BlockCount());
  t.texels = set.texelCount;
  if (perBlock) perBlock->resize(set.BlockCount());
  for (size_t b = 0; b < set.BlockCount(); ++b) {
    const Bc1BlockError e = Bc1BlockSquaredErrors(&bytes[8 * b], &set.texels[64 * b], set.masks[b]);
    t.truncating += e.truncating;
    t.rounding += e.rounding;
    t.exact += e.exact;
    t.threeColour += Bc1IsThreeColour(&bytes[8 * b]);
    if (perBlock) (*perBlock)[b] = e;
  }
  return t;
}

// The tiles every encoder is timed on: every k-th tile, about targetPixels in all.
struct SpeedSample {
  std::vector<size_t> tiles;
  std::vector<uint8_t> texels;
  std::vector<uint32_t> masks;
  double pixels = 0;
};

SpeedSample MakeSample(const ContentSet& set, double targetPixels) {
  SpeedSample s;
  const size_t k =
      std::max<size_t>(1, static_cast<size_t>(static_cast<double>(set.texelCount) / targetPixels));
  for (size_t t = 0; t < set.tiles.size(); t += k) {
    const Tile& tile = set.tiles[t];
    s.tiles.push_back(t);
    s.texels.insert(s.texels.end(), set.texels.begin() + 64 * tile.firstBlock,
                    set.texels.begin() + 64 * tile.endBlock);
    s.masks.insert(s.masks.end(), set.masks.begin() + tile.firstBlock,
                   set.masks.begin() + tile.endBlock);
    for (size_t b = tile.firstBlock; b < tile.endBlock; ++b) {
      s.pixels += __builtin_popcount(set.masks[b]);
    }
  }
  return s;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One pass over the sample on this thread.
double TimePass(const ContentSet& set, const SpeedSample& s, const Encoder& enc,
                std::vector<uint8_t>* out) {
  const auto start = std::chrono::steady_clock::now();
  if (enc.encode) {
    enc.encode(s.texels.data(), s.masks.data(), static_cast<int>(s.masks.size()), out->data());
  } else {
    for (size_t t : s.tiles) {
      const Tile& tile = set.tiles[t];
      const RgbPicture& pic = set.pictures[tile.picture];
      PieceRecorder rec;
      rec.keep = false;
      Compress(
          &pic.rgb[(static_cast<size_t>(tile.row) * kTileSide * pic.width + tile.col * kTileSide) *
                   3],
          kTileSide, kTileSide, pic.width * 3, kTextureFormatDxt1, &rec,
          tile.dropLevels);  // as the tile loop tells it
    }
  }
  return Seconds(start);
}

// Seconds per pass: the median of reps repetitions, each long enough to time.
double TimeEncoder(const ContentSet& set, const SpeedSample& s, const Encoder& enc, int reps) {
  std::vector<uint8_t> out(s.masks.size() * 8);
  const double first = TimePass(set, s, enc, &out);
  const int passes = std::max(1, static_cast<int>(std::ceil(0.2 / std::max(first, 1e-6))));
  if (first > 1.5) reps = std::min(reps, 3);
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    double t = 0;
    for (int p = 0; p < passes; ++p) t += TimePass(set, s, enc, &out);
    times.push_back(t / passes);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// ---------------------------------------------------------------- output

void PrintTable(const char* title, const std::vector<const Encoder*>& encoders,
                const std::vector<Totals>& totals, bool speed) {
  std::printf("%s\n", title);
  std::printf("  %-30s %9s %9s %9s %9s %8s %9s\n", "encoder", "trunc dB", "round dB", "exact dB",
              "Mpix/s", "x stb", "3-colour");
  double stbSpeed = 0;
  for (size_t e = 0; e < encoders.size(); ++e) {
    if (std::strcmp(encoders[e]->name, "stb-hq") == 0 && totals[e].sampleSeconds > 0) {
      stbSpeed = totals[e].samplePixels / totals[e].sampleSeconds / 1e6;
    }
  }
  for (size_t e = 0; e < encoders.size(); ++e) {
    const Totals& t = totals[e];
    char mpix[32] = "-", ratio[32] = "-";
    if (speed && t.sampleSeconds > 0) {
      const double m = t.samplePixels / t.sampleSeconds / 1e6;
      std::snprintf(mpix, sizeof mpix, "%.2f", m);
      if (stbSpeed > 0) std::snprintf(ratio, sizeof ratio, "%.2f", m / stbSpeed);
    }
    std::printf("  %-30s %9.3f %9.3f %9.3f %9s %8s %8.2f%%\n", encoders[e]->label,
                Psnr(t.truncating, t.texels), Psnr(t.rounding, t.texels), Psnr(t.exact, t.texels),
                mpix, ratio,
                t.blocks ? 100.0 * static_cast<double>(t.threeColour) / t.blocks : 0.0);
  }
  // The encoder's targets: rgbcx 18 under truncation and rounding, libsquish cluster
  // fit under the exact palette, stb_dxt's speed.
  auto find = [&](const char* name) -> int {
    for (size_t e = 0; e < encoders.size(); ++e) {
      if (std::strcmp(encoders[e]->name, name) == 0) return static_cast<int>(e);
    }
    return -1;
  };
  const int ours = find("pictiler-block") >= 0 ? find("pictiler-block") : find("pictiler");
  if (ours < 0) return;
  const Totals& o = totals[ours];
  std::string line = "  pictiler against targets:";
  char buf[128];
  if (const int r = find("rgbcx-18"); r >= 0) {
    std::snprintf(buf, sizeof buf, " rgbcx 18 trunc %+.3f round %+.3f;",
                  Psnr(o.truncating, o.texels) - Psnr(totals[r].truncating, o.texels),
                  Psnr(o.rounding, o.texels) - Psnr(totals[r].rounding, o.texels));
    line += buf;
  }
  if (const int s = find("squish-cf"); s >= 0) {
    std::snprintf(buf, sizeof buf, " squish cf exact %+.3f;",
                  Psnr(o.exact, o.texels) - Psnr(totals[s].exact, o.texels));
    line += buf;
  }
  if (const int s = find("stb-hq");
      s >= 0 && speed && totals[s].sampleSeconds > 0 && o.sampleSeconds > 0) {
    std::snprintf(
        buf, sizeof buf, " speed %.2f x stb_dxt HIGHQUAL;",
        (o.samplePixels / o.sampleSeconds) / (totals[s].samplePixels / totals[s].sampleSeconds));
    line += buf;
  }
  std::printf("%s\n", line.c_str());
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const std::string item = s.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void Hex(std::string* out, const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out->push_back(kDigits[p[i] >> 4]);
    out->push_back(kDigits[p[i] & 15]);
  }
}

// The decoders against hand-worked blocks: bit replication, thirds and halves.
bool DecodersHold() {
  struct Case {
    Bc1Decoder decoder;
    int entry, channel;
    double value;
  };
  // Colour 0 (31, 0, 0) -> (255, 0, 0) above colour 1 (0, 63, 1) -> (0, 255, 8): four
  // colours. Colour 0 (0, 0, 0) below colour 1 (0, 0, 4) -> (0, 0, 33): three, an odd
  // midpoint. Colour 0 (16, 32, 0) -> (132, 130, 0) above colour 1 (0, 32, 0).
  const uint8_t four[8] = {0x00, 0xf8, 0xe1, 0x07, 0, 0, 0, 0};
  const uint8_t three[8] = {0x00, 0x00, 0x04, 0x00, 0, 0, 0, 0};
  const uint8_t wide[8] = {0x00, 0x84, 0x00, 0x04, 0, 0, 0, 0};
  const Case cases[] = {
      {Bc1Decoder::kTruncating, 2, 0, 170}, {Bc1Decoder::kTruncating, 2, 2, 2},
      {Bc1Decoder::kTruncating, 3, 2, 5},   {Bc1Decoder::kRounding, 2, 2, 3},
      {Bc1Decoder::kRounding, 3, 2, 5},     {Bc1Decoder::kExact, 2, 2, 8.0 / 3},
      {Bc1Decoder::kExact, 3, 1, 170},      {Bc1Decoder::kTruncating, 1, 2, 33},
      {Bc1Decoder::kTruncating, 2, 2, 16},  {Bc1Decoder::kRounding, 2, 2, 17},
      {Bc1Decoder::kExact, 2, 2, 16.5},     {Bc1Decoder::kExact, 3, 2, 0},
      {Bc1Decoder::kTruncating, 0, 0, 132}, {Bc1Decoder::kTruncating, 0, 1, 130},
      {Bc1Decoder::kTruncating, 2, 0, 88},  {Bc1Decoder::kTruncating, 3, 0, 44},
  };
  bool ok = true;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const uint8_t* block = i < 7 ? four : (i < 12 ? three : wide);
    double p[4][3];
    Bc1Palette(block, cases[i].decoder, p);
    ok = ok && std::fabs(p[cases[i].entry][cases[i].channel] - cases[i].value) < 1e-9;
  }
  // Only texels inside count: every index 0, texel 0 off by 3 in red, texel 1 by 8.
  uint8_t texels[64];
  for (int i = 0; i < 16; ++i) {
    texels[4 * i] = 132;
    texels[4 * i + 1] = 130;
    texels[4 * i + 2] = 0;
    texels[4 * i + 3] = 255;
  }
  texels[0] = 135;
  texels[4] = 140;
  return ok && Bc1BlockSquaredErrors(wide, texels, 0xFFFD).truncating == 9.0 &&
         Bc1BlockSquaredErrors(wide, texels, 0xFFFF).exact == 73.0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, speed = true, jpegWhole = false;
  std::vector<std::string> setNames = {"crops", "detailed", "whole", "mips"};
  std::vector<std::string> encoderNames;
  int photoLimit = 0, reps = 5;
  int threads = std::min(8, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  std::string dumpPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      const size_t n = std::strlen(key);
      return a.compare(0, n, key) == 0 ? a.c_str() + n : nullptr;
    };
    if (a == "--quick") {
      quick = true;
    } else if (a == "--jpeg-whole") {
      jpegWhole = true;
    } else if (a == "--no-speed") {
      speed = false;
    } else if (const char* v = value("--sets=")) {
      setNames = SplitList(v);
    } else if (const char* v = value("--encoders=")) {
      encoderNames = SplitList(v);
    } else if (const char* v = value("--photos=")) {
      photoLimit = std::atoi(v);
    } else if (const char* v = value("--threads=")) {
      threads = std::max(1, std::atoi(v));
    } else if (const char* v = value("--reps=")) {
      reps = std::max(1, std::atoi(v));
    } else if (const char* v = value("--dump=")) {
      dumpPath = v;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--sets=crops,detailed,whole,mips] [--encoders=...] "
                   "[--photos=N] [--threads=N] [--reps=N] [--no-speed] [--jpeg-whole] "
                   "[--dump=file.csv]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!DecodersHold()) {
    std::fprintf(stderr, "the reference decoders disagree with their worked examples\n");
    return 1;
  }
#ifdef PICTILER_HAVE_RGBCX
  rgbcx::init();
#else
  std::printf("note: rgbcx not built in (no rgbcx.cpp at PICTILER_RGBCX_DIR); left out\n");
#endif

  std::vector<const Encoder*> encoders;
  for (const Encoder& e : kEncoders) {
    const bool named =
        std::find(encoderNames.begin(), encoderNames.end(), e.name) != encoderNames.end();
    if (encoderNames.empty() ? (!quick || e.quick) : named) encoders.push_back(&e);
  }
  for (const std::string& n : encoderNames) {
    if (std::none_of(std::begin(kEncoders), std::end(kEncoders),
                     [&](const Encoder& e) { return n == e.name; })) {
      std::printf("note: encoder %s is not in this build; left out\n", n.c_str());
    }
  }

  std::vector<RgbPicture> photos = LoadPhotos(BenchPhotoDir());
  if (photos.empty()) {
    std::fprintf(stderr, "no photos in %s: run bench/get_photos.sh\n", BenchPhotoDir().c_str());
    return 1;
  }
  if (quick) {
    // Four photos spread over the set, the crops and the detailed windows.
    std::vector<RgbPicture> some;
    for (size_t i = 0; i < photos.size(); i += 3) some.push_back(std::move(photos[i]));
    photos = std::move(some);
    if (setNames.size() == 4) setNames = {"crops", "detailed"};
    reps = std::min(reps, 3);
  }
  if (photoLimit > 0 && static_cast<size_t>(photoLimit) < photos.size()) photos.resize(photoLimit);

  const auto wallStart = std::chrono::steady_clock::now();
  SetCompressorThreads(threads);  // the quality part's share of the machine
  std::vector<ContentSet> sets;
  for (const std::string& name : setNames) {
    if (name != "crops" && name != "detailed" && name != "whole" && name != "mips") {
      std::fprintf(stderr, "unknown set %s\n", name.c_str());
      return 2;
    }
    sets.push_back(MakeSet(name, photos, jpegWhole));
  }
  std::printf("%zu photos from %s; quality on %d threads, speed on one thread\n", photos.size(),
              BenchPhotoDir().c_str(), threads);

  // Quality: every encoder on every set.
  const size_t ne = encoders.size();
  std::vector<std::vector<Totals>> totals(sets.size(), std::vector<Totals>(ne));
  std::FILE* dump = dumpPath.empty() ? nullptr : std::fopen(dumpPath.c_str(), "w");
  if (!dumpPath.empty() && !dump) {
    std::fprintf(stderr, "cannot write %s\n", dumpPath.c_str());
    return 1;
  }
  if (dump) {
    std::string head = "set,picture,tile_col,tile_row,level,block_x,block_y,texels_inside";
    for (const Encoder* e : encoders) {
      for (const char* col : {"_trunc", "_round", "_exact", "_bytes"}) {
        head += ",";
        head += e->name;
        head += col;
      }
    }
    head += ",texels_rgb\n";
    std::fputs(head.c_str(), dump);
  }
  for (size_t s = 0; s < sets.size(); ++s) {
    const ContentSet& set = sets[s];
    std::vector<std::vector<uint8_t>> bytes(ne);
    std::vector<std::vector<Bc1BlockError>> perBlock(ne);
    for (size_t e = 0; e < ne; ++e) {
      EncodeAll(set, *encoders[e], threads, &bytes[e]);
      totals[s][e] = Measure(set, bytes[e], dump ? &perBlock[e] : nullptr);
    }
    // The compressor call and the block encoder must agree byte for byte.
    int call = -1, block = -1;
    for (size_t e = 0; e < ne; ++e) {
      if (std::strcmp(encoders[e]->name, "pictiler") == 0) call = static_cast<int>(e);
      if (std::strcmp(encoders[e]->name, "pictiler-block") == 0) block = static_cast<int>(e);
    }
    if (call >= 0 && block >= 0 && bytes[call] != bytes[block]) {
      size_t differ = 0;
      for (size_t b = 0; b < set.BlockCount(); ++b) {
        differ += std::memcmp(&bytes[call][8 * b], &bytes[block][8 * b], 8) != 0;
      }
      std::printf("note: %s: CompressTextureFrom and EncodeBC1Blocks differ in %zu of %zu blocks\n",
                  set.name.c_str(), differ, set.BlockCount());
    }
    if (dump) {
      std::string line;
      char buf[96];
      for (size_t b = 0; b < set.BlockCount(); ++b) {
        const BlockOrigin& o = set.origins[b];
        const Tile& tile = set.tiles[o.tile];
        line.clear();
        std::snprintf(buf, sizeof buf, "%s,%s,%d,%d,%d,%d,%d,%d", set.name.c_str(),
                      set.pictures[tile.picture].name.c_str(), tile.col, tile.row, o.level, o.bx,
                      o.by, __builtin_popcount(set.masks[b]));
        line += buf;
        for (size_t e = 0; e < ne; ++e) {
          const Bc1BlockError& err = perBlock[e][b];
          std::snprintf(buf, sizeof buf, ",%.0f,%.0f,%.2f,", err.truncating, err.rounding,
                        err.exact);
          line += buf;
          Hex(&line, &bytes[e][8 * b], 8);
        }
        line += ',';
        for (int i = 0; i < 16; ++i) Hex(&line, &set.texels[64 * b + 4 * i], 3);
        line += '\n';
        std::fputs(line.c_str(), dump);
      }
    }
  }
  if (dump) std::fclose(dump);

  // Speed: one thread, the same sample of tiles for every encoder.
  if (speed) {
    SetCompressorThreads(1);
    const double target = quick ? 250e3 : 500e3;
    for (size_t s = 0; s < sets.size(); ++s) {
      const SpeedSample sample = MakeSample(sets[s], target);
      for (size_t e = 0; e < ne; ++e) {
        totals[s][e].samplePixels = sample.pixels;
        totals[s][e].sampleSeconds = TimeEncoder(sets[s], sample, *encoders[e], reps);
      }
    }
    SetCompressorThreads(0);
  }

  std::vector<Totals> overall(ne);
  for (size_t s = 0; s < sets.size(); ++s) {
    const ContentSet& set = sets[s];
    for (size_t e = 0; e < ne; ++e) overall[e].Add(totals[s][e]);
    char title[256];
    std::snprintf(title, sizeof title,
                  "\n== %s: %s; %zu pictures, %zu tiles, %.2f Mpix in %zu blocks", set.name.c_str(),
                  set.about.c_str(), set.pictures.size(), set.tiles.size(),
                  static_cast<double>(set.texelCount) / 1e6, set.BlockCount());
    PrintTable(title, encoders, totals[s], speed);
  }
  if (sets.size() > 1) {
    PrintTable("\n== overall: every set pooled", encoders, overall, speed);
  }
  std::printf("\n(%.0f s)\n", Seconds(wallStart));
  return 0;
}
