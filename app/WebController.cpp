/*
 * Builds the web client's address, decides which URLs belong to it, and runs the web window's
 * controller. Once the QML view has loaded, afterLoad binds the page's web channel, hands the
 * window to the display component, installs the event filters and creates the connectors that
 * expose the bridge's services to the page. Closing the view deletes the connectors and the shell
 * they point to. The destructor does the same and also takes the window back from the display.
 * Requests such as navigation and client readiness reach the page through invokeView.
 */
#include "app/WebController.h"

#include "app/Application.h"
#include "app/ApplicationShell.h"
#include "app/WebBridge.h"
#include "app/WebControllerLink.h"
#include "bridge/Connectors.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/RuntimeException.h"
#include "core/Settings.h"
#include "display/DisplayComponent.h"
#include "input/EventFilter.h"
#include "player/MPVEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSysInfo>
#include <QWebChannel>

namespace
{

const char* const kIndexPage = "web-client/index.html";
const char* const kSettingsPath = "#!/settings/web/general";

// The returned -1 lets QUrl::port fall back to "no port" for other schemes.
int defaultPort(const QString& scheme)
{
  if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
    return 80;
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
    return 443;
  return -1;
}

}  // namespace

QString webClientUrl(const QString& debugUrl, const QString& indexPath)
{
  if (!debugUrl.isEmpty())
    return debugUrl;
  if (indexPath.isEmpty())
    return QString();
  return QUrl::fromLocalFile(indexPath).toString(QUrl::FullyEncoded);
}

bool isWithinWebClient(const QUrl& url, const QUrl& clientUrl)
{
  if (!url.isValid() || !clientUrl.isValid() || clientUrl.isEmpty())
    return false;

  // A local client admits files in its folder or below. With the client at
  // /opt/app/web-client/index.html, /opt/app/web-client/js/main.js passes.
  // /opt/app/web-client-old/x fails, because the folder is compared with a trailing slash.
  if (clientUrl.isLocalFile())
  {
    if (!url.isLocalFile() || url.host() != clientUrl.host())
      return false;
    const QString folder = QDir::cleanPath(QFileInfo(clientUrl.toLocalFile()).absolutePath());
    const QString path = QDir::cleanPath(url.toLocalFile());
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
  }

  if (url.scheme() != clientUrl.scheme() || url.host() != clientUrl.host())
    return false;
  const int port = defaultPort(url.scheme());
  return url.port(port) == clientUrl.port(port);
}

// Only http and https URLs with a host count as external.
bool isExternalWebUrl(const QUrl& url)
{
  return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
         !url.host().isEmpty();
}

WebController::WebController(Application* application, QObject* parent) : Controller(parent), m_application(application)
{
  qmlRegisterUncreatableType<WebController>("Dorv", 1, 0, "WebController",
                                            QStringLiteral("Controller instance, created per context."));
}

WebController::~WebController()
{
  if (const auto display = m_display.lock())
    display->setApplicationWindow(nullptr);
  deleteConnectors();
}

QString WebController::qmlUrl() const
{
  return QStringLiteral("qrc:/views/WebWindow.qml");
}

bool WebController::isWebClientUrl(const QUrl& url) const
{
  return isWithinWebClient(url, QUrl(currentWebClientUrl()));
}

bool WebController::isExternalUrl(const QUrl& url) const
{
  return isExternalWebUrl(url);
}

QString WebController::debugUrl() const
{
  // With no application or no settings the debug URL is empty, so the installed index page is
  // used.
  const auto settings = m_application ? m_application->settings() : nullptr;
  return settings ? settings->get(SettingsKeys::url).toString() : QString();
}

QString WebController::currentWebClientUrl() const
{
  return webClientUrl(debugUrl(), resourcePath(QLatin1String(kIndexPage)));
}

QString WebController::getWebUrl()
{
  ScopedLogContext context("WebController");
  const QString url = currentWebClientUrl();
  if (url.isEmpty())
    logError("No web client to load: \"%s\" is not installed and \"debug/url\" is not set.", kIndexPage);
  else
    logInfo("Launching: %s", url);
  return url;
}

QString WebController::getUserAgent()
{
  return QStringLiteral("%1; %2; %3")
    .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(), QSysInfo::prettyProductName());
}

QString WebController::getLogoResource()
{
  // No logo resource is offered; the answer is always empty.
  return QString();
}

QString WebController::getBackgroundColor()
{
  return QStringLiteral("#000000");
}

// About and settings both open the same settings route.
void WebController::openAbout()
{
  invokeView("navigateTo", QString(QLatin1String(kSettingsPath)));
}

void WebController::openSettings()
{
  invokeView("navigateTo", QString(QLatin1String(kSettingsPath)));
}

void WebController::setClientReady(bool isReady)
{
  invokeView("setClientReady", isReady);
}

void WebController::showClientNow()
{
  invokeView("showClientNow");
}

void WebController::stopPlayback()
{
  if (m_application)
    if (const auto engine = m_application->engine())
      engine->stop();  // the reply, deferred or not, is not needed
}

void WebController::setDebugInformation(QString systemDebugInfo, QString videoDebugInfo)
{
  invokeView("setDebugInformation", systemDebugInfo, videoDebugInfo);
}

void WebController::toggleFullscreen(bool isUserInitiated)
{
  if (m_application)
    m_application->toggleFullscreen(isUserInitiated);
}

// The connectors go before the base class handles the close.
void WebController::onClosed()
{
  deleteConnectors();
  Controller::onClosed();
}

void WebController::afterLoad()
{
  // A view without an "m_webChannel" object cannot load: the exception ends afterLoad before
  // anything else is wired.
  m_webChannel = qobject_cast<QWebChannel*>(root()->property("m_webChannel").value<QObject*>());
  if (!m_webChannel)
    throw RuntimeException(QStringLiteral("Failed to bind with web channel."));

  // The result is null when the root is not a QQuickWindow; the display is then given null.
  m_window = qobject_cast<QQuickWindow*>(root());
  if (m_application)
  {
    m_display = m_application->display();
    if (const auto display = m_display.lock())
      display->setApplicationWindow(m_window);
  }

  // Before the controller's own filter, which is installed last and so sees each event first.
  root()->installEventFilter(&EventFilter::instance());

  createConnectors();

  // Installed last, so that it sees each event before the other filters.
  root()->installEventFilter(this);
}

void WebController::createConnectors()
{
  // Deleting first keeps a second load from leaving two sets of connectors registered.
  deleteConnectors();
  if (m_application)
  {
    m_shell = std::make_unique<ApplicationShell>(*m_application);
    // The services keep a pointer to m_shell, so the shell is made first, and deleteConnectors
    // drops the connectors before the shell.
    m_connectors = std::make_unique<Connectors>(gatherBridgeServices(*m_application, *m_shell),
                                                linkToWebController(weak_from_this()));
  }
  else
  {
    // Without an application, the connectors get empty services and no link back to this
    // controller.
    m_connectors = std::make_unique<Connectors>(BridgeServices());
  }
  m_connectors->registerObjects(m_webChannel);
}

void WebController::deleteConnectors()
{
  m_connectors.reset();
  m_shell.reset();
}

bool WebController::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() != QEvent::MouseButtonPress)
    return Controller::eventFilter(watched, event);

  const auto* press = static_cast<QMouseEvent*>(event);
  // Modifier clicks would open links in views of their own: they never reach the page.
  if (press->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
    return true;
  // The press is consumed when invokeView answers true; otherwise it goes on to the page.
  if (press->button() == Qt::BackButton)
    return invokeView("goBack");
  if (press->button() == Qt::ForwardButton)
    return invokeView("goForward");
  return Controller::eventFilter(watched, event);
}
