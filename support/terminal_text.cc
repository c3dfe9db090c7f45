/*
 * Copies a string from left to right in whole UTF-8 sequences where they parse and single bytes
 * where they don't, turning control characters into octal; ShownOn applies this only if isatty
 * accepts the stream's descriptor.
 */
#include "support/terminal_text.h"

#include <unistd.h>

namespace {

// Splits the byte into 2, 3 and 3 bits, so 0x1B gives digits 0, 3, 3.
void AppendOctal(std::string* out, unsigned char byte) {
  out->push_back('\\');
  out->push_back(static_cast<char>('0' + (byte >> 6)));
  out->push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
  out->push_back(static_cast<char>('0' + (byte & 7)));
}

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence starting at text[at] (lead byte of
// two to four bytes), or 0.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  // 0xC0 and 0xC1 could only start overlong forms, so they count as stray bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  // Keeps the loop below from reading past the end when a sequence is cut short.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; i++) {
    if (!IsContinuation(static_cast<unsigned char>(text[at + i]))) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendOctal(&out, byte);
      at++;
      continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      at++;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, at);
    // Length 2 guarantees that text[at + 1] exists; 0xC2 0x85 becomes \302\205, while 0xC2 0xA0 is
    // copied.
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      AppendOctal(&out, byte);
      AppendOctal(&out, static_cast<unsigned char>(text[at + 1]));
    } else if (length > 0) {
      out.append(text, at, length);
    } else if (byte < 0xA0) {
      AppendOctal(&out, byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
    // A stray byte advances by one, so in 0xE2 0x1B the escape is still examined and escaped.
    at += length > 0 ? length : 1;
  }
  return out;
}

std::string ShownOn(FILE* stream, const std::string& text) {
  return isatty(fileno(stream)) ? EscapeControlCharacters(text) : text;
}
