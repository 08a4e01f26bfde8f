/*
 * Parses JSON5 text from a stream, a string or a regular file into a document of tagged 64-bit
 * value cells. The parser reads nested containers recursively; each finished container's cells
 * move from a pending stack into one run in the document's value vector, led by a count cell,
 * while strings go NUL-terminated into the document's string store. Cells hold offsets while those
 * stores still grow, and the root's close turns them into addresses, so values read from a
 * document hold only until it is reset or parsed again. Files are read through one descriptor that
 * must be a regular file within a byte cap, and CRLF pairs become LF before parsing.
 */
#include "input/Json5.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <iterator>
#include <locale.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace json5
{

const char* const error::type_string[] = {
  "none",
  "invalid root",
  "unexpected end",
  "syntax error",
  "invalid literal",
  "invalid escape sequence",
  "comma expected",
  "colon expected",
  "boolean expected",
  "number expected",
  "string expected",
  "object expected",
  "array expected",
  "wrong array size",
  "invalid enum",
  "could not open stream",
  "too deeply nested",
  "file too large",
};

const char* error::name() const
{
  // The bounds check keeps an error type outside the table from indexing past it; such a type
  // reads as "unknown".
  constexpr int count = int(std::size(type_string));
  return type >= 0 && type < count ? type_string[type] : "unknown";
}

kind value::type() const
{
  if (isNumber())
    return kind::number;
  if (isBoolean())
    return kind::boolean;
  if (isString())
    return kind::string;
  if (isArray())
    return kind::array;
  if (isObject())
    return kind::object;
  // A cell that carries none of the other tags reads as null, which is what a default-constructed
  // value is.
  return kind::null;
}

double value::number(double fallback) const
{
  if (!isNumber())
    return fallback;
  double result;
  // A number cell holds the double's own bit pattern, copied back out bit for bit.
  std::memcpy(&result, &m_bits, sizeof result);
  return result;
}

bool value::boolean(bool fallback) const
{
  return isBoolean() ? m_bits == trueBits : fallback;
}

const char* value::text(const char* fallback) const
{
  return isString() ? reinterpret_cast<const char*>(payload()) : fallback;
}

size_t value::runCount() const
{
  // Each container's run starts with a cell holding its element count as a number.
  return size_t(run()->number());
}

elements value::array() const
{
  elements result;
  if (isArray())
  {
    // Adding one skips the count cell, so iteration starts at the first element.
    result.m_first = run() + 1;
    result.m_count = runCount();
  }
  return result;
}

members value::object() const
{
  members result;
  if (isObject())
  {
    result.m_first = run() + 1;
    // Object runs store key and value cells alternately and count both, so three members are six
    // cells.
    result.m_count = runCount() / 2;
  }
  return result;
}

value value::operator[](std::string_view name) const
{
  // A linear search in member order: with duplicate keys the first one wins, and a missing key or
  // a non-object answers a null value.
  for (const member& m : object())
    if (std::strlen(m.key) == name.size() && std::memcmp(m.key, name.data(), name.size()) == 0)
      return m.val;
  return value();
}

document::document()
{
  reset();
}

void document::reset()
{
  m_root = value();
  m_values.clear();
  // The string store starts with a single NUL byte, so every string a parse appends sits at a
  // non-zero offset.
  m_strings.assign(1, '\0');
}

namespace detail
{
char stl_istream::next()
{
  const char c = char(m_stream.get());
  taken(c);
  return c;
}

char stl_istream::peek()
{
  return char(m_stream.peek());
}

char memory_source::next()
{
  // Past the end, peek returns 0xFF and marks the source ended; from then on next neither advances
  // nor passes that byte to taken.
  const char c = peek();
  if (!m_ended)
  {
    ++m_at;
    taken(c);
  }
  return c;
}

char memory_source::peek()
{
  if (m_at < m_text.size())
    return m_text[m_at];
  m_ended = true;
  return char(0xFF);
}
}  // namespace detail

namespace
{
bool isBlank(char c)
{
  // Space, tab, newline, carriage return and the other control characters all count as blanks.
  return static_cast<signed char>(c) < 33;
}
bool isLetter(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}
int hexDigit(char c)
{
  static constexpr std::string_view digits = "0123456789abcdefABCDEF";
  const size_t at = digits.find(c);
  if (at == std::string_view::npos)
    return -1;
  // Upper-case letters follow the lower-case ones in the table, so 'A' at index 16 gives 16 - 6 =
  // 10.
  return at < 16 ? int(at) : int(at) - 6;
}

enum class token
{
  punctuation,
  identifier,
  string,
  number,
  invalid,
};

// Sorts a value's first character; a number may start with a sign or a point, as in "+1" or ".5".
token classify(char c)
{
  switch (c)
  {
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
      return token::punctuation;
    case '\'':
    case '"':
      return token::string;
    case '-':
    case '.':
    case '+':
      return token::number;
    default:
      if (isLetter(c))
        return token::identifier;
      if (isDigit(c))
        return token::number;
      return token::invalid;
  }
}

// Numbers are read with "." as the decimal point whatever the process locale says.
locale_t cLocale()
{
  // Made once on first use and kept for the life of the process.
  static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
  return locale;
}

void appendUtf8(std::string& out, uint32_t cp)
{
  // Each continuation byte carries six bits of the code point below the marker bits 10.
  auto continuation = [&](int shift) { out.push_back(char(0x80 | ((cp >> shift) & 0x3F))); };
  if (cp < 0x80)
  {
    out.push_back(char(cp));
  }
  else if (cp < 0x800)
  {
    // For example U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(char(0xC0 | (cp >> 6)));
    continuation(0);
  }
  else if (cp < 0x10000)
  {
    out.push_back(char(0xE0 | (cp >> 12)));
    continuation(6);
    continuation(0);
  }
  else if (cp < 0x200000)
  {
    out.push_back(char(0xF0 | (cp >> 18)));
    for (int shift = 12; shift >= 0; shift -= 6)
      continuation(shift);
  }
  else if (cp < 0x4000000)
  {
    out.push_back(char(0xF8 | (cp >> 24)));
    for (int shift = 18; shift >= 0; shift -= 6)
      continuation(shift);
  }
  else if (cp <= 0x7FFFFFFF)
  {
    out.push_back(char(0xFC | (cp >> 30)));
    for (int shift = 24; shift >= 0; shift -= 6)
      continuation(shift);
  }
}
}  // namespace

// One parse. Containers recurse once per level, up to maxDepth; their collected cells wait in
// m_pending (innermost last) until the container closes and its run is written.
class parser
{
public:
  parser(document& doc, detail::char_source& source) : m_doc(doc), m_source(source) {}

  error parse()
  {
    // The reset drops the values of any earlier parse before cells of this one are written.
    m_doc.reset();
    value root;
    if (error e = readValue(root))
      return e;
    // A bare string, number or literal never passes through close, so it is neither resolved nor
    // stored as the root, and is refused here.
    if (!root.isObject() && !root.isArray())
      return fail(error::invalid_root);
    return {};
  }

private:
  error fail(int type) const { return {type, m_source.line, m_source.column}; }

  // Skips blanks and comments; an end of input here is unexpected.
  error skipBlanks()
  {
    for (;;)
    {
      const char c = m_source.peek();
      if (m_source.eof())
        return fail(error::unexpected_end);
      if (isBlank(c))
      {
        m_source.next();
        continue;
      }
      if (c != '/')
        return {};
      // The slash is consumed before the peek, so the next character decides between a line
      // comment, a block comment or a syntax error.
      m_source.next();
      const char kindOfComment = m_source.peek();
      if (m_source.eof())
        return fail(error::unexpected_end);
      if (kindOfComment == '/')
      {
        // A line comment ends with its newline consumed; input that ends inside one is
        // unexpected_end.
        while (m_source.next() != '\n')
          if (m_source.eof())
            return fail(error::unexpected_end);
      }
      else if (kindOfComment == '*')
      {
        m_source.next();
        char previous = 0;
        for (;;)
        {
          const char inside = m_source.next();
          if (m_source.eof())
            return fail(error::unexpected_end);
          if (previous == '*' && inside == '/')
            break;
          previous = inside;
        }
      }
      else
      {
        return fail(error::syntax_error);
      }
    }
  }

  error readValue(value& out)
  {
    if (error e = skipBlanks())
      return e;
    const char c = m_source.peek();
    switch (classify(c))
    {
      case token::punctuation:
        if (c == '{')
          return readObject(out);
        if (c == '[')
          return readArray(out);
        return fail(error::syntax_error);
      case token::string:
        return readString(out);
      case token::identifier:
        return readLiteral(out);
      case token::number:
        return readNumber(out);
      case token::invalid:
        break;
    }
    return fail(error::syntax_error);
  }

  error readLiteral(value& out)
  {
    const char first = m_source.peek();
    std::string_view word;
    if (first == 't')
    {
      word = "true";
      out = value::fromBits(value::trueBits);
    }
    else if (first == 'f')
    {
      word = "false";
      out = value::fromBits(value::falseBits);
    }
    else if (first == 'n')
    {
      word = "null";
      out = value();
    }
    else
    {
      // Any other identifier, "Infinity" for one, is an invalid literal.
      m_source.next();
      return fail(error::invalid_literal);
    }
    // The first letter is compared again, as the loop starts from the word's first character.
    for (const char expected : word)
      if (m_source.next() != expected)
        return fail(error::invalid_literal);
    return {};
  }

  error readNumber(value& out)
  {
    if (m_source.peek() == '+')
      m_source.next();
    char buffer[256];
    size_t length = 0;
    // The token ends at a blank, a comma, a closing bracket or the end of input, so "-1.5," gives
    // "-1.5"; at most 255 characters are kept.
    while (length < sizeof buffer - 1)
    {
      const char c = m_source.peek();
      if (m_source.eof() || isBlank(c) || c == ',' || c == ']' || c == '}')
        break;
      buffer[length++] = m_source.next();
    }
    buffer[length] = '\0';
    char* end = nullptr;
    const double number = strtod_l(buffer, &end, cLocale());
    // Only text that strtod_l cannot read at all is a syntax error here.
    if (end == buffer)
      return fail(error::syntax_error);
    out = value(number);
    return {};
  }

  error readString(value& out)
  {
    std::string& store = m_doc.m_strings;
    // The value holds this offset, not an address, since later appends may move the store's
    // buffer.
    const size_t offset = store.size();
    const char quote = m_source.next();
    for (;;)
    {
      const char c = m_source.next();
      if (m_source.eof())
        return fail(error::unexpected_end);
      if (c == quote)
        break;
      if (c != '\\')
      {
        store.push_back(c);
        continue;
      }
      // The escape character is only peeked here; the next call after the switch consumes it.
      const char escape = m_source.peek();
      if (m_source.eof())
        return fail(error::unexpected_end);
      switch (escape)
      {
        case 'n':
          store.push_back('\n');
          break;
        case 't':
          store.push_back('\t');
          break;
        case 'r':
          store.push_back('\r');
          break;
        case 'b':
          store.push_back('\b');
          break;
        case 'f':
          store.push_back('\f');
          break;
        case 'v':
          store.push_back('\v');
          break;
        case '\\':
        case '\'':
        case '"':
        case '/':
          store.push_back(escape);
          break;
        case '0':
          store.push_back('\0');
          break;
        case '\n':
          // A backslash before a newline continues the string and adds nothing; from_file has
          // already turned CRLF into LF, so this case covers those files too.
          break;
        case 'x':
        case 'u':
        {
          m_source.next();
          uint32_t cp = 0;
          for (int i = escape == 'x' ? 2 : 4; i > 0; --i)
          {
            const int digit = hexDigit(m_source.peek());
            if (m_source.eof())
              return fail(error::unexpected_end);
            if (digit < 0)
              return fail(error::invalid_escape_sequence);
            m_source.next();
            cp = cp * 16 + uint32_t(digit);
          }
          appendUtf8(store, cp);
          // The hex digits are consumed in the loop, so this skips the consuming call after the
          // switch.
          continue;
        }
        default:
          return fail(error::invalid_escape_sequence);
      }
      m_source.next();
    }
    store.push_back('\0');
    out = value::fromBits(value::stringTag | offset);
    return {};
  }

  // Appends a key made of an identifier's letters, digits and "_" to the string store.
  value readIdentifierKey()
  {
    std::string& store = m_doc.m_strings;
    const size_t offset = store.size();
    for (;;)
    {
      const char c = m_source.peek();
      // An unquoted key runs over letters, digits and "_" and stops at the first other character,
      // which is then expected to be the colon.
      if (m_source.eof() || !(isLetter(c) || isDigit(c)))
        break;
      store.push_back(m_source.next());
    }
    store.push_back('\0');
    return value::fromBits(value::stringTag | offset);
  }

  error open()
  {
    // Nesting deeper than maxDepth is refused before the recursion goes further.
    if (m_depth == maxDepth)
      return fail(error::too_deep);
    ++m_depth;
    // Consumes the opening bracket or brace.
    m_source.next();
    return {};
  }

  error readArray(value& out)
  {
    if (error e = open())
      return e;
    size_t count = 0;
    bool commaDue = false;
    for (;;)
    {
      if (error e = skipBlanks())
        return e;
      const char c = m_source.peek();
      // A ']' right after a comma closes the array, so a trailing comma as in "[1,]" is accepted.
      if (c == ']')
      {
        m_source.next();
        break;
      }
      if (classify(c) == token::invalid)
        return fail(error::syntax_error);
      // Elements and commas alternate: a comma is due after every element, and a leading comma
      // fails as a syntax error in readValue.
      if (commaDue)
      {
        if (c != ',')
          return fail(error::comma_expected);
        m_source.next();
        commaDue = false;
        continue;
      }
      value element;
      if (error e = readValue(element))
        return e;
      // The element's cells wait on the pending stack above those of enclosing containers that are
      // still open.
      m_pending.push_back(element);
      ++count;
      commaDue = true;
      if (m_source.eof())
        return fail(error::unexpected_end);
    }
    out = close(value::arrayTag, count);
    return {};
  }

  error readObject(value& out)
  {
    if (error e = open())
      return e;
    size_t count = 0;
    bool memberRead = false;
    for (;;)
    {
      if (error e = skipBlanks())
        return e;
      const char c = m_source.peek();
      if (c == '}')
      {
        m_source.next();
        break;
      }
      // A comma is allowed only right after a member, so "{,}" or "{a:1,,}" fails while "{a:1,}"
      // closes normally.
      if (c == ',')
      {
        if (!memberRead)
          return fail(error::syntax_error);
        m_source.next();
        memberRead = false;
        continue;
      }
      const token t = classify(c);
      if (t == token::string || t == token::identifier)
      {
        if (memberRead)
          return fail(error::comma_expected);
        value key;
        if (t == token::string)
        {
          if (error e = readString(key))
            return e;
        }
        else
        {
          key = readIdentifierKey();
        }
        if (error e = skipBlanks())
          return e;
        const char colon = m_source.peek();
        if (colon != ':')
        {
          // When the character after a key could start a value, the error names the missing colon;
          // otherwise it is a plain syntax error.
          const bool looksLikeAValue = colon == '{' || colon == '}' || colon == '[' || colon == ']' || colon == ',' ||
                                       isLetter(colon) || isDigit(colon) || colon == '.' || colon == '+' ||
                                       colon == '-' || colon == '"' || colon == '\'';
          return fail(looksLikeAValue ? error::colon_expected : error::syntax_error);
        }
        m_source.next();
        value member;
        if (error e = readValue(member))
          return e;
        // Key and value go in as a pair, and the count rises by two to match.
        m_pending.push_back(key);
        m_pending.push_back(member);
        count += 2;
        memberRead = true;
      }
      else if (c == '{' || c == '[' || c == ']' || c == ':' || t == token::number)
      {
        return fail(memberRead ? error::comma_expected : error::syntax_error);
      }
      else
      {
        return fail(error::syntax_error);
      }
      if (m_source.eof())
        return fail(error::unexpected_end);
    }
    out = close(value::objectTag, count);
    return {};
  }

  // Writes the run of the container that just closed: its count cell, then its cells, moved from
  // the pending list. The root's close turns every offset into an address.
  value close(uint64_t tag, size_t count)
  {
    std::vector<value>& store = m_doc.m_values;
    // The new cell points at the offset of the count cell that is about to be appended.
    const value cell = value::fromBits(tag | store.size());
    store.push_back(value(double(count)));
    // The container's own cells are the last count entries on the pending stack, since inner
    // containers have already taken theirs.
    store.insert(store.end(), m_pending.end() - ptrdiff_t(count), m_pending.end());
    m_pending.resize(m_pending.size() - count);
    // Inner containers close first, so in "[[1]]" the inner run takes offsets 0 and 1 and the
    // outer run 2 and 3, with its second cell pointing at offset 0.
    if (--m_depth > 0)
      return cell;
    // Offsets turn into addresses only once both stores have stopped growing; number cells, the
    // count cells among them, pass through unchanged.
    for (value& stored : store)
      stored = resolve(stored);
    m_doc.m_root = resolve(cell);
    return m_doc.m_root;
  }

  value resolve(value cell) const
  {
    if (cell.isString())
      return value::fromBits(value::stringTag | reinterpret_cast<uintptr_t>(m_doc.m_strings.data() + cell.payload()));
    if (cell.isArray() || cell.isObject())
      return value::fromBits((cell.bits() & value::tagMask) |
                             reinterpret_cast<uintptr_t>(m_doc.m_values.data() + cell.payload()));
    return cell;
  }

  document& m_doc;
  detail::char_source& m_source;
  std::vector<value> m_pending;
  int m_depth = 0;
};

error from_stream(detail::char_source& source, document& doc)
{
  return parser(doc, source).parse();
}

error from_stream(std::istream& stream, document& doc)
{
  detail::stl_istream source(stream);
  return from_stream(source, doc);
}

error from_string(std::string_view text, document& doc)
{
  detail::memory_source source(text);
  return from_stream(source, doc);
}

error read_file(const std::string& path, std::string& text, size_t maxBytes)
{
  // The caller's cap can only lower the library's own maxFileBytes limit.
  maxBytes = std::min(maxBytes, maxFileBytes);
  text.clear();
  // Opened without waiting (a FIFO would hold the open until a writer comes), then checked on the
  // descriptor itself, so that what is read is what was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return {error::could_not_open_stream, 0, 0};
  error result;
  struct stat status = {};
  // Directories, FIFOs and devices fail as if they could not be opened.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    result = {error::could_not_open_stream, 0, 0};
  else if (status.st_size < 0 || size_t(status.st_size) > maxBytes)
    result = {error::too_large, 0, 0};
  else
  {
    // Sized by what the file holds: a small map costs no buffer of the cap's size. The file may
    // grow after the check; one byte past the cap is enough to tell.
    const size_t limit = maxBytes + 1;
    // A 10-byte file with a cap of 100 gets an 11-byte buffer, and the read that returns 0 at its
    // end stops the loop.
    text.resize(std::min(limit, size_t(status.st_size) + 1));
    size_t got = 0;
    while (got < limit)
    {
      // When the file has grown past its checked size, the buffer doubles, up to the cap plus one
      // byte.
      if (got == text.size())
        text.resize(std::min(limit, text.size() * 2));
      const ssize_t count = ::read(fd, text.data() + got, text.size() - got);
      // A read interrupted by a signal is simply retried.
      if (count < 0 && errno == EINTR)
        continue;
      if (count < 0)
      {
        result = {error::could_not_open_stream, 0, 0};
        break;
      }
      if (count == 0)
        break;
      got += size_t(count);
    }
    // What was read stays in text even when a read fails or the file proves too large.
    text.resize(got);
    if (!result && got > maxBytes)
      result = {error::too_large, 0, 0};
  }
  ::close(fd);
  return result;
}

error from_file(const std::string& path, document& doc, size_t maxBytes, size_t* bytesRead)
{
  std::string text;
  const error result = read_file(path, text, maxBytes);
  // The byte count covers what was read before a failure too: zero when the open or the check
  // failed, and the cap plus one when the file grew past it.
  if (bytesRead)
    *bytesRead = text.size();
  if (result)
    return result;

  size_t kept = 0;
  // Drops each '\r' that comes right before a '\n', so "a\r\nb" becomes "a\nb" and a
  // backslash-newline continuation in a string still matches; a lone '\r' stays and parses as a
  // blank.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      text[kept++] = text[i];
  text.resize(kept);
  return from_string(text, doc);
}

}  // namespace json5
