#pragma once
// The controller of the player cover, the translucent window over the video that fades in under
// the pointer and reports clicks to the page.
//
// Threads: GUI thread only.

#include "app/Controller.h"

#include <QPointer>
#include <QQuickWindow>

class Application;

class PlayerCoverController : public Controller
{
  Q_OBJECT
public:
  // Without an application (the views' own tests) the cover is wired to no engine.
  explicit PlayerCoverController(Application* application = nullptr, QObject* parent = nullptr);

  QString qmlUrl() const override;

  QQuickWindow* window() const { return m_window; }

Q_SIGNALS:
  void onVideoCoverClicked();

public Q_SLOTS:
  void onClosed() override;

protected:
  void afterLoad() override;

private:
  Application* const m_application;  // owns the controller's registry, so outlives it
  QPointer<QQuickWindow> m_window;
};
