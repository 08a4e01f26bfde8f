#pragma once
// The Windows API as the Windows classes call it: types, constants and functions with the
// platform's names and values, one header per family. Here they run over in-memory models;
// what a model cannot do is answered with the platform's own failure.

#include "platform/win32/DisplayConfiguration.h"
#include "platform/win32/Multimedia.h"
#include "platform/win32/Power.h"
#include "platform/win32/Resources.h"
#include "platform/win32/SystemVersion.h"
#include "platform/win32/Win32Types.h"
#include "platform/win32/Windowing.h"
#include "platform/win32/WindowsRuntime.h"
