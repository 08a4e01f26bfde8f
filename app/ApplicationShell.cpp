/*
 * Adapts Application to the bridge's ShellService port. The constructor forwards the application's
 * visibility, user-visibility and deferred-reply signals as the shell's own signals. Each override
 * passes its call straight to the application's method of the same name. Only a reference is held.
 */
#include "app/ApplicationShell.h"

#include "app/Application.h"

ApplicationShell::ApplicationShell(Application& application) : m_application(application)
{
  connect(&m_application, &Application::visibilityChanged, this, &ShellService::visibilityChanged);
  connect(&m_application, &Application::onVisibilityChangedByUser, this, &ShellService::onVisibilityChangedByUser);
  connect(&m_application, &Application::onDeferredReturnValueAvailable, this,
          &ShellService::onDeferredReturnValueAvailable);
}

QWindow::Visibility ApplicationShell::actualVisibility() const
{
  return m_application.actualVisibility();
}

void ApplicationShell::changeVisibility(QWindow::Visibility visibility, bool isUserInitiated)
{
  m_application.changeVisibility(visibility, isUserInitiated);
}

void ApplicationShell::toggleFullscreen(bool isUserInitiated)
{
  m_application.toggleFullscreen(isUserInitiated);
}

void ApplicationShell::setAutoHideCursor(bool on)
{
  m_application.setAutoHideCursor(on);
}
