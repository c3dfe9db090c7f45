/*
 * Checks that the number of compressor threads, and other calls running at the same time, leave a
 * stream's bytes unchanged. Both tests first record each job's stream as a baseline, then repeat
 * the jobs under other conditions and compare piece by piece.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "tests/dxt/compressor_stream_recorder.h"

namespace {

struct Job {
  TestImage image;
  int32_t format;
  uint8_t swap;
};

// The format 0 jobs need power-of-two sides, or they would be refused and two empty streams would
// compare equal.
std::vector<Job> Jobs() {
  return {{MakeTestImage(512, 256, 1), 0, 1},
          {MakeTestImage(512, 256, 1), 8, 0},
          {MakeTestImage(300, 200, 2, 4, 7), 8, 1},
          {MakeTestImage(1000, 40, 3), 8, 0},
          {MakeTestImage(128, 1024, 4), 0, 0}};
}

// Resets the count in TearDown, which runs even when an assertion ends a test early.
class CompressorThreads : public ::testing::Test {
 protected:
  void TearDown() override { SetCompressorThreads(0); }
};

TEST_F(CompressorThreads, SameStreamWhateverTheThreadCount) {
  const std::vector<Job> jobs = Jobs();
  std::vector<Compressed> single;
  SetCompressorThreads(1);
  for (const Job& job : jobs)
    single.push_back(Compress(job.image, TilerSettings(job.format, job.swap)));
  for (const int threads : {2, 5, 16}) {
    SetCompressorThreads(threads);
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Compressed out = Compress(jobs[i].image, TilerSettings(jobs[i].format, jobs[i].swap));
      EXPECT_EQ(out.result, 0);
      EXPECT_EQ(out.stray_pieces, 0);
      EXPECT_TRUE(out.pieces == single[i].pieces) << "job " << i << ", " << threads << " threads";
    }
  }
}

// Calls from several threads at once share the pool and keep their own streams.
TEST_F(CompressorThreads, ConcurrentCallsKeepTheirStreams) {
  SetCompressorThreads(4);
  const std::vector<Job> jobs = Jobs();
  std::vector<Compressed> alone;
  for (const Job& job : jobs)
    alone.push_back(Compress(job.image, TilerSettings(job.format, job.swap)));
  // Sized before the threads start, so each caller appends only to its own inner vector and no
  // lock is needed.
  std::vector<std::vector<Compressed>> together(jobs.size());
  std::vector<std::thread> callers;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Takes i by value, because the loop changes it while the thread runs.
    callers.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        together[i].push_back(Compress(jobs[i].image, TilerSettings(jobs[i].format, jobs[i].swap)));
      }
    });
  }
  // Must come before the results are read.
  for (std::thread& t : callers) t.join();
  for (size_t i = 0; i < jobs.size(); ++i) {
    for (const Compressed& out : together[i]) {
      EXPECT_EQ(out.stray_pieces, 0) << "job " << i;
      EXPECT_TRUE(out.pieces == alone[i].pieces) << "job " << i;
    }
  }
}

}  // namespace
