// The plain driver: runs each input file (or each file of a folder) through
// the entry point once, as libFuzzer would, so that any compiler builds the
// corpora into tests. Prints each file before its run, so that a crash or a
// broken property names its input; an input that runs longer than a minute
// ends the run as a hang.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

#if defined(__SANITIZE_ADDRESS__)
// Runaway memory is a fault of the input like a crash: one allocation or the
// whole process beyond these limits ends the run with a report.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=1024:allocator_may_return_null=0:hard_rss_limit_mb=3072";
}
#endif

namespace {

constexpr unsigned kSecondsPerInput = 60;
char g_current[4096];

void OnAlarm(int) {
  const char head[] = "kel-fuzz: input runs longer than a minute (a hang): ";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, g_current, strnlen(g_current, sizeof g_current));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(2);
}

void Collect(const std::string& path, std::vector<std::string>& files) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "kel-fuzz: %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> inside;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') inside.push_back(path + "/" + e->d_name);
    closedir(d);
  }
  std::sort(inside.begin(), inside.end());
  for (const auto& p : inside) Collect(p, files);
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Without a sanitizer's allocator, a bound on the address space turns
  // runaway memory into std::bad_alloc, which ends the run.
  rlimit limit{3ull << 30, 3ull << 30};
  setrlimit(RLIMIT_AS, &limit);
#endif
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s input-file-or-folder...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) Collect(argv[i], files);
  signal(SIGALRM, OnAlarm);
  for (const auto& file : files) {
    std::snprintf(g_current, sizeof g_current, "%s", file.c_str());
    std::fprintf(stderr, "kel-fuzz: running %s\n", file.c_str());
    const std::string bytes = kelfuzz::ReadFile(file);
    alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    alarm(0);
  }
  std::fprintf(stderr, "kel-fuzz: %zu input(s) ran\n", files.size());
  return 0;
}
