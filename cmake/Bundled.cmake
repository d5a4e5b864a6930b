# Libraries compiled here from Debian's source packages, linked statically everywhere.
#
# A .node runs in somebody else's process: node (22 and later export a simdjson of their own, of
# another version), perhaps with other addons holding other copies of the same libraries. A call
# from an addon into a shared library binds to whichever definition the process offers first, so
# what an addon needs is linked into it and kept private (hidden here, and not exported by the
# addon's version script). Debian ships these libraries either without a static archive
# (simdjson) or with one not built for shared objects (utf8proc), hence the build from source;
# scripts/debian-sources fetches the sources once into the user's cache. Every target uses these
# copies, so headers and code always match.
#
# libplist (LGPL) stays a shared library, which the packages carry under a name of their own (see
# scripts/package), so that a user can replace it.

function(vornic_debian_source name out_var)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-sources ${name}
                  OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "Cannot get Debian's source package ${name} (scripts/debian-sources ${name})")
  endif()
  set(${out_var} ${folder} PARENT_SCOPE)
endfunction()

# vornic_bundled_library(NAME ALIAS SOURCE_PACKAGE INCLUDE_SUBDIR SOURCES...): a static library
# from the named Debian source package, its symbols hidden, its warnings not ours to fix.
function(vornic_bundled_library name alias package include_dir)
  vornic_debian_source(${package} root)
  list(TRANSFORM ARGN PREPEND ${root}/)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC ${root}/${include_dir})
  get_filename_component(cache ${root} DIRECTORY)
  target_compile_options(${name} PRIVATE -w -ffile-prefix-map=${cache}/=debian-sources/)
  # The notices of the packages it is linked into name the source package and its licence.
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON VORNIC_DEBIAN_SOURCE ${package})
  add_library(${alias} ALIAS ${name})
  set(${name}_SOURCE_DIR ${root} PARENT_SCOPE)
endfunction()

vornic_bundled_library(vornic_simdjson PkgConfig::simdjson simdjson singleheader
                       singleheader/simdjson.cpp)
# Its classes change shape with this (the header turns it on under -pthread): every user agrees.
target_compile_definitions(vornic_simdjson PUBLIC SIMDJSON_THREADS_ENABLED=1)
find_package(Threads REQUIRED)
target_link_libraries(vornic_simdjson PUBLIC Threads::Threads)
vornic_bundled_library(vornic_utf8proc PkgConfig::utf8proc utf8proc . utf8proc.c)
target_compile_definitions(vornic_utf8proc PUBLIC UTF8PROC_STATIC)
