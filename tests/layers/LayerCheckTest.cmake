# Runs the layer check on one widget-layer file per case in a small source tree of its own and compares its verdict
# with the case's. Called with -DCHECK=<CheckLayerIncludes.cmake> -DWORK=<an empty folder to build the tree in>.
cmake_minimum_required(VERSION 3.25)
set(root "${WORK}/tree")
file(REMOVE_RECURSE "${root}")
foreach(header core/Text.h ui/Brand.h store/BoardModel.h app/EditorView.h settings/SettingsView.h widget/Own.h)
  file(WRITE "${root}/${header}" "#pragma once\n")
endforeach()

# verdict|include line; "refused" cases name a header of the store or the app's shell, however spelled.
set(cases
  "refused|#include \"store/BoardModel.h\""
  "refused|#include <store/BoardModel.h>"
  "refused|#include \"../store/BoardModel.h\""
  "refused|#include <../store/BoardModel.h>"
  "refused|#include \"core/../store/BoardModel.h\""
  "refused|#include \"./../store/BoardModel.h\""
  "refused|#include \"store//BoardModel.h\""
  "refused|#include \"store/./BoardModel.h\""
  "refused|  #  include   <store/NotThereYet.h>"
  "refused|#include \"../store/NotThereYet.h\""
  "refused|#include \"app/EditorView.h\""
  "refused|#include <app/EditorView.h>"
  "refused|#include \"../app/EditorView.h\""
  "refused|#include \"ui/../app/EditorView.h\""
  "refused|#include \"../settings/SettingsView.h\""
  "refused|#include \"${root}/store/BoardModel.h\""
  "passed|#include \"core/Text.h\""
  "passed|#include <core/Text.h>"
  "passed|#include \"../core/Text.h\""
  "passed|#include \"ui/Brand.h\""
  "passed|#include \"store/../ui/Brand.h\""
  "passed|#include \"Own.h\""
  "passed|#include \"widget/Own.h\""
  "passed|#include <vector>"
  "passed|#include <QWidget>"
  "passed|#include \"vosperine/BuildConfig.h\""
  "passed|// #include \"store/BoardModel.h\" stays a comment"
)

set(wrong 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} expected)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${case}" ${start} -1 line)
  file(WRITE "${root}/widget/Case.cpp" "#include \"widget/Own.h\"\n${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAYER=widget -DFOLDER=${root}/widget -DROOT=${root}
            "-DALLOWED=widget,platform,core,sync,ui" "-DLAYERS=platform,core,sync,store,server,ui,app,settings,widget"
            -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")  # CMake wraps its messages
  if(result EQUAL 0)
    set(verdict passed)
  else()
    set(verdict refused)
  endif()
  if(NOT verdict STREQUAL expected)
    message(SEND_ERROR "expected ${expected}, was ${verdict}: ${line}\n${output}")
    math(EXPR wrong "${wrong} + 1")
  elseif(verdict STREQUAL refused AND NOT output MATCHES "the widget layer may not include (store|app|settings)/")
    message(SEND_ERROR "refused without naming the layer: ${line}\n${output}")
    math(EXPR wrong "${wrong} + 1")
  endif()
endforeach()
list(LENGTH cases count)
if(wrong)
  message(FATAL_ERROR "${wrong} of ${count} cases had the wrong verdict")
endif()
message(STATUS "${count} cases, every verdict right")
