# Who the program is, written once. The code reads these through the generated header
# lib/identity.hpp (template src/lib/identity.hpp.in); the files outside the C++ build that
# repeat them (the page's package.json, the desktop entry, the Windows resources) are checked
# against them here, so that a new version or name is changed in one place and the others
# fail the configuration until they follow.
set(VQ_PRODUCT_NAME "VelquorAI")
# Names the per-user data folder and its logs folder.
set(VQ_APP_ID "ai.velquor.app")
# The application id the sound server shows beside the streams.
set(VQ_SOUND_SERVER_APP_ID "com.velquorai.app")
# The keyring schema of the stored secrets: a new one would lose every stored key and sign-in.
set(VQ_SECRET_SCHEMA "ai.velquor.VelquorAI")
# The package, program, desktop entry and link-scheme name: project()'s.
set(VQ_PACKAGE_NAME "${PROJECT_NAME}")

configure_file(${CMAKE_SOURCE_DIR}/src/lib/identity.hpp.in ${CMAKE_BINARY_DIR}/generated/lib/identity.hpp @ONLY)

function(vq_check_identity file what found expected)
  if(NOT "${found}" STREQUAL "${expected}")
    message(FATAL_ERROR "${file}: ${what} is \"${found}\", CMakeLists.txt says \"${expected}\"")
  endif()
endfunction()

set(ui_package ${CMAKE_SOURCE_DIR}/ui/package.json)
if(EXISTS ${ui_package})
  file(READ ${ui_package} text)
  string(JSON ui_version GET "${text}" version)
  vq_check_identity(ui/package.json "the version" "${ui_version}" "${PROJECT_VERSION}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ui_package})
endif()

set(desktop ${CMAKE_SOURCE_DIR}/packaging/${VQ_PACKAGE_NAME}.desktop)
file(STRINGS ${desktop} lines)
set(desktop_Name "${VQ_PRODUCT_NAME}")
foreach(key Exec Icon StartupWMClass)
  set(desktop_${key} "${VQ_PACKAGE_NAME}")
endforeach()
foreach(key Name Exec Icon StartupWMClass)
  set(value "")
  foreach(line ${lines})
    if(line MATCHES "^${key}=(.*)$")
      set(value "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  vq_check_identity(packaging/${VQ_PACKAGE_NAME}.desktop ${key} "${value}" "${desktop_${key}}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${desktop})

set(rc ${CMAKE_SOURCE_DIR}/windows/${VQ_PACKAGE_NAME}.rc)
if(EXISTS ${rc})
  file(READ ${rc} text)
  string(REPLACE "." "," rc_number "${PROJECT_VERSION}.0")
  foreach(entry "FILEVERSION ${rc_number}" "PRODUCTVERSION ${rc_number}" "\"FileVersion\", \"${PROJECT_VERSION}\""
      "\"ProductVersion\", \"${PROJECT_VERSION}\"" "\"ProductName\", \"${VQ_PRODUCT_NAME}\""
      "\"FileDescription\", \"${VQ_PRODUCT_NAME}\"" "\"CompanyName\", \"${VQ_PACKAGE_NAME}\"")
    string(FIND "${text}" "${entry}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "windows/${VQ_PACKAGE_NAME}.rc: no ${entry} (CMakeLists.txt's name and version)")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rc})
endif()
