#include "DorvMediaServer/BaseLog.h"

#include "LibraryLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

namespace
{
// The most of a message that one line holds.
constexpr size_t kMaxMessageBytes = 16 * 1024;

const char* const kLevelNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "VERB "};

// A level outside the known ones (callers may pass any number) is written as its number.
std::string levelName(int level)
{
  if (level >= int(LogLevel::Error) && level <= int(LogLevel::VeryVerbose))
    return kLevelNames[level];
  return fmt::format("{:<5}", level);
}

// Writes the whole buffer with as few write calls as the kernel allows.
void writeAll(int fd, const char* data, size_t size)
{
  while (size > 0)
  {
    ssize_t n = ::write(fd, data, size);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      return;
    }
    data += n;
    size -= size_t(n);
  }
}

long threadId()
{
  thread_local long tid = long(::syscall(SYS_gettid));
  return tid;
}

// A control character other than tab: written as is, a line break, carriage return, NUL or
// terminal escape in a value would start or rewrite a line of its own in the log.
bool isEscapedControl(unsigned char c)
{
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Writes the line's control characters as "\n", "\r" and "\xHH" (tab and every other byte,
// backslashes included, stay as they are), so that whatever a message holds, it stays on its line.
void escapeControls(std::string& line)
{
  if (std::none_of(line.begin(), line.end(), [](char c) { return isEscapedControl(static_cast<unsigned char>(c)); }))
    return;
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(line.size() + 16);
  for (const char c : line)
  {
    const auto byte = static_cast<unsigned char>(c);
    if (!isEscapedControl(byte))
      escaped += c;
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
    {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    }
  }
  line = std::move(escaped);
}

// The log that initialize started last; the library's own lines go there.
std::atomic<BaseLog*> g_libraryLog{nullptr};

// Shorter values are not masked by value: they would turn ordinary words of the log into x.
constexpr size_t kMinSecretBytes = 8;

// The value as it stands in a URL's query (unreserved characters kept, the rest as %XX).
std::string percentEncoded(const std::string& value)
{
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value)
  {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~')
    {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// A text to mask: a value as it was set, or its percent-encoded form, whose %XX escapes match in
// either case (encoders write "%2b" as well as "%2B").
struct SecretForm
{
  std::string text;
  bool encoded = false;
};

char asciiLower(char c)
{
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isLineBreak(char c)
{
  return c == '\n' || c == '\r';
}

// Where the form that begins at pos ends in the line, or npos when it does not stand there. The
// value's own bytes match exactly; in an encoded form the two digits after each '%' match without
// regard to case. With breaks, a CR or LF inside the form is passed over, as a value cut across
// lines of a message is still the value.
size_t formEnd(const std::string& line, size_t pos, const SecretForm& form, bool breaks)
{
  const std::string& text = form.text;
  size_t at = pos;
  for (size_t i = 0; i < text.size(); ++i, ++at)
  {
    while (breaks && i > 0 && at < line.size() && isLineBreak(line[at]))
      ++at;
    if (at >= line.size())
      return std::string::npos;
    const char want = text[i];
    const char have = line[at];
    if (want == have)
      continue;
    const bool escapeDigit = form.encoded && ((i >= 1 && text[i - 1] == '%') || (i >= 2 && text[i - 2] == '%'));
    if (!escapeDigit || asciiLower(want) != asciiLower(have))
      return std::string::npos;
  }
  return at;
}

// The values of mediaserver::LogSecret, masked in every line. They change seldom (the page signs
// in, sets its client id) and are read for every line: a writer rebuilds the list of texts under
// the mutex and moves the generation on; each thread keeps its own copy of the list and takes the
// mutex only when the generation has moved.
//
// Threads: set from any thread (the GUI thread); mask from any thread. m_mutex guards m_values
// and m_forms; it is a leaf, never held while logging or with BaseLog::Private::mutex.
class SecretValues
{
public:
  void set(mediaserver::LogSecret slot, const std::string& value)
  {
    std::lock_guard lock(m_mutex);
    m_values[size_t(slot)] = value;
    auto forms = std::make_shared<std::vector<SecretForm>>();
    for (const std::string& each : m_values)
    {
      if (each.size() < kMinSecretBytes)
        continue;
      forms->push_back({each, false});
      if (std::string encoded = percentEncoded(each); encoded != each)
        forms->push_back({std::move(encoded), true});
    }
    // The longest first: a value inside another must not break the other's match.
    std::sort(forms->begin(), forms->end(), [](const auto& a, const auto& b) { return a.text.size() > b.text.size(); });
    m_forms = forms->empty() ? nullptr : std::move(forms);
    m_generation.fetch_add(1, std::memory_order_release);
  }

  void mask(std::string& line)
  {
    struct Copy
    {
      std::uint64_t generation = 0;
      std::shared_ptr<const std::vector<SecretForm>> forms;
    };
    thread_local Copy copy;
    if (m_generation.load(std::memory_order_acquire) != copy.generation)
    {
      std::lock_guard lock(m_mutex);
      copy.forms = m_forms;
      copy.generation = m_generation.load(std::memory_order_relaxed);
    }
    if (!copy.forms)
      return;
    // Most lines hold no break and no encoded form: those take the plain search.
    const bool breaks = line.find('\n') != std::string::npos || line.find('\r') != std::string::npos;
    for (const SecretForm& form : *copy.forms)
    {
      const std::string& text = form.text;
      if (!form.encoded && !breaks)
      {
        for (size_t pos = line.find(text); pos != std::string::npos; pos = line.find(text, pos + text.size()))
          std::fill_n(line.begin() + long(pos), text.size(), 'x');
        continue;
      }
      // The first byte matches exactly: a byte of the value, or the "%" of an escape.
      for (size_t pos = line.find(text[0]); pos != std::string::npos;)
      {
        const size_t end = formEnd(line, pos, form, breaks);
        if (end == std::string::npos)
        {
          pos = line.find(text[0], pos + 1);
          continue;
        }
        for (size_t i = pos; i < end; ++i)
          if (!isLineBreak(line[i]))
            line[i] = 'x';
        pos = line.find(text[0], end);
      }
    }
  }

private:
  std::mutex m_mutex;
  std::string m_values[2];
  std::shared_ptr<const std::vector<SecretForm>> m_forms;  // null: nothing to mask
  std::atomic<std::uint64_t> m_generation{0};
};

SecretValues& secretValues()
{
  static SecretValues* values = new SecretValues;  // never destroyed: lines are written to the end
  return *values;
}
}  // namespace

void mediaserver::setLogSecret(LogSecret slot, const std::string& value)
{
  secretValues().set(slot, value);
}

BaseLog* mediaserver::libraryLog()
{
  return g_libraryLog.load(std::memory_order_acquire);
}

// Private::mutex guards fd and path against initialize/shutdown racing with writers; each line is
// one write of a whole buffer under it, so lines never interleave. The level is atomic and read
// without it.
struct BaseLog::Private
{
  std::mutex mutex;
  int fd = -1;
  std::string path;
  std::atomic<int> level{int(LogLevel::Debug)};
};

BaseLog::BaseLog() : d(new Private)
{
}

BaseLog::~BaseLog()
{
  BaseLog* self = this;
  g_libraryLog.compare_exchange_strong(self, nullptr);
  shutdown();
  delete d;
}

std::vector<std::string>& BaseLog::GetContextStack()
{
  thread_local std::vector<std::string> stack;
  return stack;
}

void BaseLog::setLogLevel(LogLevel level)
{
  d->level.store(int(level), std::memory_order_relaxed);
}

bool BaseLog::logLevelEnabled(LogLevel level) const
{
  return int(level) <= d->level.load(std::memory_order_relaxed);
}

void BaseLog::initialize(const std::string& name)
{
  prepareLogDirectory();
  configureLogging();
  emptyHook();
  {
    std::lock_guard lock(d->mutex);
    if (d->fd >= 0)
      return;
    d->path = logDirectory() + "/" + name + ".log";
  }
  rotate();
  {
    std::lock_guard lock(d->mutex);
    d->fd = ::open(d->path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (d->fd < 0)
      std::fprintf(stderr, "Cannot open the log file %s: %s\n", d->path.c_str(), std::strerror(errno));
  }
  g_libraryLog.store(this, std::memory_order_release);
  writeStartBanner();
}

void BaseLog::shutdown()
{
  std::lock_guard lock(d->mutex);
  if (d->fd >= 0)
    ::close(d->fd);
  d->fd = -1;
}

// Keeps numericHook() old files: "<name>.1.log" is the newest of them.
void BaseLog::rotate()
{
  std::string path;
  {
    std::lock_guard lock(d->mutex);
    path = d->path;
  }
  if (path.empty())
    return;
  const std::string stem = path.substr(0, path.size() - 4);
  const int keep = numericHook();
  auto old = [&](int n) { return stem + "." + std::to_string(n) + ".log"; };
  std::error_code ec;
  if (keep <= 0)
  {
    std::filesystem::remove(path, ec);
    return;
  }
  std::filesystem::remove(old(keep), ec);
  for (int n = keep - 1; n >= 1; --n)
    std::filesystem::rename(old(n), old(n + 1), ec);
  std::filesystem::rename(path, old(1), ec);
}

void BaseLog::vPrintf(LogLevel level, fmt::string_view format, fmt::printf_args args)
{
  if (!logLevelEnabled(level))
    return;

  std::string message;
  try
  {
    message = fmt::vsprintf(format, args);
  }
  catch (const std::exception& e)
  {
    // A format that does not fit its arguments: keep the raw format so the line is not lost.
    message = std::string(format.data(), format.size()) + " [format error: " + e.what() + "]";
  }
  catch (...)
  {
    message = std::string(format.data(), format.size()) + " [format error]";
  }

  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const int millis = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string line = fmt::format("{}.{:03d} [{}] [{}] ", stamp, millis, levelName(int(level)), threadId());
  for (const std::string& context : GetContextStack())
  {
    if (!context.empty())
    {
      line += '[';
      line += context;
      line += "] ";
    }
  }
  // The secrets' values are masked before the cut, so that one across it leaves no head behind.
  // A message past the cap is cut (never inside a character) and the cut is noted after the
  // masking, so that the note itself is never masked.
  const size_t head = line.size();
  line += message;
  secretValues().mask(line);
  size_t cut = 0;
  if (message.size() > kMaxMessageBytes)
  {
    size_t keep = kMaxMessageBytes;
    while (keep > 0 && (static_cast<unsigned char>(line[head + keep]) & 0xC0) == 0x80)
      --keep;
    cut = message.size() - keep;
    line.resize(head + keep);
  }
  scrubSecrets(line);
  // Escaped last: the masking above knows the breaks that cut a value across lines of a message.
  escapeControls(line);
  if (cut > 0)
    line += fmt::format(" [{} more bytes cut]", cut);
  line += '\n';

  std::lock_guard lock(d->mutex);
  writeAll(d->fd >= 0 ? d->fd : STDERR_FILENO, line.data(), line.size());
}

ScopedLogContext::~ScopedLogContext()
{
  auto& stack = BaseLog::GetContextStack();
  for (int i = 0; i < m_count && !stack.empty(); ++i)
    stack.pop_back();
}
