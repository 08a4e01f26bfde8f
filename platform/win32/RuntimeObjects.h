#pragma once
// The objects of the in-memory Windows Runtime (RuntimeObjects.cpp), as the runtime functions
// and the model make them. Not for the program: it reaches them only through the interfaces.
//
// Threads: any thread; their state lives in RuntimeModel, under its mutex.

#include "platform/win32/RuntimeHandles.h"

#include <string>

namespace win32::runtime
{

// The activation factory of a class the model knows, or null.
ComPtr<IInspectable> factoryFor(const std::string& className);
// The controls of a window, as the sender of its button presses.
ComPtr<ISystemMediaTransportControls> controlsFor(HWND window);
ComPtr<ISystemMediaTransportControlsButtonPressedEventArgs>
buttonPressedArgs(HWND window, SystemMediaTransportControlsButton button);
// CreateStreamOverRandomAccessStream.
HRESULT streamOver(IUnknown* randomAccessStream, REFIID riid, void** stream);

}  // namespace win32::runtime
