// What a caller of CompressTexture may tell the compressor about the call it
// makes next on the same thread.
//
// SetCompressorSkippedLevels(n): the receiver will discard the first n level
// pieces (levels 0 .. n - 1) of the next CompressTexture call this thread makes.
// That call still delivers every piece with the same count, in the same order,
// but the bytes of those n pieces are left uncomputed and must not be relied on
// (they read as zeros). The hint belongs to the thread that sets it, is read and
// cleared as that call starts (also when the call is refused), and n <= 0 means
// no level is skipped. Without it CompressTexture computes every level.
#pragma once

void SetCompressorSkippedLevels(int n);
