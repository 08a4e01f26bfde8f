#pragma once
// The display policy: finds the display under the application window, switches it to the mode
// that suits a video best before playback and back to the mode from before the first switch
// afterwards, reports the current mode and refresh rate to the bridge and the player, follows
// monitor changes (one re-initialisation per burst), and writes the display section of the debug
// overlay.
//
// The switch-back pair is set by the first switch of a playback and cleared by the restore, so
// the restore returns to the mode before the first switch however many switches came between. A
// restore that a newer switch overlapped keeps the pair for the next restore.
//
// Threads: made, handed its window and told of monitor changes on the GUI thread, which also
// runs the restore. The switch and currentRefreshRate run on the player's engine thread, the
// debug text on any thread. m_mutex guards the window geometry (cached on the GUI thread), the
// switch-back pair, the switch count and the cursor hook; it is held only to copy or set them,
// never across a call into the manager. The component and its manager outlive every switch and
// restore: the owner ends playback before it lets the policy go.

#include "bridge/BridgeServices.h"
#include "display/DisplayManager.h"

#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QScreen;
class QWindow;

class DisplayComponent : public DisplayService
{
  Q_OBJECT
public:
  using CursorGraceHook = std::function<void()>;

  // GUI thread. Without a manager the component makes the Windows display layer.
  explicit DisplayComponent(std::unique_ptr<DisplayManager> manager = nullptr);
  ~DisplayComponent() override;

  // Registers the component with QML as the singleton "DisplayComponent" of "Dorv" 1.0; the QML
  // engine never takes ownership of it.
  static void registerQmlSingleton(DisplayComponent* component);

  // GUI thread: the web window once it exists, null when it goes.
  void setApplicationWindow(QWindow* window);
  // Runs before a mode switch, on the GUI thread (posted there from another thread): mouse moves
  // that the switch causes must not show the cursor.
  void setCursorGraceHook(CursorGraceHook hook);

  DisplayManager::DisplayPtr getCurrentDisplay(bool quiet) const;
  QVariantMap currentModeInfo() const override;
  double currentRefreshRate() override;
  std::shared_ptr<Promise<bool>> switchToBestVideoMode(float frameRate, int width, int height, std::optional<bool> hdr,
                                                       quint64 delayMs) override;
  std::shared_ptr<Promise<bool>> restorePreviousVideoMode(quint64 delayMs) override;
  void debugInfo(QDebug& stream) const;
  void writeDebugInfo(QDebug& stream) const override { debugInfo(stream); }

  DisplayManager* manager() const { return m_manager.get(); }

private:
  bool initializeDisplayManager();
  void onMonitorChanged();
  void onScreenAdded(QScreen* screen);
  void onScreenRemoved(QScreen* screen);
  void connectScreen(QScreen* screen);
  void updateWindowGeometry();
  void startCursorGrace();
  // Clears the switch-back pair unless a switch began after the given count.
  void clearSwitchBack(quint64 switchesBefore);

  const std::unique_ptr<DisplayManager> m_manager;
  bool m_reinitPending = false;  // GUI thread
  QPointer<QWindow> m_window;    // GUI thread

  mutable std::mutex m_mutex;
  std::optional<QRect> m_windowGeometry;
  DisplayManager::ModePtr m_switchBackMode;
  DisplayManager::DisplayPtr m_switchBackDisplay;
  quint64 m_switchCount = 0;
  CursorGraceHook m_cursorGraceHook;
};
