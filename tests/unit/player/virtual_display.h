#pragma once
// A private X display for code that needs real OpenGL: Xvfb on a display number it picks itself
// (Mesa's software rasteriser draws). Start it before the Qt application exists; it stops with
// the object.

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class VirtualDisplay
{
public:
  // Starts Xvfb and points DISPLAY and the Qt platform at it; ok() tells whether it came up.
  VirtualDisplay()
  {
    int fds[2];
    if (::pipe(fds) != 0)
      return;
    m_pid = ::fork();
    if (m_pid == 0)
    {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (m_pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (number.empty())
      return;
    qputenv("DISPLAY", QByteArray(":") + number.c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    m_ok = true;
  }

  ~VirtualDisplay()
  {
    if (m_pid > 0)
    {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return m_ok; }

private:
  pid_t m_pid = -1;
  bool m_ok = false;
};
