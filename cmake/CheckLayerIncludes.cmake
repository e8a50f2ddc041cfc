# Fails when a file of one layer includes a header of a layer that may not be below it.
# Called with -DLAYER=<name> -DFOLDER=<its folder> -DALLOWED=<layer,layer…> -DLAYERS=<every layer,…> -DSTAMP=<file>.
# A program's main.cpp is not checked: it links the layers above its folder's (the app's entry builds the settings
# window). Includes of folders that are no layer (system headers, generated files) are not checked.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
string(REPLACE "," ";" LAYERS "${LAYERS}")
file(GLOB files "${FOLDER}/*.cpp" "${FOLDER}/*.h")
list(FILTER files EXCLUDE REGEX "/main\\.cpp$")  # a program's entry puts the layers together
foreach(file IN LISTS files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" folder "${line}")
    if(folder IN_LIST LAYERS AND NOT folder IN_LIST ALLOWED)
      message(FATAL_ERROR "${file}: the ${LAYER} layer may not include ${folder}/ (${line})")
    endif()
  endforeach()
endforeach()
file(TOUCH "${STAMP}")
