// BC1 quality and single-thread speed on photographs, this program's encoder beside
// libsquish and stb_dxt, all measured in the same run and decoded by one plain
// decoder. Photos come from bench/get_photos.sh; PICTILER_BENCH_CROP=n measures a
// centred n x n crop of each instead of the whole photo.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>  // stb_dxt.h uses memcpy without including it
#include <map>
#include <string>
#include <vector>

#include "dxt/bc1_encoder.h"
#include "support/bc1_reference_decode.h"
#include "support/photo_set.h"

#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

namespace {

using EncodeFn = void (*)(const uint8_t* rgba, int count, uint8_t* out);

struct Encoder {
  const char* name;
  EncodeFn encode;
  bool slow;  // one iteration is enough, and all the time there is
};

void EncodeOurs(const uint8_t* rgba, int count, uint8_t* out) {
  EncodeBC1Blocks(rgba, nullptr, count, out);
}

// libsquish 1.15 takes its channel weights as an argument: none means uniform, and
// its former perceptual metric is these luminance weights.
float kPerceptual[3] = {0.2126f, 0.7152f, 0.0722f};

template <int kFlags, bool kPerceptualMetric>
void EncodeSquish(const uint8_t* rgba, int count, uint8_t* out) {
  float* metric = kPerceptualMetric ? kPerceptual : nullptr;
  for (int b = 0; b < count; ++b) squish::Compress(rgba + 64 * b, out + 8 * b, kFlags, metric);
}

template <int kMode>
void EncodeStb(const uint8_t* rgba, int count, uint8_t* out) {
  for (int b = 0; b < count; ++b) stb_compress_dxt_block(out + 8 * b, rgba + 64 * b, 0, kMode);
}

constexpr int kCluster = squish::kDxt1 | squish::kColourClusterFit;
constexpr int kRange = squish::kDxt1 | squish::kColourRangeFit;

const Encoder kEncoders[] = {
    {"pictiler", EncodeOurs, false},
    {"squish_cluster_perceptual", EncodeSquish<kCluster, true>, true},
    {"squish_cluster_uniform", EncodeSquish<kCluster, false>, true},
    {"squish_range_perceptual", EncodeSquish<kRange, true>, false},
    {"squish_range_uniform", EncodeSquish<kRange, false>, false},
    {"stb_dxt_highqual", EncodeStb<STB_DXT_HIGHQUAL>, false},
    {"stb_dxt_normal", EncodeStb<STB_DXT_NORMAL>, false},
};

const std::vector<PhotoBlocks>& Photos() {
  static const std::vector<PhotoBlocks> photos = [] {
    const char* crop = std::getenv("PICTILER_BENCH_CROP");
    return LoadPhotoBlocks(BenchPhotoDir(), crop ? std::atoi(crop) : 0);
  }();
  return photos;
}

void EncodePhotos(benchmark::State& state, const Encoder& enc) {
  const std::vector<PhotoBlocks>& photos = Photos();
  if (photos.empty()) {
    state.SkipWithError(("no photos in " + BenchPhotoDir() + ": run bench/get_photos.sh").c_str());
    return;
  }
  std::vector<std::vector<uint8_t>> out(photos.size());
  long long pixels = 0;
  for (size_t p = 0; p < photos.size(); ++p) {
    out[p].resize(static_cast<size_t>(photos[p].BlockCount()) * 8);
    pixels += photos[p].Pixels();
  }
  for (auto _ : state) {
    for (size_t p = 0; p < photos.size(); ++p) {
      enc.encode(photos[p].blocks.data(), photos[p].BlockCount(), out[p].data());
    }
    benchmark::ClobberMemory();
  }
  // Average over photos of each photo's RGB PSNR.
  double psnrSum = 0.0;
  for (size_t p = 0; p < photos.size(); ++p) {
    long long err = 0;
    for (int b = 0; b < photos[p].BlockCount(); ++b) {
      err += Bc1BlockSquaredError(&out[p][8 * b], &photos[p].blocks[64 * b]);
    }
    const double samples = 3.0 * static_cast<double>(photos[p].Pixels());
    psnrSum += err ? 10.0 * std::log10(255.0 * 255.0 * samples / static_cast<double>(err)) : 99.0;
  }
  state.counters["PSNR_dB"] = psnrSum / static_cast<double>(photos.size());
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

struct Result {
  double psnr;
  double mpix;
};

class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Result> results;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto psnr = run.counters.find("PSNR_dB");
      const auto mpix = run.counters.find("Mpix/s");
      if (psnr == run.counters.end() || mpix == run.counters.end()) continue;
      results[run.run_name.function_name] = Result{psnr->second.value, mpix->second.value};
    }
  }
};

void PrintTable(const std::map<std::string, Result>& results) {
  const auto perceptual = results.find("squish_cluster_perceptual");
  const auto uniform = results.find("squish_cluster_uniform");
  if (perceptual == results.end() || uniform == results.end()) return;
  // The better cluster fit in RGB PSNR is the one to match.
  const Result& ref =
      perceptual->second.psnr > uniform->second.psnr ? perceptual->second : uniform->second;
  const char* refName = perceptual->second.psnr > uniform->second.psnr ? "perceptual" : "uniform";
  long long pixels = 0;
  for (const PhotoBlocks& p : Photos()) pixels += p.Pixels();
  std::printf(
      "\n%zu photos, %.1f Mpix, level 0, single thread; reference: squish cluster fit (%s)\n",
      Photos().size(), static_cast<double>(pixels) / 1e6, refName);
  std::printf("%-28s %9s %9s %12s %12s\n", "encoder", "PSNR dB", "Mpix/s", "dB vs ref",
              "speed vs ref");
  for (const Encoder& enc : kEncoders) {
    const auto it = results.find(enc.name);
    if (it == results.end()) continue;
    const Result& r = it->second;
    std::printf("%-28s %9.3f %9.2f %+12.3f %11.1fx\n", enc.name, r.psnr, r.mpix, r.psnr - ref.psnr,
                r.mpix / ref.mpix);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Encoder& enc : kEncoders) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        enc.name, [&enc](benchmark::State& state) { EncodePhotos(state, enc); });
    b->Unit(benchmark::kMillisecond);
    if (enc.slow) {
      b->Iterations(1);
    } else {
      b->MinTime(3.0);  // several passes: single ones vary with the machine's load
    }
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter.results);
  benchmark::Shutdown();
  return 0;
}
