# Fails when a file of src/ outside src/platform includes a header of the operating
# system: only platform speaks to it, so that a port to another system (Windows) is a
# new form of platform's .cpp files and nothing else. Platform's own headers are held
# to the same rule, since the other libraries include them; its .cpp files may include
# anything.
#
#   cmake -DSOURCE_DIR=<src> -P cmake/no_system_headers.cmake
#
# What may be included is listed, not what may not: the C++ standard library's headers
# (but <cerrno> and <csignal>, the system's error numbers and signals, which platform
# turns into its own terms), the headers of the libraries the layers link, and our own
# headers by their folder ("engine/core/disk_room.h", or the generated
# "build_settings.h"). Anything else (<unistd.h>, <sys/stat.h>, <windows.h>, a
# header of a library added without a word here) fails, with the file and line.
#
# A form's own folder (platform/posix, platform/windows) is its own: its headers, which
# only its .cpp files include, may include the system's, and no file outside platform
# may include them.
#
# Tests (tests/) are harness, not product: they are not checked.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src folder> -P no_system_headers.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Platform headers that must keep a system header, as "platform/<file>.h:<header>", each
# with its reason in a comment. None does today.
set(allowed_in_platform_headers
)

# The C++ standard library (C++23, so that a newer standard's header needs no change).
set(standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cfenv cfloat charconv
  chrono cinttypes climits clocale cmath codecvt compare complex concepts
  condition_variable coroutine csetjmp cstdarg cstddef cstdint cstdio cstdlib cstring
  ctime cuchar cwchar cwctype deque exception execution expected filesystem flat_map
  flat_set format forward_list fstream functional future generator initializer_list
  iomanip ios iosfwd iostream istream iterator latch limits list locale map mdspan
  memory memory_resource mutex new numbers numeric optional ostream print queue random
  ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
  spanstream sstream stack stacktrace stdexcept stdfloat stop_token streambuf string
  string_view syncstream system_error thread tuple type_traits typeindex typeinfo
  unordered_map unordered_set utility valarray variant vector version)

# The libraries the layers link, by the form their headers take.
set(library_header_patterns
  "^Q[A-Za-z0-9]*$"          # Qt (the window)
  "^Qt[A-Za-z0-9]+/[A-Za-z0-9]+$"
  "^openssl/[a-z0-9_]+\\.h$" # OpenSSL (crypto, net)
  "^curl/[a-z]+\\.h$"        # libcurl (net, platform)
  "^zstd\\.h$"               # zstd (formats)
  "^simdjson\\.h$"           # simdjson (publish)
  "^archive(_entry)?\\.h$"   # libarchive (platform)
)

function(allowed header result)
  set(${result} FALSE PARENT_SCOPE)
  if(header IN_LIST standard_headers)
    set(${result} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(pattern ${library_header_patterns})
    if(header MATCHES "${pattern}")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.c" "${SOURCE_DIR}/*.cc"
  "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.in")
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "no source files in ${SOURCE_DIR}: nothing was checked")
endif()

set(problems)
set(exceptions_used)
set(checked 0)
foreach(source ${sources})
  set(in_platform FALSE)
  if(source MATCHES "^platform/")
    set(in_platform TRUE)
    if(source MATCHES "^platform/(posix|windows)/")
      continue()
    endif()
    # Platform's .cpp files are where the system is spoken to.
    if(NOT source MATCHES "\\.(h|hpp)$")
      continue()
    endif()
  endif()
  math(EXPR checked "${checked} + 1")
  # The file's lines, each whole: what CMake would take for list syntax is masked first.
  file(READ "${SOURCE_DIR}/${source}" text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" ":" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include")
      continue()
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      if(NOT in_platform AND header MATCHES "^platform/(posix|windows)/")
        list(APPEND problems "${source}:${number}: \"${header}\" is a form's own header: only platform's files include it")
        continue()
      endif()
      # Ours: a file of src/ by its folder, or one made from a .in file of src/.
      if(EXISTS "${SOURCE_DIR}/${header}" OR EXISTS "${SOURCE_DIR}/${header}.in")
        continue()
      endif()
    else()
      list(APPEND problems "${source}:${number}: an include this check cannot read: ${line}")
      continue()
    endif()
    allowed("${header}" ok)
    if(ok)
      continue()
    endif()
    if(in_platform AND "${source}:${header}" IN_LIST allowed_in_platform_headers)
      list(APPEND exceptions_used "${source}:${header}")
      continue()
    endif()
    if(in_platform)
      list(APPEND problems "${source}:${number}: <${header}> is a header of the system (or of a library not listed): platform's headers are included by the other libraries, so it belongs in the .cpp file")
    else()
      list(APPEND problems "${source}:${number}: <${header}> is a header of the system (or of a library not listed): only src/platform speaks to the system")
    endif()
  endforeach()
endforeach()

# An exception nobody needs any more goes from the list.
foreach(exception ${allowed_in_platform_headers})
  if(NOT exception IN_LIST exceptions_used)
    list(APPEND problems "${exception}: allowed in the check's list, but not included (any more): take it off the list")
  endif()
endforeach()

if(problems)
  list(LENGTH problems count)
  string(REPLACE ";" "\n  " shown "${problems}")
  message(FATAL_ERROR "${count} system header(s) outside src/platform:\n  ${shown}")
endif()
message(STATUS "no system header outside src/platform (${checked} files checked)")
