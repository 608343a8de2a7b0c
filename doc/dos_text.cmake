# Writes a DOS text file: IN with @KORVSET_VERSION@ replaced by VERSION and every line
# ended by CR LF.  cmake -DIN=... -DOUT=... -DVERSION=... -P dos_text.cmake
file(READ ${IN} text)
string(REPLACE "\r" "" text "${text}")
string(REPLACE "@KORVSET_VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
