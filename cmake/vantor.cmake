# Helpers shared by every CMakeLists.txt of the project.

# vantor_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose public headers live in <dir>/include.
# A library without sources yet is a header-only (INTERFACE) library.
function(vantor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# vantor_tests(<name> SOURCES ... [LIBS ...])
# A GoogleTest executable <name> whose cases are registered with CTest one by one. Tests run from a
# fresh temp folder each; they never depend on the build folder's state.
function(vantor_tests name)
  if(NOT VANTOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantor_testkit GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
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
endfunction()
