#include "driver/tile_pipeline.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "support/worker_pool.h"

namespace {

// A kept piece with its bytes copied.
struct RecordedPiece {
  TilePiece piece;
  std::unique_ptr<uint8_t[]> bytes;
};

struct Recording {
  // Set when a piece could not be copied (no memory): the recording is
  // incomplete and the file has to be made again without one.
  bool lost = false;
  std::vector<RecordedPiece> pieces;
};

int64_t RecordPiece(void* user, const TilePiece& piece) {
  Recording* recording = static_cast<Recording*>(user);
  if (recording->lost) return 0;
  RecordedPiece kept = {piece, nullptr};
  if (piece.count > 0) {
    kept.bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(piece.count)]);
    if (!kept.bytes) {
      recording->lost = true;
      recording->pieces.clear();
      return 0;
    }
    memcpy(kept.bytes.get(), piece.bytes, static_cast<size_t>(piece.count));
  }
  kept.piece.bytes = kept.bytes.get();
  try {
    recording->pieces.push_back(std::move(kept));
  } catch (const std::bad_alloc&) {
    recording->lost = true;
    recording->pieces.clear();
    return 0;
  }
  return piece.count;
}

struct RecordedTileFile {
  bool ready = false;
  Recording recording;
  int32_t result = 0;  // of the compressor
};

}  // namespace

struct TilePipeline::State {
  const TileJobs* jobs = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  size_t taken = 0;           // recorded files the writer has taken
  RecordedTileFile slots[2];  // recorded file r (file 2r + 1) in slots[r % 2]
  std::thread recorder;
  bool running = false;   // the recorder was started and Finish has not run
  bool stopping = false;  // Finish ran: the recorder starts no further file

  void RecordFiles() {
    for (size_t index = 1, recorded = 0; index < jobs->files.size(); index += 2, recorded++) {
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return recorded <= taken || stopping; });
        if (stopping) return;
      }
      const TileFileJob& job = jobs->files[index];
      WaitForTileRows(*jobs, job);
      RecordedTileFile& file = slots[recorded % 2];
      file.recording.lost = false;
      file.recording.pieces.clear();
      TileWriteContext context = {};
      context.skipHeader = 1;
      context.levels = jobs->grid.levelCount;
      context.dropLevels = job.dropLevels;
      context.sink = {RecordPiece, &file.recording};
      file.result = CompressTileFile(job.kind, job.pixels, jobs->grid.tileWidth,
                                     jobs->grid.tileHeight, jobs->rowPitch, &context);
      {
        std::lock_guard<std::mutex> hold(lock);
        file.ready = true;
      }
      changed.notify_all();
    }
  }

  // Waits, with standard output released, for the recording of file index, and
  // lets the recorder go on to the next one.
  RecordedTileFile& Take(size_t index) {
    RecordedTileFile& file = slots[(index / 2) % 2];
    funlockfile(stdout);
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return file.ready; });
      file.ready = false;
      taken++;
    }
    changed.notify_all();
    flockfile(stdout);
    return file;
  }
};

TilePipeline::TilePipeline(const TileJobs& jobs) : state_(new State) {
  state_->jobs = &jobs;
  if (AvailableCpus() <= 1 || jobs.files.size() <= 1) return;
  try {
    state_->recorder = std::thread([state = state_.get()] { state->RecordFiles(); });
  } catch (const std::system_error&) {
    return;  // no second thread: every file is compressed as it is written
  }
  state_->running = true;
  flockfile(stdout);
}

TilePipeline::~TilePipeline() {
  Finish();
}

bool TilePipeline::Ahead(size_t index) const {
  return state_->running && index % 2 == 1;
}

int32_t TilePipeline::Deliver(size_t index, TileWriteContext* context) {
  RecordedTileFile& file = state_->Take(index);
  if (file.recording.lost) {
    const TileFileJob& job = state_->jobs->files[index];
    const TileJobs& jobs = *state_->jobs;
    return CompressTileFile(job.kind, job.pixels, jobs.grid.tileWidth, jobs.grid.tileHeight,
                            jobs.rowPitch, context);
  }
  for (RecordedPiece& kept : file.recording.pieces) {
    WriteTilePiece(context, kept.piece);
    kept.bytes.reset();
  }
  file.recording.pieces.clear();
  return file.result;
}

void TilePipeline::Drop(size_t index) {
  state_->Take(index).recording.pieces.clear();
}

void TilePipeline::Finish() {
  if (!state_->running) return;
  state_->running = false;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  funlockfile(stdout);
  state_->recorder.join();
}
