#pragma once
// "system": the window's visibility, full screen, quitting and the power actions, the screen
// saver, the page's ready call, a description of the machine and the program, the debug overlay,
// and the player's deferred replies.
//
// The web controller is held through a weak link; while it is gone, ready does nothing (and
// still answers 0), the three page signals are not emitted and deferred values are dropped.
//
// Threads: constructed, called and destroyed on the GUI thread. Each overlay refresh gathers the
// GUI-side texts here, builds the rest in a task on Qt's global thread pool, and gets the result
// back by a queued call to the application object that checks, on the GUI thread, that the
// connector still exists (QPointer) and that the overlay is still on and in the same run
// (m_overlayRun). A task never touches the connector, the web controller or a GUI object.

#include "bridge/BridgeServices.h"
#include "bridge/Connector.h"
#include "bridge/DebugOverlayText.h"

#include <QPointer>
#include <QWindow>

#include <memory>

class PowerService;
class QTimer;
class ShellService;
class WebClientLink;

class SystemConnector : public Connector
{
  Q_OBJECT
public:
  // The shell and the power component must outlive the connector.
  SystemConnector(ShellService& shell, PowerService& power, std::unique_ptr<WebClientLink> webClient,
                  const BridgeServices& services, QObject* parent = nullptr);
  ~SystemConnector() override;

  // The overlay's two texts as they would be shown now; built at once, on the calling thread.
  // For the overlay's own refresh, see updateDebugInformation.
  QString buildSystemDebugInfo();
  QString buildVideoDebugInfo();

public Q_SLOTS:
  QVariantMap ready(bool isReady);
  QVariantMap describe();
  QVariantMap toggleFullscreen();
  QVariantMap exit();
  QVariantMap powerOff();
  QVariantMap reboot();
  QVariantMap suspend();

Q_SIGNALS:
  void onVisibilityChanged(uint visibility);
  void onVisibilityChangedByUser(uint visibility);
  void onDeferredReturnValueAvailable(int index, const QVariantMap& value);

private Q_SLOTS:
  QVariantMap getDescription();
  void onWindowVisibilityChanged(QWindow::Visibility visibility);
  void onWindowVisibilityChangedByUser(QWindow::Visibility visibility);
  void onApplicationDeferredReturnValueAvailable(int index, const QVariantMap& value);
  void updateDebugInformation();

private:
  ResponseCode setVisibility(const QVariant& value);
  ResponseCode setDebugOverlayEnabled(bool enabled);
  void clearDebugInformation();
  OverlayFacts overlayFacts();
  QString guiDebugText();
  void showDebugInformation(int run, const QString& systemDebugInfo, const QString& videoDebugInfo);
  static QVariantMap powerReply(bool started);

  ShellService& m_shell;
  PowerService& m_power;
  std::unique_ptr<WebClientLink> m_webClient;
  BridgeServices m_services;
  QTimer* m_debugTimer = nullptr;
  bool m_overlayOn = false;
  int m_overlayRun = 0;  // changes whenever the overlay is switched, so late results are dropped
};
