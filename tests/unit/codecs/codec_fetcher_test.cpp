// The fetch run over scripted library answers: what is queued, in which order, and how each
// answer ends the run.
#include "codecs/CodecFetcher.h"
#include "core/CoroPromise.h"
#include "platform/medialib/CodecRescan.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <stdexcept>

// Drives CodecFetcher against a scripted library callback that records each fetch call and answers
// with a set status. It then reads the settled promise and the global rescan counter to see how
// the run ended. Each test builds drivers with driver(), hands them to run(), and compares the
// recorded calls, the result, the rescan count and the fetcher's log lines. run() expects the
// promise to be settled when fetch returns, because the outcome is read straight after awaiting
// it. SetUp gives each test a fresh temporary codecs folder and an emptied log.
DORV_GUARD_ERROR_LINES();

namespace
{
// The codec is the library name up to its first underscore, and the driver name is the library
// with "_drv" appended. For example, "eac3_zra" gives codec "eac3" and driver "eac3_zra_drv",
// which is the name the fetch callback receives.
CodecDriver driver(const QString& library, bool present, bool external, CodecType type = CodecType::Decoder)
{
  CodecDriver d;
  d.type = type;
  d.codec = library.section('_', 0, 0);
  d.library = library;
  d.driver = library + "_drv";
  d.present = present;
  d.external = external;
  return d;
}

// The library as a script: a status per driver name (0 when not listed), and the calls made.
struct ScriptedLibrary
{
  std::map<std::string, int> statuses;
  std::vector<std::string> calls;

  // The callback captures this, so the ScriptedLibrary must outlive every fetcher given the
  // callback. Each call is recorded before the status is looked up, so a call that answers with a
  // failing status is still listed.
  CodecFetcher::FetchCall call()
  {
    return [this](CodecType type, const std::string& name) {
      calls.push_back((type == CodecType::Decoder ? "decoder:" : "encoder:") + name);
      auto it = statuses.find(name);
      return it == statuses.end() ? 0 : it->second;
    };
  }
};

struct RunOutcome
{
  // -1 remains only if the await coroutine never gets past co_await; any other non-negative value
  // is the fetcher's Result cast to int.
  int result = -1;  // -2: rejected
  std::string error;
  // Rescans counted during this one run, taken as the difference of the global counter before and
  // after.
  unsigned long rescans = 0;
};

// Awaiting is the one public way to read a promise's value or error.
std::shared_ptr<Promise<void>> await(std::shared_ptr<Promise<CodecFetcher::Result>> promise, RunOutcome* outcome)
{
  try
  {
    // The catch turns a rejected promise into -2 plus its message, so a test can compare a
    // rejection like any other result.
    outcome->result = int(co_await promise);
  }
  catch (const std::exception& e)
  {
    outcome->result = -2;
    outcome->error = e.what();
  }
}

RunOutcome run(CodecFetcher& fetcher, const std::vector<CodecDriver>& drivers)
{
  const unsigned long before = medialib::rescanCount();
  auto promise = fetcher.fetch(drivers);
  RunOutcome outcome;
  // The outcome is read right after await returns, which works only because the promise already
  // settled inside fetch; this check flags a run that would leave the result at -1.
  EXPECT_TRUE(promise->isSettled()) << "the run ends inside the call";
  await(promise, &outcome);
  outcome.rescans = medialib::rescanCount() - before;
  return outcome;
}

class CodecFetcherTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_dir.isValid());
    // Clears lines logged by earlier tests so the filters below see only this test's lines.
    TestLog::instance().forget();
  }
  // The trailing slash matters: driver file paths are built straight onto this text.
  QString codecsDir() const { return m_dir.path() + "/"; }

  QTemporaryDir m_dir;
  ScriptedLibrary m_library;
};

TEST_F(CodecFetcherTest, QueuesInOrderOnceEachAndAlwaysTheZraDriver)
{
  CodecFetcher fetcher(codecsDir(), m_library.call());
  // Tracing the list: h264 is missing and external, so it is queued. eac3_zra is present but ZRA,
  // so it is queued anyway. aac is present and skipped, and the second h264 is a duplicate and
  // skipped. The ac3 encoder is queued, and opus is missing and not external, which logs the
  // expected error.
  TestLog::expectError("does not exist and is not downloadable");
  const RunOutcome outcome = run(fetcher, {
                                            driver("h264", false, true),
                                            driver("eac3_zra", true, false),
                                            driver("aac", true, true),
                                            driver("h264", false, true),
                                            driver("ac3", false, true, CodecType::Encoder),
                                            driver("opus", false, false),
                                          });
  EXPECT_EQ(outcome.result, 0);
  // A single rescan follows the drained queue, even though the list held skipped and
  // undownloadable drivers.
  EXPECT_EQ(outcome.rescans, 1u);
  EXPECT_EQ(m_library.calls, (std::vector<std::string>{"decoder:h264_drv", "decoder:eac3_zra_drv", "encoder:ac3_drv"}));
  const QStringList lines = TestLog::instance().lines().filter("[CodecFetcher] ");
  for (const char* text :
       {"Enqueuing h264", "Codec eac3_zra is ZRA and so it always needs downloading.", "Codec aac already exists.",
        "Not enqueuing aac", "Codec h264 is already being downloaded.",
        "Codec opus does not exist and is not downloadable.", "Fetching h264_drv", "Codec downloaded.",
        "There are no more codecs to fetch.", "Telling FFmpeg that codecs folder needs to be re-scanned."})
    EXPECT_FALSE(lines.filter(text).isEmpty()) << text;
}

TEST_F(CodecFetcherTest, HowEachLibraryAnswerEndsTheRun)
{
  const struct
  {
    const char* name;
    int secondStatus;
    int result;
    std::vector<std::string> calls;
    unsigned long rescans;
    const char* error;
  } rows[] = {
    {"downloaded", 0, 0, {"decoder:a_drv", "decoder:b_drv", "decoder:c_drv"}, 1, nullptr},
    {"already downloaded", 1, 0, {"decoder:a_drv", "decoder:b_drv", "decoder:c_drv"}, 1, nullptr},
    {"unavailable", 2, 1, {"decoder:a_drv", "decoder:b_drv"}, 0, "Codec unavailable"},
    {"unknown", 3, 1, {"decoder:a_drv", "decoder:b_drv"}, 0, "Codec unknown"},
    {"other value passed over", 4, 0, {"decoder:a_drv", "decoder:b_drv", "decoder:c_drv"}, 1, nullptr},
  };
  // Only b's status is scripted; a and c answer 0. Statuses 2 and 3 stop the run before c with
  // result 1 and no rescan, while 0, 1 and 4 let it continue to c and rescan once.
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // A fresh library per row, declared before the fetcher so the fetcher is destroyed first and
    // its callback never outlives the captured library.
    ScriptedLibrary library;
    library.statuses["b_drv"] = row.secondStatus;
    if (row.error)
      TestLog::expectError(row.error);
    CodecFetcher fetcher(codecsDir(), library.call());
    const RunOutcome outcome =
      run(fetcher, {driver("a", false, true), driver("b", false, true), driver("c", false, true)});
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(library.calls, row.calls);
    EXPECT_EQ(outcome.rescans, row.rescans);
  }
}

TEST_F(CodecFetcherTest, AnEmptyListStillRescans)
{
  CodecFetcher fetcher(codecsDir(), m_library.call());
  // Even with nothing queued, the run settles with 0 and rescans once.
  const RunOutcome outcome = run(fetcher, {});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.rescans, 1u);
  EXPECT_TRUE(TestLog::instance().seen("There are no more codecs to fetch."));
}

TEST_F(CodecFetcherTest, AStaleFileIsRemovedAndFetchedAgain)
{
  const CodecDriver h264 = driver("h264", false, true);
  // Plants a file at the path of a driver marked not present. The fetcher logs this as an error,
  // warns that it is retrying, deletes the file and fetches again; the scripted library writes
  // nothing, so the file is gone afterwards.
  QFile stale(h264.filePath(codecsDir()));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("old");
  stale.close();
  TestLog::expectError("but is not known as installed - broken codec?");

  CodecFetcher fetcher(codecsDir(), m_library.call());
  EXPECT_EQ(run(fetcher, {h264}).result, 0);
  EXPECT_FALSE(QFile::exists(h264.filePath(codecsDir())));
  EXPECT_EQ(m_library.calls, std::vector<std::string>{"decoder:h264_drv"});
  const QStringList lines = TestLog::instance().lines();
  EXPECT_EQ(lines.filter("[ERROR]").filter("Codec h264 exists on disk as " + h264.filePath(codecsDir())).size(), 1);
  EXPECT_EQ(lines.filter("[WARN ]").filter("Retrying download.").size(), 1);
}

TEST_F(CodecFetcherTest, AStaleFileThatCannotBeRemovedFailsTheRun)
{
  // A folder where the driver file belongs: no one, not even root, removes it as a file.
  const CodecDriver h264 = driver("h264", false, true);
  // A folder at the file's path makes removing it as a file fail.
  ASSERT_TRUE(QDir().mkpath(h264.filePath(codecsDir())));
  TestLog::expectError("but is not known as installed - broken codec?");
  TestLog::expectError("Couldn't remove existing file. Aborting.");

  CodecFetcher fetcher(codecsDir(), m_library.call());
  // aac comes first and is fetchable, yet no call is made: the failed removal aborts the run
  // before any fetch, with result 1 and no rescan.
  const RunOutcome outcome = run(fetcher, {driver("aac", false, true), h264});
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.rescans, 0u);
  EXPECT_TRUE(m_library.calls.empty());
  EXPECT_TRUE(TestLog::instance().seen("Couldn't remove existing file. Aborting."));
}

TEST_F(CodecFetcherTest, WithoutACodecsFolderNothingIsRemovedOrFetched)
{
  // The driver's path without a folder would be "lib…" relative to the working folder.
  const CodecDriver h264 = driver("h264", false, true);
  TestLog::expectError("There is no codecs folder");
  // With an empty folder and something to fetch, the run fails with 1 before calling the library.
  CodecFetcher fetcher(QString(), m_library.call());
  EXPECT_EQ(run(fetcher, {h264}).result, 1);
  EXPECT_TRUE(m_library.calls.empty());

  // When every driver is already present, the missing folder does not fail the run.
  CodecFetcher nothingToFetch(QString(), m_library.call());
  EXPECT_EQ(run(nothingToFetch, {driver("aac", true, true)}).result, 0);
}

TEST_F(CodecFetcherTest, ALibraryExceptionRejectsTheRun)
{
  // A throwing callback rejects the promise with the thrown message, and no rescan follows.
  CodecFetcher fetcher(codecsDir(), [](CodecType, const std::string&) -> int { throw std::runtime_error("boom"); });
  const RunOutcome outcome = run(fetcher, {driver("h264", false, true)});
  EXPECT_EQ(outcome.result, -2);
  EXPECT_EQ(outcome.error, "boom");
  EXPECT_EQ(outcome.rescans, 0u);
}
}  // namespace
