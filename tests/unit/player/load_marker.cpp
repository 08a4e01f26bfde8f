// A library that leaves a mark when something loads it: its start-up code creates the file named
// as the library's own real path followed by ".loaded" (loadMarkPath). The command tests offer it
// to filters that load libraries; it reads no environment, so the test needs none written.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

__attribute__((constructor)) static void markLoaded()
{
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&markLoaded), &info) == 0 || !info.dli_fname)
    return;
  char real[PATH_MAX];
  if (!realpath(info.dli_fname, real))
    return;
  const std::string mark = std::string(real) + ".loaded";
  const int fd = open(mark.c_str(), O_WRONLY | O_CREAT, 0600);
  if (fd >= 0)
    close(fd);
}
