// The tile loop's recorders: files of a run are compressed ahead, into memory,
// while the writer writes the files before them; the writer then writes the
// recording. With four CPUs or more every file but the first is recorded, by
// one of two recorder threads (file 1, 3, 5... by one, 2, 4, 6... by the
// other), and a recorder starts file i once the writer has taken file i - 2:
// at most three compressor calls and three recordings. With two or three CPUs
// one recorder takes the compressed files (each second file) while the writer
// compresses the plain ones, and it starts the next once the writer has taken
// the previous one. A plain file's level 0 is not recorded: it is written from
// the tile's rows when the file is delivered. The files still come out one
// after the other, each whole before the next is created, and standard output
// is what it would be without the recorders.
//
// Standard output stays locked by the writer (the thread that made the
// pipeline) from the start to Finish, except while it waits for a recording.
// A recorder prints only the compressor's message when it runs out of memory,
// just before it ends the process, and only once the writer waits for that
// recorder's file: the message then comes exactly where it would without the
// recorders, after the "%d: " of that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/tile_plan.h"
#include "tiles/tile_file.h"

class TilePipeline {
 public:
  // Starts the recorders when this process may use more than one CPU, the run
  // has more than one file and the threads can be made; otherwise nothing runs
  // ahead. jobs must outlive the pipeline.
  explicit TilePipeline(const TileJobs& jobs);
  ~TilePipeline();  // Finish
  TilePipeline(const TilePipeline&) = delete;
  TilePipeline& operator=(const TilePipeline&) = delete;

  // Whether file index (of jobs.files) is compressed ahead. Every such file must
  // be taken with Deliver or Drop, in order.
  bool Ahead(size_t index) const;
  // Whether any file is compressed ahead: false when every file is compressed
  // as it is written.
  bool Running() const;
  // Waits for file index's recording and writes it through context as
  // TileWriteCallback would have (compressing the file again when the recording
  // was lost for want of memory); returns the compressor's result.
  int32_t Deliver(size_t index, TileWriteContext* context);
  // Gives back file index's recording unwritten (its file could not be created).
  void Drop(size_t index);
  // Releases standard output and waits for the recorders.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
