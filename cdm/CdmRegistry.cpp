#include "cdm/CdmRegistry.h"

#include "cdm/CdmHost.h"
#include "cdm/CdmInstall.h"
#include "cdm/CdmInterface.h"
#include "core/Log.h"

#include <QDir>
#include <QLibrary>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace
{
struct Registry
{
  std::mutex cdmMutex;
  std::map<std::string, CdmHost*> cdmHostsBySystemId;
  std::map<const AVStream*, CdmHost*> cdmHostsByStream;
  cdm::CreateCdmInstanceFunc createCdmInstance = nullptr;
  std::shared_ptr<const LicenseUrlSource> licenseUrls;
  std::set<QString> unusableModules;  // files already reported as lacking an entry point
};

// Never destroyed: hosts and the loaded module live until the process ends.
Registry& registry()
{
  static Registry* const instance = new Registry;
  return *instance;
}

// The newest installed module, loaded and initialised once; cdmMutex held. A module without both
// entry points is not initialised, so the next lookup, which tries again, never initialises a
// module twice.
void loadModule(Registry& state)
{
  const InstalledCdm installed = findInstalledCdm();
  if (installed.folder.isEmpty())
    return;
  // Kept loaded to the end of the process: QLibrary does not unload on destruction.
  QLibrary library(QDir(installed.folder).absoluteFilePath(QString::fromLatin1(kCdmModuleFileName)));
  if (!library.load())
    return;
  const auto initialize =
    reinterpret_cast<cdm::InitializeCdmModuleFunc>(library.resolve(cdm::kInitializeCdmModuleName));
  const auto create = reinterpret_cast<cdm::CreateCdmInstanceFunc>(library.resolve(cdm::kCreateCdmInstanceName));
  if (!initialize || !create)
  {
    if (state.unusableModules.insert(library.fileName()).second)
      logWarning("Decryption module %s lacks an entry point; not used.", library.fileName());
    return;
  }
  initialize();
  state.createCdmInstance = create;
}
}  // namespace

void* getCdmHost(int hostInterfaceVersion, void* userData)
{
  return hostInterfaceVersion == cdm::kHostInterfaceVersion ? userData : nullptr;
}

void setLicenseUrlSource(std::shared_ptr<const LicenseUrlSource> licenseUrls)
{
  Registry& state = registry();
  std::lock_guard lock(state.cdmMutex);
  state.licenseUrls = std::move(licenseUrls);
}

std::shared_ptr<const LicenseUrlSource> licenseUrlSource()
{
  Registry& state = registry();
  std::lock_guard lock(state.cdmMutex);
  return state.licenseUrls;
}

CdmHost* CdmHost::get(const uint8_t* systemId, uint32_t systemIdSize)
{
  Registry& state = registry();
  {
    std::lock_guard lock(state.cdmMutex);
    if (!state.createCdmInstance)
      loadModule(state);
  }

  std::lock_guard lock(state.cdmMutex);
  if (!state.createCdmInstance || !systemId)
    return nullptr;
  std::string key(reinterpret_cast<const char*>(systemId), systemIdSize);
  if (const auto found = state.cdmHostsBySystemId.find(key); found != state.cdmHostsBySystemId.end())
    return found->second;
  if (!isWidevineSystemId(systemId, systemIdSize))
    return nullptr;

  CdmHostSetup setup;
  setup.createInstance = state.createCdmInstance;
  setup.licenseUrls = state.licenseUrls;
  auto host = std::make_unique<CdmHost>(std::move(setup), systemId, systemIdSize);
  // A module that has not reported success by now is not retried before the next start.
  if (!host->initialized())
    host.reset();
  CdmHost* const recorded = host.release();
  state.cdmHostsBySystemId.emplace(std::move(key), recorded);
  return recorded;
}

CdmHost* CdmHost::forStream(const AVStream* stream)
{
  Registry& state = registry();
  std::lock_guard lock(state.cdmMutex);
  const auto found = state.cdmHostsByStream.find(stream);
  return found == state.cdmHostsByStream.end() ? nullptr : found->second;
}

bool recordStreamHost(const AVStream* stream, CdmHost* host)
{
  Registry& state = registry();
  std::lock_guard lock(state.cdmMutex);
  const bool hadHost = state.cdmHostsByStream.contains(stream);
  state.cdmHostsByStream[stream] = host;
  return hadHost;
}

void closeStreamHost(const AVStream* stream)
{
  Registry& state = registry();
  std::lock_guard lock(state.cdmMutex);
  const auto found = state.cdmHostsByStream.find(stream);
  if (found == state.cdmHostsByStream.end())
    return;
  CdmHost* const host = found->second;
  state.cdmHostsByStream.erase(found);
  if (host)
    host->closeStreamSession(stream);
}
