// The tile loop's second thread: every compressed tile file (each second file
// of a run) is compressed ahead, into memory, while the writer compresses and
// writes the file before it; the writer then writes the recording. The thread
// starts the next compressed file once the writer has taken the previous one,
// so two compressor calls run at a time and at most two recordings exist. The
// files still come out one after the other, each whole before the next is
// created, and standard output is what it would be without the thread.
//
// Standard output stays locked by the writer (the thread that made the
// pipeline) from the start to Finish, except while it waits for a recording.
// The second thread prints only the compressor's message when it runs out of
// memory, just before it ends the process; the lock puts that message exactly
// where it would come without the thread: after the "%d: " of the file being
// compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/tile_plan.h"
#include "tiles/tile_file.h"

class TilePipeline {
 public:
  // Starts the second thread when this process may use more than one CPU, the
  // run has more than one file and a thread can be made; otherwise nothing runs
  // ahead. jobs must outlive the pipeline.
  explicit TilePipeline(const TileJobs& jobs);
  ~TilePipeline();  // Finish
  TilePipeline(const TilePipeline&) = delete;
  TilePipeline& operator=(const TilePipeline&) = delete;

  // Whether file index (of jobs.files) is compressed ahead. Every such file must
  // be taken with Deliver or Drop, in order.
  bool Ahead(size_t index) const;
  // Waits for file index's recording and writes it through context as
  // TileWriteCallback would have (compressing the file again when the recording
  // was lost for want of memory); returns the compressor's result.
  int32_t Deliver(size_t index, TileWriteContext* context);
  // Gives back file index's recording unwritten (its file could not be created).
  void Drop(size_t index);
  // Releases standard output and waits for the second thread.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
