# One static library per source folder, made of every .cpp/.h in it.
# A folder without sources yet gives an interface library, so that the
# dependency graph is already complete while the folder is still empty.
function(norvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(NOT ARG_SOURCE_DIRS)
    set(ARG_SOURCE_DIRS .)
  endif()
  set(sources)
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(have_cpp FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cpp$")
      set(have_cpp TRUE)
    endif()
  endforeach()
  if(have_cpp)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# Every tst_*.cpp of the calling folder becomes one QtTest executable,
# registered in CTest with the given label. Tests link libraries, never programs.
function(norvane_add_tests label)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(name IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    # A suite that drives the Linux backend's classes directly is not built
    # for Windows, which has its own backend tests.
    if(WIN32)
      file(STRINGS ${src} host_includes REGEX "^#include \"platform/host/")
      if(host_includes)
        continue()
      endif()
    endif()
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE norvane_testsupport ${ARG_LIBS} Qt5::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${label}
      ENVIRONMENT "${NORVANE_TEST_ENVIRONMENT}")
  endforeach()
endfunction()

# Tests run on the offscreen platform with their messages on the console.
# Under Wine the QT_ variables arrive only with a WINE prefix, QtTest writes
# to the debugger unless told otherwise, and the offscreen platform finds
# fonts only in a folder named to it.
if(WIN32)
  # The offscreen platform reads one font folder and not its sub-folders:
  # the faces the programs ask for (Liberation, Carlito for Calibri, DejaVu)
  # are linked into one.
  set(test_fonts ${CMAKE_BINARY_DIR}/test-fonts)
  file(MAKE_DIRECTORY ${test_fonts})
  file(GLOB faces /usr/share/fonts/truetype/liberation/*.ttf /usr/share/fonts/truetype/crosextra/*.ttf
    /usr/share/fonts/truetype/dejavu/*.ttf)
  foreach(face IN LISTS faces)
    get_filename_component(face_name ${face} NAME)
    file(CREATE_LINK ${face} ${test_fonts}/${face_name} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  string(REPLACE "/" "\\" test_fonts_windows "Z:${test_fonts}")
  set(NORVANE_TEST_ENVIRONMENT
    "WINEQT_QPA_PLATFORM=offscreen;WINEQT_LOGGING_TO_CONSOLE=1;WINEQT_FORCE_STDERR_LOGGING=1;WINEQT_QPA_FONTDIR=${test_fonts_windows};QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=1")
else()
  set(NORVANE_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=1")
endif()

# A program of the product: on Windows a GUI program with the icon and the
# manifest that asks for administrator rights.
function(norvane_program target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/resources/windows/norvane.rc)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()
