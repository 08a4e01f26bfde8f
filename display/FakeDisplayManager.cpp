/*
 * Answers every platform operation from one display and one mode built here, handing out copies of
 * the mode; a switch only logs and resolves true at once, ignoring the display, the direction and
 * the delay.
 */
#include "display/FakeDisplayManager.h"

#include "core/Log.h"

FakeDisplayManager::FakeDisplayManager(QObject* parent)
  : DisplayManager(parent), m_display(std::make_shared<Display>()), m_mode(std::make_shared<Mode>())
{
  m_display->name = "main";
  m_mode->width = 1280;
  m_mode->height = 720;
  m_mode->bitsPerPixel = 0;
  m_mode->refreshRate = 60;
}

std::vector<DisplayManager::DisplayPtr> FakeDisplayManager::getDisplays()
{
  return {m_display};
}

std::vector<DisplayManager::ModePtr> FakeDisplayManager::getModes(const DisplayPtr&)
{
  // A fresh copy each call, so callers changing a returned mode leave the stored one unchanged.
  return {std::make_shared<Mode>(*m_mode)};
}

std::shared_ptr<Promise<bool>> FakeDisplayManager::setMode(DisplayPtr, ModePtr mode, bool, quint64)
{
  logInfo("[FakeDisplayManager] Switching to %dx%d@%f", mode->width, mode->height, double(mode->refreshRate));
  auto promise = Promise<bool>::Create();
  promise->resolve(true);
  return promise;
}

DisplayManager::ModePtr FakeDisplayManager::getCurrentMode(const DisplayPtr&)
{
  return std::make_shared<Mode>(*m_mode);
}

DisplayManager::DisplayPtr FakeDisplayManager::getMainDisplay()
{
  return m_display;
}

DisplayManager::DisplayPtr FakeDisplayManager::getDisplayAt(int, int)
{
  return m_display;
}
