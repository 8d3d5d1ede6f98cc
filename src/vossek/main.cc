// vossek: the newsgroup reply remapper of a FidoNet gateway.
#include "vossek/run.h"

int main(int argc, char** argv) {
  return vossek::runVossek(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
