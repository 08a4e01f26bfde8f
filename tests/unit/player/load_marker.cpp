// A library that leaves a mark when something loads it: its start-up code creates the file that
// DORV_LOAD_MARKER_FILE names. The command tests offer it to filters that load libraries.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void markLoaded()
{
  if (const char* path = std::getenv("DORV_LOAD_MARKER_FILE"))
  {
    const int fd = open(path, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0)
      close(fd);
  }
}
