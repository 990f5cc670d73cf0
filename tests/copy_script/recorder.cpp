// A child program for the script tests. It appends one record of its
// arguments and its open descriptors to the file that KEL_RECORD names:
//   "ARGS <count>\n", per argument "<length>:<bytes>\n", "FDS <fd> ...\n", "PID <pid>\n".
// Then, by its first argument: "--exit=N" ends with N, "--signal=N" raises
// signal N, "--hang" sleeps until it is killed; otherwise it ends with 0.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string record = "ARGS " + std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) record += std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n";
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  record += "FDS";
  for (int fd : fds) record += " " + std::to_string(fd);
  record += "\nPID " + std::to_string(getpid()) + "\n";
  if (const char* path = std::getenv("KEL_RECORD")) {
    if (FILE* f = std::fopen(path, "ab")) {
      std::fwrite(record.data(), 1, record.size(), f);
      std::fclose(f);
    }
  }
  if (argc > 1) {
    if (std::strncmp(argv[1], "--exit=", 7) == 0) return std::atoi(argv[1] + 7);
    if (std::strncmp(argv[1], "--signal=", 9) == 0) raise(std::atoi(argv[1] + 9));
    if (std::strcmp(argv[1], "--hang") == 0)
      for (;;) pause();
  }
  return 0;
}
