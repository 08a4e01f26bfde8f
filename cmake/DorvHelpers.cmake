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
# The program's own code spells out every conversion between bytes, text and addresses, and is held
# to the warnings that catch a name hiding another, a base without a virtual destructor, an
# overload hiding a virtual function and a stray semicolon.
function(dorv_product_target target)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)
  target_compile_options(${target} PRIVATE -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wextra-semi)
endfunction()

# dorv_test_target(<target>)
# Tests and their fixtures compile for a quick build and a readable debugger session; the program
# keeps the build type's optimisation.
function(dorv_test_target target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()

# dorv_add_unit_tests(<folder> [LINK <libs>...] [TESTS <stems>...] [OWN_MAIN <stems>...])
# One test binary per tests/<folder>/<stem>.cpp, registered with ctest under the label "unit";
# adding a test is adding its stem. TESTS link the shared test main (one QApplication for the
# whole binary); OWN_MAIN tests define their own main, because each test builds its own
# application object. Every *_test.cpp of the folder must be in one of the two lists.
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
    dorv_automoc(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${stem}.cpp)
    if(stem IN_LIST ARG_OWN_MAIN)
      target_link_libraries(${target} PRIVATE GTest::gmock Qt5::Test ${ARG_LINK})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    else()
      target_link_libraries(${target} PRIVATE dorv_test_main ${ARG_LINK})
    endif()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS unit TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DORV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};DORV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
