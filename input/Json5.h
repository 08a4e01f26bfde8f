#pragma once
// A JSON5 reader for the input maps: one document parsed from bytes into 64-bit cells, the first
// error with its kind and position, and typed reading into records (Json5Read.h). Read only.
//
// A cell is a double or a tagged reference (see value). A document owns two stores: the text of
// every string, zero-terminated, and the runs of every array and object (a count cell, then the
// elements, or key and value of each member). While a document is built its cells hold offsets;
// when the root closes they become addresses into the stores, so a document can be neither copied
// nor moved, and readers of its cells must not outlive it.
//
// Threads: a document, a parser and a source are used by one thread at a time. The table of error
// names is constant.

#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace json5
{

enum class kind
{
  number,
  boolean,
  string,
  array,
  object,
  null,
};

class elements;
class members;

class value
{
public:
  static constexpr uint64_t numberLimit = 0xFFF0000000000000ull;
  static constexpr uint64_t falseBits = 0xFFF1000000000000ull;
  static constexpr uint64_t trueBits = 0xFFF3000000000000ull;
  static constexpr uint64_t stringTag = 0xFFF2000000000000ull;
  static constexpr uint64_t arrayTag = 0xFFF4000000000000ull;
  static constexpr uint64_t objectTag = 0xFFF6000000000000ull;
  static constexpr uint64_t nullBits = 0xFFFC000000000000ull;
  static constexpr uint64_t tagMask = 0xFFFF000000000000ull;
  static constexpr uint64_t payloadMask = 0x0000FFFFFFFFFFFFull;

  constexpr value() = default;
  explicit value(double number) { std::memcpy(&m_bits, &number, sizeof number); }
  static constexpr value fromBits(uint64_t bits)
  {
    value cell;
    cell.m_bits = bits;
    return cell;
  }

  uint64_t bits() const { return m_bits; }
  uint64_t payload() const { return m_bits & payloadMask; }

  bool isNumber() const { return m_bits < numberLimit; }
  bool isBoolean() const { return m_bits == falseBits || m_bits == trueBits; }
  bool isString() const { return (m_bits & tagMask) == stringTag; }
  bool isArray() const { return (m_bits & tagMask) == arrayTag; }
  bool isObject() const { return (m_bits & tagMask) == objectTag; }
  bool isNull() const { return m_bits == nullBits; }
  kind type() const;

  double number(double fallback = 0) const;
  bool boolean(bool fallback = false) const;
  // The text of a string cell; any other cell reads as `fallback`.
  const char* text(const char* fallback = "") const;

  // The elements of an array cell, and the members of an object cell as (key, value) pairs in
  // document order, duplicates included; empty for any other cell.
  elements array() const;
  members object() const;

  // The first member whose key equals `name` byte for byte; null when there is none.
  value operator[](std::string_view name) const;

  bool operator==(const value&) const = default;

private:
  const value* run() const { return reinterpret_cast<const value*>(payload()); }
  size_t runCount() const;

  uint64_t m_bits = nullBits;
};
static_assert(sizeof(value) == 8);

class elements
{
public:
  const value* begin() const { return m_first; }
  const value* end() const { return m_first + m_count; }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  const value& operator[](size_t i) const { return m_first[i]; }

private:
  friend class value;
  const value* m_first = nullptr;
  size_t m_count = 0;
};

struct member
{
  const char* key;
  value val;
};

class members
{
public:
  class iterator
  {
  public:
    explicit iterator(const value* at) : m_at(at) {}
    member operator*() const { return {m_at[0].text(), m_at[1]}; }
    iterator& operator++()
    {
      m_at += 2;
      return *this;
    }
    bool operator==(const iterator&) const = default;

  private:
    const value* m_at;
  };
  iterator begin() const { return iterator(m_first); }
  iterator end() const { return iterator(m_first + 2 * m_count); }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

private:
  friend class value;
  const value* m_first = nullptr;
  size_t m_count = 0;
};

struct error
{
  // Numbered as the names below; `too_deep` and `too_large` are ours: nesting past maxDepth, and
  // a file over maxFileBytes.
  enum type
  {
    none,
    invalid_root,
    unexpected_end,
    syntax_error,
    invalid_literal,
    invalid_escape_sequence,
    comma_expected,
    colon_expected,
    boolean_expected,
    number_expected,
    string_expected,
    object_expected,
    array_expected,
    wrong_array_size,
    invalid_enum,
    could_not_open_stream,
    too_deep,
    too_large,
  };

  int type = none;
  int line = 0;
  int column = 0;

  explicit operator bool() const { return type != none; }
  bool operator==(const error&) const = default;

  static const char* const type_string[];
  const char* name() const;
};

// Open containers allowed at once; one more is `too_deep` at the opening bracket.
inline constexpr int maxDepth = 128;

class document
{
public:
  document();
  document(const document&) = delete;
  document& operator=(const document&) = delete;
  document(document&&) = delete;
  document& operator=(document&&) = delete;

  // Null before a parse, and not to be read after a failed one.
  value root() const { return m_root; }

private:
  friend class parser;
  void reset();

  value m_root;
  std::string m_strings;
  std::vector<value> m_values;
};

namespace detail
{
// A byte source with the position of the next byte still to be taken (line and column from 1).
// At the end, next and peek answer 0xFF and eof turns true.
class char_source
{
public:
  virtual ~char_source() = default;
  virtual char next() = 0;
  virtual char peek() = 0;
  virtual bool eof() const = 0;

  int line = 1;
  int column = 1;

protected:
  void taken(char c)
  {
    if (c == '\n')
    {
      ++line;
      column = 1;
    }
    else
    {
      ++column;
    }
  }
};

class stl_istream : public char_source
{
public:
  explicit stl_istream(std::istream& stream) : m_stream(stream) {}
  char next() override;
  char peek() override;
  bool eof() const override { return m_stream.eof(); }

private:
  std::istream& m_stream;
};

// Bytes held in memory (not copied: the text must outlive the source).
class memory_source : public char_source
{
public:
  explicit memory_source(std::string_view text) : m_text(text) {}
  char next() override;
  char peek() override;
  bool eof() const override { return m_ended; }

private:
  std::string_view m_text;
  size_t m_at = 0;
  bool m_ended = false;
};
}  // namespace detail

error from_stream(detail::char_source& source, document& doc);
error from_stream(std::istream& stream, document& doc);
error from_string(std::string_view text, document& doc);
// The largest file from_file reads; a larger one is `too_large` at line 0, column 0.
inline constexpr size_t maxFileBytes = 1024 * 1024;

// Reads the bytes of a regular file (a symbolic link is followed to one) of at most `maxBytes`
// (at most maxFileBytes) into `text`, as from_file does before it parses them: the same errors,
// and `text` holds what was read, whatever the outcome.
error read_file(const std::string& path, std::string& text, size_t maxBytes = maxFileBytes);

// Reads the file as text: each CR LF reaches the parser as one LF, on every platform. Only a
// regular file (a symbolic link is followed to one) is read; anything else, a device or a FIFO
// among it, is `could_not_open_stream`, as is a file that cannot be opened. A file over
// `maxBytes` (at most maxFileBytes) is `too_large`; `bytesRead`, when given, receives the bytes
// that were read, whatever the outcome.
error from_file(const std::string& path, document& doc, size_t maxBytes = maxFileBytes, size_t* bytesRead = nullptr);

}  // namespace json5
