// Names as they may be shown on a terminal.
//
// A name printed raw can move the cursor, ring the bell or, with a line feed,
// fake whole lines of output. On a terminal, control characters are shown as a
// backslash and three octal digits ("\033" for escape): the C0 controls 0x00 to
// 0x1F, DEL 0x7F, the C1 controls U+0080 to U+009F written in UTF-8 (0xC2 0x80 to
// 0xC2 0x9F), and bytes 0x80 to 0x9F that are not part of a UTF-8 sequence. All
// other bytes, other UTF-8 characters and the backslash itself, stay as they are.
#pragma once

#include <cstdio>
#include <string>

std::string EscapeControlCharacters(const std::string& text);

// text escaped when stream is a terminal, else its bytes unchanged.
std::string ShownOn(FILE* stream, const std::string& text);
