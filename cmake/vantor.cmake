# Helpers shared by every CMakeLists.txt of the project.

# Build time. A clean build spends most of its time compiling the same headers (nlohmann-json, GoogleTest, the
# standard library) and emitting the same template code, with the sanitizers' instrumentation, in every source
# file. Two remedies, each an option:
# - VANTOR_UNITY_BUILD compiles each target's sources as one batch: the batch parses and emits the shared code
#   once (batches of eight emitted it up to five times per target, a sixth more compile time in a clean
#   build). Sources of one target therefore share a translation unit: names at file scope (also in anonymous
#   namespaces) must not collide within a library's src/ or tests/. A source that cannot be batched sets
#   SKIP_UNITY_BUILD_INCLUSION.
# - VANTOR_PCH precompiles the common headers once (cmake/pch): one header for the libraries, one for the test
#   programs, reused by every target of the kind (the compiler accepts them because the targets share their
#   flags).
option(VANTOR_UNITY_BUILD "Compile each target's sources in batches" ON)
option(VANTOR_PCH "Precompile the common headers once for all libraries and test programs" ON)
if(VANTOR_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 0)
  # In a batch every source is an included file, so GCC takes a class of the source with a member of a
  # file-local type for a header's class (-Wsubobject-linkage), although the type never leaves the batch.
  # C compilers know no such warning and, with warnings as errors, refuse the option.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# Test programs are compiled with AddressSanitizer but without UndefinedBehaviorSanitizer: the libraries they
# test keep both, and the undefined-behaviour checks of the test code itself (assertion macros, fixtures) cost
# about a third of the test programs' compile time, most of a clean build.
set(vantor_test_sanitize "")
if(VANTOR_SANITIZE)
  set(vantor_test_sanitize -fno-sanitize=undefined)
endif()

# The targets that own the precompiled headers: object libraries of empty sources, compiled with the flags of
# their consumers (-fPIC for the static libraries, -fPIE for the test programs; the compiler refuses a
# precompiled header made with the other). The C header only exists because some targets carry a C file
# (vantor_version_note), which skips it.
if(VANTOR_PCH)
  set(vantor_pch_sources ${CMAKE_BINARY_DIR}/vantor_pch_holder.cpp ${CMAKE_BINARY_DIR}/vantor_pch_holder.c)
  foreach(source IN LISTS vantor_pch_sources)
    file(CONFIGURE OUTPUT ${source} CONTENT "/* Owns a precompiled header; compiles to nothing. */\n")
  endforeach()
  set(vantor_pch_c "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
  add_library(vantor_pch_library OBJECT ${vantor_pch_sources})
  target_precompile_headers(vantor_pch_library PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_CURRENT_LIST_DIR}/pch/library.h>" ${vantor_pch_c})
  if(VANTOR_BUILD_TESTS)
    add_library(vantor_pch_tests OBJECT ${vantor_pch_sources})
    set_target_properties(vantor_pch_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(vantor_pch_tests PRIVATE -fPIE ${vantor_test_sanitize})
    target_link_libraries(vantor_pch_tests PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(vantor_pch_tests PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_CURRENT_LIST_DIR}/pch/tests.h>" ${vantor_pch_c})
  endif()
endif()

# vantor_use_pch(<target> library|tests): <target> reuses the precompiled header of its kind.
function(vantor_use_pch target kind)
  if(VANTOR_PCH AND TARGET vantor_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM vantor_pch_${kind})
  endif()
endfunction()

# vantor_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose public headers live in <dir>/include.
# A library without sources yet is a header-only (INTERFACE) library.
function(vantor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    vantor_use_pch(${name} library)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# vantor_tests(<name> SOURCES ... [LIBS ...] [PROPERTIES ...] [TIMEOUTS <case> <seconds> ...])
# A GoogleTest executable <name> whose cases are registered with CTest one by one. Tests run from a
# fresh temp folder each; they never depend on the build folder's state. PROPERTIES are added to each case's
# CTest properties. A case's time limit is for a hang: 120 s, or the TIMEOUT of PROPERTIES for every case
# of the program, or for one case (Suite.Case) the seconds TIMEOUTS gives it, at least three times what it
# takes on 2 busy cores. The cases are found when the tests run, so their own limits are set then, after
# the program's (a name that is no longer a case sets nothing).
function(vantor_tests name)
  if(NOT VANTOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES;TIMEOUTS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantor_testkit GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${vantor_test_sanitize})
  vantor_use_pch(${name} tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ${ARG_PROPERTIES})
  if(ARG_TIMEOUTS)
    set(limits "")
    while(ARG_TIMEOUTS)
      list(POP_FRONT ARG_TIMEOUTS case seconds)
      if(NOT seconds MATCHES "^[0-9]+$")
        message(FATAL_ERROR "vantor_tests(${name}): TIMEOUTS wants a case and its seconds, not '${case} ${seconds}'")
      endif()
      string(APPEND limits "set_tests_properties(\"${case}\" PROPERTIES TIMEOUT ${seconds})\n")
    endwhile()
    set(limits_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_timeouts.cmake")
    file(WRITE "${limits_file}" "${limits}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${limits_file}")
  endif()
endfunction()

# vantor_version_note(<target> VERSION <major.minor.build.revision> [TRANSLATION <hex>] [DESCRIPTION <text>])
# Writes the program's version into the ELF section ".note.vantor.version" of <target>, where
# PULIB::GetFileVersion and its neighbours (pulib/file_version.h) read it. The section holds ELF notes of
# the owner "vantor": type 1 the four 16-bit version numbers, type 2 the translation (one 32-bit word,
# language identifier high, code page low, such as 0x040904b0), type 3 the description as UTF-8 ending
# with a NUL. Translation and description are optional.
function(vantor_version_note target)
  cmake_parse_arguments(ARG "" "VERSION;TRANSLATION;DESCRIPTION" "" ${ARGN})
  if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "vantor_version_note(${target}): VERSION must be four numbers, not '${ARG_VERSION}'")
  endif()
  set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  foreach(n IN LISTS numbers)
    if(n GREATER 65535)
      message(FATAL_ERROR "vantor_version_note(${target}): ${ARG_VERSION} has a number above 65535")
    endif()
  endforeach()
  list(JOIN numbers ", " version_words)

  # One note: header (owner size 7, descriptor size, type), the owner "vantor" padded to 8 bytes, the
  # descriptor padded to 4 bytes.
  set(notes "")
  macro(vantor_note_lines type size body)
    string(APPEND notes
      "    \".balign 4\\n\"\n"
      "    \".4byte 7, ${size}, ${type}\\n\"\n"
      "    \".asciz \\\"vantor\\\"\\n\"\n"
      "    \".balign 4\\n\"\n"
      "    \"${body}\\n\"\n")
  endmacro()
  vantor_note_lines(1 8 ".2byte ${version_words}")
  if(DEFINED ARG_TRANSLATION)
    if(NOT ARG_TRANSLATION MATCHES "^0[xX][0-9a-fA-F]+$")
      message(FATAL_ERROR "vantor_version_note(${target}): TRANSLATION must be hexadecimal (0x040904b0)")
    endif()
    vantor_note_lines(2 4 ".4byte ${ARG_TRANSLATION}")
  endif()
  if(DEFINED ARG_DESCRIPTION)
    # Written as bytes, so that no character of the text needs quoting.
    string(HEX "${ARG_DESCRIPTION}" hex)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2 + 1")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
    vantor_note_lines(3 ${size} ".byte ${bytes}0")
  endif()

  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  file(CONFIGURE OUTPUT ${source} CONTENT
"/* The version note of ${target}, written by vantor_version_note(); do not edit. */
__asm__(
    \".pushsection .note.vantor.version, \\\"a\\\", @note\\n\"
${notes}    \".balign 4\\n\"
    \".popsection\\n\");
" @ONLY)
  target_sources(${target} PRIVATE ${source})
  # A C file among C++ sources: no precompiled header of theirs applies.
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# vantor_shipped_program(<target>)
# A program the launcher's program folder carries. Optimised builds (every build type but Debug) ship it
# without its debug information: after linking, the DWARF sections move to <program>.debug beside it, and the
# program names that file (.gnu_debuglink), so gdb and the crash tools still find it. The symbol table stays,
# so a back trace of the shipped program still names its functions.
function(vantor_shipped_program target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    COMMENT "Moving the debug information of ${target} to $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
