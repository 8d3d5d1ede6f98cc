#include "gatecommon/wrap.h"

#include <cstddef>

namespace gate {

void wrapLines(std::span<char> text) {
  int column = 0;
  int run = 0;  // bytes since the last break point of the line
  char* breakPoint = nullptr;
  for (char& c : text) {
    if (c == '\0') break;
    ++column;
    ++run;
    if (c == '\r' || c == '\n') {
      column = 0;
      run = 0;
      breakPoint = nullptr;
    } else if (c == ' ' || c == '\t') {
      breakPoint = &c;
      run = 0;
    } else if (column > wrapColumn && breakPoint) {
      *breakPoint = '\r';
      column = run;
      breakPoint = nullptr;
    }
  }
}

}  // namespace gate
