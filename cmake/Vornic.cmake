# Shared helpers for the project's CMakeLists files.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()
# Binaries do not depend on where the checkout is: debug info (and so the build-id computed over
# it) names sources relative to the checkout and the build folder. ccache's base_dir may already
# have made the paths relative to the build folder: those are mapped too.
file(RELATIVE_PATH vornic_source_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
string(REGEX REPLACE "/+$" "" vornic_source_from_build "${vornic_source_from_build}/")
string(APPEND vornic_source_from_build "/")
if(vornic_source_from_build MATCHES "^\\.\\./")
  add_compile_options(-ffile-prefix-map=${vornic_source_from_build}=)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Bundled.cmake)

# vornic_pkg(MODULE...): the imported target PkgConfig::<MODULE> of each pkg-config module, found
# once for the whole build however many folders ask for it.
function(vornic_pkg)
  foreach(module IN LISTS ARGN)
    if(NOT TARGET PkgConfig::${module})
      pkg_check_modules(${module} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    endif()
  endforeach()
endfunction()

# vornic_link(TARGET [PUBLIC|PRIVATE|INTERFACE] ITEM...): target_link_libraries, where an item
# PkgConfig::<module> is first found with vornic_pkg.
function(vornic_link target)
  foreach(item IN LISTS ARGN)
    if(item MATCHES "^PkgConfig::(.+)$")
      vornic_pkg(${CMAKE_MATCH_1})
    endif()
  endforeach()
  target_link_libraries(${target} ${ARGN})
endfunction()

# vornic_library(NAME SOURCES ... [PUBLIC ...] [PRIVATE ...]): one folder's static library; its
# users include its headers by their path from the project root.
function(vornic_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  vornic_link(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()

# vornic_test(NAME SOURCES ... LIBS ...): a GoogleTest executable registered with CTest.
function(vornic_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LIBS MATCHES "_main")
    list(APPEND T_LIBS GTest::gtest_main)
  endif()
  vornic_link(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vornic_portable_program(TARGET): a program the packages ship, which starts up, constructors
# and all, under glibc older than the build's (see glibc-start.c).
function(vornic_portable_program target)
  if(NOT VORNIC_SANITIZE AND NOT VORNIC_FUZZ)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/glibc-start.c)
    target_link_options(${target} PRIVATE -Wl,--wrap=__libc_start_main)
  endif()
endfunction()

# vornic_node_addon(TARGET OUTPUT_NAME SOURCES ...): a Node-API module with only the
# registration symbols exported.
set(VORNIC_NODE_INCLUDE "" CACHE PATH "Folder holding node_api.h")
if(NOT VORNIC_NODE_INCLUDE)
  find_program(NODE_EXECUTABLE node REQUIRED)
  execute_process(COMMAND ${NODE_EXECUTABLE} -p "require('path').resolve(process.execPath, '../../include/node')"
                  OUTPUT_VARIABLE node_inc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS ${node_inc}/node_api.h)
    set(node_inc /usr/include/node)
  endif()
  set(VORNIC_NODE_INCLUDE ${node_inc} CACHE PATH "Folder holding node_api.h" FORCE)
endif()
set(VORNIC_ADDON_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/addon-exports.map)
function(vornic_node_addon target output_name)
  add_library(${target} MODULE ${ARGN})
  # The Node-API version comes from addons/common/node_api_helpers.h, found from the root.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(${target} SYSTEM PRIVATE ${VORNIC_NODE_INCLUDE})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".node" OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/addons
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A shared library that the libraries linked in name but the addon never calls is not loaded.
  target_link_options(${target} PRIVATE -Wl,--version-script=${VORNIC_ADDON_EXPORTS}
                      -Wl,--exclude-libs,ALL -Wl,--as-needed)
  if(NOT VORNIC_SANITIZE AND NOT VORNIC_FUZZ)
    # The C++ library goes inside: node has already loaded its own libstdc++, which on older
    # distributions lacks the symbol versions ours needs. libgcc_s stays shared, as GCC advises
    # for shared objects so that exceptions unwind through one unwinder (and static libgcc's
    # unwinder needs glibc 2.35). Sanitizer builds keep the shared runtime, whose operator new
    # the sanitizer intercepts.
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/glibc-compat.c)
    # The vtables' pure-virtual handler comes along too: its only reference is weak, which alone
    # would leave it to whatever definition the process offers.
    target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--wrap=arc4random
                        -Wl,--undefined=__cxa_pure_virtual)
  endif()
endfunction()
