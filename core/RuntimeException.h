#pragma once
// The exception of a fatal set-up failure (window, view, web channel, player). It travels up to
// main, which logs "Fatal error: %s" with `message` and ends the process with exit code 1.
//
// Threads: thrown and caught on the thread that failed; plain value type.

#include <QException>
#include <QString>

class RuntimeException : public QException
{
public:
  explicit RuntimeException(const QString& text);
  RuntimeException(const RuntimeException& other);
  RuntimeException& operator=(const RuntimeException& other) = default;
  ~RuntimeException() override;

  QString message;
};
