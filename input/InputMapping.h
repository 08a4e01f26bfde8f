#pragma once
// The input maps: which actions a key code of a source stands for. The installed maps (the
// "inputmaps" resource folder) load first, then the user's own (the "inputmaps" folder in the
// user-data folder), each folder's map files in name order: every regular file named "*.json",
// hidden ones too, a symbolic link only when it leads to a regular file, at most
// json5::maxFileBytes each. Each map's "idmatcher" pattern selects it
// by source name; its key-code patterns give the actions. A later map with the same idmatcher
// replaces the earlier one's entry; a later map with the same name replaces its key-code table.
//
// Every load copies the installed maps to "inputmaps/default/" and the format description to
// "inputmaps/inputmaps.md" for the user to read, then watches the user's folder and each map file
// in it that the load read (a folder watch alone misses edits in place, and a save by rename drops
// a file watch), so that any edit reloads everything. Failed copies are not logged. A burst of
// changes (an editor's save, a copied folder) reloads once, reloadDelayMs after the last of them.
// The watch is off while a load runs (its own copies must not report a change), so the load notes
// the user's map files before it reads them (their names and what each holds); once the watch is
// back, that is checked again on the pool, and a difference (an edit that fell inside the load)
// reloads as a watcher's change does, reloadDelayMs later. The load that a check alone asked for
// is not checked again: a map whose bytes differ at every read (a link to a file of /proc, a file
// another program keeps writing) so causes one further load, not one after another.
//
// A load runs on Qt's global thread pool, never on the GUI thread: it reads the folders, parses
// and compiles into tables of its own, and the GUI thread swaps them in, all maps at once, and
// then emits mappingChanged. Until then lookups answer from the maps of the previous load (none
// before the first). A load asked for while one runs follows it.
//
// A load's budget, each overrun refusing the map file with the same Warning as one that is not
// valid JSON5, while the maps loaded before it stay:
// - at most maxMapFiles map files and maxLoadBytes bytes read from them in all;
// - at most maxPatterns patterns (idmatchers and key-code patterns) in all, counted from the
//   "mapping" object's members before any of them is read;
// - each pattern within its cost (CachedRegexMatcher::costProblem), which bounds the work of
//   compiling any one of them;
// - the patterns of each map file compiled to at most maxMapCost bytes, and those of all map files
//   to at most maxLoadCost, as PCRE2 reports them (CachedRegexMatcher::compiledBytes), which
//   bounds the work of compiling and freeing them. A map is compiled pattern by pattern and
//   refused as soon as it passes either; what a refused map compiled counts towards the load's
//   budget too, as its work was done. A map within its own budget is refused by the others only
//   once they have compiled to more than maxLoadCost - maxMapCost bytes;
// - actions of at most maxActionBytes bytes each, lists of at most maxListActions actions.
// A key press so runs each of a bounded number of patterns at most once per text (the matchers
// cache every answer), and substitutes into a bounded action.
//
// Threads: construction, loadMappings, mapToAction, the watcher's signals, the swap and
// mappingChanged on the GUI thread. The load and the check after it run on a pool thread, each
// with a record of its own (the folders are read from the environment on the GUI thread before
// it starts), and share nothing with the mapping but an atomic flag that the destructor sets to
// cut them short; the destructor does not wait for them. The maps a swap replaces, those in effect
// when the mapping is destroyed, and those of a load whose outcome reached no one are freed on a
// detached thread of their own, which owns them and uses nothing else: neither the swap nor the
// destructor waits for it. No lock.

#include "input/CachedRegexMatcher.h"
#include "input/InputTimer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QFileInfo;
class QFileSystemWatcher;
template <typename T>
class QFutureWatcher;
struct MappingFile;

class InputMapping : public QObject
{
  Q_OBJECT
public:
  static constexpr size_t maxPatterns = 1024;
  static constexpr size_t maxMapFiles = 256;
  static constexpr size_t maxLoadBytes = 4 * 1024 * 1024;
  static constexpr size_t maxActionBytes = 1024;
  static constexpr size_t maxListActions = 64;
  // In the bytes PCRE2 compiles patterns to. A key pattern compiles to well under a kilobyte (the
  // installed ones to 700 bytes on average), so a map of 1024 of them, the most all maps may hold,
  // fits in maxMapCost; a load at its budget costs a few times what such a map does.
  static constexpr size_t maxMapCost = 1024 * 1024;
  static constexpr size_t maxLoadCost = 3 * maxMapCost;
  static constexpr int reloadDelayMs = 200;

  // The reload timer comes from `timers` (QtInputTimer when empty).
  explicit InputMapping(QObject* parent = nullptr, InputTimerFactory timers = {});
  ~InputMapping() override;

  // Starts a load of all maps from disk and returns at once; always true (a broken file is skipped
  // with a Warning). The new maps take effect when mappingChanged is emitted.
  bool loadMappings();
  // Whether a load has taken effect, and whether one is running, the check after it, or the reload
  // that check asked for.
  bool isLoaded() const { return m_loaded; }
  bool isLoading() const;

  // The actions of every map whose idmatcher matches the whole source name, in map order, each
  // map's in pattern order. The source "direct" answers the key code itself.
  InputActionList mapToAction(const QString& source, const QString& keycode);

  QStringList watchedPaths() const;

  // For tests: called on the load's thread once the load has read the user's maps, before it
  // hands them over.
  void setReadHook(std::function<void()> hook) { m_readHook = std::move(hook); }
  // For tests: called on the thread that frees maps the mapping replaced or left, once they are
  // freed.
  void setFreedHook(std::function<void()> hook) { m_freedHook = std::move(hook); }

Q_SIGNALS:
  void mappingChanged();

private Q_SLOTS:
  void dirChange();

private:
  struct Load;
  using LoadPtr = std::shared_ptr<Load>;

  // The compiled maps of a load. Freeing them takes as long as compiling them did, so they are
  // freed on a thread of their own (freeOffThread), which no one waits for: it uses only them.
  struct Tables
  {
    std::map<std::string, CachedRegexMatcher> keycodeMatchers;
    CachedRegexMatcher sourceMatcher{false};

    bool empty() const { return keycodeMatchers.empty() && sourceMatcher.size() == 0; }
  };
  // Takes the tables (leaving `tables` empty) and frees them on a new detached thread, which then
  // calls `freed` (when set); when no thread can be started, they are freed here, with a Warning.
  static void freeOffThread(Tables& tables, const std::function<void()>& freed);

  // A load now, or after the running one; `check`: whether the user's maps are checked after it.
  void requestLoad(bool check);
  void startLoad(bool check);
  void loadFinished();
  // Whether the user's map files still hold what the load read, once the watch is back.
  void startCheck(const Load& load);
  void checkFinished();

  // The steps of one load, on the pool thread.
  static void loadAll(Load& load);
  static void loadMappingDirectory(Load& load, const QString& path, bool copyDefaults);
  static bool loadMappingFile(Load& load, const QFileInfo& info, MappingFile& file);
  static bool parseMappingFile(Load& load, const QFileInfo& info, MappingFile& file);
  // The Warning of a refused map file, with the file named in the line's context.
  static void warnOfMapFile(const QFileInfo& info, const std::string& error);

  QFileSystemWatcher* m_watcher;                   // child of this mapping
  InputTimer* m_reloadTimer;                       // child: the watcher's and checks' changes, coalesced
  QFutureWatcher<LoadPtr>* m_loading;              // child: the running load's outcome
  QFutureWatcher<bool>* m_checking;                // child: whether the last load's files changed
  std::shared_ptr<std::atomic<bool>> m_cancelled;  // set by the destructor; read by the load
  bool m_reloadAfterLoad = false;
  bool m_checkAfterReload = false;    // whether the load after the running one is checked
  bool m_reloadForCheckOnly = false;  // the pending reload was asked for by a check alone
  bool m_loaded = false;
  std::function<void()> m_readHook;
  std::function<void()> m_freedHook;

  Tables m_tables;  // the maps in effect
};
