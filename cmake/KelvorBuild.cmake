# Shared build settings: warnings, ccache, sanitizers, precompiled Qt headers and the
# helpers every folder uses to declare its library and its test program.

find_program(KELVOR_CCACHE ccache)
if(KELVOR_CCACHE)
  # Sloppiness lets ccache reuse objects built with precompiled headers. Paths below the source
  # folder count relative to it and the working folder is not hashed, so a clone in another
  # folder (CI's fresh clone beside the work tree) hits the objects the work tree built.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      ${KELVOR_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
# Objects name the source folder as ".", so they are the same whichever folder built them.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

add_compile_options(-Wall -Wextra)
if(KELVOR_SANITIZE)
  add_compile_options(-fsanitize=${KELVOR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELVOR_SANITIZE})
endif()
if(KELVOR_FUZZ)
  # Coverage hooks in every library, so the fuzzers see the code they reach.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Repo root on the include path: code includes "net/UCrypto.h", "platform/userprotect.h".
include_directories(${PROJECT_SOURCE_DIR})

# Unity builds: a target's sources compiled in batches, so that the headers are parsed once a
# batch instead of once a file. A batch of 8 keeps a change to one file a small rebuild; turn it
# off (-DKELVOR_UNITY=OFF) to check that each file still compiles on its own.
option(KELVOR_UNITY "Compile each target's sources in batches" ON)
set(KELVOR_UNITY_BATCH 8 CACHE STRING "Sources a unity batch")

# moc reads only our own sources, so a target's moc step need not wait for the libraries it
# links to be built; that wait would line the libraries up one behind another.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

set(KELVOR_PCH_QT <QByteArray> <QString> <QStringList> <QList> <QHash> <QMap> <QFile> <QDir>
                  <QDateTime> <QMutex> <QObject> <QDebug>)

# kelvor_use_pch(<target> LIB|TEST [SMALL])
# The precompiled headers and unity batches of a library or program: Qt's headers (LIB), and
# GoogleTest's with them (TEST). With g++ one precompiled header of each kind serves every target
# (made by an owner target on first use): g++ checks that it fits each target (-Winvalid-pch) and
# would read the headers as text otherwise, so one a target only cost time. clang refuses a
# header made with other definitions, so there each target makes its own, except a SMALL target
# (a batch or two), for which making it costs more than it saves.
function(kelvor_use_pch target kind)
  cmake_parse_arguments(ARG "SMALL" "" "" ${ARGN})
  set(Headers ${KELVOR_PCH_QT})
  if(kind STREQUAL "TEST")
    list(APPEND Headers <gtest/gtest.h>)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(TOLOWER "kelvor_pch_${kind}" Owner)
    if(NOT TARGET ${Owner})
      set(Source ${CMAKE_BINARY_DIR}/${Owner}.cpp)
      if(NOT EXISTS ${Source})
        file(WRITE ${Source} "// Owner of a precompiled header shared by several targets.\n")
      endif()
      add_library(${Owner} OBJECT ${Source})
      set_target_properties(${Owner} PROPERTIES AUTOMOC OFF)
      target_link_libraries(${Owner} PRIVATE Qt6::Core Qt6::Network)
      if(kind STREQUAL "TEST")
        target_link_libraries(${Owner} PRIVATE GTest::gtest)
      endif()
      target_precompile_headers(${Owner} PRIVATE ${Headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${Owner})
  elseif(NOT ARG_SMALL)
    target_precompile_headers(${target} PRIVATE ${Headers})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${KELVOR_UNITY} UNITY_BUILD_BATCH_SIZE ${KELVOR_UNITY_BATCH})
  if(KELVOR_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a batch every source is an included file, where g++ takes a class that holds a type of
    # the file's anonymous namespace for one defined in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# kelvor_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of Qt Core/Network plus its needs; C libraries go PRIVATE.
function(kelvor_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Network ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kelvor_use_pch(${name} LIB)
endfunction()

# kelvor_add_test_folder(<name> [GUI] SOURCES ... LIBS ...)
# One gtest program test_<name> with the shared main of tests/support: headless, or with an
# application that paints and opens windows (GUI). Its tests named *Screenshot* make pictures to
# look at, not checks: ctest leaves them out and scripts/screenshots runs them.
function(kelvor_add_test_folder name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE kelvor_testmain_gui ${ARG_LIBS})
  else()
    target_link_libraries(${target} PRIVATE kelvor_testmain ${ARG_LIBS})
  endif()
  kelvor_use_pch(${target} TEST)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-*Screenshot*"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# kelvor_write_link_table()
# The links each of the project's libraries and programs declares to the others, for
# scripts/check-floors: <build>/kelvor-links.json, one entry a target with its folder and its
# PUBLIC and PRIVATE links. Called once at the end of the top CMakeLists, when every target and
# every link is known; the tests', fuzz targets' and benchmarks' targets are left out.
function(kelvor_write_link_table)
  set(Dirs ${PROJECT_SOURCE_DIR})
  set(Targets)
  while(Dirs)
    list(POP_FRONT Dirs Dir)
    get_property(Subdirs DIRECTORY ${Dir} PROPERTY SUBDIRECTORIES)
    list(APPEND Dirs ${Subdirs})
    file(RELATIVE_PATH Folder ${PROJECT_SOURCE_DIR} ${Dir})
    string(REGEX REPLACE "/.*" "" Top "${Folder}")
    if(Top MATCHES "^(tests|fuzz|bench)$")
      continue()
    endif()
    get_property(Made DIRECTORY ${Dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(Target IN LISTS Made)
      get_target_property(Type ${Target} TYPE)
      if(Target MATCHES "^kelvor" AND Type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
        list(APPEND Targets ${Target})
        set(FolderOf_${Target} ${Folder})
      endif()
    endforeach()
  endwhile()
  set(Entries)
  foreach(Target IN LISTS Targets)
    get_target_property(All ${Target} LINK_LIBRARIES)
    get_target_property(Interface ${Target} INTERFACE_LINK_LIBRARIES)
    set(Public)
    set(Private)
    foreach(Lib IN LISTS All)
      if(Lib IN_LIST Targets)
        if(Lib IN_LIST Interface)
          list(APPEND Public "\"${Lib}\"")
        else()
          list(APPEND Private "\"${Lib}\"")
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES Public)
    list(REMOVE_DUPLICATES Private)
    list(JOIN Public ", " Public)
    list(JOIN Private ", " Private)
    list(APPEND Entries "  \"${Target}\": {\"folder\": \"${FolderOf_${Target}}\", \"public\": [${Public}], \"private\": [${Private}]}")
  endforeach()
  list(JOIN Entries ",\n" Body)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kelvor-links.json CONTENT "{\n${Body}\n}\n")
endfunction()
