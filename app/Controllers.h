#pragma once
// The registry of the QML views: it creates the QML engine with the first view and the two
// controllers (the web window and the player cover) on first use, and unloads them when their
// windows close.
//
// Threads: GUI thread only: the registry, its engine and the controllers live and are called there.
//
// Ownership: the controllers are held by shared pointers only (no QObject parent); the engine is
// the registry's alone and outlives the views' windows. The application that owns the registry is
// handed to it and, through it, to the controllers; it outlives them.

#include <QObject>

#include <memory>

class Application;
class Controller;
class PlayerCoverController;
class QQmlEngine;
class WebController;

// Makes the compiled-in views, scripts and images available as "qrc:/" resources.
void initViewResources();

class Controllers : public QObject
{
  Q_OBJECT
public:
  // Without an application (the views' own tests) the controllers reach no service.
  explicit Controllers(Application* application = nullptr);
  ~Controllers() override;

  // Each creates and loads its controller on the first call (GUI thread). The controller is kept
  // before it loads, so that a call made while it loads answers the same controller.
  std::shared_ptr<PlayerCoverController> playerCoverController();
  std::shared_ptr<WebController> webController();

  // The shared engine; null until the first view loads.
  QQmlEngine* engine() const { return m_engine.get(); }

  // The handler of each controller's closed signal; ignored for a null controller.
  void unload(Controller* controller);

Q_SIGNALS:
  void unloaded();
  void destroyed();

private Q_SLOTS:
  void onQMLQuitting();

private:
  void load(Controller* controller);

  Application* const m_application;
  std::unique_ptr<QQmlEngine> m_engine;
  std::shared_ptr<PlayerCoverController> m_playerCoverController;
  std::shared_ptr<WebController> m_webController;
};
