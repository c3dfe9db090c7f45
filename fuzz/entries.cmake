# The fuzz entries, shared by the libFuzzer targets (fuzz/CMakeLists.txt, the fuzz
# build) and the regression test over the committed corpus (tests/regression, the
# other builds). Included from both; defined once.
if(NOT TARGET fuzz_entries)
  set(entries ${CMAKE_SOURCE_DIR}/fuzz/entries)

  add_library(fuzz_support STATIC ${entries}/fuzz_support.cc ${entries}/unpacked_buffers.cc
                                  ${entries}/jpeg_probe.cc)
  pictiler_headers(fuzz_support PUBLIC fuzz)
  target_link_libraries(fuzz_support PUBLIC support PkgConfig::LIBJPEG)

  add_library(fuzz_entries STATIC ${entries}/fuzz_tiling.cc ${entries}/fuzz_jpeg_decode.cc
                                  ${entries}/fuzz_list_files.cc ${entries}/fuzz_compressor.cc)
  # dxt: the compressor entry compares the levels with the mip reference filter.
  target_link_libraries(fuzz_entries PUBLIC fuzz_support driver tiles dxt container fileio)

  # Writes the seed inputs of every target (scripts/make_seeds.sh).
  add_executable(fuzz_make_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cc
                                 ${CMAKE_SOURCE_DIR}/tests/common/jpeg_fixture.cc)
  target_include_directories(fuzz_make_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  pictiler_headers(fuzz_make_seeds PRIVATE tests fuzz)
  target_link_libraries(fuzz_make_seeds PRIVATE container PkgConfig::LIBJPEG)
endif()
