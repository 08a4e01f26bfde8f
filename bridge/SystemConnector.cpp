/*
 * Backs the system bridge object: attributes for the screensaver, window visibility, power
 * capabilities and the debug overlay; slots for readiness, description, full screen and the power
 * actions; and relays of the shell's signals. Signals and overlay text reach the page only while
 * the web client link reports that it exists. While the overlay is on, a timer refreshes it: GUI
 * facts are gathered here, the rest is written on the global thread pool, and the result comes
 * back queued, tagged with a run number so stale results are dropped.
 */
#include "bridge/SystemConnector.h"

#include "bridge/DebugOverlayText.h"
#include "bridge/PageNumber.h"
#include "bridge/PowerService.h"
#include "bridge/ShellService.h"
#include "bridge/WebClientLink.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Utils.h"

#include <QDebug>
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QScreen>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>

namespace
{
// The time in milliseconds between overlay refreshes while the overlay is on.
constexpr int kDebugInterval = 1000;

QString videoReport(const std::weak_ptr<const PlayerReport>& player)
{
  QString text;
  // The text stays empty once the player report has been released. The stream closes at the end of
  // this block, before the text is returned.
  if (const auto report = player.lock())
  {
    QDebug stream(&text);
    report->writeDebugInfo(stream);
  }
  return text;
}
}  // namespace

SystemConnector::SystemConnector(ShellService& shell, PowerService& power, std::unique_ptr<WebClientLink> webClient,
                                 const BridgeServices& services, QObject* parent)
  : Connector(parent), m_shell(shell), m_power(power), m_webClient(std::move(webClient)), m_services(services)
{
  // The timer is parented to the connector, so it is destroyed with it and fires no more.
  m_debugTimer = new QTimer(this);
  connect(m_debugTimer, &QTimer::timeout, this, &SystemConnector::updateDebugInformation);

  connect(&m_shell, &ShellService::visibilityChanged, this, &SystemConnector::onWindowVisibilityChanged);
  connect(&m_shell, &ShellService::onVisibilityChangedByUser, this, &SystemConnector::onWindowVisibilityChangedByUser);
  connect(&m_shell, &ShellService::onDeferredReturnValueAvailable, this,
          &SystemConnector::onApplicationDeferredReturnValueAvailable);

  registerWriteOnlyAttribute(QStringLiteral("sleepEnabled"), QMetaType::Bool, [this](const QVariant& value) {
    m_power.setScreensaverEnabled(value.toBool());
    return ResponseCode::Success;
  });
  registerAttribute(
    QStringLiteral("visibility"), QMetaType::Int,
    [this] { return AttributeResponse(int(m_shell.actualVisibility()), ResponseCode::Success); },
    [this](const QVariant& value) { return setVisibility(value); });
  // Builds one reader per capability bit: with a mask of 5, canPowerOff and canSuspend answer true
  // and canReboot answers false.
  auto capability = [this](int bit) {
    return [this, bit] { return AttributeResponse(m_power.hasCapability(bit), ResponseCode::Success); };
  };
  registerReadOnlyAttribute(QStringLiteral("canPowerOff"), QMetaType::Bool, capability(PowerService::CAP_POWER_OFF));
  registerReadOnlyAttribute(QStringLiteral("canReboot"), QMetaType::Bool, capability(PowerService::CAP_REBOOT));
  registerReadOnlyAttribute(QStringLiteral("canSuspend"), QMetaType::Bool, capability(PowerService::CAP_SUSPEND));
  registerWriteOnlyAttribute(QStringLiteral("debugOverlayEnabled"), QMetaType::Bool,
                             [this](const QVariant& value) { return setDebugOverlayEnabled(value.toBool()); });
}

SystemConnector::~SystemConnector() = default;

QVariantMap SystemConnector::ready(bool isReady)
{
  // The reply is 0 whether or not the readiness could be passed on.
  if (m_webClient->exists())
    m_webClient->setClientReady(isReady);
  return makeSuccessResponse();
}

QVariantMap SystemConnector::describe()
{
  return makeSuccessResponse(getDescription());
}

QVariantMap SystemConnector::toggleFullscreen()
{
  m_shell.toggleFullscreen(true);
  return makeSuccessResponse();
}

QVariantMap SystemConnector::powerReply(bool started)
{
  // A power action that was not started answers 1101; one that was started answers 0.
  return started ? makeSuccessResponse() : makeErrorResponse(ResponseCode::PowerActionFailed);
}

QVariantMap SystemConnector::exit()
{
  return powerReply(m_power.exit());
}

QVariantMap SystemConnector::powerOff()
{
  return powerReply(m_power.powerOff());
}

QVariantMap SystemConnector::reboot()
{
  return powerReply(m_power.reboot());
}

QVariantMap SystemConnector::suspend()
{
  return powerReply(m_power.suspend());
}

QVariantMap SystemConnector::getDescription()
{
  // The kernel version is preferred; the product version is used only when the kernel version is
  // empty.
  const QString kernel = QSysInfo::kernelVersion();
  return {
    {QStringLiteral("machineHostName"), QSysInfo::machineHostName()},
    {QStringLiteral("platform"), QSysInfo::productType()},
    {QStringLiteral("applicationVersion"), QCoreApplication::applicationVersion()},
    {QStringLiteral("product"), QStringLiteral("Dorv Taldo for Windows")},
    {QStringLiteral("platformVersion"), kernel.isEmpty() ? QSysInfo::productVersion() : kernel},
  };
}

void SystemConnector::onWindowVisibilityChanged(QWindow::Visibility visibility)
{
  // The cursor hides itself only in full screen. This follows every change, even when there is no
  // web client.
  m_shell.setAutoHideCursor(visibility == QWindow::FullScreen);
  if (m_webClient->exists())
    Q_EMIT onVisibilityChanged(uint(visibility));
}

void SystemConnector::onWindowVisibilityChangedByUser(QWindow::Visibility visibility)
{
  if (m_webClient->exists())
    Q_EMIT onVisibilityChangedByUser(uint(visibility));
}

void SystemConnector::onApplicationDeferredReturnValueAvailable(int index, const QVariantMap& value)
{
  if (m_webClient->exists())
    Q_EMIT onDeferredReturnValueAvailable(index, value);
}

ResponseCode SystemConnector::setVisibility(const QVariant& value)
{
  ScopedLogContext context("[SystemConnector] setVisibility");
  // Only the six window visibilities, checked as a number before it becomes one: anything else
  // from the page changes nothing.
  const std::optional<int> checked = pageWholeNumber(value, QWindow::Hidden, QWindow::FullScreen);
  // E.g. 4 or "4" becomes QWindow::Maximized, while 6, 2.5, true or "max" are refused with code 2.
  if (!checked)
  {
    logWarning("Refusing visibility: %s", value.toString());
    return ResponseCode::InvalidType;
  }
  const int visibility = *checked;
  // Any held key is released before the window changes; this step is skipped when there is no
  // input service.
  if (m_services.input)
    m_services.input->releaseHeldKey();
  logInfo("Set visibility to: %s (%d)", visibilityText(visibility), visibility);
  m_shell.changeVisibility(QWindow::Visibility(visibility), true);
  return ResponseCode::Success;
}

ResponseCode SystemConnector::setDebugOverlayEnabled(bool enabled)
{
  if (!enabled)
  {
    clearDebugInformation();
    return ResponseCode::Success;
  }
  m_overlayOn = true;
  // Bumping the run number tags this switch-on, so a refresh still in flight from an earlier one
  // carries the old number and is dropped.
  ++m_overlayRun;
  m_debugTimer->start(kDebugInterval);
  // The first refresh starts at once rather than after a full interval.
  updateDebugInformation();
  return ResponseCode::Success;
}

void SystemConnector::clearDebugInformation()
{
  m_debugTimer->stop();
  m_overlayOn = false;
  // The run number is also bumped on switch-off, so a refresh from before it cannot show after a
  // quick switch back on.
  ++m_overlayRun;
  if (m_webClient->exists())
    m_webClient->setDebugInformation(QString(), QString());
}

// The display section and the window information: both read GUI objects, so they are written
// here on the GUI thread, in the stream's default state (quoting on).
QString SystemConnector::guiDebugText()
{
  QString text;
  {
    QDebug stream(&text);
    if (m_services.display)
      m_services.display->writeDebugInfo(stream);
    if (m_webClient->exists())
    {
      // The window may be null; the geometry line then shows an empty rectangle.
      QWindow* window = m_webClient->window();
      stream << "Qt Windowing Info:\n";
      stream << "  FS: " << m_shell.actualVisibility() << "\n";
      stream << "  Geo: " << (window ? window->geometry() : QRect()) << "\n";
      for (QScreen* screen : QGuiApplication::screens())
        stream << "  Screen: " << screen->name() << screen->geometry() << "\n";
    }
  }
  return text;
}

OverlayFacts SystemConnector::overlayFacts()
{
  const QVariantMap description = getDescription();
  OverlayFacts facts;
  facts.applicationVersion = description.value(QStringLiteral("applicationVersion")).toString();
  facts.platform = description.value(QStringLiteral("platform")).toString();
  facts.platformVersion = description.value(QStringLiteral("platformVersion")).toString();
  // The URL stays empty once the settings store has been released.
  if (const auto settings = m_services.settings.lock())
    facts.url = settings->get(SettingsKeys::url).toString();
  return facts;
}

QString SystemConnector::buildSystemDebugInfo()
{
  // Produces the same texts as a timer refresh, but writes all of them on the calling thread.
  return overlayBaseText(overlayFacts(), QNetworkInterface::allAddresses()) + guiDebugText();
}

QString SystemConnector::buildVideoDebugInfo()
{
  return videoReport(m_services.playerReport);
}

void SystemConnector::updateDebugInformation()
{
  // Both are gathered on the GUI thread before the task starts, since both read GUI-side objects.
  const OverlayFacts facts = overlayFacts();
  const QString guiText = guiDebugText();

  // Everything the task needs is copied in; the connector is reached back only on the GUI thread.
  const QPointer<SystemConnector> connector(this);
  const int run = m_overlayRun;
  const std::weak_ptr<const PlayerReport> player = m_services.playerReport;
  // The network addresses and the player report are read on a pool thread; only copies and weak or
  // guarded pointers go into the task.
  QThreadPool::globalInstance()->start([connector, run, facts, guiText, player] {
    const QString systemText = overlayBaseText(facts, QNetworkInterface::allAddresses()) + guiText;
    const QString videoText = videoReport(player);
    // The lambda is posted to the application object, so it runs on that object's thread, where
    // the guarded pointer may be checked and used.
    QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [connector, run, systemText, videoText] {
        // The connector may have been destroyed while the task ran; the result is then dropped.
        if (connector)
          connector->showDebugInformation(run, systemText, videoText);
      },
      Qt::QueuedConnection);
  });
}

void SystemConnector::showDebugInformation(int run, const QString& systemDebugInfo, const QString& videoDebugInfo)
{
  // A refresh from before the overlay was last switched (off, or on anew) is not shown.
  if (!m_overlayOn || run != m_overlayRun)
    return;
  // Nothing is handed on once the web client link is gone.
  if (m_webClient->exists())
    m_webClient->setDebugInformation(systemDebugInfo, videoDebugInfo);
}
