# Writes OUTPUT as Windows text: plain ASCII with CR LF line ends. The text is the file INPUT, or,
# with GROFF set, the manual page INPUT as that groff renders it for a plain terminal, with no
# bold or underline. Anything but printable ASCII left in the text stops the build.
#   cmake -DINPUT=... -DOUTPUT=... [-DGROFF=...] -P windows-text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -k -man -T ascii -P -cbu -ww ${INPUT}
    OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${INPUT} (status ${status}): ${warnings}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r" "" text "${text}")
string(REGEX MATCH "[^\n -~][^\n]*" stray "${text}")
if(NOT stray STREQUAL "")
  message(FATAL_ERROR "${INPUT}: not plain ASCII at: ${stray}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
