#include "app/Application.h"

#include "app/Controllers.h"
#include "app/LicenseUrlAdapter.h"
#include "app/PlayerCodecs.h"
#include "app/TerminationSignal.h"
#include "app/WebController.h"
#include "cdm/CdmHost.h"
#include "codecs/CodecManager.h"
#include "codecs/TikoServerManager.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "display/DisplayComponent.h"
#include "display/WinDisplayManager.h"
#include "input/EventFilter.h"
#include "input/InputManager.h"
#include "input/MediaKeysHost.h"
#include "input/PlayerInputHandler.h"
#include "player/MPVEngine.h"
#include "player/MPVPlayer.h"
#include "update/UpdateManager.h"

#include <QNetworkAccessManager>
#include <QQmlEngine>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QtQml>

#include <atomic>
#include <mutex>

namespace
{
// The keyboard filter offers its events to the engine through this.
class EngineInput : public PlayerInputHandler
{
public:
  explicit EngineInput(std::weak_ptr<MPVEngine> engine) : m_engine(std::move(engine)) {}
  bool handleInputEvent(const QEvent* event) override
  {
    const auto engine = m_engine.lock();
    return engine && engine->handleInputEvent(event);
  }

private:
  std::weak_ptr<MPVEngine> m_engine;
};

// What the media keys see of the application and its engine: the running report, the main window
// and the engine's state and queued items (emitted on the engine's thread; the source's
// connections queue them).
class ApplicationMediaKeys final : public MediaKeysHost
{
public:
  ApplicationMediaKeys(Application* app, Engine* engine) : m_app(app)
  {
    connect(app, &Application::running, this, &MediaKeysHost::running);
    connect(engine, &Engine::onPlaybackStateChanged, this, &MediaKeysHost::playbackStateChanged, Qt::DirectConnection);
    connect(engine, &Engine::onQueued, this, &MediaKeysHost::queued, Qt::DirectConnection);
  }
  HWND mainWindowHandle() const override { return reinterpret_cast<HWND>(m_app->nativeMainWindow()); }

private:
  Application* m_app;  // owns this
};

// Written by the constructor and the destructor on the GUI thread, read from any thread.
std::atomic<Application*> currentApplication{nullptr};

constexpr int kCursorHideMs = 5000;
}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
  qRegisterMetaType<QWindow::Visibility>();
  qRegisterMetaType<Rect>();

  m_cursorHideTimer = new QTimer(this);
  m_cursorHideTimer->setSingleShot(true);
  m_cursorHideTimer->setInterval(kCursorHideMs);
  connect(m_cursorHideTimer, &QTimer::timeout, this, [this] { setCursorVisible(false); });
  // Connected before anything else hears of the quit: the views unload on it.
  connect(this, &QCoreApplication::aboutToQuit, this, &Application::savePendingAppearance);

  currentApplication.store(this);
}

Application::~Application()
{
  logInfo("[Application] Terminated.");
  currentApplication.store(nullptr);

  if (m_serverManager)
    m_serverManager->stop();

  // The release order of "Ownership" in the header.
  m_updater.reset();
  m_networkAccessManager.reset();
  EventFilter::instance().setShowCursor(nullptr);
  m_inputManager.reset();
  m_mediaKeys.reset();
  m_serverManager.reset();
  m_settings.reset();
  EventFilter::instance().setPlayer(nullptr);
  m_engineInput.reset();
  m_engine.reset();
  m_codecManager.reset();
  m_licenseUrls.reset();
  m_controllers.reset();
  m_display.reset();
}

void Application::deferredReturnValueAvailable(int index, const QVariantMap& value)
{
  Q_EMIT onDeferredReturnValueAvailable(index, value);
}

Application* Application::instance()
{
  return currentApplication.load();
}

void Application::init(std::shared_ptr<QSettings> settingsFile)
{
  init(std::move(settingsFile), TikoServerManager::kPreferredPort);
}

void Application::init(std::shared_ptr<QSettings> settingsFile, quint16 serverPort)
{
  // The creation order of "Ownership" in the header.
  m_settings = std::make_shared<Settings>(this, std::move(settingsFile));

  m_display = std::make_shared<DisplayComponent>();
  // A mode switch moves the mouse by itself: the keyboard filter keeps the cursor hidden meanwhile.
  m_display->setCursorGraceHook([] { EventFilter::instance().suppressCursorReveal(); });
  DisplayComponent::registerQmlSingleton(m_display.get());

  // Held only by the shared pointer: a QObject parent would delete it a second time.
  m_networkAccessManager = std::make_shared<QNetworkAccessManager>();
  m_networkAccessManager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);

  m_serverManager = std::make_shared<TikoServerManager>(serverPort);
  m_serverManager->start();

  // Weak links: the codec manager must not keep the server or the settings past their release.
  m_codecManager = std::make_shared<CodecManager>(
    CodecManager::Dependencies{[server = std::weak_ptr(m_serverManager)] {
                                 const auto manager = server.lock();
                                 return manager ? manager->codecsDir() : QString();
                               },
                               [settings = std::weak_ptr(m_settings)] {
                                 const auto store = settings.lock();
                                 return store && store->get(SettingsKeys::disableSystemDecoders).toBool();
                               }});

  m_engine = std::make_shared<MPVEngine>(std::make_unique<PlayerCodecs>(m_codecManager));
  m_engine->setHost(this);
  m_engine->setDisplayService(m_display.get());
  // The Windows display layer has the engine play its black clip before it turns HDR off.
  if (auto* windows = qobject_cast<WinDisplayManager*>(m_display->manager()))
    windows->setHdrKick([engine = std::weak_ptr(m_engine)] {
      if (const auto player = engine.lock())
        return player->kickOutOfHDR();
      auto nothingToKick = Promise<void>::Create();
      nothingToKick->resolve();
      return nothingToKick;
    });
  // Emitted on the engine thread; keep-on-top must change here.
  connect(
    m_engine.get(), &Engine::onPlaybackStateChanged, this,
    [this](PlaybackState state) { onPlaybackStateChanged(int(state)); }, Qt::QueuedConnection);

  m_controllers = std::make_shared<Controllers>(this);

  // The keyboard filter shows the cursor when the mouse moves; every action hides it again while
  // auto-hide is on.
  EventFilter::instance().setShowCursor([this] { setCursorVisible(true); });
  m_engineInput = std::make_unique<EngineInput>(m_engine);
  EventFilter::instance().setPlayer(m_engineInput.get());
  m_mediaKeys = std::make_unique<ApplicationMediaKeys>(this, m_engine.get());
  m_inputManager = std::make_shared<InputManager>();
  m_inputManager->setSettings(m_settings);
  m_inputManager->setMediaKeysHost(m_mediaKeys.get());
  m_inputManager->setCursorHider([this] { hideCursorOnInput(); });
  m_inputManager->initialize();

  registerQmlTypes();

  m_licenseUrls = std::make_shared<LicenseUrlAdapter>();
  CdmHost::startup(m_licenseUrls);

  // The settings store emits on the thread of whoever writes; the handler must run here.
  connect(m_settings.get(), &Settings::onChanged, this, &Application::onSettingChanged, Qt::QueuedConnection);
}

void Application::registerQmlTypes()
{
  // QML registrations are process-wide and outlive an application object.
  static std::once_flag once;
  std::call_once(once, [] {
    qmlRegisterSingletonType<Application>("Dorv", 1, 0, "App", [](QQmlEngine*, QJSEngine*) -> QObject* {
      // A QML element may create a settings store of its own once an engine uses the module.
      static std::once_flag creatable;
      std::call_once(creatable, [] { qmlRegisterType<Settings>("Dorv", 1, 0, "Settings"); });
      QObject* app = Application::instance();
      QQmlEngine::setObjectOwnership(app, QQmlEngine::CppOwnership);
      return app;
    });
    MPVPlayer::registerType();
    registerLoggerQmlTypes();
    registerSettingsQmlType();
  });
}

int Application::run()
{
  // A verified cached release is started as the installer before any window exists; the
  // program then ends.
  m_updater = UpdateManager::instance(m_settings);
  if (m_updater->installCachedUpdate())
    return 0;
  m_updater->cleanupCachedUpdates();

  // From here on SIGTERM, SIGINT, SIGHUP and SIGQUIT end the event loop as closing the window does;
  // when it goes, at the loop's end, they are ignored for the rest of the shut-down.
  TerminationSignal termination;
  connect(&termination, &TerminationSignal::received, this, &Application::onTerminationRequested);

  createWindows();
  if (const quintptr wid = videoWindowHandle(); wid != 0 && m_engine)
    m_engine->setMPVWid(reinterpret_cast<void*>(wid));

  if (m_settings && m_settings->get(SettingsKeys::disableSplash).toBool())
  {
    if (const auto web = m_controllers->webController())
      web->showClientNow();
  }

  createTimers();
  connect(this, &Application::windowFrameChanged, this, &Application::saveAppearanceLater);
  connect(this, &Application::visibilityChanged, this, &Application::onVisibilityChanged);

  Q_EMIT running();
  return exec();
}

void Application::onTerminationRequested(int signalNumber)
{
  logInfo("[Application] %s received: ending the program.", TerminationSignal::signalName(signalNumber));
  // Written now, while the window still shows the state that is saved.
  savePendingAppearance();
  QCoreApplication::exit(0);
}

void Application::createTimers()
{
  if (!m_geometryTimer)
  {
    m_geometryTimer = new QTimer(this);
    m_geometryTimer->setSingleShot(true);
    connect(m_geometryTimer, &QTimer::timeout, this, &Application::onScreenAvailableGeometryChangedTimeout);
  }
  if (!m_saveTimer)
  {
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    connect(m_saveTimer, &QTimer::timeout, this, &Application::saveAppearance);
  }
}

QList<Rect> Application::screenRects() const
{
  QList<Rect> rects;
  for (const QScreen* screen : QGuiApplication::screens())
  {
    const QRect g = screen->geometry();
    rects.append(Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
  }
  return rects;
}
