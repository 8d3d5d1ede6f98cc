#include "gatecommon/format/wrap.h"

#include "gatecommon/format/message_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Index, in memory order, of the last byte of a compare result that is set.
int lastMarked(std::uint64_t low, std::uint64_t high) {
  if constexpr (std::endian::native == std::endian::little)
    return high ? 8 + (63 - std::countl_zero(high)) / 8 : (63 - std::countl_zero(low)) / 8;
  return high ? 15 - std::countr_zero(high) / 8 : 7 - std::countr_zero(low) / 8;
}

constexpr bool endsLine(char c) { return c == '\r' || c == '\n'; }
constexpr bool isBreakPoint(char c) { return c == ' ' || c == '\t'; }

// The first CR or LF at or behind `from`, or `end`.
template <typename Char>
Char* lineEnd(Char* from, Char* end) {
  for (; static_cast<std::size_t>(end - from) >= blockSize; from += blockSize) {
    Block bytes;
    std::memcpy(&bytes, from, blockSize);
    const auto hits = (bytes == '\r') | (bytes == '\n');
    std::uint64_t halves[2];
    static_assert(sizeof hits == sizeof halves);
    std::memcpy(halves, &hits, sizeof halves);
    if (halves[0] | halves[1]) return from + firstMarked(halves[0], halves[1]);
  }
  while (from < end && !endsLine(*from)) ++from;
  return from;
}

// Where a line breaks before `limit`: behind the last blank or tab of
// [start, limit), or `start` when it holds none. Words are short, so the
// sixteen bytes in front of the limit most often hold it: one compare
// where a look at each byte back took some forty instructions a break.
char* behindLastBreakPoint(char* start, char* limit) {
  for (; static_cast<std::size_t>(limit - start) >= blockSize; limit -= blockSize) {
    Block bytes;
    std::memcpy(&bytes, limit - blockSize, blockSize);
    const auto hits = (bytes == ' ') | (bytes == '\t');
    std::uint64_t halves[2];
    static_assert(sizeof hits == sizeof halves);
    std::memcpy(halves, &hits, sizeof halves);
    if (halves[0] | halves[1]) return limit - blockSize + lastMarked(halves[0], halves[1]) + 1;
  }
  while (limit > start && !isBreakPoint(limit[-1])) --limit;
  return limit;
}

// One line, [start, end), longer than the wrap column. `limit` is the first
// byte in column 79 of the line as it stands after the breaks made so far.
// A byte other than a blank or tab at or behind it breaks the line at the
// last blank or tab in front of it, if the line has one; the line then
// starts again behind that blank. `onBreak(at)` comes before each blank or
// tab becomes a CR.
template <typename OnBreak>
bool wrapLongLine(char* start, char* end, OnBreak onBreak) {
  bool broke = false;
  for (char* limit = start + wrapColumn; limit < end; limit = start + wrapColumn) {
    char* const breakPoint = behindLastBreakPoint(start, limit);
    char* overflow = limit;
    if (breakPoint == start) {
      // No blank in the first 78 columns: the line breaks at its next blank
      // or tab, as soon as something else follows it.
      while (overflow < end && !isBreakPoint(*overflow)) ++overflow;
      if (overflow == end) return broke;
    }
    while (overflow < end && isBreakPoint(*overflow)) ++overflow;
    if (overflow == end) return broke;
    // Blanks from the limit on move the break point up to the last of them.
    char* const replaced = overflow > limit ? overflow - 1 : breakPoint - 1;
    onBreak(replaced);
    *replaced = '\r';
    broke = true;
    start = replaced + 1;
  }
  return broke;
}

#if defined(__SSE2__)
// The line ends of the 64 bytes from `from`: bit i set where byte i is a
// CR or LF.
[[gnu::always_inline]] inline std::uint64_t lineEndMask(const char* from) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t ends = 0;
  // Unrolled, the shifts are constants: a loop cost a third more per block.
#pragma GCC unroll 4
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * part));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf));
    ends |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * part);
  }
  return ends;
}
#endif

// The first NUL of [start, end), or `end`. Lines end at it, but a text
// rarely holds one: one look for it first spares the scan a test for it in
// every block.
template <typename Char>
Char* firstNul(Char* start, Char* end) {
  if (start == end) return end;
  const void* const nul = std::memchr(start, '\0', static_cast<std::size_t>(end - start));
  return nul ? start + (static_cast<const char*>(nul) - static_cast<const char*>(start)) : end;
}

// Calls `onLongLine(start, stop)` for every line of [start, end) longer
// than the wrap column, in order; stops early, and gives false, as soon as
// it returns false. It may change bytes of the line it is given (CR for a
// blank), never behind it. The range holds no NUL (firstNul).
template <typename Char, typename OnLongLine>
bool forEachLongLine(Char* start, Char* end, OnLongLine onLongLine) {
#if defined(__SSE2__)
  // Where the target has SSE2, the line ends of 64 bytes at a time come as
  // one bit mask. A line longer than the wrap column is longer than a
  // block, so of a block's line ends only the first can end one; the last
  // says where the next line starts. The ends in between are not looked
  // at (most of a text is lines shorter than a block). A long line broken
  // here only gains CRs in front of the line end in hand, which the mask
  // has passed.
  for (Char* block = start; end - block >= 64; block += 64) {
    const std::uint64_t ends = lineEndMask(block);
    if (ends == 0) continue;
    Char* const stop = block + std::countr_zero(ends);
    if (stop - start > wrapColumn && !onLongLine(start, stop)) return false;
    start = block + (63 - std::countl_zero(ends)) + 1;
  }
#endif
  while (start < end) {
    Char* const stop = lineEnd(start, end);
    if (stop - start > wrapColumn && !onLongLine(start, stop)) return false;
    if (stop == end) return true;
    start = stop + 1;
  }
  return true;
}

// Whether wrapLongLine leaves the line [start, end) as it is. It breaks a
// line only for a byte other than a blank or tab behind column 78 with a
// blank or tab somewhere in front of it: so a line stays when, without its
// trailing blanks, it fits the wrap column or is one word.
bool staysAsItIs(const char* start, const char* end) {
  while (end > start && isBreakPoint(end[-1])) --end;
  if (end - start <= wrapColumn) return true;
  const auto length = static_cast<std::size_t>(end - start);
  return std::memchr(start, ' ', length) == nullptr && std::memchr(start, '\t', length) == nullptr;
}

// One long line broken where the exact test names it; whether it was.
// Kept out of the line end scan, which runs over every block of a text:
// inlined, it cost the scan a register and an instruction per block.
template <typename OnBreak, typename OnLineBroken>
[[gnu::noinline]] bool wrapIfNeeded(char* start, char* stop, OnBreak onBreak, OnLineBroken onLineBroken) {
  if (staysAsItIs(start, stop) || !wrapLongLine(start, stop, onBreak)) return false;
  onLineBroken(start, stop);
  return true;
}

// Every long line the exact test names broken, in the pass that finds it;
// `onLineBroken(start, stop)` behind each line a break changed.
template <typename OnBreak, typename OnLineBroken>
bool wrapEachLine(char* start, char* end, OnBreak onBreak, OnLineBroken onLineBroken) {
  bool changed = false;
  forEachLongLine(start, end, [&](char* start, char* stop) {
    changed = wrapIfNeeded(start, stop, onBreak, onLineBroken) || changed;
    return true;
  });
  return changed;
}

}  // namespace

bool wrapLines(std::span<char> text) {
  char* const start = text.data();
  return wrapEachLine(start, firstNul(start, start + text.size()), [](char*) {}, [](char*, char*) {});
}

bool wrapLines(MessageText& text) {
  const std::span<char> bytes = text.bytesToWrap();
  // Of the blanks a break makes CRs, only a tab needs a note of its own:
  // the line says where the others were.
  return wrapEachLine(
      bytes.data(), bytes.data() + text.firstNul(),
      [&text](const char* at) {
        if (*at == '\t') text.keepTab(at);
      },
      [&text](const char* start, const char* stop) { text.keepBrokenLine(start, stop); });
}

std::size_t firstLineToWrap(std::string_view text) {
  const char* const begin = text.data();
  const char* found = nullptr;
  const bool none = forEachLongLine(begin, firstNul(begin, begin + text.size()), [&found](const char* start, const char* stop) {
    if (staysAsItIs(start, stop)) return true;
    found = start;
    return false;
  });
  return none ? std::string_view::npos : static_cast<std::size_t>(found - begin);
}

}  // namespace gate
