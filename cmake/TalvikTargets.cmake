# Compile settings shared by every target of our own.

if(TALVIK_SANITIZE AND TALVIK_TSAN)
  message(FATAL_ERROR "TALVIK_SANITIZE and TALVIK_TSAN cannot be combined")
endif()

set(TALVIK_SANITIZER_FLAGS "")
if(TALVIK_SANITIZE)
  set(TALVIK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TALVIK_TSAN)
  set(TALVIK_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(TALVIK_FUZZ)
  list(APPEND TALVIK_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()

# Sanitizers go on globally so that GoogleTest's and our objects agree on the runtime.
if(TALVIK_SANITIZER_FLAGS)
  add_compile_options(${TALVIK_SANITIZER_FLAGS})
  if(NOT TALVIK_FUZZ)
    add_link_options(${TALVIK_SANITIZER_FLAGS})
  else()
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

function(talvik_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Wpedantic)
  # g++ 12 at -O2 and above reports -Wrestrict for `"literal" + std::string&&` inside libstdc++
  # itself (GCC bug 105651); it says nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

# The .cpp files of a folder; RECURSIVE takes those of its subfolders too.
function(talvik_sources out folder recursive)
  if(recursive)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# One static library per subsystem folder: talvik_library(<name> <folder> [RECURSIVE] DEPS ...)
# RECURSIVE is for a subsystem whose folder is split into subfolders by concern; without it a
# subfolder is left alone, as it may be a library of its own (src/agent/protocol).
function(talvik_library name folder)
  cmake_parse_arguments(ARG "RECURSIVE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  talvik_sources(sources "${folder}" ${ARG_RECURSIVE})
  if(NOT sources)
    # A folder of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/core/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/core/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  talvik_defaults(${name})
endfunction()

# One test executable per test folder: talvik_test(<name> <folder> [RECURSIVE] DEPS ...)
# RECURSIVE takes the tests in subfolders too; their data stays in <folder>/data.
function(talvik_test name folder)
  cmake_parse_arguments(ARG "RECURSIVE" "" "DEPS;LABELS" ${ARGN})
  talvik_sources(sources "${folder}" ${ARG_RECURSIVE})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  if(TARGET talvik_test_support)
    target_link_libraries(${name} PRIVATE talvik_test_support)
  endif()
  target_compile_definitions(${name} PRIVATE TALVIK_TEST_DATA="${folder}/data")
  talvik_defaults(${name})
  # A unit test that hangs is stopped and reported instead of holding up the run.
  set(properties TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
