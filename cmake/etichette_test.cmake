# A label on chosen cases of a GoogleTest executable whose cases gtest_discover_tests
# registers: the cases exist only when CTest runs, so the label is set then, by a file read
# after the discovery's own. A case the label names that the executable no longer has
# becomes a failing test of its own, so that a rename cannot drop a label unseen. CTest
# cannot read a test's labels back, so BASE repeats those the discovery gave.
function(etichetta_casi bersaglio etichetta)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PERCHE" "CASI;BASE")
  if(NOT arg_PERCHE OR NOT arg_CASI)
    message(FATAL_ERROR "etichetta_casi: ${bersaglio} ${etichetta} needs PERCHE and CASI")
  endif()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${bersaglio}_${etichetta}_etichette.cmake")
  set(testo "# ${etichetta}: ${arg_PERCHE}\n")
  # Unbuilt, the executable has no list, and the discovery registers a _NOT_BUILT test.
  string(APPEND testo "if(DEFINED ${bersaglio}_TESTS)\n")
  foreach(caso ${arg_CASI})
    # list(FIND): CTest reads these files without the project's policies, IN_LIST among them.
    string(APPEND testo
      "  list(FIND ${bersaglio}_TESTS \"${caso}\" posto)\n"
      "  if(posto GREATER -1)\n"
      "    set_tests_properties(\"${caso}\" PROPERTIES LABELS \"${arg_BASE};${etichetta}\")\n"
      "  else()\n"
      "    add_test(\"${bersaglio}.${etichetta}.missing.${caso}\" \"${CMAKE_COMMAND}\" -E false)\n"
      "  endif()\n")
  endforeach()
  string(APPEND testo "endif()\n")
  file(WRITE "${file}" "${testo}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
