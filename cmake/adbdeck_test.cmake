# adbdeck_test(NAME
#   [SOURCES file...]         a GoogleTest program built from these (with gtest_main)
#   [COMMAND word...]         or a command line run as it is (no program built)
#   [LIBS target...]          linked to the program
#   [INCLUDES dir...]         extra include folders of the program
#   [DEFINES NAME=VALUE...]   extra compile definitions of the program
#   [DEPENDS target...]       built before the program
#   [SOURCE_DIR]              the program reads the source tree: ADBDECK_SOURCE_DIR
#   [SERVICE]                 the program runs the service executable: ADBDECK_BIN
#                             and ADBDECK_SOURCE_DIR, and adbdeck is built first
#   [PHONE]                   the program runs the simulated phone: links its
#                             fixture and the test support's phone part, and is
#                             left out where the phone is not built
#   [TIMEOUT seconds] [LABELS label...] [ENVIRONMENT VAR=value...]
#   [PASS_REGULAR_EXPRESSION re...] [SKIP_RETURN_CODE code] [WORKING_DIRECTORY dir])
#
# One registration for every test, so that a test's program, its links and
# its ctest properties are said once, the same way everywhere.
function(adbdeck_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "SOURCE_DIR;SERVICE;PHONE"
    "TIMEOUT;SKIP_RETURN_CODE;WORKING_DIRECTORY"
    "SOURCES;COMMAND;LIBS;INCLUDES;DEFINES;DEPENDS;LABELS;ENVIRONMENT;PASS_REGULAR_EXPRESSION")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "adbdeck_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(T_SOURCES AND T_COMMAND)
    message(FATAL_ERROR "adbdeck_test(${name}): SOURCES or COMMAND, not both")
  endif()
  if(T_PHONE AND NOT TARGET sim_phone_fixture)
    return()
  endif()

  if(T_SOURCES)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
    if(T_PHONE)
      target_link_libraries(${name} PRIVATE sim_phone_fixture test_support_phone)
    endif()
    if(T_INCLUDES)
      target_include_directories(${name} PRIVATE ${T_INCLUDES})
    endif()
    set(defines ${T_DEFINES})
    if(T_SOURCE_DIR OR T_SERVICE)
      list(APPEND defines ADBDECK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    endif()
    if(T_SERVICE)
      list(APPEND defines ADBDECK_BIN="$<TARGET_FILE:adbdeck>")
      add_dependencies(${name} adbdeck)
    endif()
    if(defines)
      target_compile_definitions(${name} PRIVATE ${defines})
    endif()
    if(T_DEPENDS)
      add_dependencies(${name} ${T_DEPENDS})
    endif()
    set(command ${name})
  elseif(T_COMMAND)
    set(command ${T_COMMAND})
  else()
    message(FATAL_ERROR "adbdeck_test(${name}): SOURCES or COMMAND is required")
  endif()

  if(T_WORKING_DIRECTORY)
    add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  else()
    add_test(NAME ${name} COMMAND ${command})
  endif()
  set(properties)
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_SKIP_RETURN_CODE)
    list(APPEND properties SKIP_RETURN_CODE ${T_SKIP_RETURN_CODE})
  endif()
  # List-valued properties: their ";" must reach set_tests_properties whole.
  foreach(property LABELS ENVIRONMENT PASS_REGULAR_EXPRESSION)
    if(T_${property})
      set_property(TEST ${name} PROPERTY ${property} ${T_${property}})
    endif()
  endforeach()
  if(properties)
    set_tests_properties(${name} PROPERTIES ${properties})
  endif()
endfunction()
