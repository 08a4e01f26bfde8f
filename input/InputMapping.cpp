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

// The map files directly in the folder, by name: readable regular files (hidden ones too) named
// "*.json" (in lower case). A symbolic link counts when it leads to a regular file; one that
// leads to a device, a FIFO or nowhere is no map file.
QFileInfoList mapFiles(const QString& folder)
{
  QFileInfoList files;
  for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::Readable, QDir::Name))
    if (file.isFile() && file.fileName().endsWith(QLatin1String(".json"), Qt::CaseSensitive))
      files << file;
  return files;
}

// The user's copies of the installed files are a courtesy: a copy that fails is not logged.
void copyQuietly(const QString& source, const QString& destination)
{
  QFileInfo target(destination);
  if (target.exists() || target.isSymLink())
    QFile::remove(destination);
  if (!source.isEmpty() && QFile::copy(source, destination))
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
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
    copyQuietly(resourcePath(docFile), QDir(userPath).filePath(docFile));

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
      copyQuietly(info.absoluteFilePath(), defaults.filePath(info.fileName()));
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
  if (!file.error.empty())
    return false;

  // The budget: no pattern over its cost, and no more patterns in all than a key press may run.
  std::string problem = CachedRegexMatcher::costProblem(file.idmatcher);
  std::string pattern = file.idmatcher;
  for (auto entry = file.mapping.begin(); problem.empty() && entry != file.mapping.end(); ++entry)
  {
    problem = CachedRegexMatcher::costProblem(entry->first);
    pattern = entry->first;
  }
  if (!problem.empty())
    file.error = fmt::format("Pattern {} is over its budget: {}", pattern, problem);
  else if (patternCount() + 1 + file.mapping.size() > maxPatterns)
    file.error = fmt::format("The input maps would hold more than {} patterns", maxPatterns);
  return file.error.empty();
}

size_t InputMapping::patternCount() const
{
  size_t count = m_sourceMatcher.size();
  for (const auto& [name, matcher] : m_keycodeMatchers)
    count += matcher.size();
  return count;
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
