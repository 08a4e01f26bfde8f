// The runtime functions of WindowsRuntime.h over RuntimeModel.

#include "platform/win32/WindowsRuntime.h"

#include "platform/win32/RuntimeModel.h"
#include "platform/win32/RuntimeObjects.h"

#include <string>

using win32::RuntimeModel;

// Each handle owns a UTF-16 copy of its text; a null handle stands for the empty string, so no
// handle is ever made for zero length.
struct HSTRING__
{
  std::u16string text;
};

namespace
{

RuntimeModel& model()
{
  return RuntimeModel::instance();
}

// What both activation calls do first: journal the call, clear the out-pointer, answer the
// scripted failure, and find the class's factory (REGDB_E_CLASSNOTREG unless it is registered).
template <typename Out>
HRESULT findFactory(const char* function, HSTRING activatableClassId, Out** out, win32::ComPtr<IInspectable>& factory)
{
  const std::string className = win32::utf8Of(activatableClassId);
  // The call is journalled before the out-pointer is checked, so even a call that answers
  // E_POINTER is recorded, with the class name as UTF-8.
  model().record(nullptr, "", function, className);
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (const HRESULT failure = model().failureOf(function); FAILED(failure))
    return failure;
  if (!model().isRegistered(className))
    return REGDB_E_CLASSNOTREG;
  factory = win32::runtime::factoryFor(className);
  // Registration alone is not enough: a registered class with no factory object also answers
  // REGDB_E_CLASSNOTREG.
  return factory ? S_OK : REGDB_E_CLASSNOTREG;
}

}  // namespace

// Checks run in a fixed order: a null out-pointer gives E_INVALIDARG, then null text with a
// nonzero length gives E_POINTER, then the scripted failure; each handle made here is counted by
// stringMade and uncounted by WindowsDeleteString.
HRESULT WindowsCreateString(PCNZWCH sourceString, UINT32 length, HSTRING* string)
{
  if (!string)
    return E_INVALIDARG;
  *string = nullptr;
  if (!sourceString && length > 0)
    return E_POINTER;
  if (const HRESULT failure = model().failureOf("WindowsCreateString"); FAILED(failure))
    return failure;
  if (length == 0)
    return S_OK;  // the empty text is the null string
  *string = new HSTRING__{std::u16string(sourceString, length)};
  model().stringMade();
  return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string)
{
  // Deleting the null handle does nothing and is not counted, matching the uncounted null handle
  // of empty text.
  if (string)
  {
    delete string;
    model().stringGone();
  }
  return S_OK;
}

PCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT32* length)
{
  static const char16_t empty[] = u"";
  if (length)
    *length = string ? UINT32(string->text.size()) : 0;
  // The null handle yields a static empty buffer and length 0, so callers always get terminated
  // text; a handle's pointer lives until that handle is deleted.
  return string ? string->text.c_str() : empty;
}

HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory)
{
  win32::ComPtr<IInspectable> found;
  if (const HRESULT result = findFactory("RoGetActivationFactory", activatableClassId, factory, found); FAILED(result))
    return result;
  return found->QueryInterface(iid, factory);
}

HRESULT RoActivateInstance(HSTRING activatableClassId, IInspectable** instance)
{
  win32::ComPtr<IInspectable> found;
  if (const HRESULT result = findFactory("RoActivateInstance", activatableClassId, instance, found); FAILED(result))
    return result;
  win32::ComPtr<IActivationFactory> activation;
  // The factory must also answer IActivationFactory; otherwise the error from that query is
  // returned and *instance stays null.
  if (const HRESULT result = found.as(activation); FAILED(result))
    return result;
  return activation->ActivateInstance(instance);
}

HRESULT CreateStreamOverRandomAccessStream(IUnknown* randomAccessStream, REFIID riid, void** stream)
{
  // Journalled with no class name; only a scripted failure clears the out-pointer here, otherwise
  // streamOver answers.
  model().record(nullptr, "", "CreateStreamOverRandomAccessStream");
  if (const HRESULT failure = model().failureOf("CreateStreamOverRandomAccessStream"); FAILED(failure))
  {
    if (stream)
      *stream = nullptr;
    return failure;
  }
  return win32::runtime::streamOver(randomAccessStream, riid, stream);
}
