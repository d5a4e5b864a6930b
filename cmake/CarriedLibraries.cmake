# The install-time half of cmake/Packages.cmake, run by `cmake --install`: every shared library a
# package's programs load, found as the loader finds it from the build's copies (their build run
# paths still apply), copied once into the package under the name the programs load it by. Not
# install(RUNTIME_DEPENDENCY_SET): that installs a library's chain of links under its file names,
# all of a set into one folder, where a package holds one file per library, in the folder the run
# paths of the programs that load it name.
cmake_policy(VERSION 3.25)

# glibc's own libraries: every target system has them, matched to its own libc. libgcc_s: every
# system has one (node has loaded it before any addon), and a newer system's copy would need that
# system's glibc.
set(vornic_system_libraries ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libmvec.so.1 libpthread.so.0
    libdl.so.2 librt.so.1 libresolv.so.2 libutil.so.1 libanl.so.1 libgcc_s.so.1)
list(TRANSFORM vornic_system_libraries REPLACE "\\." "\\\\.")
list(JOIN vornic_system_libraries "|" vornic_system_libraries)
set(vornic_system_libraries "^(${vornic_system_libraries})$")
# The desktop's toolkit, which a program takes from the system it runs on with all that it loads:
# GTK loads the system's theme engines, input methods and image loaders, built against the
# system's GTK, glib, cairo and pango; carried copies would meet them in one process.
set(vornic_desktop_toolkit "/lib(gtk-3|gdk-3|gtk-layer-shell)\\.so[^/]*$")

# vornic_carry_libraries(ARCH folder MANIFEST file [SHARED folder]
#                        PROGRAMS EXECUTABLES|MODULES file own-folder ...): installs what each
# program loads into its own folder (relative to ARCH), or into SHARED when programs with
# different own folders load it. MANIFEST lists, a line each, the programs on the desktop's toolkit
# ("desktop", name) and each library carried ("carried", its path in ARCH, the file it was copied
# from, the programs that load it), tab-separated; scripts/package reads it and removes it.
function(vornic_carry_libraries)
  cmake_parse_arguments(C "" "ARCH;MANIFEST;SHARED" "PROGRAMS" ${ARGN})
  set(manifest "")
  set(names)
  set(desktop_folders)
  set(other_folders)
  while(C_PROGRAMS)
    list(POP_FRONT C_PROGRAMS kind file folder)
    get_filename_component(program ${file} NAME)
    file(GET_RUNTIME_DEPENDENCIES ${kind} ${file}
         RESOLVED_DEPENDENCIES_VAR loads UNRESOLVED_DEPENDENCIES_VAR missing
         CONFLICTING_DEPENDENCIES_PREFIX conflicting
         PRE_EXCLUDE_REGEXES ${vornic_system_libraries})
    if(missing OR conflicting_FILENAMES)
      message(FATAL_ERROR "${file} needs libraries that are not found (${missing}) or found twice "
                          "(${conflicting_FILENAMES}); run 'sudo scripts/install-deps'")
    endif()
    set(toolkit ${loads})
    list(FILTER toolkit INCLUDE REGEX "${vornic_desktop_toolkit}")
    if(toolkit)
      file(GET_RUNTIME_DEPENDENCIES LIBRARIES ${toolkit} RESOLVED_DEPENDENCIES_VAR system_side
           PRE_EXCLUDE_REGEXES ${vornic_system_libraries})
      list(APPEND system_side ${toolkit})
      list(TRANSFORM system_side REPLACE "^.*/" "")
      set(kept)
      foreach(path IN LISTS loads)
        get_filename_component(name ${path} NAME)
        if(NOT name IN_LIST system_side)
          list(APPEND kept ${path})
        endif()
      endforeach()
      set(loads ${kept})
      string(APPEND manifest "desktop\t${program}\n")
      list(APPEND desktop_folders ${folder})
    else()
      list(APPEND other_folders ${folder})
    endif()
    foreach(path IN LISTS loads)
      get_filename_component(name ${path} NAME)
      if(NOT name IN_LIST names)
        list(APPEND names ${name})
        set(source_${name} ${path})
      endif()
      list(APPEND folders_${name} ${folder})
      list(APPEND users_${name} ${program})
    endforeach()
  endwhile()
  foreach(folder IN LISTS desktop_folders)
    if(folder IN_LIST other_folders)
      message(FATAL_ERROR "${folder} holds libraries of programs on the desktop's toolkit and of "
                          "others: give the former a folder of their own (INSTALL_RPATH)")
    endif()
  endforeach()

  foreach(name IN LISTS names)
    list(REMOVE_DUPLICATES folders_${name})
    list(LENGTH folders_${name} count)
    set(into ${folders_${name}})
    if(count GREATER 1)
      if(NOT C_SHARED)
        message(FATAL_ERROR "Programs with different own folders (${into}) load ${name}, and the "
                            "package names no shared folder")
      endif()
      set(into ${C_SHARED})
    endif()
    file(REAL_PATH ${source_${name}} real)
    file(INSTALL DESTINATION ${C_ARCH}/${into} TYPE FILE RENAME ${name} FILES ${real}
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)
    list(REMOVE_DUPLICATES users_${name})
    list(JOIN users_${name} "\t" users)
    string(APPEND manifest "carried\t${into}/${name}\t${source_${name}}\t${users}\n")
  endforeach()
  file(WRITE ${C_MANIFEST} "${manifest}")
endfunction()
