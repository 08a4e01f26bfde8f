#pragma once
// The user-data and resource folders of an input test binary. They reach the program through the
// environment, which is written only while one thread runs (the maps load on a pool thread, the
// sources start threads of their own): once, when the binary's static objects are made, before
// main. Tests share them and write what they need into them.
//
// Threads: made before main; read on the test's main thread.

#include <QByteArray>
#include <QTemporaryDir>

struct TestFolders
{
  TestFolders()
  {
    qputenv("DORV_USERDATA_DIR", userData.path().toUtf8());
    qputenv("DORV_RESOURCE_PATH", resources.path().toUtf8());
  }

  static TestFolders& instance()
  {
    static TestFolders folders;
    return folders;
  }

  QTemporaryDir userData;
  QTemporaryDir resources;
};

[[maybe_unused]] inline const bool testFoldersGiven = (TestFolders::instance(), true);
