#include "gatecommon/wrap.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace gate {
namespace {

// Most lines are shorter than the wrap column and need nothing but their
// end found; that search compares sixteen bytes at a time. Only a line that
// runs past column 78 is looked at byte by byte, and then only around its
// breaks.

// Sixteen bytes compared at once (GCC and Clang vector types, which compile
// to SIMD compares where the target has them and to plain code elsewhere).
using Block = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t blockSize = sizeof(Block);

// Index, in memory order, of the first byte of a compare result that is set.
int firstMarked(std::uint64_t low, std::uint64_t high) {
  if constexpr (std::endian::native == std::endian::little)
    return low ? std::countr_zero(low) / 8 : 8 + std::countr_zero(high) / 8;
  return low ? std::countl_zero(low) / 8 : 8 + std::countl_zero(high) / 8;
}

constexpr bool endsLine(char c) { return c == '\r' || c == '\n' || c == '\0'; }
constexpr bool isBreakPoint(char c) { return c == ' ' || c == '\t'; }

// The first CR, LF or NUL at or behind `from`, or `end`.
char* lineEnd(char* from, char* end) {
  for (; static_cast<std::size_t>(end - from) >= blockSize; from += blockSize) {
    Block bytes;
    std::memcpy(&bytes, from, blockSize);
    const auto hits = (bytes == '\r') | (bytes == '\n') | (bytes == 0);
    std::uint64_t halves[2];
    static_assert(sizeof hits == sizeof halves);
    std::memcpy(halves, &hits, sizeof halves);
    if (halves[0] | halves[1]) return from + firstMarked(halves[0], halves[1]);
  }
  while (from < end && !endsLine(*from)) ++from;
  return from;
}

// One line, [start, end), longer than the wrap column. `limit` is the first
// byte in column 79 of the line as it stands after the breaks made so far.
// A byte other than a blank or tab at or behind it breaks the line at the
// last blank or tab in front of it, if the line has one; the line then
// starts again behind that blank.
void wrapLongLine(char* start, char* end) {
  for (char* limit = start + wrapColumn; limit < end; limit = start + wrapColumn) {
    char* breakPoint = limit;
    while (breakPoint > start && !isBreakPoint(breakPoint[-1])) --breakPoint;
    char* overflow = limit;
    if (breakPoint == start) {
      // No blank in the first 78 columns: the line breaks at its next blank
      // or tab, as soon as something else follows it.
      while (overflow < end && !isBreakPoint(*overflow)) ++overflow;
      if (overflow == end) return;
    }
    while (overflow < end && isBreakPoint(*overflow)) ++overflow;
    if (overflow == end) return;
    // Blanks from the limit on move the break point up to the last of them.
    char* const replaced = overflow > limit ? overflow - 1 : breakPoint - 1;
    *replaced = '\r';
    start = replaced + 1;
  }
}

}  // namespace

void wrapLines(std::span<char> text) {
  char* start = text.data();
  char* const end = start + text.size();
  while (start < end) {
    char* const stop = lineEnd(start, end);
    if (stop - start > wrapColumn) wrapLongLine(start, stop);
    if (stop == end || *stop == '\0') return;
    start = stop + 1;
  }
}

}  // namespace gate
