#pragma once
// Owning handles for the Windows Runtime: ComPtr holds one reference to an interface and releases
// it when it goes or is reset; HString owns a runtime string.
//
// Threads: a handle belongs to one thread at a time, like any value.

#include "platform/win32/WindowsRuntime.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace win32
{

template <typename T>
class ComPtr
{
public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : m_pointer(other.m_pointer) { addRef(); }
  ComPtr(ComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
  // From a pointer to a class that implements T.
  template <typename U>
  requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& other)
  noexcept : m_pointer(other.detach()) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept
  {
    std::swap(m_pointer, other.m_pointer);
    return *this;
  }

  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* pointer)
  {
    ComPtr result;
    result.m_pointer = pointer;
    return result;
  }
  // Takes a reference of its own.
  static ComPtr share(T* pointer)
  {
    ComPtr result = adopt(pointer);
    result.addRef();
    return result;
  }

  T* get() const { return m_pointer; }
  T* operator->() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }

  // Releases what it holds and answers the place where a call writes its new reference.
  T** put()
  {
    reset();
    return &m_pointer;
  }

  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(m_pointer, nullptr); }

  void reset()
  {
    if (T* pointer = std::exchange(m_pointer, nullptr))
      pointer->Release();
  }

  // QueryInterface for U into out.
  template <typename U>
  HRESULT as(ComPtr<U>& out) const
  {
    if (!m_pointer)
      return E_POINTER;
    return m_pointer->QueryInterface(InterfaceId<U>::iid, reinterpret_cast<void**>(out.put()));
  }

private:
  void addRef()
  {
    if (m_pointer)
      m_pointer->AddRef();
  }

  T* m_pointer = nullptr;
};

class HString
{
public:
  HString() = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HString(HString&& other) noexcept : m_string(std::exchange(other.m_string, nullptr)) {}
  HString& operator=(HString&& other) noexcept
  {
    std::swap(m_string, other.m_string);
    return *this;
  }
  ~HString() { reset(); }

  // Makes the string; a failure leaves it empty and answers its result.
  HRESULT set(std::u16string_view text)
  {
    reset();
    return WindowsCreateString(text.data(), UINT32(text.size()), &m_string);
  }

  HSTRING get() const { return m_string; }
  HSTRING* put()
  {
    reset();
    return &m_string;
  }
  void reset()
  {
    if (HSTRING string = std::exchange(m_string, nullptr))
      WindowsDeleteString(string);
  }

  std::u16string_view view() const
  {
    UINT32 length = 0;
    const PCWSTR buffer = WindowsGetStringRawBuffer(m_string, &length);
    return std::u16string_view(buffer, length);
  }

private:
  HSTRING m_string = nullptr;
};

}  // namespace win32
