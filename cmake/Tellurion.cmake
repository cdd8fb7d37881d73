# Shared build settings for every target of the project.

set(TELLURION_WARNINGS -Wall -Wextra)
if(TELLURION_WERROR)
  list(APPEND TELLURION_WARNINGS -Werror)
endif()

if(TELLURION_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TELLURION_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TELLURION_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Applies the project's own compile settings to one of its targets: warnings,
# and narrow literals as Windows-1252 under g++ (clang keeps UTF-8 literals).
function(tellurion_target_settings target)
  target_compile_options(${target} PRIVATE ${TELLURION_WARNINGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fexec-charset=CP1252>)
  endif()
endfunction()

# tellurion_library(<name> [DIR <dir>] [DEPS <targets...>])
# A static library made of every .cpp in DIR (default: the current folder).
# DEPS names exactly the libraries whose headers the folder includes (the
# layering test checks it), plus outside libraries (Qt, zlib...).
function(tellurion_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # Recorded for the layering test: "<name> <folder> <deps...>".
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${ARG_DIR})
  string(REPLACE ";" " " deps "${ARG_DEPS}")
  set_property(GLOBAL APPEND PROPERTY TELLURION_LIBRARY_LINES "${name} ${folder} ${deps}")
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tellurion_target_settings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Libraries that never reach Qt. A binary that links only these (and outside
# libraries) must not load Qt: the layering test reads its dynamic section.
set(TELLURION_QT_FREE_LIBS platform_vcl platform_win platform_net foundation gis formats seedlog update)

# Records a binary for the layering test when it links only Qt-free libraries.
function(tellurion_note_binary target)
  foreach(lib ${ARGN})
    if(lib MATCHES "^\\$<|^Qt" OR
       (lib MATCHES "^(platform|foundation|gis|formats|seedlog|map|app|card|update)" AND
        NOT lib IN_LIST TELLURION_QT_FREE_LIBS))
      return()
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TELLURION_QT_FREE_BINARIES "$<TARGET_FILE:${target}>")
endfunction()

# tellurion_test(<folder> DEPS <targets...> [DRAW_DEPS <targets...>])
# One GoogleTest binary per folder, made of every .cpp in tests/<folder>,
# registered with CTest under the label <folder>.
# With DRAW_DEPS, the drawing tests of the folder (draw_*_test.cpp) build into
# a second binary <folder>_draw_tests that links DRAW_DEPS as well (only with
# the GUI), so <folder>_tests links no toolkit. Files that are not tests
# (helpers) go into both.
function(tellurion_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;DRAW_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT TELLURION_GUI)
    # Drawing and window tests need the toolkit.
    list(FILTER sources EXCLUDE REGEX "/(gdi|ui|draw_[^/]*)_test\\.cpp$")
  endif()
  if(ARG_DRAW_DEPS)
    set(draw_sources ${sources})
    list(FILTER draw_sources INCLUDE REGEX "/draw_[^/]*_test\\.cpp$")
    list(FILTER sources EXCLUDE REGEX "/draw_[^/]*_test\\.cpp$")
    if(draw_sources)
      set(helpers ${sources})
      list(FILTER helpers EXCLUDE REGEX "_test\\.cpp$")
      tellurion_test_binary(${folder}_draw_tests ${folder} "${draw_sources};${helpers}" ${ARG_DEPS} ${ARG_DRAW_DEPS})
    endif()
  endif()
  tellurion_test_binary(${folder}_tests ${folder} "${sources}" ${ARG_DEPS})
endfunction()

# tellurion_test_binary(<target> <label> <sources> <deps...>)
function(tellurion_test_binary target label sources)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  tellurion_target_settings(${target})
  # Test sources build fast and unoptimised; the code under test keeps its flags.
  target_compile_options(${target} PRIVATE ${TELLURION_TEST_OPT})
  target_compile_definitions(${target} PRIVATE
    TELLURION_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TELLURION_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp")
  # Named objects other programs know (the test-point block) get a test
  # scope, so tests never touch the user's own.
  # TELLURION_TEST_PATH (set by tests/CMakeLists.txt) goes first on the PATH.
  set(path_change "")
  if(TELLURION_TEST_PATH)
    set(path_change ENVIRONMENT_MODIFICATION PATH=path_list_prepend:${TELLURION_TEST_PATH})
  endif()
  # Parameterised tests are named by their name generators, without the
  # printed parameter: test names never hold blanks, which the test costs
  # kept between runs (Testing/Temporary/CTestCostData.txt) cannot store.
  gtest_discover_tests(${target} NO_PRETTY_VALUES
    PROPERTIES LABELS ${label} ENVIRONMENT TELLURION_OBJECT_SCOPE=ctest ${path_change}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  tellurion_note_binary(${target} ${ARGN})
endfunction()

# The layering test: every #include "..." of the project's folders against the
# allowed matrix, every library's DEPS against its includes, no Qt header
# outside platform/, and no Qt in the binaries that link only Qt-free
# libraries. Called once, after every target is defined.
function(tellurion_layers_test)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(lines GLOBAL PROPERTY TELLURION_LIBRARY_LINES)
  string(REPLACE ";" "\n" lines "${lines}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers/libraries.txt "${lines}\n")
  get_property(binaries GLOBAL PROPERTY TELLURION_QT_FREE_BINARIES)
  string(REPLACE ";" "\n" binaries "${binaries}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers/qt_free_binaries.txt CONTENT "${binaries}\n")
  set(script ${PROJECT_SOURCE_DIR}/tests/layers/check_layers.py)
  add_test(NAME layers.tree COMMAND Python3::Interpreter ${script} --root ${PROJECT_SOURCE_DIR}
    --libraries ${CMAKE_BINARY_DIR}/layers/libraries.txt
    --qt-free-binaries ${CMAKE_BINARY_DIR}/layers/qt_free_binaries.txt)
  add_test(NAME layers.planted COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/layers/test_check_layers.py
    ${CMAKE_BINARY_DIR}/test-tmp/layers)
  set_tests_properties(layers.tree layers.planted PROPERTIES LABELS layers)
endfunction()
