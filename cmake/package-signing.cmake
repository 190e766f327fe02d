# SPDX-License-Identifier: MIT
# Optional Authenticode signing of copylaunch.exe and of the Windows Installer
# package, for those who deploy only signed files:
#   cmake --preset windows -DCOPYLAUNCH_SIGN_PKCS12=signer.p12
#         -DCOPYLAUNCH_SIGN_PASSWORD_FILE=signer.pass
# Without COPYLAUNCH_SIGN_PKCS12 nothing is signed.

set(COPYLAUNCH_SIGN_PKCS12 "" CACHE FILEPATH
  "PKCS#12 file with the code-signing certificate and key; empty: sign nothing")
set(COPYLAUNCH_SIGN_PASSWORD_FILE "" CACHE FILEPATH
  "File holding the PKCS#12 file's password")
set(COPYLAUNCH_SIGN_TIMESTAMP_URL "" CACHE STRING
  "RFC 3161 timestamp server for the signatures; empty: no timestamp")

set(copylaunch_sign_command "")
if(COPYLAUNCH_SIGN_PKCS12)
  if(NOT COPYLAUNCH_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "COPYLAUNCH_SIGN_PKCS12 needs COPYLAUNCH_SIGN_PASSWORD_FILE")
  endif()
  find_program(COPYLAUNCH_OSSLSIGNCODE osslsigncode REQUIRED)
  set(copylaunch_sign_command
    ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/sign.py)
  set(copylaunch_sign_arguments
    ${COPYLAUNCH_SIGN_PKCS12} ${COPYLAUNCH_SIGN_PASSWORD_FILE} ${COPYLAUNCH_SIGN_TIMESTAMP_URL})
  add_custom_command(TARGET copylaunch POST_BUILD
    COMMAND ${copylaunch_sign_command} $<TARGET_FILE:copylaunch> ${copylaunch_sign_arguments}
    COMMENT "Signing copylaunch.exe"
    VERBATIM)
endif()
