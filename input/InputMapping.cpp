#include "input/InputMapping.h"

#include "input/MappingFile.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QThreadPool>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// The map files of a folder by name, each with its size and a digest of its bytes (or of why they
// could not be read), within the files and bytes that one load reads.
using Listing = std::vector<std::pair<QString, QByteArray>>;

Listing listing(const QString& folder, const std::atomic<bool>& cancelled)
{
  Listing files;
  size_t bytes = 0;
  for (const QFileInfo& info : mapFiles(folder))
  {
    if (files.size() > InputMapping::maxMapFiles || cancelled.load(std::memory_order_relaxed))
      break;
    std::string text;
    const json5::error e = json5::read_file(QFile::encodeName(info.absoluteFilePath()).toStdString(), text,
                                            InputMapping::maxLoadBytes - std::min(bytes, InputMapping::maxLoadBytes));
    bytes += text.size();
    QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromRawData(text.data(), int(text.size())), QCryptographicHash::Sha256);
    digest += ' ' + QByteArray::number(info.size()) + ' ' + QByteArray::number(e.type);
    files.emplace_back(info.fileName(), std::move(digest));
  }
  return files;
}

// A pattern as a log line shows it: a key of a map file may be a megabyte long.
std::string shown(std::string_view pattern)
{
  constexpr size_t shownBytes = 100;
  if (pattern.size() <= shownBytes)
    return std::string(pattern);
  return std::string(pattern.substr(0, shownBytes)) + "...";
}

// Why the actions of a map file's "mapping" object are over their budget; empty when they are
// within it or are not all of the kinds the typed reading takes (which then says so). Read from
// the parsed document, before any action is made.
std::string actionProblem(const json5::member& entry)
{
  const auto tooLong = [](const json5::value& text) {
    return text.isString() && std::strlen(text.text()) > InputMapping::maxActionBytes;
  };
  const std::string longer =
    fmt::format("The action of {} is longer than {} bytes", shown(entry.key), InputMapping::maxActionBytes);
  const json5::value& action = entry.val;
  if (tooLong(action))
    return longer;
  if (action.isArray())
  {
    if (action.array().size() > InputMapping::maxListActions)
      return fmt::format("The action list of {} holds more than {} actions", shown(entry.key),
                         InputMapping::maxListActions);
    for (const json5::value& element : action.array())
      if (tooLong(element))
        return longer;
  }
  if (action.isObject() && (tooLong(action["short"]) || tooLong(action["long"])))
    return longer;
  return {};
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

// One load's folders, budget and outcome; made on the GUI thread, then used by the pool thread
// alone until the outcome is handed back.
struct InputMapping::Load
{
  QString defaultsFolder;  // "" when no maps are installed
  QString userFolder;
  QString copiesFolder;
  QString docSource;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::function<void()> readHook;
  bool checkAfter = true;  // whether the user's map files are checked again once it took effect

  size_t files = 0;
  size_t bytes = 0;
  size_t compiledBytes = 0;  // what the maps' patterns compiled to, refused maps' too

  Tables tables;
  std::function<void()> freedHook;
  QStringList watch;  // the user's folder and the map files read from it
  Listing userFiles;  // the user's map files, taken before they were read

  bool isCancelled() const { return cancelled->load(std::memory_order_relaxed); }

  size_t patternCount() const
  {
    size_t count = tables.sourceMatcher.size();
    for (const auto& [name, matcher] : tables.keycodeMatchers)
      count += matcher.size();
    return count;
  }

  // A load whose outcome reached no one (the mapping went first) still holds its maps; whichever
  // thread lets it go last, the GUI thread too, does not free them itself.
  ~Load() { freeOffThread(tables, freedHook); }
};

InputMapping::InputMapping(QObject* parent, InputTimerFactory timers)
  : QObject(parent), m_watcher(new QFileSystemWatcher(this)),
    m_reloadTimer(timers ? timers(this) : new QtInputTimer(this)), m_loading(new QFutureWatcher<LoadPtr>(this)),
    m_checking(new QFutureWatcher<bool>(this)), m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &InputMapping::dirChange);
  connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &InputMapping::dirChange);
  m_reloadTimer->setInterval(reloadDelayMs);
  connect(m_reloadTimer, &InputTimer::timeout, this, [this] {
    m_reloadTimer->stop();  // once per burst
    const bool check = !std::exchange(m_reloadForCheckOnly, false);
    logInfo("Change to user input path, reloading mappings.");
    requestLoad(check);
  });
  connect(m_loading, &QFutureWatcher<LoadPtr>::finished, this, &InputMapping::loadFinished);
  connect(m_checking, &QFutureWatcher<bool>::finished, this, &InputMapping::checkFinished);
}

InputMapping::~InputMapping()
{
  // A running load gives up at its next file or pattern; its outcome, and a check's, then reach
  // no one.
  m_cancelled->store(true);
  freeOffThread(m_tables, m_freedHook);
}

void InputMapping::freeOffThread(Tables& tables, const std::function<void()>& freed)
{
  if (tables.empty())
    return;
  auto taken = std::make_unique<Tables>(std::move(tables));
  tables = Tables();
  try
  {
    std::thread([taken = std::move(taken), freed]() mutable {
      taken.reset();
      if (freed)
        freed();
    }).detach();
  }
  catch (const std::system_error& e)
  {
    // The maps went with the thread's function, freed here.
    logWarning("Could not start a thread to free the input maps: %s", e.what());
    if (freed)
      freed();
  }
}

bool InputMapping::loadMappings()
{
  requestLoad(true);
  return true;
}

void InputMapping::requestLoad(bool check)
{
  if (m_loading->isRunning())
  {
    m_reloadAfterLoad = true;
    m_checkAfterReload = m_checkAfterReload || check;
  }
  else
  {
    startLoad(check);
  }
}

bool InputMapping::isLoading() const
{
  return m_loading->isRunning() || m_checking->isRunning() || (m_reloadForCheckOnly && m_reloadTimer->isActive());
}

void InputMapping::startLoad(bool check)
{
  // Our own writes during the load must not report a change.
  const QStringList watched = watchedPaths();
  if (!watched.isEmpty())
    m_watcher->removePaths(watched);

  auto load = std::make_shared<Load>();
  load->defaultsFolder = resourcePath(inputMapsFolder);
  load->userFolder = userMapsPath();
  load->copiesFolder = QStringLiteral("%1/%2/default").arg(userDataDir(), inputMapsFolder);
  load->docSource = resourcePath(docFile);
  load->cancelled = m_cancelled;
  load->readHook = m_readHook;
  load->freedHook = m_freedHook;
  load->checkAfter = check;

  QFutureInterface<LoadPtr> outcome;
  outcome.reportStarted();
  m_loading->setFuture(outcome.future());
  QThreadPool::globalInstance()->start([outcome, load]() mutable {
    loadAll(*load);
    outcome.reportResult(load);
    outcome.reportFinished();
  });
}

void InputMapping::loadFinished()
{
  const QFuture<LoadPtr> future = m_loading->future();
  if (future.resultCount() == 0)
    return;
  const LoadPtr load = future.result();
  freeOffThread(m_tables, m_freedHook);
  m_tables = std::move(load->tables);
  m_loaded = true;
  if (!load->watch.isEmpty())
    m_watcher->addPaths(load->watch);

  if (m_reloadAfterLoad)
  {
    m_reloadAfterLoad = false;
    startLoad(std::exchange(m_checkAfterReload, false));
  }
  else if (load->checkAfter)
  {
    startCheck(*load);
  }
  Q_EMIT mappingChanged();
}

void InputMapping::startCheck(const Load& load)
{
  // Started once the watch is back: an edit before it shows here, one after it in the watcher.
  QFutureInterface<bool> outcome;
  outcome.reportStarted();
  m_checking->setFuture(outcome.future());
  QThreadPool::globalInstance()->start(
    [outcome, folder = load.userFolder, read = load.userFiles, cancelled = m_cancelled]() mutable {
      // Cut short by the destructor: no one is left to reload.
      const Listing now = listing(folder, *cancelled);
      outcome.reportResult(!cancelled->load() && now != read);
      outcome.reportFinished();
    });
}

void InputMapping::checkFinished()
{
  const QFuture<bool> future = m_checking->future();
  if (future.resultCount() == 0 || !future.result() || m_cancelled->load())
    return;
  // As a watcher's change, after the same delay; a burst of changes still reloads once.
  if (!m_reloadTimer->isActive())
    m_reloadForCheckOnly = true;
  m_reloadTimer->start(reloadDelayMs);
}

QStringList InputMapping::watchedPaths() const
{
  return m_watcher->directories() + m_watcher->files();
}

void InputMapping::loadAll(Load& load)
{
  if (QFileInfo(load.userFolder).isDir())
  {
    copyQuietly(load.docSource, QDir(load.userFolder).filePath(docFile));
    load.watch << load.userFolder;
  }

  loadMappingDirectory(load, load.defaultsFolder, true);
  load.userFiles = listing(load.userFolder, *load.cancelled);
  loadMappingDirectory(load, load.userFolder, false);
  if (load.readHook)
    load.readHook();
}

void InputMapping::loadMappingDirectory(Load& load, const QString& path, bool copyDefaults)
{
  logInfo("Loading inputmaps from: %s", path);
  // No installed maps: resourcePath answers "", and QDir("") would be the working folder.
  if (path.isEmpty())
    return;

  const QDir defaults(load.copiesFolder);
  const bool watched = !load.watch.isEmpty() && path == load.userFolder;
  for (const QFileInfo& info : mapFiles(path))
  {
    if (load.isCancelled())
      return;
    if (copyDefaults)
    {
      makePrivateFolder(defaults.path());
      copyQuietly(info.absoluteFilePath(), defaults.filePath(info.fileName()));
    }

    MappingFile file;
    const bool read = loadMappingFile(load, info, file);
    if (watched && load.files <= maxMapFiles)
      load.watch << info.absoluteFilePath();
    if (!read)
      continue;

    CachedRegexMatcher source(false);
    source.add(file.idmatcher, std::make_shared<SingleAction>(file.name));
    CachedRegexMatcher keycodes(true);
    // What the map compiled to, so far; checked after each pattern, so that a map over its budget
    // costs at most one pattern more than the budget.
    const auto compiled = [&] { return source.compiledBytes() + keycodes.compiledBytes(); };
    std::string problem;
    const auto overBudget = [&] {
      if (compiled() > maxMapCost)
        problem = fmt::format("The patterns of the map compile to more than {} bytes", maxMapCost);
      else if (load.compiledBytes + compiled() > maxLoadCost)
        problem = fmt::format("The patterns of the maps compile to more than {} bytes in all", maxLoadCost);
      return !problem.empty();
    };
    if (source.size() == 0)
    {
      load.compiledBytes += compiled();
      continue;  // the idmatcher does not compile
    }
    for (auto entry = file.mapping.begin(); !overBudget() && entry != file.mapping.end(); ++entry)
    {
      if (load.isCancelled())
        return;
      keycodes.add(entry->first, entry->second);
    }
    load.compiledBytes += compiled();
    if (!problem.empty())
    {
      warnOfMapFile(info, problem);
      continue;
    }
    load.tables.sourceMatcher.takeEntriesOf(std::move(source));
    load.tables.keycodeMatchers.insert_or_assign(file.name, std::move(keycodes));
  }
}

bool InputMapping::loadMappingFile(Load& load, const QFileInfo& info, MappingFile& file)
{
  if (!parseMappingFile(load, info, file))
  {
    warnOfMapFile(info, file.error);
    return false;
  }
  return true;
}

void InputMapping::warnOfMapFile(const QFileInfo& info, const std::string& error)
{
  ScopedLogContext inputMapping("InputMapping");
  ScopedLogContext loading("load");
  ScopedLogContext pathContext(info.absoluteFilePath().toStdString());
  logWarning("Failed to parse input mapping file: %s", error);
}

bool InputMapping::parseMappingFile(Load& load, const QFileInfo& info, MappingFile& file)
{
  ++load.files;
  const size_t room = maxPatterns - std::min(maxPatterns, load.patternCount());
  const size_t bytesLeft = maxLoadBytes - load.bytes;
  json5::document doc;
  size_t bytes = 0;
  if (load.files > maxMapFiles)
    file.error = fmt::format("The input maps would be read from more than {} files", maxMapFiles);
  else if (info.size() > qint64(bytesLeft) && info.size() <= qint64(json5::maxFileBytes))
    file.error = fmt::format("The input maps would read more than {} bytes", maxLoadBytes);
  else if (const json5::error e =
             json5::from_file(QFile::encodeName(info.absoluteFilePath()).toStdString(), doc, bytesLeft, &bytes))
    file.error = fmt::format("Type: {} at line {} column {}", e.name(), e.line, e.column);
  load.bytes += bytes;
  if (!file.error.empty())
    return false;

  // Counted before anything is made of the members: a map of many patterns is refused at once.
  const json5::value mapping = doc.root()["mapping"];
  if (mapping.isObject() && mapping.object().size() + 1 > room)
  {
    file.error = fmt::format("The input maps would hold more than {} patterns", maxPatterns);
    return false;
  }
  for (const json5::member& entry : mapping.object())
    if (file.error = actionProblem(entry); !file.error.empty())
      return false;

  if (const json5::error e = json5::read(doc.root(), file))
    file.error = fmt::format("Type: {} at line {} column {}", e.name(), e.line, e.column);
  else if (file.name.empty())
    file.error = "Missing element 'name' from mapping file";
  else if (file.idmatcher.empty())
    file.error = "Missing element 'idmatcher' from mapping file";
  if (!file.error.empty())
    return false;

  // No pattern over its cost.
  std::string problem = CachedRegexMatcher::costProblem(file.idmatcher);
  std::string pattern = file.idmatcher;
  for (auto entry = file.mapping.begin(); problem.empty() && entry != file.mapping.end(); ++entry)
  {
    problem = CachedRegexMatcher::costProblem(entry->first);
    pattern = entry->first;
  }
  if (!problem.empty())
  {
    file.error = fmt::format("Pattern {} is over its budget: {}", shown(pattern), problem);
    return false;
  }

  return true;
}

InputActionList InputMapping::mapToAction(const QString& source, const QString& keycode)
{
  if (source == QLatin1String("direct"))
    return {std::make_shared<SingleAction>(keycode.toStdString())};

  InputActionList actions;
  for (const InputActionPtr& map : m_tables.sourceMatcher.match(source.toStdString()))
  {
    const auto table = m_tables.keycodeMatchers.find(static_cast<const SingleAction&>(*map).action);
    if (table == m_tables.keycodeMatchers.end())
      continue;
    const InputActionList found = table->second.match(keycode.toStdString());
    actions.insert(actions.end(), found.begin(), found.end());
  }
  return actions;
}

void InputMapping::dirChange()
{
  // A change the watcher saw: the load it asks for is checked after it.
  m_reloadForCheckOnly = false;
  m_reloadTimer->start(reloadDelayMs);
}
