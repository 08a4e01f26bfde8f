#pragma once
// The controller of the web window: it tells the view which web client to load and with which
// user agent, keeps the view on the web client's own pages, publishes the bridge objects on the
// view's web channel and filters the mouse presses that must not reach the page.
//
// Threads: GUI thread only.

#include "app/Controller.h"

#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QWebChannel>
#include <QWindow>

#include <memory>

class Application;
class ApplicationShell;
class DisplayComponent;
class Connectors;

// The address the web view loads: debugUrl unchanged when it is not empty, else the installed
// index page as a file URL (any character of the path kept as part of the path); empty when
// neither is there.
QString webClientUrl(const QString& debugUrl, const QString& indexPath);

// Whether a top-level page belongs to the web client at clientUrl and may be loaded with the
// bridge: a local client allows the files inside its folder, any other client its own origin
// (scheme, host and port).
bool isWithinWebClient(const QUrl& url, const QUrl& clientUrl);

// Whether the page may open the address in the system's browser: web addresses only.
bool isExternalWebUrl(const QUrl& url);

// Held by a shared pointer (Controllers); the bridge links to it through weak_from_this().
class WebController : public Controller, public std::enable_shared_from_this<WebController>
{
  Q_OBJECT
public:
  // The application hands over its services; without one (the views' own tests) the controller
  // reaches none and publishes no bridge object.
  explicit WebController(Application* application = nullptr, QObject* parent = nullptr);
  ~WebController() override;

  QString qmlUrl() const override;

  QWebChannel* webChannel() const { return m_webChannel; }
  QQuickWindow* window() const { return m_window; }

  // Asked by the view before it lets the page go somewhere else or open an address outside.
  Q_INVOKABLE bool isWebClientUrl(const QUrl& url) const;
  Q_INVOKABLE bool isExternalUrl(const QUrl& url) const;

  // Installed on the view's window: modifier clicks never reach the page; the mouse's back and
  // forward buttons move the view's history.
  bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
  void onVisibilityChangedByUser(QWindow::Visibility visibility);

public Q_SLOTS:
  QString getWebUrl();
  QString getUserAgent();
  QString getLogoResource();
  QString getBackgroundColor();
  void openAbout();
  void openSettings();
  void setClientReady(bool isReady);
  // Shows the web view at once, without the splash's fade (the splash is switched off).
  void showClientNow();
  void stopPlayback();
  void setDebugInformation(QString systemDebugInfo, QString videoDebugInfo);
  void toggleFullscreen(bool isUserInitiated);
  void onClosed() override;

protected:
  void afterLoad() override;

private:
  // Creates the connector registry over the application's services and publishes the bridge
  // objects on the web channel; without an application the registry publishes nothing.
  void createConnectors();
  // The registry first, then the shell it relays from.
  void deleteConnectors();

  // "debug/url", or the "url" option of the command line; empty when neither is given.
  QString debugUrl() const;
  QString currentWebClientUrl() const;

  Application* const m_application;  // owns the controller's registry, so outlives it
  std::unique_ptr<ApplicationShell> m_shell;
  std::unique_ptr<Connectors> m_connectors;
  QPointer<QWebChannel> m_webChannel;
  QPointer<QQuickWindow> m_window;
  std::weak_ptr<DisplayComponent> m_display;  // handed the window; held by the application
};
