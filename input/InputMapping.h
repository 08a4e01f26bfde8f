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
// in it (a folder watch alone misses edits in place, and a save by rename drops a file watch), so
// that any edit reloads everything. Failed copies are not logged.
//
// A key press runs each pattern at most once per text (the matchers cache every answer), so the
// maps together hold at most maxPatterns patterns (idmatchers and key-code patterns), each within
// its cost (CachedRegexMatcher::costProblem): a map over either budget is refused with a Warning,
// as one that is not valid JSON5 is, and the maps loaded before it stay.
//
// Threads: GUI thread only (the watcher's signals, loads and lookups); no lock.

#include "input/CachedRegexMatcher.h"

#include <QObject>
#include <QString>

#include <map>
#include <string>

class QFileSystemWatcher;
struct MappingFile;

class InputMapping : public QObject
{
  Q_OBJECT
public:
  static constexpr size_t maxPatterns = 1024;

  explicit InputMapping(QObject* parent = nullptr);
  ~InputMapping() override;

  // Replaces all maps by those on disk; always true (a broken file is skipped with a Warning).
  bool loadMappings();
  // The actions of every map whose idmatcher matches the whole source name, in map order, each
  // map's in pattern order. The source "direct" answers the key code itself.
  InputActionList mapToAction(const QString& source, const QString& keycode);

  QStringList watchedPaths() const;

Q_SIGNALS:
  void mappingChanged();

private Q_SLOTS:
  void dirChange();

private:
  void loadMappingDirectory(const QString& path, bool copyDefaults);
  bool loadMappingFile(const QString& path, MappingFile& file);
  bool parseMappingFile(const QString& path, MappingFile& file);
  void watchUserFolder();
  size_t patternCount() const;

  QFileSystemWatcher* m_watcher;  // child of this mapping
  std::map<std::string, CachedRegexMatcher> m_keycodeMatchers;
  CachedRegexMatcher m_sourceMatcher{false};
};
