#pragma once
// A shared library the program opens at run time instead of linking it, so that a library with a
// large tree of dependencies (libmpv and FFmpeg bring more than a hundred) costs nothing before
// main() and stays out of the global symbol scope that every later library load searches. Opened
// once, local to itself, and never closed: the functions taken from it stay valid for the
// process's life.
//
// Threads: open() and resolve() run on whichever thread first needs the library; callers make
// that a once-only step (a function-local static, as around openFunctionTable) so that no two
// threads open it at once.

#include "core/Log.h"

#include <QLibrary>
#include <QString>

#include <optional>

class RuntimeLibrary
{
public:
  // The library's base name and major version, as QLibrary takes them ("mpv", 2: libmpv.so.2).
  RuntimeLibrary(const QString& name, int majorVersion);

  // Opens the library; false, with the loader's reason in *error, when it cannot be opened.
  bool open(QString* error);

  // Fills the function pointer with the library's symbol; false, with a reason in *error, when
  // the library has no such symbol.
  template <typename Function>
  bool resolve(const char* symbol, Function& function, QString* error)
  {
    function = reinterpret_cast<Function>(m_library.resolve(symbol));
    if (!function)
      *error = QStringLiteral("%1 has no %2").arg(m_library.fileName(), QLatin1String(symbol));
    return function != nullptr;
  }

private:
  QLibrary m_library;
};

// A table of function pointers filled from run-time libraries: fill(table, &error) opens the
// libraries (RuntimeLibrary objects of its own, kept for the process's life) and takes every
// function, answering false with the reason in error at the first that is missing. The table
// when it is complete; otherwise nothing, after one Error, failure with the reason for its %s.
template <typename Table, typename Fill>
std::optional<Table> openFunctionTable(const char* failure, Fill fill)
{
  Table table;
  QString error;
  if (fill(table, &error))
    return table;
  logError(failure, error);
  return std::nullopt;
}
