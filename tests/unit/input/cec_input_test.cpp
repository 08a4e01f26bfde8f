/*
 * Drives the CEC input source against a scripted adapter, which records each call in a shared
 * AdapterScript and can block in initialise or open until the test releases it. The fixture builds
 * a CECInput with a timer factory that hands out ManualTimer, so checks run only when fireCheck
 * posts a timeout to the timer's thread. waitForWorker and fireCheck both block on queued calls,
 * which keeps the test in step with the CEC thread. Commands, log messages and alerts enter
 * through the worker's static libcec callbacks, called straight from the test, and signal spies
 * read the reports. The last two tests run the real library through makeLibCECAdapter.
 */
#include "input/CECInput.h"
#include "input/CECInputWorker.h"

#include "core/Settings.h"

#include "unit/TestLog.h"
#include "unit/input/manual_timer.h"

#include <gtest/gtest.h>

#include <libcec/version.h>

#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <atomic>
#include <thread>

#include <deque>
#include <vector>

DORV_GUARD_ERROR_LINES();

namespace
{
// What the scripted adapter does, and what was asked of it; shared with the test.
struct AdapterScript
{
  QMutex mutex;
  QWaitCondition changed;
  bool initialises = true;
  int adapters = 1;
  // Consumed front first, one per open; once it is empty every open succeeds. For example, {false}
  // fails the first open and lets the second through.
  std::deque<bool> openResults;  // then true
  bool holdOpen = false;         // open waits until the test lets go
  bool holdInitialise = false;   // initialise waits until the test lets go
  // Every adapter call in order, such as "initialise", "detect" or "open <port> <timeout>"; read
  // only under mutex.
  QStringList calls;
  CEC::libcec_configuration configuration;  // as handed to initialise

  void record(const QString& call)
  {
    QMutexLocker lock(&mutex);
    calls << call;
    changed.wakeAll();
  }
  // Waits until `call` has been made `times` times in all.
  bool waitFor(const QString& call, int times = 1)
  {
    QMutexLocker lock(&mutex);
    // One deadline covers the whole wait, so wakeups for other calls do not stretch it past 10 s.
    QDeadlineTimer deadline(10000);
    while (calls.count(call) < times)
      if (!changed.wait(&mutex, deadline))
        return false;
    return true;
  }
  int count(const QString& call)
  {
    QMutexLocker lock(&mutex);
    return calls.count(call);
  }
  // Lifts both holds at once; adapter calls blocked in open or initialise recheck their flag after
  // the wakeAll.
  void release()
  {
    QMutexLocker lock(&mutex);
    holdOpen = false;
    holdInitialise = false;
    changed.wakeAll();
  }
};

// Adapter whose every call is recorded in the shared script; open and initialise can be held, and
// open answers from openResults.
class ScriptedAdapter final : public CECAdapter
{
public:
  explicit ScriptedAdapter(std::shared_ptr<AdapterScript> script) : m_script(std::move(script)) {}

  bool initialise(CEC::libcec_configuration& configuration) override
  {
    // Recorded before the lock is taken for the copy, because record locks mutex itself.
    m_script->record("initialise");
    {
      QMutexLocker lock(&m_script->mutex);
      // The copy lets ConfigurationHandedToTheLibrary inspect the configuration the worker built.
      m_script->configuration = configuration;
      while (m_script->holdInitialise)
        m_script->changed.wait(&m_script->mutex);
    }
    // Written after any hold is lifted, as a library would answer; the startup log line quotes
    // this value.
    configuration.serverVersion = LIBCEC_VERSION_TO_UINT(6, 0, 2);
    return m_script->initialises;
  }
  void initVideoStandalone() override { m_script->record("initVideoStandalone"); }
  int detectAdapters(QString& firstPort) override
  {
    m_script->record("detect");
    firstPort = QStringLiteral("/dev/cec-test");
    return m_script->adapters;
  }
  bool open(const QString& port, uint32_t timeoutMs) override
  {
    bool result = true;
    {
      QMutexLocker lock(&m_script->mutex);
      // Recorded under the same lock it then waits on, so a test's waitFor(openCall) returns while
      // open is still held.
      m_script->calls << QStringLiteral("open %1 %2").arg(port).arg(timeoutMs);
      m_script->changed.wakeAll();
      while (m_script->holdOpen)
        m_script->changed.wait(&m_script->mutex);
      if (!m_script->openResults.empty())
      {
        result = m_script->openResults.front();
        m_script->openResults.pop_front();
      }
    }
    return result;
  }
  void close() override { m_script->record("close"); }
  void destroy() override { m_script->record("destroy"); }

private:
  std::shared_ptr<AdapterScript> m_script;
};

// The string ScriptedAdapter::open records for the fixed port with a 10000 ms timeout, the values
// the worker is expected to pass.
const QString openCall = QStringLiteral("open /dev/cec-test 10000");

struct Report
{
  QString keycode;
  Input::KeyState state;
  bool operator==(const Report& other) const { return keycode == other.keycode && state == other.state; }
};

// Lets gtest print a Report as keycode:state in failure messages.
void PrintTo(const Report& report, std::ostream* out)
{
  *out << report.keycode.toStdString() << ":" << int(report.state);
}

// Builds a command from the TV to the first recording device, with parameters pushed in order;
// command(0x42, {1}) carries one byte.
CEC::cec_command command(int opcode, std::vector<uint8_t> parameters = {})
{
  CEC::cec_command built;
  CEC::cec_command::Format(built, CEC::CECDEVICE_TV, CEC::CECDEVICE_RECORDINGDEVICE1, CEC::cec_opcode(opcode));
  for (uint8_t byte : parameters)
    built.PushBack(byte);
  return built;
}

class CECInputTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // forget clears the log, and the following lines() call moves the since-last-call mark so
    // cecLines sees only this test's output.
    TestLog::instance().forget();
    TestLog::instance().lines();
    // Settings live in a fresh INI file inside the temporary directory, so no test sees another
    // test's values.
    auto file = std::make_shared<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings = std::make_shared<Settings>(QStringList{QStringLiteral("test")}, file);
  }

  // A started source over the scripted adapter, once its start has run on the CEC thread; the
  // check timer is the test's.
  void start()
  {
    // The script is shared, so its recorded calls and answers carry over when a test restarts the
    // source.
    input = std::make_unique<CECInput>(settings, std::make_unique<ScriptedAdapter>(script), timers());
    ASSERT_TRUE(input->initInput());
    waitForWorker();
  }

  // Returns once every job queued to the CEC thread before it has run.
  void waitForWorker()
  {
    // A queued no-op: the worker's thread runs its queue in order, so returning means every job
    // queued there earlier has run.
    QMetaObject::invokeMethod(
      input->worker(), [] {}, Qt::BlockingQueuedConnection);
  }

  InputTimerFactory timers()
  {
    // Runs on the thread that makes the check timer; the release store pairs with the acquire load
    // in fireCheck on the test thread.
    return [this](QObject* parent) -> InputTimer* {
      auto* timer = new ManualTimer(parent);
      checkTimer.storeRelease(timer);
      return timer;
    };
  }

  // Runs a check as the timer would, on the CEC thread; answers the interval set afterwards.
  int fireCheck()
  {
    InputTimer* timer = checkTimer.loadAcquire();
    int interval = -1;
    // Blocks the test until the slot and the interval read have run on the timer's thread, so
    // interval is set before it is returned.
    QMetaObject::invokeMethod(
      timer,
      [timer, &interval] {
        Q_EMIT timer->timeout();
        interval = timer->interval();
      },
      Qt::BlockingQueuedConnection);
    return interval;
  }

  // Feeds the command as a libcec thread would and answers what was reported.
  std::vector<Report> feed(const CEC::cec_command& cmd)
  {
    // The spy exists before the callback runs on this thread, so reports emitted directly during
    // the call are in the spy when it returns.
    QSignalSpy spy(input->worker(), &CECInputWorker::receivedInput);
    CECInputWorker::onCecCommand(input->worker(), &cmd);
    return reports(spy);
  }

  static std::vector<Report> reports(const QSignalSpy& spy)
  {
    std::vector<Report> out;
    for (const QList<QVariant>& args : spy)
    {
      // Every report names CEC as its source in the first argument.
      EXPECT_EQ(args.at(0).toString(), QStringLiteral("CEC"));
      out.push_back({args.at(1).toString(), args.at(2).value<Input::KeyState>()});
    }
    return out;
  }

  // The lines the CEC worker logged since the previous call.
  static QStringList cecLines() { return TestLog::instance().lines().filter(QStringLiteral("[CEC]")); }

  // Declared first and so destroyed last, after settings, whose file lies inside it.
  QTemporaryDir m_dir;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<AdapterScript> script = std::make_shared<AdapterScript>();
  // Stays null until the worker makes its timer; LibraryThatCannotStart relies on it staying null.
  QAtomicPointer<InputTimer> checkTimer;
  // Declared last and so destroyed first: the worker shuts down while script and settings still
  // exist.
  std::unique_ptr<CECInput> input;
};

TEST_F(CECInputTest, UserControlCodesNameTheirKeysOnPressOnly)
{
  // With no adapter found, no open runs and only the commands fed below reach the worker.
  script->adapters = 0;
  start();
  // Every code through a press: exactly the named ones report, each once, as a press.
  int named = 0;
  // All 256 codes in press-only mode: at most one report each, always KeyPressed, and a release
  // never reports.
  for (int code = 0; code <= 0xFF; ++code)
  {
    SCOPED_TRACE(code);
    const auto pressed = feed(command(CEC::CEC_OPCODE_USER_CONTROL_PRESSED, {uint8_t(code)}));
    ASSERT_LE(pressed.size(), 1u);
    if (pressed.empty())
      continue;
    ++named;
    EXPECT_EQ(pressed[0].state, Input::KeyPressed);
    // 0x91 is the one code whose press reports KEY_BACK instead of its keyName.
    EXPECT_EQ(pressed[0].keycode, code == 0x91 ? QStringLiteral("KEY_BACK") : CECInputWorker::keyName(code));
    EXPECT_TRUE(feed(command(CEC::CEC_OPCODE_USER_CONTROL_RELEASE, {uint8_t(code)})).empty());
  }
  EXPECT_EQ(named, 82);

  // Spot checks of keyName, with an empty name for codes it leaves unnamed; 0x91 keeps its own
  // name here although its press reports KEY_BACK.
  const struct
  {
    int code;
    const char* name;
    // clang-format off
  } rows[] = {
    {0x00, "KEY_SELECT"},     {0x09, "KEY_HOME"},       {0x0A, "KEY_SETUP_MENU"},
    {0x0D, "KEY_BACK"},       {0x1E, "KEY_NUMERIC_11"}, {0x2F, "KEY_NEXT_FAVORITE"},
    {0x48, "KEY_SEEKBCK"},    {0x49, "KEY_SEEKFWD"},    {0x4C, "KEY_PREV"},
    {0x53, "KEY_ELECTRONIC_PROGRAM_GUIDE"},             {0x6B, "KEY_POWER_TOGGLE_FUNCTION"},
    {0x75, "KEY_F5"},         {0x91, "KEY_AN_RETURN"},  {0x96, "KEY_AN_CHANNELS_LIST"},
    {0x05, ""},               {0x0E, ""},               {0x3F, ""},
    {0x76 + 1, ""},           {0x90, ""},               {0xFF, ""},
  };
  // clang-format on
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(CECInputWorker::keyName(row.code), QString::fromLatin1(row.name));
  }
  // A vendor button behaves as the user control with the same code; a press without code is 0x00.
  EXPECT_EQ(feed(command(CEC::CEC_OPCODE_VENDOR_REMOTE_BUTTON_DOWN, {0x01})),
            (std::vector<Report>{{"KEY_UP", Input::KeyPressed}}));
  // No parameter byte reads as code 0x00, which names KEY_SELECT.
  EXPECT_EQ(feed(command(CEC::CEC_OPCODE_USER_CONTROL_PRESSED)),
            (std::vector<Report>{{"KEY_SELECT", Input::KeyPressed}}));
  EXPECT_TRUE(cecLines().filter(QStringLiteral("CecCommand")).isEmpty());  // not verbose
}

TEST_F(CECInputTest, ConfigurationHandedToTheLibrary)
{
  const struct
  {
    const char* name;
    QVariant activateSource;
    QVariant hdmiPort;
    uint8_t expectedActivate;
    uint8_t expectedPort;
  } rows[] = {
    {"settings absent", QVariant(), QVariant(), 0, 0},
    {"activate source on port 3", true, 3, 1, 3},
    {"a port beyond one byte keeps its low byte", false, 258, 0, 2},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Each key is set or removed, so a row's absent setting does not inherit the previous row's
    // value.
    for (const auto& [key, value] :
         {std::pair{"cec/activateSource", row.activateSource}, std::pair{"cec/HDMIPort", row.hdmiPort}})
    {
      if (value.isValid())
        settings->set(QString::fromLatin1(key), value);
      else
        settings->remove(QString::fromLatin1(key));
    }
    // The source is restarted for each row after the input.reset() below, so every row hands a new
    // configuration to initialise.
    script->adapters = 0;
    start();
    CEC::libcec_configuration handed;
    {
      QMutexLocker lock(&script->mutex);
      // Copied under the lock because initialise writes it from the CEC thread.
      handed = script->configuration;
    }
    // Fixed values the worker puts in every configuration, whatever the settings.
    EXPECT_STREQ(handed.strDeviceName, "DorvTaldo");
    EXPECT_EQ(handed.clientVersion, 0x40007u);
    EXPECT_EQ(handed.deviceTypes.types[0], CEC::CEC_DEVICE_TYPE_RECORDING_DEVICE);
    for (int i = 1; i < 5; ++i)
      EXPECT_EQ(handed.deviceTypes.types[i], CEC::CEC_DEVICE_TYPE_RESERVED) << "one device type only";
    EXPECT_EQ(handed.baseDevice, CEC::CECDEVICE_AUDIOSYSTEM);
    EXPECT_EQ(handed.iPhysicalAddress, 0);
    EXPECT_EQ(handed.bAutodetectAddress, 0);
    EXPECT_EQ(handed.bActivateSource, row.expectedActivate);
    // 258 is 0x102, so the byte-wide field keeps 2.
    EXPECT_EQ(handed.iHDMIPort, row.expectedPort);
    // Callbacks get the worker as their param, which is how these tests call the static callbacks
    // with input->worker().
    EXPECT_EQ(handed.callbackParam, input->worker());
    ASSERT_NE(handed.callbacks, nullptr);
    EXPECT_EQ(handed.callbacks->logMessage, &CECInputWorker::onCecLogMessage);
    EXPECT_EQ(handed.callbacks->commandReceived, &CECInputWorker::onCecCommand);
    EXPECT_EQ(handed.callbacks->alert, &CECInputWorker::onCecAlert);
    // Only the log, command and alert callbacks are set; button presses arrive through
    // commandReceived.
    EXPECT_EQ(handed.callbacks->keyPress, nullptr);
    EXPECT_EQ(handed.callbacks->configurationChanged, nullptr);
    EXPECT_EQ(handed.callbacks->menuStateChanged, nullptr);
    EXPECT_EQ(handed.callbacks->sourceActivated, nullptr);
    // Destroys the source so the next row's start builds a fresh one.
    input.reset();
  }
}

TEST_F(CECInputTest, KeyUpDownReportsPressAndRelease)
{
  // With cec/useKeyUpDown, presses report KeyDown and releases KeyUp in place of the press-only
  // KeyPressed.
  settings->set(QStringLiteral("cec/useKeyUpDown"), true);
  script->adapters = 0;
  start();
  // A release without a code byte reads as 0x00 (KEY_SELECT); 0x91 reports KEY_BACK on press but
  // KEY_AN_RETURN on release.
  const struct
  {
    const char* name;
    CEC::cec_command cmd;
    std::vector<Report> reported;
  } rows[] = {
    {"press", command(0x44, {0x02}), {{"KEY_DOWN", Input::KeyDown}}},
    {"release without code", command(0x45), {{"KEY_SELECT", Input::KeyUp}}},
    {"return press", command(0x44, {0x91}), {{"KEY_BACK", Input::KeyDown}}},
    {"return release", command(0x45, {0x91}), {{"KEY_AN_RETURN", Input::KeyUp}}},
    {"vendor down", command(0x8A, {0x03}), {{"KEY_LEFT", Input::KeyDown}}},
    {"vendor up", command(0x8B, {0x03}), {{"KEY_LEFT", Input::KeyUp}}},
    {"unnamed", command(0x44, {0x05}), {}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(feed(row.cmd), row.reported);
  }
  // The setting is read at every command.
  settings->set(QStringLiteral("cec/useKeyUpDown"), false);
  // The same return press now reports KeyPressed without a restart.
  EXPECT_EQ(feed(command(0x44, {0x91})), (std::vector<Report>{{"KEY_BACK", Input::KeyPressed}}));
}

TEST_F(CECInputTest, WholeCommandsAndTheirLogLines)
{
  // With verbose logging, every command logs a received line with its dump, which each row below
  // checks.
  settings->set(QStringLiteral("cec/verboseLogging"), true);
  script->adapters = 0;
  start();
  // Drops the lines logged during start.
  cecLines();
  // Deck control maps modes 1 to 3 to seek forward, seek back and stop; any other mode, or none,
  // reports nothing. Only standby, unhandled opcodes and buttons log a line besides the received
  // one.
  const struct
  {
    const char* name;
    CEC::cec_command cmd;
    std::vector<Report> reported;
    QStringList logged;  // besides the received line
  } rows[] = {
    {"standby", command(0x36), {{"KEY_SUSPEND", Input::KeyPressed}}, {"CecCommand : Got a standby Request"}},
    {"play, any mode", command(0x41, {0x24}), {{"KEY_PLAY", Input::KeyPressed}}, {}},
    {"deck skip forward", command(0x42, {1}), {{"KEY_SEEKFWD", Input::KeyPressed}}, {}},
    {"deck skip reverse", command(0x42, {2}), {{"KEY_SEEKBCK", Input::KeyPressed}}, {}},
    {"deck stop", command(0x42, {3}), {{"KEY_STOP", Input::KeyPressed}}, {}},
    {"deck eject", command(0x42, {4}), {}, {}},
    {"deck without mode", command(0x42), {}, {}},
    {"give OSD name", command(0x46), {}, {}},
    {"give physical address", command(0x83), {}, {}},
    {"unhandled", command(0x8F), {}, {"Unhandled CEC command 0x8F, 0 parameter(s) :"}},
    {"unhandled with bytes",
     command(0x9E, {0x1A, 0x05}),
     {},
     {"Unhandled CEC command 0x9E, 2 parameter(s) :[0]=1A[1]=5"}},
    {"button", command(0x44, {0x00}), {{"KEY_SELECT", Input::KeyPressed}}, {"CecCommand button (Down= 1)"}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(feed(row.cmd), row.reported);
    QStringList lines = cecLines();
    // The filter below ignores case, so the hex digits of the opcode match in either case.
    const QString received = QStringLiteral("CecCommand received 0x%1,%2")
                               .arg(int(row.cmd.opcode), 0, 16)
                               .arg(CECInputWorker::commandDump(row.cmd));
    EXPECT_EQ(lines.filter(received, Qt::CaseInsensitive).size(), 1) << lines.join('\n').toStdString();
    // Exactly the received line plus the row's own lines; any other CEC line fails the row.
    EXPECT_EQ(lines.size(), 1 + row.logged.size()) << lines.join('\n').toStdString();
    for (const QString& text : row.logged)
      EXPECT_EQ(lines.filter(text).size(), 1) << text.toStdString();
  }

  // Without verbose logging the silent opcodes stay silent and the received line goes.
  input.reset();
  // The source is rebuilt with the setting off before any command is fed.
  settings->set(QStringLiteral("cec/verboseLogging"), false);
  start();
  cecLines();
  feed(command(0x46));
  feed(command(0x83));
  // Play without a mode byte logs nothing either.
  feed(command(0x41));
  EXPECT_TRUE(cecLines().isEmpty());
}

TEST_F(CECInputTest, LibraryMessagesByLevel)
{
  // Each pass starts its own source under one verbose setting and resets it at the end.
  for (bool verbose : {false, true})
  {
    SCOPED_TRACE(verbose);
    settings->set(QStringLiteral("cec/verboseLogging"), verbose);
    script->adapters = 0;
    start();
    cecLines();
    // ERROR, WARNING and NOTICE log at their matching level every time, DEBUG only when verbose,
    // TRAFFIC never.
    const struct
    {
      CEC::cec_log_level cecLevel;
      const char* level;
      const char* logged;  // empty: nothing
    } rows[] = {
      {CEC::CEC_LOG_ERROR, "[ERROR]", "[CEC] libCEC ERROR: m"},
      {CEC::CEC_LOG_WARNING, "[WARN ]", "[CEC] libCEC WARNING: m"},
      {CEC::CEC_LOG_NOTICE, "[INFO ]", "[CEC] libCEC NOTICE: m"},
      {CEC::CEC_LOG_DEBUG, "[DEBUG]", verbose ? "[CEC] libCEC DEBUG: m" : ""},
      {CEC::CEC_LOG_TRAFFIC, "", ""},
    };
    // Declared as expected before any row logs the error line.
    TestLog::expectError("libCEC ERROR: m");
    for (const auto& row : rows)
    {
      SCOPED_TRACE(int(row.cecLevel));
      // Message text m, level from the row, time 0.
      const CEC::cec_log_message message{"m", row.cecLevel, 0};
      CECInputWorker::onCecLogMessage(input->worker(), &message);
      const QStringList lines = cecLines();
      // An empty expected string means nothing may be logged.
      if (*row.logged)
      {
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(row.level))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QString::fromLatin1(row.logged))) << lines[0].toStdString();
      }
      else
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    }
    input.reset();
  }
}

TEST_F(CECInputTest, StartsWithoutWaitingForTheFirstOpen)
{
  // Open blocks inside the worker's first check until release.
  script->holdOpen = true;
  start();
  // initInput came back while the first check is still inside Open.
  ASSERT_TRUE(script->waitFor(openCall));
  {
    QMutexLocker lock(&script->mutex);
    // The start's two calls come first, in this order.
    EXPECT_EQ(script->calls.mid(0, 2), (QStringList{"initialise", "initVideoStandalone"}));
  }
  script->release();
  EXPECT_TRUE(TestLog::instance().waitForLine({"Device /dev/cec-test was successfully openned"}, 10000));
  // The number is the serverVersion the scripted initialise writes.
  EXPECT_TRUE(TestLog::instance().seen("libCEC was successfully initialized, found version 393218"));
  EXPECT_TRUE(TestLog::instance().seen("libCEC found 1 CEC adapters."));
  // Once open, checks do nothing.
  fireCheck();
  fireCheck();
  EXPECT_EQ(script->count(openCall), 1);
  input.reset();
  EXPECT_EQ(script->calls.last(), QStringLiteral("destroy"));
  EXPECT_TRUE(TestLog::instance().seen("Closing libCEC."));
}

TEST_F(CECInputTest, FailedOpenIsRetriedWithBackOff)
{
  TestLog::expectError("Opening device /dev/cec-test failed");
  // Eight failures: the one at start and seven checks; the ninth open succeeds because the deque
  // is empty by then.
  script->openResults = {false, false, false, false, false, false, false, false};
  start();
  ASSERT_TRUE(script->waitFor(openCall));
  // After each failure the next check waits twice as long, up to five minutes.
  std::vector<int> intervals;
  for (int i = 0; i < 8; ++i)
    intervals.push_back(fireCheck());
  // Each value is the interval after one check: 20000 doubles each time up to 320000, which is
  // capped at 300000, and once the ninth open succeeds it drops to 10000.
  EXPECT_EQ(intervals, (std::vector<int>{20000, 40000, 80000, 160000, 300000, 300000, 300000, 10000}));
  EXPECT_EQ(script->count(openCall), 9);
  // The number of closes matches the nine open attempts.
  EXPECT_EQ(script->count("close"), 9);
  // Open now: the checks stop trying.
  fireCheck();
  EXPECT_EQ(script->count(openCall), 9);
}

TEST_F(CECInputTest, NoAdapterIsLookedForAgainAtEveryCheck)
{
  script->adapters = 0;
  start();
  ASSERT_TRUE(script->waitFor("detect"));
  // Without an adapter the interval stays 10000 with no back-off, and each check runs detect
  // again.
  EXPECT_EQ(fireCheck(), 10000);
  EXPECT_EQ(script->count("detect"), 2);
  EXPECT_EQ(script->count(openCall), 0);
  // No adapter count is logged when none is found.
  EXPECT_TRUE(cecLines().filter(QStringLiteral("adapters")).isEmpty());
}

TEST_F(CECInputTest, AlertsReopenTheAdapterAtTheNextCheck)
{
  start();
  ASSERT_TRUE(script->waitFor(openCall));
  int opens = 1;
  // Service-device, connection-lost, permission and port-busy alerts log an error, and only the
  // last three reopen; a failed TV poll is ignored.
  const struct
  {
    CEC::libcec_alert alert;
    const char* logged;  // empty: nothing
    bool reopens;
  } rows[] = {
    {CEC::CEC_ALERT_SERVICE_DEVICE, "libCEC : Alert CEC_ALERT_SERVICE_DEVICE", false},
    {CEC::CEC_ALERT_CONNECTION_LOST, "libCEC : Alert CEC_ALERT_CONNECTION_LOST", true},
    {CEC::CEC_ALERT_PERMISSION_ERROR, "libCEC : Alert CEC_ALERT_PERMISSION_ERROR", true},
    {CEC::CEC_ALERT_PORT_BUSY, "libCEC : Alert CEC_ALERT_PORT_BUSY", true},
    {CEC::CEC_ALERT_TV_POLL_FAILED, "", false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.logged);
    cecLines();
    if (*row.logged)
      TestLog::expectError(row.logged);
    // The reopen is queued to the worker, so it takes effect at the check after it.
    CECInputWorker::onCecAlert(input->worker(), row.alert, CEC::libcec_parameter{});
    const QStringList lines = cecLines();
    EXPECT_EQ(lines.filter(QString::fromLatin1(row.logged)).size(), *row.logged ? 1 : 0);
    EXPECT_EQ(lines.filter(QStringLiteral("libCEC : Reopenning adapter")).size(), row.reopens ? 1 : 0);
    fireCheck();  // runs after the alert's queued call
    opens += row.reopens ? 1 : 0;
    // A reopening alert adds one open at the next check; the others add none.
    EXPECT_EQ(script->count(openCall), opens);
  }
}

TEST_F(CECInputTest, HeldKeyIsReleasedWhenTheConnectionGoesAndOnClose)
{
  settings->set(QStringLiteral("cec/useKeyUpDown"), true);
  start();
  ASSERT_TRUE(script->waitFor(openCall));
  TestLog::expectError("libCEC : Alert CEC_ALERT_CONNECTION_LOST");

  // Presses KEY_UP (0x01) and leaves it held.
  feed(command(0x44, {0x01}));
  QSignalSpy spy(input->worker(), &CECInputWorker::receivedInput);
  // Losing the connection releases the held key with a KeyUp report.
  CECInputWorker::onCecAlert(input->worker(), CEC::CEC_ALERT_CONNECTION_LOST, CEC::libcec_parameter{});
  EXPECT_EQ(reports(spy), (std::vector<Report>{{"KEY_UP", Input::KeyUp}}));

  // A key released normally is not released again.
  spy.clear();
  feed(command(0x44, {0x02}));
  // A release without a code still ends the held key.
  feed(command(0x45));
  spy.clear();
  // Port busy reopens but finds no key held, so it reports nothing.
  CECInputWorker::onCecAlert(input->worker(), CEC::CEC_ALERT_PORT_BUSY, CEC::libcec_parameter{});
  TestLog::expectError("libCEC : Alert CEC_ALERT_PORT_BUSY");
  EXPECT_TRUE(reports(spy).empty());

  feed(command(0x44, {0x03}));
  spy.clear();
  // closeCec is invoked by name on the worker's thread and releases the key held since 0x03.
  QMetaObject::invokeMethod(input->worker(), "closeCec", Qt::BlockingQueuedConnection);
  EXPECT_EQ(reports(spy), (std::vector<Report>{{"KEY_LEFT", Input::KeyUp}}));
}

// The start waits for the library on the CEC thread, not on the caller's.
TEST_F(CECInputTest, InitInputReturnsWhileTheLibraryStarts)
{
  script->adapters = 0;
  // initialise blocks until release.
  script->holdInitialise = true;
  input = std::make_unique<CECInput>(settings, std::make_unique<ScriptedAdapter>(script), timers());
  // Returns true before initialise has finished.
  EXPECT_TRUE(input->initInput());
  ASSERT_TRUE(script->waitFor("initialise"));
  // The success line appears only after initialise returns.
  EXPECT_FALSE(TestLog::instance().seen("libCEC was successfully initialized"));
  script->release();
  EXPECT_TRUE(TestLog::instance().waitForLine({"libCEC was successfully initialized"}, 10000));
  input.reset();
  EXPECT_EQ(script->calls.last(), QStringLiteral("destroy"));
}

// A library that cannot start is found out on the CEC thread: the source counts as started, says
// so there, and idles until it goes.
TEST_F(CECInputTest, LibraryThatCannotStart)
{
  TestLog::expectError("Unable to initialize libCEC.");
  // initialise answers false.
  script->initialises = false;
  start();
  EXPECT_TRUE(TestLog::instance().seen("Unable to initialize libCEC."));
  // A line tagged InputManager reports the failure as well.
  EXPECT_TRUE(TestLog::instance().seen("[InputManager] [CEC] Failed to init input"));
  input.reset();
  // Only initialise ran: no standalone video init, detect, open, close or destroy.
  EXPECT_EQ(script->calls, QStringList{"initialise"});
  // No check timer was made, so no check can run.
  EXPECT_EQ(checkTimer.loadAcquire(), nullptr);
}

TEST_F(CECInputTest, ReportsReachTheSourceQueued)
{
  script->adapters = 0;
  start();
  QSignalSpy spy(input.get(), &Input::receivedInput);
  const auto cmd = command(0x36);
  // The callback runs on a plain thread with no event loop, as a library thread would.
  std::thread libraryThread([&] { CECInputWorker::onCecCommand(input->worker(), &cmd); });
  libraryThread.join();
  // spy.wait runs the event loop until the report, queued across threads, reaches the source.
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("KEY_SUSPEND"));
  EXPECT_EQ(input->inputName(), QStringLiteral("CEC"));
}

// The library itself, without an adapter on this machine.
TEST_F(CECInputTest, RealLibraryStartsChecksQuietlyAndShutsDown)
{
  // The library adapter, with no CEC hardware expected on the machine.
  input = std::make_unique<CECInput>(settings, makeLibCECAdapter(), timers());
  ASSERT_TRUE(input->initInput());
  waitForWorker();
  // The log quotes the library's current version as its answer.
  const QString version = QString::number(CEC::LIBCEC_VERSION_CURRENT);
  EXPECT_TRUE(TestLog::instance().seen("libCEC was successfully initialized, found version " + version));
  cecLines();
  fireCheck();
  fireCheck();
  // Checks without an adapter log nothing under the CEC tag.
  EXPECT_TRUE(cecLines().isEmpty());
  input.reset();
  EXPECT_TRUE(TestLog::instance().seen("Closing libCEC."));
}

// The library starts its callback thread without waiting for it; an instance destroyed before
// that thread ran was freed under it, and the process crashed later (on a loaded machine).
// Closing right after the start waits for the thread: its lines are delivered before destroy ends.
TEST(LibCECAdapterTest, DestroyRightAfterTheStartWaitsForTheCallbackThread)
{
  // Counts log lines from the library's callback thread; atomic because that thread writes while
  // the test thread reads.
  struct Counter
  {
    std::atomic<int> lines{0};
    static void CEC_CDECL onLog(void* param, const CEC::cec_log_message*) { ++static_cast<Counter*>(param)->lines; }
  };
  // Repeated to give the race several chances to show.
  for (int round = 0; round < 8; ++round)
  {
    SCOPED_TRACE(round);
    Counter counter;
    CEC::ICECCallbacks callbacks;
    callbacks.logMessage = &Counter::onLog;
    CEC::libcec_configuration configuration;
    configuration.clientVersion = CEC::LIBCEC_VERSION_CURRENT;
    configuration.deviceTypes.Add(CEC::CEC_DEVICE_TYPE_RECORDING_DEVICE);
    configuration.callbacks = &callbacks;
    configuration.callbackParam = &counter;
    const auto adapter = makeLibCECAdapter();
    ASSERT_TRUE(adapter->initialise(configuration));
    // The caller's configuration keeps its own callbacks and gets the library's answers.
    EXPECT_EQ(configuration.callbacks, &callbacks);
    EXPECT_EQ(configuration.callbackParam, &counter);
    EXPECT_EQ(configuration.serverVersion, uint32_t(CEC::LIBCEC_VERSION_CURRENT));
    // The worker's first check, which the library answers with log lines from that thread.
    adapter->close();
    QString port;
    // No adapter is expected; a negative answer also passes.
    EXPECT_LE(adapter->detectAdapters(port), 0);
    adapter->destroy();
    // destroy has waited for the callback thread, so at least one of its lines was counted.
    EXPECT_GT(counter.lines.load(), 0);
  }
}
}  // namespace
