// Writes the tool's bash completion, made from its option table, to the
// file named by the first argument; the build installs it.
#include <cstdio>
#include <string>

#include "options.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: addline_completion OUTPUT\n", stderr);
    return 64;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string script = addline_tool::BashCompletion();
  const bool written =
      std::fwrite(script.data(), 1, script.size(), out) == script.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
