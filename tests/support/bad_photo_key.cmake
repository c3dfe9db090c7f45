# Configures the project with the key KEY into DIR and succeeds only when the
# configuration is refused with the key message.
file(REMOVE_RECURSE "${DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${DIR}" "-DPICTILER_PHOTO_KEY=${KEY}"
          -DPICTILER_TESTS=OFF
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(REMOVE_RECURSE "${DIR}")
if(result EQUAL 0)
  message(FATAL_ERROR "key '${KEY}' was accepted")
endif()
if(NOT err MATCHES "PICTILER_PHOTO_KEY must be exactly nine upper-case ASCII letters")
  message(FATAL_ERROR "key '${KEY}' refused without the key message:\n${err}")
endif()
