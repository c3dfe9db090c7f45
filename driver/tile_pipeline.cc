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
#include "tiles/compressor.h"

namespace {

// Compressor calls that run ahead of the writer. With many CPUs two recorders
// take every file after the first, keeping the cores busy through the
// compressor's serial stretches (a third measured no better). With few CPUs
// that only adds copying: one recorder takes the compressed files, and the
// writer compresses the plain ones itself.
constexpr size_t kMaxRecorders = 2;
constexpr int kCpusForTwoRecorders = 4;

// A kept piece with its bytes copied; a plain file's level 0 keeps no bytes: it
// is written from the tile's rows in the picture.
struct RecordedPiece {
  TilePiece piece;
  std::unique_ptr<uint8_t[]> bytes;
  bool fromRows = false;
};

struct Recording {
  // Set when a piece could not be copied (no memory): the recording is
  // incomplete and the file has to be made again without one.
  bool lost = false;
  bool levelZeroDue = true;  // no piece kept yet
  const TileWriteContext* context = nullptr;
  TileRows levelZero = {};  // the rows the context named for level 0
  std::vector<RecordedPiece> pieces;
};

bool Keep(Recording* recording, RecordedPiece kept) {
  try {
    recording->pieces.push_back(std::move(kept));
  } catch (const std::bad_alloc&) {
    recording->lost = true;
    recording->pieces.clear();
    return false;
  }
  return true;
}

int64_t RecordPiece(void* user, const TilePiece& piece) {
  Recording* recording = static_cast<Recording*>(user);
  if (recording->lost) return 0;
  const bool levelZero = recording->levelZeroDue;
  recording->levelZeroDue = false;
  const TileRows& rows = recording->context->levelZero;
  if (levelZero && rows.first && piece.count == rows.rowBytes * rows.rows) {
    recording->levelZero = rows;
    RecordedPiece kept = {piece, nullptr, true};
    kept.piece.bytes = nullptr;
    return Keep(recording, std::move(kept)) ? piece.count : 0;
  }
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
  return Keep(recording, std::move(kept)) ? piece.count : 0;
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
  size_t taken = 0;     // recordings the writer has taken
  size_t fileStep = 1;  // ahead are files 1, 1 + fileStep, 1 + 2 * fileStep...
  // The file the writer waits for with standard output released; 0: none.
  size_t awaited = 0;
  size_t recorderCount = 0;
  // Recording k (of file 1 + k * fileStep) in slots[k % (recorderCount + 1)]: a
  // recorder starts it only once the writer has taken recording k -
  // recorderCount, so the one that shared its slot has been written.
  RecordedTileFile slots[kMaxRecorders + 1];
  std::thread recorders[kMaxRecorders];
  size_t started = 0;     // recorder threads made
  bool go = false;        // every recorder was made: they may start their files
  bool running = false;   // recorders were started and Finish has not run
  bool stopping = false;  // Finish ran: the recorders start no further file

  void RecordFiles(size_t first) {
    for (size_t k = first, index = 1 + first * fileStep; index < jobs->files.size();
         k += recorderCount, index += recorderCount * fileStep) {
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return (go && k < taken + recorderCount) || stopping; });
        if (stopping) return;
      }
      const TileFileJob& job = jobs->files[index];
      RecordedTileFile& file = slots[k % (recorderCount + 1)];
      file.recording.lost = false;
      file.recording.levelZeroDue = true;
      file.recording.levelZero = {};
      file.recording.pieces.clear();
      TileWriteContext context = {};
      context.skipHeader = 1;
      context.levels = jobs->grid.levelCount;
      context.dropLevels = job.dropLevels;
      context.sink = {RecordPiece, &file.recording};
      file.recording.context = &context;
      recordingFile = index;
      recordingState = this;
      file.result = CompressTileJob(*jobs, job, &context);
      recordingState = nullptr;
      file.recording.context = nullptr;
      {
        std::lock_guard<std::mutex> hold(lock);
        file.ready = true;
      }
      changed.notify_all();
    }
  }

  // Waits, with standard output released, for the recording of file index, and
  // lets the recorders go on.
  RecordedTileFile& Take(size_t index) {
    RecordedTileFile& file = slots[(index - 1) / fileStep % (recorderCount + 1)];
    funlockfile(stdout);
    {
      std::unique_lock<std::mutex> hold(lock);
      awaited = index;
      changed.notify_all();
      changed.wait(hold, [&] { return file.ready; });
      awaited = 0;
      file.ready = false;
      taken++;
    }
    changed.notify_all();
    flockfile(stdout);
    return file;
  }

  // The recorder's file and pipeline, for the compressor's end for want of memory.
  static thread_local size_t recordingFile;
  static thread_local State* recordingState;

  // A recorder that runs short of memory prints its message once the writer
  // waits for that very file: after its "%d: ", where the message would come
  // without the recorders. A file further ahead than the one the writer waits
  // for never speaks first; should the writer end the run before, it never does.
  // (The compressor allocates on the calling thread, never in its pool tasks.)
  static void WaitForTurnToEnd() {
    State* state = recordingState;
    if (!state) return;
    std::unique_lock<std::mutex> hold(state->lock);
    state->changed.wait(hold, [&] { return state->awaited == recordingFile; });
  }
};

thread_local size_t TilePipeline::State::recordingFile = 0;
thread_local TilePipeline::State* TilePipeline::State::recordingState = nullptr;

TilePipeline::TilePipeline(const TileJobs& jobs) : state_(new State) {
  state_->jobs = &jobs;
  if (AvailableCpus() <= 1 || jobs.files.size() <= 1) return;
  const bool many = AvailableCpus() >= kCpusForTwoRecorders;
  state_->recorderCount = many ? kMaxRecorders : 1;
  state_->fileStep = many ? 1 : 2;
  for (size_t r = 0; r < state_->recorderCount; r++) {
    try {
      state_->recorders[r] = std::thread([state = state_.get(), r] { state->RecordFiles(r); });
    } catch (const std::system_error&) {
      break;
    }
    state_->started++;
  }
  if (state_->started < state_->recorderCount) {
    // Not every recorder could be made: none runs ahead, every file is
    // compressed as it is written.
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    for (size_t r = 0; r < state_->started; r++) state_->recorders[r].join();
    state_->started = 0;
    return;
  }
  SetCompressorOutOfMemoryWait(State::WaitForTurnToEnd);
  flockfile(stdout);
  state_->running = true;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->go = true;
  }
  state_->changed.notify_all();
}

TilePipeline::~TilePipeline() {
  Finish();
}

bool TilePipeline::Ahead(size_t index) const {
  return state_->running && index >= 1 && (index - 1) % state_->fileStep == 0;
}

bool TilePipeline::Running() const {
  return state_->running;
}

int32_t TilePipeline::Deliver(size_t index, TileWriteContext* context) {
  RecordedTileFile& file = state_->Take(index);
  if (file.recording.lost) {
    return CompressTileJob(*state_->jobs, state_->jobs->files[index], context);
  }
  for (RecordedPiece& kept : file.recording.pieces) {
    if (kept.fromRows) {
      WriteTileRowsPiece(context, kept.piece, file.recording.levelZero);
    } else {
      WriteTilePiece(context, kept.piece);
    }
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
  for (size_t r = 0; r < state_->started; r++) state_->recorders[r].join();
  SetCompressorOutOfMemoryWait(nullptr);
}
