# Compiler settings and the kinds of target that the folders declare.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Results must not depend on the compiler's mood: nothing is fused unless the source says so. Nobody reads
# errno or the exception flags, and saying so lets square roots and selects vectorise without changing a bit.
add_compile_options(-ffp-contract=off -fno-math-errno -fno-trapping-math)
set(TALVO_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers -Werror)

# What every target of ours has in common.
function(talvo_configure target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TALVO_WARNINGS}>)
endfunction()

# talvo_library(<name> SOURCES <file>... [LINKS <target>...])
function(talvo_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS")
  add_library(${name} STATIC ${arg_SOURCES})
  talvo_configure(${name})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})
endfunction()

# talvo_executable(<name> SOURCES <file>... [LINKS <target>...])
function(talvo_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS")
  add_executable(${name} ${arg_SOURCES})
  talvo_configure(${name})
  target_link_libraries(${name} PRIVATE ${arg_LINKS})
endfunction()
