#pragma once
// The native window behind a QWindow, as Qt's Windows platform creates it. Here each QWindow gets
// a window in the window model on first use: class "Qt Window", a pop-up style when the window
// is frameless and an overlapped one otherwise, its geometry, and a drop target registered for
// it with RegisterDragDrop as Qt registers one for its windows. The window procedure turns the
// media commands of WM_APPCOMMAND into media-key events of the QWindow, as Qt does, and leaves
// the rest to DefWindowProcA. The model window goes when the QWindow goes; the drop target, a
// reference-counted object, with its last reference.
//
// Threads: GUI thread only.

#include "platform/win32/Windowing.h"

class QWindow;

// Creates the platform window (QWindow::winId) and returns its handle; null for a null window.
HWND nativeWindowHandle(QWindow* window);

namespace win32
{
// How many times data was dropped on the window's own drop target.
int dropsReceived(QWindow* window);
// The reference count of the window's own drop target (0 when it has none).
int dropTargetReferences(QWindow* window);
// The window's own drop target, or null.
IDropTarget* windowDropTarget(QWindow* window);
// How many drop targets made for windows still exist; each goes with its last reference.
int liveDropTargets();
}  // namespace win32
