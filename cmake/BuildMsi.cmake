# Builds the per-machine Windows Installer package with msitools' wixl:
#   cmake -DWIXL=<wixl> -DWXS=<red-orvalia.wxs> -DVERSION=<x.y.z> -DEXE=<red-orvalia.exe>
#         -DICON=<icon.ico> -DOUTPUT=<red-orvalia-x.y.z-x64.msi> -P BuildMsi.cmake
foreach(var WIXL WXS VERSION EXE ICON OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildMsi.cmake: define ${var}")
  endif()
endforeach()

# wixl takes source files relative to its working folder only.
get_filename_component(work ${OUTPUT} DIRECTORY)
file(RELATIVE_PATH exe ${work} ${EXE})
file(RELATIVE_PATH icon ${work} ${ICON})
execute_process(
  COMMAND ${WIXL} -a x64 -D Version=${VERSION} -D Exe=${exe}
          -D Icon=${icon} -o ${OUTPUT}.part ${WXS}
  WORKING_DIRECTORY ${work}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "wixl failed (${status})")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
