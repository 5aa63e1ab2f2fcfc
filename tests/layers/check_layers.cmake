# Checks that the includes of the sources follow the layers: a file may include the headers of
# its own folder and of the folders below it that its row of the table names, nothing else.
# Run as a test: cmake -DSOURCE_DIR=<source tree> -P check_layers.cmake
#
# A file belongs to the longest folder of the table that holds it (pc/dos/drives.h is in
# pc/dos, not in pc), and so does the header an include names. The source folders are the
# top-level folders that hold a CMakeLists.txt; one that has sources but no row is an error,
# so a new folder gets its place in the layers when it is added.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<source tree> -P check_layers.cmake")
endif()

set(folders)
# layer(folder [folder below...] [HEADERS header...]): files of `folder` may include the
# headers of `folder`, of the folders below that are named and the single headers named;
# ANY lets them include every header.
function(layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS")
  set(folders ${folders} ${folder} PARENT_SCOPE)
  set(below_${folder} ${arg_UNPARSED_ARGUMENTS} PARENT_SCOPE)
  set(headers_${folder} ${arg_HEADERS} PARENT_SCOPE)
endfunction()

# The server's layers, highest first; pc knows nothing of the server, host and peer stand
# beside the server on pc alone. common holds what several layers share (ShortString, the
# ENDPOINT grammar and the framings) and rests on pc alone.
layer(app      services link lfn common pc)
layer(services link lfn common pc)
layer(link     common pc)
layer(lfn      common pc)
layer(host     common pc)
# peer's Windows port opens COM ports through the host's wrapper of the communications API, the
# one place that knows them, and nothing else of host.
layer(peer     common pc HEADERS host/win32_serial_device.h)
layer(pc/dos   pc)
layer(common   pc)
layer(pc)
# The executables' main files, the tests and the benchmarks stand on everything.
layer(tools    ANY)
layer(tests    ANY)
layer(bench    ANY)
layer(fuzz     ANY)

# The folder of the table that holds `path` (a file's path from the source root), or "".
function(folder_of path out)
  set(best "")
  foreach(folder ${folders})
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" best_length)
    if(length GREATER best_length AND path MATCHES "^${folder}/")
      set(best ${folder})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(faults)
file(GLOB top_entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(top ${top_entries})
  if(NOT EXISTS ${SOURCE_DIR}/${top}/CMakeLists.txt)
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.cc)
  foreach(source ${sources})
    folder_of(${source} layer)
    if(layer STREQUAL "")
      list(APPEND faults "${source}: the folder ${top} has no row in the table of layers")
      continue()
    endif()
    if("ANY" IN_LIST below_${layer})
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        continue()  # beside the including file, in its own folder
      endif()
      folder_of(${header} target)
      if(target STREQUAL layer OR (target AND target IN_LIST below_${layer})
         OR header IN_LIST headers_${layer})
        continue()
      endif()
      string(JOIN " " allowed ${layer} ${below_${layer}} ${headers_${layer}})
      list(APPEND faults "${source} includes ${header}, but ${layer} may include only ${allowed}")
    endforeach()
  endforeach()
endforeach()

# The virtual PC's own files (pc/, not pc/dos) are free of the operating system: its clock, its
# wait and its descriptors live in host. A file that needs the system anyway (the fiber
# switch) gives every platform a branch of its own, under _WIN32.
file(GLOB pc_sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/pc/*.h ${SOURCE_DIR}/pc/*.cc)
foreach(source ${pc_sources})
  file(READ ${SOURCE_DIR}/${source} text)
  if(text MATCHES "#[ \t]*if(def[ \t]+|[ \t]+defined[ \t]*\\(?[ \t]*)_WIN32")
    continue()
  endif()
  string(REGEX MATCHALL "#[ \t]*include[ \t]*<(unistd|poll|fcntl|termios|dirent|signal|windows|sys/[a-z_]+)\\.h>"
         system_includes "${text}")
  foreach(include ${system_includes})
    list(APPEND faults "${source}: ${include}, but the virtual PC leaves the system to host")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" report)
  message(FATAL_ERROR "includes against the layers:\n${report}")
endif()
