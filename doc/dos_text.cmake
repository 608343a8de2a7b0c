# Writes a DOS text file: IN with @KORVSET_VERSION@ replaced by VERSION and every line
# ended by CR LF. In the manual's source, the lines between "@man" and "@end" are for the
# Linux man page only and are left out; those between "@dos" and "@end" are kept.
#   cmake -DIN=... -DOUT=... -DVERSION=... [-DLINE_END=LF] -P dos_text.cmake
file(READ ${IN} text)
string(REPLACE "\r" "" text "${text}")
string(REGEX REPLACE "\n@man\n[^@]*\n@end\n" "\n" text "\n${text}")
string(REGEX REPLACE "\n@(dos|end)\n" "\n" text "${text}")
string(REGEX REPLACE "^\n" "" text "${text}")
if(text MATCHES "(^|\n)@(dos|man|end)\n")
  message(FATAL_ERROR "${IN}: an @dos or @man block without its @end, or one holding an @")
endif()
string(REPLACE "@KORVSET_VERSION@" "${VERSION}" text "${text}")
if(NOT LINE_END STREQUAL "LF")
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE ${OUT} "${text}")
