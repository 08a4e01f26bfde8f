/*
 * Keeps the state of an in-memory Windows Runtime for tests: which classes are registered, each
 * window's media-control state and button-press handlers, scripted call failures, a journal of
 * calls, and counts of live objects and strings. Runtime objects report to it through enter,
 * record, withControls and the handler and lifetime hooks, while tests script it and read it back
 * through the public side. One non-recursive mutex guards all of it. Handlers are copied out and
 * the lock dropped before any of them runs or is released, because that code may call back into
 * the model.
 */
#include "platform/win32/RuntimeModel.h"

#include "platform/win32/RuntimeObjects.h"

#include <QString>

#include <algorithm>
#include <thread>

namespace win32
{

RuntimeModel& RuntimeModel::instance()
{
  // Allocated once and never destroyed, so objects released while the program exits can still
  // reach it.
  static RuntimeModel* const runtime = new RuntimeModel;
  return *runtime;
}

void RuntimeModel::reset()
{
  // Handlers are gathered under the lock but released after it is dropped, since a release may
  // call back into the model and lock m_mutex again. m_nextToken is kept, so tokens stay unique
  // across resets.
  std::vector<IButtonPressedEventHandler*> handlers;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [window, entry] : m_windows)
      for (const auto& [token, handler] : entry.handlers)
        handlers.push_back(handler);
    m_registered.clear();
    m_windows.clear();
    m_failures.clear();
    m_calls.clear();
  }
  for (IButtonPressedEventHandler* handler : handlers)
    handler->Release();
}

void RuntimeModel::registerClass(const std::string& className)
{
  std::lock_guard lock(m_mutex);
  m_registered.insert(className);
}

void RuntimeModel::registerMediaClasses()
{
  // The names are UTF-16 constants, so each is converted to the UTF-8 form isRegistered compares
  // against.
  for (const char16_t* name :
       {RuntimeClass_Windows_Media_SystemMediaTransportControls,
        RuntimeClass_Windows_Storage_Streams_InMemoryRandomAccessStream,
        RuntimeClass_Windows_Storage_Streams_RandomAccessStreamReference, RuntimeClass_Windows_Foundation_Uri})
    registerClass(QString::fromUtf16(name).toStdString());
}

void RuntimeModel::failCall(const std::string& function, HRESULT result, int after)
{
  std::lock_guard lock(m_mutex);
  m_failures.push_back(Failure{function, result, after});
}

std::vector<HRESULT> RuntimeModel::pressButton(HWND window, SystemMediaTransportControlsButton button)
{
  // Each handler gets an extra reference under the lock, so a removal racing with the press cannot
  // destroy it while it runs outside the lock. That reference is released on the thread right
  // after the handler returns.
  std::vector<IButtonPressedEventHandler*> handlers;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [token, handler] : m_windows[window].handlers)
    {
      handler->AddRef();
      handlers.push_back(handler);
    }
  }
  std::vector<HRESULT> results;
  if (handlers.empty())
    return results;
  // The lambda captures by reference, which holds only because join runs before the locals go out
  // of scope. Results follow the order of the vector, which is the order of registration.
  std::thread platformThread([&] {
    const ComPtr<ISystemMediaTransportControls> sender = runtime::controlsFor(window);
    for (IButtonPressedEventHandler* handler : handlers)
    {
      const ComPtr<ISystemMediaTransportControlsButtonPressedEventArgs> args =
        runtime::buttonPressedArgs(window, button);
      results.push_back(handler->Invoke(sender.get(), args.get()));
      handler->Release();
    }
  });
  platformThread.join();
  return results;
}

MediaControlsState RuntimeModel::controls(HWND window) const
{
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(window);
  // Unlike withControls, this does not insert an entry, so an unknown window reads as a default
  // state.
  return it == m_windows.end() ? MediaControlsState{} : it->second.state;
}

std::vector<RuntimeCall> RuntimeModel::calls() const
{
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<RuntimeCall> RuntimeModel::callsOf(HWND window) const
{
  std::lock_guard lock(m_mutex);
  std::vector<RuntimeCall> result;
  std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(result),
               [window](const RuntimeCall& call) { return call.window == window; });
  return result;
}

void RuntimeModel::clearCalls()
{
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

int RuntimeModel::liveObjects() const
{
  std::lock_guard lock(m_mutex);
  return m_liveObjects;
}

int RuntimeModel::liveStrings() const
{
  std::lock_guard lock(m_mutex);
  return m_liveStrings;
}

bool RuntimeModel::isRegistered(const std::string& className) const
{
  std::lock_guard lock(m_mutex);
  return m_registered.count(className) > 0;
}

HRESULT RuntimeModel::enter(HWND window, const char* interface, const char* method, std::string argument)
{
  // The call is journaled before its failure is looked up, so a call that fails still appears in
  // the journal. Failures are keyed as "interface::method".
  record(window, interface, method, std::move(argument));
  return failureOf(std::string(interface) + "::" + method);
}

void RuntimeModel::record(HWND window, const char* interface, const char* method, std::string argument)
{
  std::lock_guard lock(m_mutex);
  m_calls.push_back(RuntimeCall{window, interface, method, std::move(argument)});
}

HRESULT RuntimeModel::failureOf(const std::string& function)
{
  std::lock_guard lock(m_mutex);
  // Only the first entry for a function is counted down; later entries for it wait until it is
  // used up. With after = 2, the first two calls see 2 and then 1, succeed and decrement; the
  // third sees 0, fails and removes the entry.
  for (auto it = m_failures.begin(); it != m_failures.end(); ++it)
  {
    if (it->function != function)
      continue;
    if (it->after-- > 0)
      return S_OK;
    const HRESULT result = it->result;
    m_failures.erase(it);
    return result;
  }
  return S_OK;
}

INT64 RuntimeModel::addHandler(HWND window, IButtonPressedEventHandler* handler)
{
  // The model's own reference, handed back by removeHandler or dropped by reset.
  handler->AddRef();
  std::lock_guard lock(m_mutex);
  // Pre-increment from zero makes the first token 1, and tokens are unique across all windows.
  const INT64 token = ++m_nextToken;
  WindowEntry& entry = m_windows[window];
  entry.handlers.emplace_back(token, handler);
  entry.state.handlers = int(entry.handlers.size());
  return token;
}

// A token unknown to this window, including one issued for another window, yields null. The
// reference is handed back rather than released here, so that the release happens after the lock
// is dropped.
IButtonPressedEventHandler* RuntimeModel::removeHandler(HWND window, INT64 token)
{
  std::lock_guard lock(m_mutex);
  WindowEntry& entry = m_windows[window];
  auto it = std::find_if(entry.handlers.begin(), entry.handlers.end(),
                         [token](const auto& registered) { return registered.first == token; });
  if (it == entry.handlers.end())
    return nullptr;
  IButtonPressedEventHandler* handler = it->second;
  entry.handlers.erase(it);
  entry.state.handlers = int(entry.handlers.size());
  return handler;
}

void RuntimeModel::objectMade()
{
  std::lock_guard lock(m_mutex);
  ++m_liveObjects;
}

void RuntimeModel::objectGone()
{
  std::lock_guard lock(m_mutex);
  --m_liveObjects;
}

void RuntimeModel::stringMade()
{
  std::lock_guard lock(m_mutex);
  ++m_liveStrings;
}

void RuntimeModel::stringGone()
{
  std::lock_guard lock(m_mutex);
  --m_liveStrings;
}

std::string utf8Of(HSTRING string)
{
  UINT32 length = 0;
  const PCWSTR buffer = WindowsGetStringRawBuffer(string, &length);
  return QString::fromUtf16(buffer, int(length)).toStdString();
}

}  // namespace win32
