#pragma once
// The choice of the OpenGL flavour and of the default surface format, made from the two settings
// "renderer" and "openGLSurfaceFormat" before and right after the application object exists.
//
// Threads: GUI thread only, during start-up. selectRenderer runs before the application object
// is built (it sets application attributes); probeVersions needs the application object.

#include <QString>
#include <QSurfaceFormat>

#include <functional>
#include <utility>

namespace OpenGL
{
// The configured renderer, or "angle" when the key is missing (a null text).
QString rendererName(const QString& renderer);

// "major.minor" as two integers (a part that is no number counts as 0); (3, 0) for an empty text
// or one that does not split into exactly two parts.
std::pair<int, int> parseVersion(const QString& text);

void selectRenderer(const QString& renderer, const QString& surfaceFormat);

// With no stored surface format, tries 3.0, 2.1 and 2.0 and keeps the first version that creates
// a context as the default format. A version equal to the default format counts as made when the
// application's shared context (made with that format) exists, without making another one.
void probeVersions(const QString& renderer, const QString& surfaceFormat);

// The probe over a given context creation: createsContext answers whether a context of the format
// can be made.
void probeVersions(const QString& surfaceFormat, const std::function<bool(const QSurfaceFormat&)>& createsContext);
}  // namespace OpenGL
