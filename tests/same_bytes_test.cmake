# The Windows ipconv.exe, run under Wine, writes byte for byte the file that
# the host's ipconv writes from the same generated database.
#   cmake -DHOST_BUILD=DIR -DPROGRAM=ipconv.exe -DEMULATOR=LIST -DWORK=DIR -P same_bytes_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/host" "${WORK}/target")
execute_process(COMMAND "${HOST_BUILD}/ipconv-sample" "${WORK}/17monipdb.dat" 200000 7
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(side host target)
  file(COPY "${WORK}/17monipdb.dat" DESTINATION "${WORK}/${side}")
endforeach()
execute_process(COMMAND "${HOST_BUILD}/ipconv" WORKING_DIRECTORY "${WORK}/host"
                INPUT_FILE /dev/null OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" WORKING_DIRECTORY "${WORK}/target"
                INPUT_FILE /dev/null OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                        "${WORK}/host/qqwry.dat" "${WORK}/target/qqwry.dat"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "ipconv.exe wrote other bytes than the host's ipconv")
endif()
file(SIZE "${WORK}/target/qqwry.dat" size)
message(STATUS "same ${size} bytes from both builds")
file(REMOVE_RECURSE "${WORK}")
