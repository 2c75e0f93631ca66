# Build-time embedding of files into C++ sources, so that the executable never reads its web
# assets from disk.
#
#   talvik_embed_assets(<target> DIRECTORY <folder> NAMESPACE <ns> FUNCTION <name> [DEPENDS ...])
#     A static library <target> whose generated source defines
#       const talvik::framework::AssetTable& <ns>::<name>();
#     with every regular file under <folder> (recursively), each compressed with Brotli, keyed by
#     its path below the folder with a leading "/". The folder is scanned at build time, so files
#     that a front-end build writes later (with hashed names) are picked up without re-running
#     CMake. DEPENDS names targets that produce the folder.
#
#   talvik_embed_text(<target> FILE <file> NAMESPACE <ns> NAME <name>)
#     A static library <target> whose generated source defines
#       extern const std::string_view <ns>::<name>;
#     holding the file's bytes unchanged.

find_program(TALVIK_BROTLI_PROGRAM brotli REQUIRED)
set(TALVIK_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")

function(talvik_embed_assets target)
  cmake_parse_arguments(ARG "" "DIRECTORY;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
  if(NOT ARG_DIRECTORY OR NOT ARG_NAMESPACE OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "talvik_embed_assets: DIRECTORY, NAMESPACE and FUNCTION are required")
  endif()
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(output "${work}/${target}.cpp")
  # Runs on every build: the script only recompresses files that changed and rewrites the
  # source only when its content changes, so an unchanged folder costs no recompilation.
  add_custom_target(${target}_generate
    COMMAND ${CMAKE_COMMAND}
      -DMODE=assets
      -DINPUT=${ARG_DIRECTORY}
      -DOUTPUT=${output}
      -DWORK=${work}
      -DNAMESPACE=${ARG_NAMESPACE}
      -DSYMBOL=${ARG_FUNCTION}
      -DBROTLI=${TALVIK_BROTLI_PROGRAM}
      -P ${TALVIK_EMBED_SCRIPT}
    BYPRODUCTS ${output}
    COMMENT "Embedding assets from ${ARG_DIRECTORY}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${target}_generate ${ARG_DEPENDS})
  endif()
  add_library(${target} STATIC ${output})
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC talvik_framework)
  talvik_defaults(${target})
endfunction()

function(talvik_embed_text target)
  cmake_parse_arguments(ARG "" "FILE;NAMESPACE;NAME" "" ${ARGN})
  if(NOT ARG_FILE OR NOT ARG_NAMESPACE OR NOT ARG_NAME)
    message(FATAL_ERROR "talvik_embed_text: FILE, NAMESPACE and NAME are required")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}/${target}.cpp")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
      -DMODE=text
      -DINPUT=${ARG_FILE}
      -DOUTPUT=${output}
      -DNAMESPACE=${ARG_NAMESPACE}
      -DSYMBOL=${ARG_NAME}
      -P ${TALVIK_EMBED_SCRIPT}
    DEPENDS ${ARG_FILE} ${TALVIK_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  add_library(${target} STATIC ${output})
  talvik_defaults(${target})
endfunction()
