#pragma once
// Process-wide instances made on first use (thread-safe) and never destroyed: the program ends
// its process directly, and nothing may log into a destroyed logger while other threads stop.

#include <memory>

template <typename T>
class Singleton
{
public:
  static T& instance()
  {
    static T* const object = new T;
    return *object;
  }

protected:
  Singleton() = default;
};

template <typename T>
class SharedSingleton
{
public:
  static std::shared_ptr<T> instance()
  {
    static auto* const object = new std::shared_ptr<T>(new T);
    return *object;
  }

protected:
  SharedSingleton() = default;
};
