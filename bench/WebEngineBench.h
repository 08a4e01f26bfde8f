#pragma once
// Set-up shared by the benches that drive a real web page: call it in main before the
// QApplication exists. As root, Chromium refuses to start without --no-sandbox.

#include <QByteArray>
#include <QCoreApplication>

#include <unistd.h>

inline void prepareWebEngineForBench()
{
  if (::geteuid() == 0)
  {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox"))
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --no-sandbox");
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
