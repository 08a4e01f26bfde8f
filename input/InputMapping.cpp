#include "input/InputMapping.h"

#include "input/MappingFile.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <fmt/format.h>

namespace
{
const QString inputMapsFolder = QStringLiteral("inputmaps");
const QString docFile = QStringLiteral("inputmaps.md");

QString userMapsPath()
{
  return QDir(userDataDir()).filePath(inputMapsFolder);
}

// The map files directly in the folder, by name: readable files named "*.json" (in lower case).
QFileInfoList mapFiles(const QString& folder)
{
  QFileInfoList files;
  for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name))
    if (file.fileName().endsWith(QLatin1String(".json"), Qt::CaseSensitive))
      files << file;
  return files;
}
}  // namespace

InputMapping::InputMapping(QObject* parent) : QObject(parent), m_watcher(new QFileSystemWatcher(this))
{
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &InputMapping::dirChange);
  connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &InputMapping::dirChange);
}

InputMapping::~InputMapping() = default;

bool InputMapping::loadMappings()
{
  m_keycodeMatchers.clear();
  m_sourceMatcher.clear();

  // Our own writes below must not report a change.
  const QStringList watched = watchedPaths();
  if (!watched.isEmpty())
    m_watcher->removePaths(watched);

  const QString userPath = userMapsPath();
  if (QFileInfo(userPath).isDir())
    copyResourceFile(docFile, QStringLiteral("%1/%2").arg(inputMapsFolder, docFile));

  loadMappingDirectory(resourcePath(inputMapsFolder), true);
  loadMappingDirectory(userPath, false);

  watchUserFolder();
  Q_EMIT mappingChanged();
  return true;
}

void InputMapping::watchUserFolder()
{
  const QString userPath = userMapsPath();
  if (!QFileInfo(userPath).isDir())
    return;
  QStringList paths{userPath};
  for (const QFileInfo& file : mapFiles(userPath))
    paths << file.absoluteFilePath();
  m_watcher->addPaths(paths);
}

QStringList InputMapping::watchedPaths() const
{
  return m_watcher->directories() + m_watcher->files();
}

void InputMapping::loadMappingDirectory(const QString& path, bool copyDefaults)
{
  logInfo("Loading inputmaps from: %s", path);
  // No installed maps: resourcePath answers "", and QDir("") would be the working folder.
  if (path.isEmpty())
    return;

  const QDir defaults(QStringLiteral("%1/%2/default").arg(userDataDir(), inputMapsFolder));
  for (const QFileInfo& info : mapFiles(path))
  {
    if (copyDefaults)
    {
      makePrivateFolder(defaults.path());
      copyFile(info.absoluteFilePath(), defaults.filePath(info.fileName()));
    }

    MappingFile file;
    if (!loadMappingFile(info.absoluteFilePath(), file))
      continue;
    if (!m_sourceMatcher.add(file.idmatcher, std::make_shared<SingleAction>(file.name)))
      continue;

    CachedRegexMatcher keycodes(true);
    for (const auto& [pattern, action] : file.mapping)
      keycodes.add(pattern, action);
    m_keycodeMatchers.insert_or_assign(file.name, std::move(keycodes));
  }
}

bool InputMapping::loadMappingFile(const QString& path, MappingFile& file)
{
  ScopedLogContext inputMapping("InputMapping");
  ScopedLogContext load("load");
  ScopedLogContext pathContext(path.toStdString());
  if (!parseMappingFile(path, file))
  {
    logWarning("Failed to parse input mapping file: %s", file.error);
    return false;
  }
  return true;
}

bool InputMapping::parseMappingFile(const QString& path, MappingFile& file)
{
  if (const json5::error e = json5::from_file(QFile::encodeName(path).toStdString(), file))
    file.error = fmt::format("Type: {} at line {} column {}", e.name(), e.line, e.column);
  else if (file.name.empty())
    file.error = "Missing element 'name' from mapping file";
  else if (file.idmatcher.empty())
    file.error = "Missing element 'idmatcher' from mapping file";
  return file.error.empty();
}

InputActionList InputMapping::mapToAction(const QString& source, const QString& keycode)
{
  if (source == QLatin1String("direct"))
    return {std::make_shared<SingleAction>(keycode.toStdString())};

  InputActionList actions;
  for (const InputActionPtr& map : m_sourceMatcher.match(source.toStdString()))
  {
    const auto table = m_keycodeMatchers.find(static_cast<const SingleAction&>(*map).action);
    if (table == m_keycodeMatchers.end())
      continue;
    const InputActionList found = table->second.match(keycode.toStdString());
    actions.insert(actions.end(), found.begin(), found.end());
  }
  return actions;
}

void InputMapping::dirChange()
{
  logInfo("Change to user input path, reloading mappings.");
  loadMappings();
}
