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
function(tellurion_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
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

# tellurion_test(<folder> DEPS <targets...>)
# One GoogleTest binary per folder, made of every .cpp in tests/<folder>,
# registered with CTest under the label <folder>.
function(tellurion_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT TELLURION_GUI)
    # Drawing and window tests need the toolkit.
    list(FILTER sources EXCLUDE REGEX "/(gdi|ui|draw_[^/]*)_test\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  tellurion_target_settings(${target})
  # Test sources build fast and unoptimised; the code under test keeps its flags.
  target_compile_options(${target} PRIVATE ${TELLURION_TEST_OPT})
  target_compile_definitions(${target} PRIVATE
    TELLURION_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TELLURION_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp")
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${folder}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
