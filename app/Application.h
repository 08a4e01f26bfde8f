#pragma once
// The application object: the program's QApplication. It creates and owns the services, runs the
// windows and the event loop, and keeps the window's state independent of the platform: the
// synthetic window states, visibility changes, full screen, keep-on-top, the idle cursor, the
// saved appearance and the video rectangle. It reaches the real windows only through the platform
// operations below, which a host implements (QtWindowHost here, WinApplication on Windows).
//
// Threads: everything here runs on the GUI thread, and nothing here waits for a service's worker:
// the services that set up on threads of their own start them and return. The process-wide pointer behind instance() is
// written only by the constructor and the destructor; other threads may read it while the
// application exists and take shared copies of the services through the accessors. Signals that
// other threads emit (the player engine's, the settings store's when a worker writes) reach the
// window-state handlers through queued connections, so those handlers always run here.
//
// Ownership: each service is held by exactly one shared pointer here (made with make_shared) and
// has no QObject parent; other subsystems get shared copies through the accessors, and the web
// bridge reads them in gatherBridgeServices (app/WebBridge.cpp). A service that later work adds
// takes its place in both lists below.
//
// Creation order, in init:
//   1. the settings store, over the opened settings file;
//   2. the display policy, with the keyboard filter's cursor grace as its cursor hook, registered
//      with QML at once (it lists the displays);
//   3. the network access manager;
//   4. the embedded media server's manager, started at once (the page and the codec manager need
//      its port and folder);
//   5. the codec manager, over the media server's codecs folder;
//   6. the player engine, which initialises the codec manager (a share of it goes to the engine),
//      then starts its thread "MPV Interaction Thread" and libmpv, handed the display policy; the
//      rest of its set-up is the first job on its thread, and init does not wait for it;
//   7. the controllers (no QML engine or window exists yet);
//   8. the input manager, initialised at once (maps loaded, sources started: the gamepads' and the
//      CEC remote's set-up run on their own workers, unawaited), with the keyboard filter's cursor
//      hook and the media keys' view of the application and its engine (made just before it);
//   then the QML registrations;
//   9. the licence-URL adapter, handed to the decryption host with CdmHost::startup, which
//      registers the media library's decryption callbacks and starts the module download;
//   then the settings store's change signal is connected.
// In run, before any window:
//   10. the update manager (the program's process-wide one, which the process keeps to its end).
// Release order, in the destructor, after "[Application] Terminated." is logged, instance() is
// cleared and the embedded media server is stopped:
//   1. the update manager (our share of it);
//   2. the network access manager;
//   3. the input manager (the keyboard filter's cursor hook first), then the media keys' view;
//   4. the embedded media server's manager;
//   5. the settings store;
//   6. the player engine (its thread ends; libmpv goes with the last holder of its core);
//   7. the codec manager (our share; the engine's went with it);
//   8. the licence-URL adapter (our share: the decryption registry keeps its own to the end of the
//      process, as it keeps the hosts and the loaded module; the callbacks stay registered);
//   9. the controllers: they unload the views, which may still hold the others;
//   10. the display policy, last: the engine's thread and the views use it until they are gone.

#include "bridge/PlaybackState.h"
#include "player/Engine.h"

#include <QApplication>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWindow>

#include <memory>

class DisplayComponent;
class QNetworkAccessManager;
class QSettings;
class QTimer;

class CodecManager;
class Controllers;
class InputManager;
class LicenseUrlSource;
class MediaKeysHost;
class Settings;
class UpdateManager;
class TikoServerManager;

// A rectangle in the window host's pixels.
struct Rect
{
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};
Q_DECLARE_METATYPE(Rect)

enum class VideoPosition
{
  TopLeft = 0,
  TopRight = 1,
  BottomLeft = 2,
  BottomRight = 3,
};

// Where the page wants the video: a corner, a size (-1 fills the client area in that direction),
// the margins from that corner's edges, and whether the video lies above the page.
struct VideoPlacement
{
  VideoPosition position = VideoPosition::TopLeft;
  double width = -1;
  double height = -1;
  double edgeGutterX = 0;
  double edgeGutterY = 0;
  bool stackedAbove = false;
};

// "top-right", "bottom-left" and "bottom-right"; any other text is the top-left corner.
VideoPosition videoPositionFromText(const QString& text);
QString videoPositionText(VideoPosition position);

class MPVEngine;
class PlayerInputHandler;

// The application is also the player engine's host: it places the video and passes the engine's
// deferred replies on as onDeferredReturnValueAvailable.
class Application : public QApplication, public EngineHost
{
  Q_OBJECT

public:
  Application(int& argc, char** argv);
  ~Application() override;

  // The application, or null before it is constructed and after it is destroyed.
  static Application* instance();

  // Creates the services and makes the QML registrations; the opened settings file is handed on
  // to the settings store.
  void init(std::shared_ptr<QSettings> settingsFile);
  // As above; serverPort is the port the embedded media server tries first (tests pass 0: any
  // free port).
  void init(std::shared_ptr<QSettings> settingsFile, quint16 serverPort);
  // Creates the windows and runs the event loop; returns the exit code. While it runs, SIGTERM ends
  // the loop with 0 as closing the window does, after the pending appearance save.
  int run();

  std::shared_ptr<Controllers> controllers() const { return m_controllers; }
  std::shared_ptr<Settings> settings() const { return m_settings; }
  std::shared_ptr<DisplayComponent> display() const { return m_display; }
  std::shared_ptr<QNetworkAccessManager> networkAccessManager() const { return m_networkAccessManager; }
  std::shared_ptr<MPVEngine> engine() const { return m_engine; }
  std::shared_ptr<UpdateManager> updater() const { return m_updater; }
  std::shared_ptr<InputManager> inputManager() const { return m_inputManager; }
  std::shared_ptr<TikoServerManager> serverManager() const { return m_serverManager; }
  std::shared_ptr<CodecManager> codecManager() const { return m_codecManager; }

  // Window state. changeVisibility is the way the page and the shortcuts change the window.
  void changeVisibility(QWindow::Visibility visibility, bool isUserInitiated);
  void toggleFullscreen(bool isUserInitiated);
  Qt::WindowStates windowStates() const { return m_windowStates; }

  // Called once by the host right after its main window exists: size, position, screen and the
  // initial states from the settings (a first start is full screen).
  void restoreAppearance();

  // The video rectangle for the stored placement, relative to the client area's top-left corner.
  Rect videoRect(const Rect& client) const;
  const VideoPlacement& videoPlacement() const { return m_videoPlacement; }

  // The idle cursor.
  void setCursorVisible(bool visible);
  void setAutoHideCursor(bool on);
  void hideCursorOnInput();
  bool isCursorVisible() const { return m_cursorVisible; }
  bool autoHideCursor() const { return m_autoHideCursor; }

  // Handlers of the host's visibility reports, the player's state and the settings store.
  void onVisibilityChanged(QWindow::Visibility visibility);
  void onPlaybackStateChanged(int state);
  void onSettingChanged(const QString& key, const QVariant& value);

  // The screen-geometry re-apply pair; nothing connects the first one yet.
  void onScreenAvailableGeometryChanged();
  void onScreenAvailableGeometryChangedTimeout();

  // Platform operations.
  virtual QWindow::Visibility actualVisibility() const = 0;
  virtual void setVisibility(QWindow::Visibility visibility) = 0;
  // The client area in screen coordinates.
  virtual Rect windowGeometry() const = 0;
  // Stores the placement and places the video; a host may scale the numbers first.
  virtual void positionVideo(const QString& position, double width, double height, double edgeGutterX,
                             double edgeGutterY, bool stackedAbove) override;
  // The engine's deferred reply, emitted as onDeferredReturnValueAvailable (GUI thread).
  void deferredReturnValueAvailable(int index, const QVariantMap& value) override;
  // The client area's size: the player clamps the page's video sizes to it.
  QSizeF windowSize() const override { return QSizeF(windowGeometry().width, windowGeometry().height); }
  // Creates the windows, restores the appearance and loads the views.
  virtual void createWindows() = 0;
  virtual Rect availableGeometry() const = 0;
  virtual void setWindowGeometry(const Rect& rect) = 0;
  virtual QString screenName() const = 0;
  virtual void setScreen(const QString& name) = 0;
  virtual Qt::WindowStates actualWindowStates() const = 0;
  virtual void setWindowStates(Qt::WindowStates states) = 0;
  virtual bool staysOnTop() const = 0;
  virtual void applyStaysOnTop(bool on) = 0;
  // The native window the player draws into; 0 when the video is drawn in the scene.
  virtual quintptr videoWindowHandle() = 0;
  virtual void placeVideo(const Rect& rect, bool stackedAbove) = 0;

  // The native main window the system media controls belong to; 0 where the host has none.
  virtual quintptr nativeMainWindow() const { return 0; }

  // The geometries of the current screens, in the coordinates of windowGeometry. Qt's screens
  // by default; a host with its own coordinates overrides it.
  virtual QList<Rect> screenRects() const;

Q_SIGNALS:
  void running();
  void onVisibilityChangedByUser(QWindow::Visibility visibility);
  void visibilityChanged(QWindow::Visibility visibility);
  void windowFrameChanged(Rect frame);
  void mouseEnteredVideoCover();
  void mouseExitedVideoCover();
  void onDeferredReturnValueAvailable(int index, QVariantMap value);

public Q_SLOTS:
  void saveAppearance();
  void saveAppearanceLater();
  // Writes the save that saveAppearanceLater left pending, if any. Every way out calls it while
  // the window still shows the state that is saved: the end of the event loop (the page's exit,
  // QML's quit), SIGTERM, and the host when its window is closed.
  void savePendingAppearance();

protected:
  // Moves the system's own cursor display counter, where the platform keeps one.
  virtual void showSystemCursor(bool visible) { Q_UNUSED(visible); }

  void handleSyntheticWindowStates(QWindow::Visibility visibility);
  void updateKeepOnTop();
  void setStaysOnTop(bool on);

  QTimer* cursorHideTimer() const { return m_cursorHideTimer; }
  QTimer* saveTimer() const { return m_saveTimer; }
  QTimer* geometryTimer() const { return m_geometryTimer; }

  // For hosts: the timers that run() creates, created earlier when a host needs them sooner.
  void createTimers();

private:
  void registerQmlTypes();
  // A termination signal (see TerminationSignal): the pending appearance save is written, then the
  // event loop ends with 0.
  void onTerminationRequested(int signalNumber);

  bool m_autoHideCursor = false;
  bool m_cursorVisible = true;
  QTimer* m_cursorHideTimer = nullptr;

  bool m_changingVisibility = false;

  QTimer* m_geometryTimer = nullptr;
  QTimer* m_saveTimer = nullptr;

  Qt::WindowStates m_windowStates;
  int m_playbackState = int(PlaybackState::Stopped);

  VideoPlacement m_videoPlacement;

  // The services, empty until init; see "Ownership" above.
  std::shared_ptr<Controllers> m_controllers;
  std::shared_ptr<Settings> m_settings;
  std::shared_ptr<DisplayComponent> m_display;
  std::shared_ptr<QNetworkAccessManager> m_networkAccessManager;
  std::shared_ptr<MPVEngine> m_engine;
  std::unique_ptr<PlayerInputHandler> m_engineInput;  // the keyboard filter's way to the engine
  std::shared_ptr<UpdateManager> m_updater;
  std::unique_ptr<MediaKeysHost> m_mediaKeys;  // the media keys' view; outlives the input manager
  std::shared_ptr<InputManager> m_inputManager;
  std::shared_ptr<TikoServerManager> m_serverManager;
  std::shared_ptr<CodecManager> m_codecManager;
  std::shared_ptr<LicenseUrlSource> m_licenseUrls;
};
