// The program's entry: prepares the process, builds the application, runs it and ends the process
// at once with its exit code, so that no process-wide singleton is destroyed after the log.

#include "app/OpenGL.h"
#include "app/QtWindowHost.h"
#include "app/SingleInstanceLock.h"
#include "codecs/CodecManager.h"
#include "codecs/TikoServerManager.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/RuntimeException.h"
#include "core/Settings.h"
#include "core/Utils.h"
#include "player/LibMpv.h"

#include <QGuiApplication>
#include <QSettings>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace
{
constexpr char kProductName[] = "Dorv Taldo";
constexpr char kServerProduct[] = "Dorv Taldo for Windows";
constexpr char kOrganizationDomain[] = "dorvtaldo.tv";

[[noreturn]] void endProcess(int exitCode)
{
  std::fflush(nullptr);
  ::_exit(exitCode);
}
}  // namespace

int main(int argc, char** argv)
{
  qputenv("DORV_MEDIA_SERVER_INFO_PRODUCT", kServerProduct);
  QCoreApplication::setApplicationName(QString::fromLatin1(kProductName));
  QCoreApplication::setApplicationVersion(QStringLiteral(DORV_VERSION_STRING));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
  setProgramPath(QString::fromLocal8Bit(argv[0]));

  // Another instance runs (or the user-data folder cannot be made): leave without a trace. A lock
  // the program cannot judge is reported, on stderr and in the log, before it leaves.
  QString lockProblem;
  if (!acquireSingleInstanceLock(&lockProblem))
  {
    if (!lockProblem.isEmpty())
    {
      std::fprintf(stderr, "%s\n", lockProblem.toUtf8().constData());
      Logger::instance().initialize(kProductName);
      logError("%s", lockProblem);
      Logger::instance().shutdown();
    }
    endProcess(1);
  }

  Logger::instance().initialize(kProductName);
  // A refused file (a FIFO, a device, ...) is never opened: the store runs on its defaults.
  std::shared_ptr<QSettings> settingsFile;
  if (Settings::prepareFileForReading(storageIniPath()))
    settingsFile = std::make_shared<QSettings>(storageIniPath(), QSettings::IniFormat);

  // The last environment writes: from here on other threads run and read the environment. FFmpeg
  // finds its codec drivers in the folder that FFMPEG_EXTERNAL_LIBS names; the web engine opens
  // its developer tools where QTWEBENGINE_REMOTE_DEBUGGING says.
  qputenv("QSG_INFO", "1");
  if (const QString codecsDir = TikoServerManager::codecsDirBeforeStart(); !codecsDir.isEmpty())
    putEnv(QStringLiteral("FFMPEG_EXTERNAL_LIBS"), escapeExternalLibsPath(codecsDir));
  QStringList commandLine;
  for (int i = 0; i < argc; ++i)
    commandLine << QString::fromLocal8Bit(argv[i]);
  if (const std::optional<QString> inspector = Settings::webInspectorAddress(settingsFile.get(), commandLine))
    putEnv(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), *inspector);
  // libmpv and its libraries take a while to load: they load on a worker while the window system
  // comes up.
  preloadLibMpv();

  int exitCode = 1;
  try
  {
    const QString renderer = settingsFile ? settingsFile->value(SettingsKeys::renderer).toString() : QString();
    const QString surfaceFormat =
      settingsFile ? settingsFile->value(SettingsKeys::openGLSurfaceFormat).toString() : QString();

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    OpenGL::selectRenderer(renderer, surfaceFormat);

    // Qt keeps references to the argument count and vector for the application's lifetime.
    static ArgumentVector arguments = makeArgv(argc, argv);
    auto app = std::make_unique<QtWindowHost>(arguments.argc(), arguments.argv());

    OpenGL::probeVersions(renderer, surfaceFormat);
    // Joined before the application sets any environment variable: the libraries' constructors
    // read the environment on the worker, and no environment write may run beside them.
    loadLibMpv();
    app->init(settingsFile);
    exitCode = app->run();
  }
  catch (const RuntimeException& error)
  {
    // The application is gone by now: its "Terminated." line comes first.
    logError("Fatal error: %s", error.message);
    exitCode = 1;
  }

  Logger::instance().shutdown();
  releaseSingleInstanceLock();
  endProcess(exitCode);
}
