/*
 * Owns one MPVEngine from construction until unload, which removes this object's connections from
 * it before stopping and releasing it.
 */
#include "player/Player.h"

#include "core/Log.h"
#include "player/MPVEngine.h"

Player::Player(QObject* parent) : QObject(parent), m_engine(std::make_unique<MPVEngine>())
{
}

Player::~Player() = default;

void Player::unload()
{
  if (!m_engine)
    return;
  logInfo("[Player] Engine has been unloaded.");
  QObject::disconnect(m_engine.get(), nullptr, this, nullptr);
  m_engine->unload();
  m_engine.reset();
}
