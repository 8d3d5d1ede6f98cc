// Case rules of the message base: only the letters A to Z and a to z have case.
// Bytes from 0x80 up are code-page text and stay as they are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace gate {

constexpr char toLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Blank, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);
// lowerAscii into the text.size() bytes at `to`.
void copyLowerAscii(std::string_view text, char* to);
// Inline: the header tests of every message ask it of short names, and
// most names differ in length already.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  return true;
}


// Eight bytes looked at together, where a test of every byte by itself
// costs more than the work around it. A word holds them the first lowest;
// the masks set the high bit of each byte that is what they look for. Only
// the lowest flag is sure (a borrow may flag bytes above it), which is all
// a search for the first such byte needs.
constexpr std::uint64_t eachByte(std::uint8_t value) { return 0x0101010101010101ULL * value; }
inline std::uint64_t eightBytes(const char* bytes) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, sizeof word);  // one load
  } else {
    for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return word;
}
// Bytes below `limit`, which is at most 0x80.
constexpr std::uint64_t bytesBelow(std::uint64_t word, std::uint8_t limit) {
  return (word - eachByte(limit)) & ~word & eachByte(0x80);
}
constexpr std::uint64_t bytesEqualTo(std::uint64_t word, std::uint8_t value) {
  return bytesBelow(word ^ eachByte(value), 1);
}

// The first CR or LF at or behind `from`, or npos. Eight bytes at a time:
// find_first_of with a set of two looks each byte up in the set, a memchr
// per byte, and even a plain loop over a long kludge line cost more than
// the rules around it.
inline std::size_t findLineEnd(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t word = eightBytes(text.data() + i);
    if (const std::uint64_t ends = bytesEqualTo(word, '\r') | bytesEqualTo(word, '\n'))
      return i + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
  }
  for (; i < text.size(); ++i)
    if (text[i] == '\r' || text[i] == '\n') return i;
  return std::string_view::npos;
}

// Text for the sysop's terminal: every byte below 0x20 and 0x7F as '?'.
std::string printable(std::string_view text);
// The same into the text.size() bytes at `to`.
void copyPrintable(std::string_view text, char* to);

// Decimal numbers in configuration values are read as the C library's atoi
// reads them: white space at the start is skipped, an optional sign is taken,
// then digits up to the first other character; no digits give 0.
// A size beyond the 32-bit range saturates instead of overflowing.
std::int32_t parseInt32Saturating(std::string_view text);
// An address field keeps the low 16 bits of its number, whatever its length.
std::int16_t parseInt16LowBits(std::string_view text);

}  // namespace gate
