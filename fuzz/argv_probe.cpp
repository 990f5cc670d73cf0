// The program that the quoting fuzz entry point runs through the shells:
// writes each of its arguments, each ended by a zero byte, to standard
// output, and nothing else.
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* p = argv[i];
    size_t left = std::strlen(p) + 1;
    while (left > 0) {
      const ssize_t n = write(1, p, left);
      if (n <= 0) return 1;
      p += n;
      left -= size_t(n);
    }
  }
  return 0;
}
