#pragma once
// Test helper: points the log folder at a temporary folder of its own, starts the process-wide
// Logger there for the life of the object and reads back what was written.
//
// One LogCapture at a time per process (the Logger is process-wide); create and destroy it on the
// test's main thread. Lines logged from other threads while it lives land in its file.

#include "core/Log.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

class LogCapture
{
public:
  // One written line, split into its parts. text holds the context entries and the message.
  struct Line
  {
    std::string level;
    long threadId = 0;
    std::string text;
  };

  explicit LogCapture(std::string name = "Dorv Taldo") : m_name(std::move(name))
  {
    m_hadOldDir = qEnvironmentVariableIsSet("DORV_LOG_DIR");
    m_oldDir = qgetenv("DORV_LOG_DIR");
    qputenv("DORV_LOG_DIR", m_dir.path().toUtf8());
    Logger::instance().initialize(m_name);
  }

  ~LogCapture()
  {
    Logger::instance().shutdown();
    if (m_hadOldDir)
      qputenv("DORV_LOG_DIR", m_oldDir);
    else
      qunsetenv("DORV_LOG_DIR");
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string dir() const { return m_dir.path().toStdString(); }
  std::string path() const { return dir() + "/" + m_name + ".log"; }

  // Every line of the current file, as written.
  std::vector<std::string> rawLines() const
  {
    std::vector<std::string> lines;
    std::ifstream in(path());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // Every line that has the writer's layout; lines that don't are returned with an empty level.
  std::vector<Line> lines() const
  {
    static const std::regex layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(.{5})\] \[(\d+)\] (.*)$)");
    std::vector<Line> out;
    for (const std::string& raw : rawLines())
    {
      std::smatch m;
      if (std::regex_match(raw, m, layout))
        out.push_back({trimmed(m[1].str()), std::stol(m[2].str()), m[3].str()});
      else
        out.push_back({std::string(), 0, raw});
    }
    return out;
  }

  // The lines logged after the start banner (the first three lines of a fresh file).
  std::vector<Line> linesAfterBanner() const
  {
    std::vector<Line> all = lines();
    return std::vector<Line>(all.size() > 3 ? all.begin() + 3 : all.end(), all.end());
  }

  // How many lines contain the text.
  int count(const std::string& text) const
  {
    int n = 0;
    for (const std::string& raw : rawLines())
      n += raw.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

private:
  static std::string trimmed(std::string s)
  {
    while (!s.empty() && s.back() == ' ')
      s.pop_back();
    return s;
  }

  QTemporaryDir m_dir;
  std::string m_name;
  bool m_hadOldDir = false;
  QByteArray m_oldDir;
};
