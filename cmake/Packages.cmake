# What `make package` ships: one npm package per folder of addons/, each an install component of
# that name. `cmake --install <build> --component <folder> --prefix <stage>` lays a package out as
# it is packed: the folder's manifest and entry files and LICENSE at the top, the programs under
# prebuilds/linux-x64/, every shared library they load beyond glibc and the GCC runtime in the
# folders their run paths name (cmake/CarriedLibraries.cmake). scripts/package then edits what was
# installed (private library names, stripping, build-ids, run paths, the glibc floor), writes the
# notices and packs it with npm; it reads packages.json, written here, for what CMake knows of each
# package. The components are left out of a plain `cmake --install`.
#
# The programs are installed as files: install(TARGETS) would have CMake pad the build's own run
# paths to fit INSTALL_RPATH, and write it as DT_RUNPATH. The packages need binaries equal to the
# build's (their build-ids are digests of what they hold) and DT_RPATH, which the loader searches
# before LD_LIBRARY_PATH: scripts/package writes each program's INSTALL_RPATH itself.

set(vornic_package_arch prebuilds/linux-x64)
add_custom_target(packaged)
add_dependencies(packaged vornic_glibc_shim)
set_property(GLOBAL PROPERTY vornic_packages "")

# vornic_json_strings(OUT ITEM...): the items as a JSON array of strings.
function(vornic_json_strings out)
  if(ARGN)
    list(JOIN ARGN "\", \"" joined)
    set(${out} "[\"${joined}\"]" PARENT_SCOPE)
  else()
    set(${out} "[]" PARENT_SCOPE)
  endif()
endfunction()

# vornic_linked(TARGET OUT_TARGETS OUT_FILES): the targets TARGET links, itself included, and the
# files (archives, shared libraries, flags) that they link, through every link interface.
function(vornic_linked target out_targets out_files)
  set(targets)
  set(files)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item})
      if(NOT item MATCHES "^::@")
        list(APPEND files ${item})
      endif()
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST targets)
      continue()
    endif()
    list(APPEND targets ${item})
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(item STREQUAL target)
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES files)
  set(${out_targets} ${targets} PARENT_SCOPE)
  set(${out_files} ${files} PARENT_SCOPE)
endfunction()

# vornic_package(FOLDER PROGRAMS target... [SHARED_FOLDER folder] [FONT family file...]
#                [TRIM_ICU_DATA] [SOURCE_OFFER target]): the package of addons/FOLDER.
#   PROGRAMS       the binaries it ships, each with INSTALL_RPATH set: the first folder named is the
#                  program's own, where its libraries go.
#   SHARED_FOLDER  where a library goes that programs with different own folders load; each of
#                  their run paths names it.
#   FONT           font files carried in prebuilds/linux-x64/fonts/, of the family named.
#   TRIM_ICU_DATA  the carried ICU data goes without what the package's programs never read.
#   SOURCE_OFFER   the program whose complete corresponding source is written beside the package.
function(vornic_package folder)
  cmake_parse_arguments(P "TRIM_ICU_DATA" "SHARED_FOLDER;SOURCE_OFFER" "PROGRAMS;FONT" ${ARGN})
  set(unbuilt)
  foreach(program IN LISTS P_PROGRAMS)
    if(NOT TARGET ${program})
      list(APPEND unbuilt ${program})
    endif()
  endforeach()
  if(unbuilt)
    vornic_json_strings(unbuilt ${unbuilt})
    set_property(GLOBAL APPEND PROPERTY vornic_packages
                 "{\"folder\": \"${folder}\", \"unbuilt\": ${unbuilt}}")
    return()
  endif()
  add_dependencies(packaged ${P_PROGRAMS})

  set(source ${PROJECT_SOURCE_DIR}/addons/${folder})
  foreach(file package.json index.js index.mjs index.d.ts index.d.mts loader.js Info.plist.in)
    if(EXISTS ${source}/${file})
      # The addons' loader.js is a link to the one they share.
      file(REAL_PATH ${source}/${file} real)
      install(FILES ${real} DESTINATION . RENAME ${file} COMPONENT ${folder} EXCLUDE_FROM_ALL)
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT ${folder} EXCLUDE_FROM_ALL)

  set(carry)
  set(programs)
  foreach(program IN LISTS P_PROGRAMS)
    install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${vornic_package_arch}
            COMPONENT ${folder} EXCLUDE_FROM_ALL)
    get_target_property(run_path ${program} INSTALL_RPATH)
    if(NOT run_path)
      message(FATAL_ERROR "${program} ships in the ${folder} package, and has no INSTALL_RPATH")
    endif()
    list(GET run_path 0 own)
    string(REGEX REPLACE "^\\$ORIGIN/" "" own "${own}")
    get_target_property(type ${program} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND carry EXECUTABLES)
    else()
      list(APPEND carry MODULES)
    endif()
    list(APPEND carry "$<TARGET_FILE:${program}>" ${own})

    # What is linked in, for the notices: libraries built from Debian's sources
    # (cmake/Bundled.cmake) and static archives of Debian's packages.
    vornic_linked(${program} linked_targets linked_files)
    set(bundled)
    foreach(linked IN LISTS linked_targets)
      get_target_property(debian_source ${linked} VORNIC_DEBIAN_SOURCE)
      if(debian_source)
        list(APPEND bundled ${debian_source})
      endif()
    endforeach()
    set(archives ${linked_files})
    list(FILTER archives INCLUDE REGEX "^/.*\\.a$")
    vornic_json_strings(bundled ${bundled})
    vornic_json_strings(archives ${archives})
    set(entry "\"name\": \"$<TARGET_FILE_NAME:${program}>\", \"file\": \"$<TARGET_FILE:${program}>\"")
    string(APPEND entry ", \"rpath\": \"$<JOIN:$<TARGET_PROPERTY:${program},INSTALL_RPATH>,:>\"")
    string(APPEND entry ", \"bundled\": ${bundled}, \"archives\": ${archives}")
    if(program STREQUAL P_SOURCE_OFFER)
      # Its objects and everything linked into it, whose dependency records name the headers read.
      set(objects)
      foreach(linked IN LISTS linked_targets)
        get_target_property(imported ${linked} IMPORTED)
        get_target_property(type ${linked} TYPE)
        if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
          list(APPEND objects "$<TARGET_OBJECTS:${linked}>")
        endif()
      endforeach()
      string(APPEND entry ", \"objects\": [\"$<JOIN:${objects},\"$<COMMA> \">\"]")
    endif()
    list(APPEND programs "{${entry}}")
  endforeach()
  install(CODE "include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CarriedLibraries.cmake\")
    vornic_carry_libraries(ARCH \"\${CMAKE_INSTALL_PREFIX}/${vornic_package_arch}\"
      MANIFEST \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/.carried\"
      SHARED \"${P_SHARED_FOLDER}\" PROGRAMS \"${carry}\")"
    COMPONENT ${folder} EXCLUDE_FROM_ALL)

  set(fonts null)
  if(P_FONT)
    list(POP_FRONT P_FONT family)
    install(FILES ${P_FONT} DESTINATION ${vornic_package_arch}/fonts COMPONENT ${folder}
            EXCLUDE_FROM_ALL)
    vornic_json_strings(font_files ${P_FONT})
    set(fonts "{\"family\": \"${family}\", \"files\": ${font_files}}")
  endif()
  if(P_TRIM_ICU_DATA)
    set(trim true)
  else()
    set(trim false)
  endif()
  set(offer "")
  if(P_SOURCE_OFFER)
    set(offer "$<TARGET_FILE_NAME:${P_SOURCE_OFFER}>")
  endif()
  list(JOIN programs ",\n      " programs)
  set_property(GLOBAL APPEND PROPERTY vornic_packages "{\"folder\": \"${folder}\", \"source\": \"${source}\",
    \"shared\": \"${P_SHARED_FOLDER}\", \"trimIcuData\": ${trim}, \"sourceOffer\": \"${offer}\",
    \"fonts\": ${fonts},
    \"programs\": [
      ${programs}]}")
endfunction()

# Where each program finds what its package carries. scripts/package leaves out the folders a
# package turns out not to have (a package that carries nothing has no run path).
set_target_properties(vornic_agenda_publisher vornic_gesture_bridge PROPERTIES
  INSTALL_RPATH "$ORIGIN/lib")
vornic_package(publisher PROGRAMS vornic_agenda_publisher)
vornic_package(gestures PROGRAMS vornic_gesture_bridge)

if(TARGET vornic-thumbnailer)
  set_target_properties(vornic_doc_preview_addon vornic-thumbnailer PROPERTIES
    INSTALL_RPATH "$ORIGIN/lib")
endif()
vornic_package(thumbnail PROGRAMS vornic_doc_preview_addon vornic-thumbnailer
  SOURCE_OFFER vornic-thumbnailer)

# The widget's programs share what they both load in lib/common. widget-host-desktop takes GTK, and
# what it loads, from the desktop: a folder of its own, as in lib/ its run path would find the
# other programs' glib and cairo before the system's, which its GTK was built against.
set_target_properties(widget-host agenda-widget PROPERTIES
  INSTALL_RPATH "$ORIGIN/lib;$ORIGIN/lib/common")
set_target_properties(widget-host-desktop PROPERTIES
  INSTALL_RPATH "$ORIGIN/lib/widget-host-desktop;$ORIGIN/lib/common")
# The weights of Inter the widget draws with (regular, medium, semibold, bold), carried beside its
# programs, which add them to their own font configuration.
set(inter /usr/share/fonts/opentype/inter)
vornic_package(widget PROGRAMS widget-host widget-host-desktop agenda-widget
  SHARED_FOLDER lib/common
  FONT Inter ${inter}/Inter-Regular.otf ${inter}/Inter-Medium.otf ${inter}/Inter-SemiBold.otf
       ${inter}/Inter-Bold.otf
  TRIM_ICU_DATA)

get_property(packages GLOBAL PROPERTY vornic_packages)
list(JOIN packages ",\n  " packages)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packages.json CONTENT "{
  \"version\": \"${PROJECT_VERSION}\",
  \"cc\": \"${CMAKE_C_COMPILER}\",
  \"cxx\": \"${CMAKE_CXX_COMPILER}\",
  \"shim\": \"$<TARGET_FILE:vornic_glibc_shim>\",
  \"packages\": [
  ${packages}]
}
")
