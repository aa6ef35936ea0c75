#include <cstdlib>
#include <string>
#include <vector>

#include "core/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // No orderly shutdown: everything that must survive is on disk already,
  // and the background threads are never joined.
  std::_Exit(zn::runEngine(args));
}
