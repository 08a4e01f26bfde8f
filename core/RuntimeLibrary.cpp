#include "core/RuntimeLibrary.h"

RuntimeLibrary::RuntimeLibrary(const QString& name, int majorVersion) : m_library(name, majorVersion)
{
  // Its symbols stay its own: they neither join the global scope nor answer other libraries.
  m_library.setLoadHints(QLibrary::LoadHints());
}

bool RuntimeLibrary::open(QString* error)
{
  if (m_library.load())
    return true;
  *error = m_library.errorString();
  return false;
}
