/*
 * These functions choose the OpenGL flavour and the default surface format at start-up.
 * selectRenderer sets an application attribute from the renderer name and sets the stored
 * "major.minor" version with the core profile. It also asks for shared contexts. When no surface
 * format is stored, probeVersions later tries 3.0, 2.1 and 2.0 and keeps the first version a
 * context can be made with. Its context test can be injected, and the default test reuses the
 * shared context when the format is unchanged.
 */
#include "app/OpenGL.h"

#include "core/Log.h"
#include "core/SettingsKeys.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>

namespace OpenGL
{
QString rendererName(const QString& renderer)
{
  // Only a null text falls back to the default; an empty but non-null name is kept and then
  // selects desktop OpenGL.
  return renderer.isNull() ? SettingsKeys::renderer.defaultValue().toString() : renderer;
}

std::pair<int, int> parseVersion(const QString& text)
{
  if (text.isEmpty())
    return {3, 0};
  const QStringList parts = text.split(QLatin1Char('.'));
  // "4.1" gives (4, 1); "4" or "4.1.2" gives (3, 0); "a.b" gives (0, 0) because toInt fails.
  if (parts.size() != 2)
    return {3, 0};
  return {parts[0].toInt(), parts[1].toInt()};
}

void selectRenderer(const QString& renderer, const QString& surfaceFormat)
{
  ScopedLogContext context("OpenGL");
  const QString name = rendererName(renderer);
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();

  logInfo("Selected %s renderer.", name);
  logInfo("Default surface format version: %d.%d", format.majorVersion(), format.minorVersion());

  // Any other name, unknown ones included, selects desktop OpenGL.
  if (name == QLatin1String("software"))
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
  else if (name == QLatin1String("angle"))
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
  else
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);

  const auto [major, minor] = parseVersion(surfaceFormat);
  format.setVersion(major, minor);
  // The core profile is set in every case, even for the (3, 0) fallback of an empty setting.
  format.setProfile(QSurfaceFormat::CoreProfile);
  logInfo("Selecting surface format version: %d.%d; profile: %d", format.majorVersion(), format.minorVersion(),
          int(format.profile()));
  QSurfaceFormat::setDefaultFormat(format);

  // This attribute must be set before the application object exists; the shared context it
  // produces is what the probe below checks.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void probeVersions(const QString& renderer, const QString& surfaceFormat)
{
  // Only the surface format decides whether the probe runs.
  Q_UNUSED(renderer);
  probeVersions(surfaceFormat, [](const QSurfaceFormat& format) {
    // The application object made the shared context with the default format as it stands (the
    // choice above set it, nothing has changed it since): when that worked, a context of that
    // format can be made, and making one more would only cost the GUI thread the driver's time.
    const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (shared && shared->isValid() && format == QSurfaceFormat::defaultFormat())
      return true;
    QOpenGLContext probe;
    probe.setFormat(format);
    return probe.create();
  });
}

void probeVersions(const QString& surfaceFormat, const std::function<bool(const QSurfaceFormat&)>& createsContext)
{
  ScopedLogContext context("OpenGL");
  // A stored surface format turns the probe off, and the version chosen in selectRenderer stands.
  if (!surfaceFormat.isEmpty())
    return;

  // Versions are tried from highest to lowest; when none works, the default format stays as it
  // was.
  static constexpr std::pair<int, int> versions[] = {{3, 0}, {2, 1}, {2, 0}};
  for (const auto& [major, minor] : versions)
  {
    logInfo("Testing surface format version: %d.%d", major, minor);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(major, minor);
    if (createsContext(format))
    {
      logInfo("Setting default surface format");
      QSurfaceFormat::setDefaultFormat(format);
      return;
    }
    logWarning("Cannot create OpenGL context");
  }
}
}  // namespace OpenGL
