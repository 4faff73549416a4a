# Builds the page in UI_DIR into UI_DIR/dist when its sources are newer than the last build.
# Without node/npm an existing dist/ is used as it is; with neither the build fails.
set(dist_index ${UI_DIR}/dist/index.html)
find_program(NPM npm)
find_program(NODE node)

if(NOT NPM OR NOT NODE)
  if(EXISTS ${dist_index})
    message(STATUS "node/npm not found: embedding the existing ${UI_DIR}/dist as it is")
    return()
  endif()
  message(FATAL_ERROR "node/npm not found and ${UI_DIR}/dist does not exist: "
                      "install Node.js (scripts/setup) or build the page elsewhere into ui/dist")
endif()

# Builds of several presets share UI_DIR: one npm at a time, or their installs tear each other's
# node_modules apart. Held until this script ends.
file(LOCK ${UI_DIR}/.page-build.lock GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "could not lock ${UI_DIR} for the page build: ${lock_result}")
endif()

set(stale FALSE)
if(NOT EXISTS ${dist_index})
  set(stale TRUE)
else()
  file(GLOB_RECURSE sources ${UI_DIR}/src/* )
  list(APPEND sources ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
       ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json)
  file(GLOB public_sources ${UI_DIR}/public/*)
  list(APPEND sources ${public_sources})
  foreach(source IN LISTS sources)
    if(EXISTS ${source} AND ${source} IS_NEWER_THAN ${dist_index})
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()
if(NOT stale)
  return()
endif()

# Again when the lock file changed since the last install (npm records it in node_modules).
if(NOT EXISTS ${UI_DIR}/node_modules/.package-lock.json
   OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${UI_DIR}/node_modules/.package-lock.json)
  message(STATUS "Installing the page's packages (npm ci)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR} (${rc})")
  endif()
endif()
message(STATUS "Building the page (npm run build)")
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${dist_index})
  message(FATAL_ERROR "the page build failed in ${UI_DIR} (${rc})")
endif()
# vite keeps the sources' times; mark the build as newer than what it was built from.
file(TOUCH_NOCREATE ${dist_index})
