/*
 * Exercises the libjpeg source that SetMemorySource installs by calling its callbacks directly,
 * without decoding a picture. A test installs the source, calls init_source, then refills or skips
 * and compares the bytes handed over with the matching part of data_. Errors and warnings go
 * through the fixture's own error manager, which collects the messages and leaves a fatal error by
 * longjmp.
 */
#include "container/jpeg_memory_source.h"

#include <gtest/gtest.h>
#include <jerror.h>

#include <csetjmp>
#include <string>
#include <vector>

namespace {

// A decompressor whose messages are collected and whose fatal errors jump back here.
class MemorySourceTest : public ::testing::Test {
 protected:
  struct Errors {
    // Must stay the first member: the callbacks get a pointer to the manager and cast it back to
    // Errors.
    jpeg_error_mgr manager;
    std::vector<std::string> messages;
    jmp_buf escape;
  };

  void SetUp() override {
    // The error manager has to be in place before jpeg_create_decompress, which already reports
    // its failures through it.
    decompressor_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.output_message = [](j_common_ptr common) {
      char text[JMSG_LENGTH_MAX];
      (*common->err->format_message)(common, text);
      reinterpret_cast<Errors*>(common->err)->messages.push_back(text);
    };
    // libjpeg does not expect this callback to return. The jump needs a setjmp still active in the
    // running test.
    errors_.manager.error_exit = [](j_common_ptr common) {
      (*common->err->output_message)(common);
      longjmp(reinterpret_cast<Errors*>(common->err)->escape, 1);
    };
    jpeg_create_decompress(&decompressor_);
    // Adding i / 256 keeps the pattern from repeating every 256 bytes: data_[0] is 0 but
    // data_[256] is 1, so a chunk taken from the wrong offset is noticed.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint8_t>(i * 7 + i / 256);
  }
  void TearDown() override { jpeg_destroy_decompress(&decompressor_); }

  void Refill() { ASSERT_TRUE((*decompressor_.src->fill_input_buffer)(&decompressor_)); }
  std::vector<uint8_t> Handed() const {
    const JOCTET* next = decompressor_.src->next_input_byte;
    return {next, next + decompressor_.src->bytes_in_buffer};
  }
  std::vector<uint8_t> Data(size_t from, size_t count) const {
    return {data_.begin() + static_cast<long>(from),
            data_.begin() + static_cast<long>(from + count)};
  }

  jpeg_decompress_struct decompressor_;
  Errors errors_;
  std::vector<uint8_t> data_ = std::vector<uint8_t>(10000);
};

TEST_F(MemorySourceTest, HandsOverStagedChunksThenEndMarkersWarningEachTime) {
  SetMemorySource(&decompressor_, data_.data(), data_.size());
  EXPECT_EQ(decompressor_.src->bytes_in_buffer, 0u);
  EXPECT_EQ(decompressor_.src->resync_to_restart, jpeg_resync_to_restart);
  (*decompressor_.src->init_source)(&decompressor_);

  size_t position = 0;
  // 10000 bytes make two full chunks of 4096 and a rest of 1808.
  for (size_t expected : {4096, 4096, 1808}) {
    Refill();
    EXPECT_EQ(Handed(), Data(position, expected));
    EXPECT_FALSE(decompressor_.src->next_input_byte >= data_.data() &&
                 decompressor_.src->next_input_byte < data_.data() + data_.size())
        << "bytes are handed over from the staging buffer, not from the data";
    position += expected;
  }
  for (long refill = 1; refill <= 3; ++refill) {
    Refill();
    EXPECT_EQ(Handed(), (std::vector<uint8_t>{0xFF, 0xD9}));
    EXPECT_EQ(errors_.manager.num_warnings, refill);
    EXPECT_EQ(errors_.manager.msg_code, JWRN_JPEG_EOF);
  }
  // Every refill past the end is counted as a warning, yet libjpeg at its default trace level
  // shows only the first one.
  EXPECT_EQ(errors_.messages, std::vector<std::string>{"Premature end of JPEG file"});
}

TEST_F(MemorySourceTest, NoDataIsTheFatalEmptyInput) {
  SetMemorySource(&decompressor_, nullptr, 0);
  (*decompressor_.src->init_source)(&decompressor_);
  // The first pass returns 0 and runs the refill; the fatal error jumps back with 1 and goes on to
  // the checks below.
  if (setjmp(errors_.escape) == 0) {
    (*decompressor_.src->fill_input_buffer)(&decompressor_);
    FAIL() << "the refill returned";
  }
  EXPECT_EQ(errors_.manager.msg_code, JERR_INPUT_EMPTY);
  EXPECT_EQ(errors_.messages, std::vector<std::string>{"Empty input file"});
}

TEST_F(MemorySourceTest, SkipsAcrossRefillsAndIgnoresNonPositiveCounts) {
  SetMemorySource(&decompressor_, data_.data(), data_.size());
  (*decompressor_.src->init_source)(&decompressor_);
  Refill();
  (*decompressor_.src->skip_input_data)(&decompressor_, 0);
  (*decompressor_.src->skip_input_data)(&decompressor_, -5);
  EXPECT_EQ(Handed(), Data(0, 4096));

  (*decompressor_.src->skip_input_data)(&decompressor_, 5000);
  // The skip uses up the 4096 bytes at hand and 904 of the next chunk, leaving 3192.
  EXPECT_EQ(Handed(), Data(5000, 8192 - 5000));
  (*decompressor_.src->skip_input_data)(&decompressor_, 8192 - 5000);
  // A skip that ends exactly at the end of a chunk leaves the buffer empty and does not fetch the
  // next one.
  EXPECT_EQ(decompressor_.src->bytes_in_buffer, 0u);

  // Past the end the skip runs over supplied end markers (one byte into the second).
  (*decompressor_.src->skip_input_data)(&decompressor_, 1808 + 3);
  // After the last 1808 bytes, two more use up the first end marker and the third takes the 0xFF
  // of the second.
  EXPECT_EQ(Handed(), std::vector<uint8_t>{0xD9});
  EXPECT_EQ(errors_.manager.num_warnings, 2);
}

TEST_F(MemorySourceTest, InstallingAgainKeepsTheRecordAndStartsOver) {
  SetMemorySource(&decompressor_, data_.data(), data_.size());
  jpeg_source_mgr* first = decompressor_.src;
  (*first->init_source)(&decompressor_);
  Refill();
  Refill();

  SetMemorySource(&decompressor_, data_.data() + 100, 50);
  // The record is reused, but its position is cleared, so nothing of the earlier data can still be
  // read.
  EXPECT_EQ(decompressor_.src, first);
  EXPECT_EQ(decompressor_.src->bytes_in_buffer, 0u);
  EXPECT_EQ(decompressor_.src->next_input_byte, nullptr);
  (*decompressor_.src->init_source)(&decompressor_);
  Refill();
  EXPECT_EQ(Handed(), Data(100, 50));
}

TEST_F(MemorySourceTest, ReplacesAnotherKindOfSourceWithItsOwnRecord) {
  jpeg_mem_src(&decompressor_, data_.data(), 16);
  jpeg_source_mgr* foreign = decompressor_.src;
  SetMemorySource(&decompressor_, data_.data(), 30);
  // The record of another kind of source must not be taken over, as it lacks the fields this one
  // keeps for itself.
  EXPECT_NE(decompressor_.src, foreign);
  (*decompressor_.src->init_source)(&decompressor_);
  Refill();
  EXPECT_EQ(Handed(), Data(0, 30));
}

}  // namespace
