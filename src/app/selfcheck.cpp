// Runtime self-check: exercises each layer that exists so far and prints what
// it did. It is not the game; the application launcher replaces it once the
// player can run a movie.
#include <cstdio>

int main() {
  std::printf("tq runtime self-check\n");
  std::printf("nothing to exercise yet\n");
  return 0;
}
