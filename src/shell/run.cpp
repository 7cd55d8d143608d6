#include "shell/run.hpp"

#include <cstdio>

namespace vq::shell {

int run(int, char**) {
  std::fputs("VelquorAI: the application shell is not built yet\n", stderr);
  return 1;
}

}  // namespace vq::shell
