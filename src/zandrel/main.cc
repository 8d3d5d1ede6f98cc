// zandrel: the Internet message header remapper of a FidoNet gateway.
#include "zandrel/run.h"

int main(int argc, char** argv) {
  return zandrel::runZandrel(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
