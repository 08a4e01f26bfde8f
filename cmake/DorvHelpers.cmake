# dorv_check_listed(<folder> <glob> <listed files>...)
# Stops the configure when a file in <folder> matching <glob> is in no list: a source that no
# target names would otherwise be left out of the build without a word. Runs at configure time
# only; the lists, not this check, decide what is built.
function(dorv_check_listed folder pattern)
  file(GLOB present RELATIVE ${folder} ${folder}/${pattern})
  foreach(file ${present})
    if(NOT file IN_LIST ARGN)
      message(FATAL_ERROR "${folder}/${file} is not listed in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()

# dorv_local_headers(<out> <file>)
# The test headers (under tests/unit/) that <file> includes with quotes, found beside it or on the
# tests' include path, and the test headers those include in turn. Headers of the product and of
# the fixtures belong to their own libraries, which run moc for them.
function(dorv_local_headers out file)
  get_filename_component(root ${PROJECT_SOURCE_DIR}/tests/unit REALPATH)
  set(found)
  set(pending ${file})
  while(pending)
    list(POP_FRONT pending current)
    get_filename_component(dir ${current} DIRECTORY)
    file(STRINGS ${current} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\.h\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" name "${line}")
      foreach(candidate ${dir}/${name} ${PROJECT_SOURCE_DIR}/tests/${name})
        if(EXISTS ${candidate})
          get_filename_component(candidate ${candidate} REALPATH)
          if(NOT candidate MATCHES "^${root}/")
            break()
          endif()
          if(NOT candidate IN_LIST found)
            list(APPEND found ${candidate})
            list(APPEND pending ${candidate})
          endif()
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# dorv_automoc(<target> <files>...)
# Runs moc for the target when one of its files declares a Qt meta-object. The files are read when
# the build is configured: a target whose files gain their first Q_OBJECT needs a new configure.
function(dorv_automoc target)
  foreach(file ${ARGN})
    file(STRINGS ${file} declarations REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(declarations)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# dorv_add_library(<name> SOURCES <files>... [PUBLIC <libs>...] [PRIVATE <libs>...]
#                  [NOT_HERE <files>...])
# A library of the listed files of the calling folder (headers too, so that moc sees them), with
# the source root on its include path: static, or shared under DORV_SHARED_LIBS. Every .cpp and .h
# of the folder must be in SOURCES, or in NOT_HERE when another target of the folder builds it.
function(dorv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE;NOT_HERE" ${ARGN})
  dorv_check_listed(${CMAKE_CURRENT_SOURCE_DIR} "*.cpp" ${ARG_SOURCES} ${ARG_NOT_HERE})
  dorv_check_listed(${CMAKE_CURRENT_SOURCE_DIR} "*.h" ${ARG_SOURCES} ${ARG_NOT_HERE})
  if(DORV_SHARED_LIBS)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  dorv_automoc(${name} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  dorv_product_target(${name})
endfunction()

# dorv_product_target(<target>)
# Holds the target to the rules of the program's own code, carried by the INTERFACE target
# dorv_product_rules (defined below): every library made by dorv_add_library links it, and the
# configure stops on a product target that does not (dorv_check_product_rules).
function(dorv_product_target target)
  target_link_libraries(${target} PRIVATE dorv_product_rules)
endfunction()

# The program's own code spells out every conversion between bytes, text and addresses, and is held
# to the warnings that catch a name hiding another, a base without a virtual destructor, an
# overload hiding a virtual function and a stray semicolon.
add_library(dorv_product_rules INTERFACE)
target_compile_definitions(dorv_product_rules INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
                                                        QT_NO_URL_CAST_FROM_STRING)
target_compile_options(dorv_product_rules INTERFACE -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wextra-semi)

# dorv_check_product_rules(<folder>...)
# Stops the configure when a library or program made in one of the product folders does not link
# dorv_product_rules, so that no part of the program escapes them.
function(dorv_check_product_rules)
  foreach(folder ${ARGN})
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        get_target_property(links ${target} LINK_LIBRARIES)
        if(NOT links OR NOT "dorv_product_rules" IN_LIST links)
          message(FATAL_ERROR "${folder}: ${target} does not link dorv_product_rules")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# dorv_test_target(<target>)
# Tests and their fixtures compile for a quick build and a readable debugger session; the program
# keeps the build type's optimisation.
function(dorv_test_target target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()

# The exit code of a binary on the shared test main whose every test that ran was skipped, none
# failing (tests/unit/test_main.cpp); ctest reports such a binary as skipped, not passed. A code
# rather than a pattern of the output: a pattern would also match a run that skipped one test and
# failed another, and ctest would then hide the failure as a skip.
set(DORV_TEST_SKIP_CODE 77)

# dorv_add_unit_tests(<folder> [LINK <libs>...] [TESTS <stems>...] [OWN_MAIN <stems>...])
# One test binary per tests/<folder>/<stem>.cpp, registered with ctest under the label "unit";
# adding a test is adding its stem. TESTS link the shared test main (one QApplication for the
# whole binary) and are reported skipped when it ends with DORV_TEST_SKIP_CODE; OWN_MAIN tests
# define their own main, because each test builds its own application object. Every *_test.cpp
# of the folder must be in one of the two lists.
function(dorv_add_unit_tests folder)
  cmake_parse_arguments(ARG "" "" "LINK;TESTS;OWN_MAIN" ${ARGN})
  set(listed)
  foreach(stem ${ARG_TESTS} ${ARG_OWN_MAIN})
    list(APPEND listed ${stem}.cpp)
  endforeach()
  dorv_check_listed(${CMAKE_CURRENT_SOURCE_DIR}/${folder} "*_test.cpp" ${listed})
  foreach(stem ${ARG_TESTS} ${ARG_OWN_MAIN})
    set(target ${folder}_${stem})
    string(REPLACE "/" "_" target ${target})
    add_executable(${target} ${folder}/${stem}.cpp)
    dorv_test_target(${target})
    dorv_local_headers(headers ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${stem}.cpp)
    # moc sees the test's own headers too: a Q_OBJECT in a helper header of the tests needs its
    # meta-object compiled into the binary that includes it.
    target_sources(${target} PRIVATE ${headers})
    dorv_automoc(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${stem}.cpp ${headers})
    if(stem IN_LIST ARG_OWN_MAIN)
      target_link_libraries(${target} PRIVATE GTest::gmock Qt5::Test ${ARG_LINK})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    else()
      target_link_libraries(${target} PRIVATE dorv_test_main ${ARG_LINK})
    endif()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS unit TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DORV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};DORV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(NOT stem IN_LIST ARG_OWN_MAIN)
      set_tests_properties(${target} PROPERTIES SKIP_RETURN_CODE ${DORV_TEST_SKIP_CODE})
    endif()
  endforeach()
endfunction()
