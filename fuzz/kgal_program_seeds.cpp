// Writes the seed programs of the KGAL fuzz target: the golden test pairs.
#include <cstdio>
#include <string>

#include "../src/shader3d/glsl/test_support.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int n = 0;
  for (const auto& pair : tq::glsl::testing::goldenPairs()) {
    for (const auto* program : {&pair.vertex, &pair.fragment}) {
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      std::fwrite(program->data(), 1, program->size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
