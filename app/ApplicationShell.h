#pragma once
// The application's window state as the system object sees it: the bridge's shell port, adapted.
//
// Threads: GUI thread only.

#include "bridge/ShellService.h"

class Application;

// Relays the application's three signals as its own (direct connections made in the constructor,
// so a receiver connected to the shell hears them at the point in the application's emission
// where the shell was made).
class ApplicationShell : public ShellService
{
  Q_OBJECT
public:
  // The application must outlive the shell.
  explicit ApplicationShell(Application& application);

  QWindow::Visibility actualVisibility() const override;
  void changeVisibility(QWindow::Visibility visibility, bool isUserInitiated) override;
  void toggleFullscreen(bool isUserInitiated) override;
  void setAutoHideCursor(bool on) override;

private:
  Application& m_application;
};
