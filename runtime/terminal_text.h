// Text bound for a terminal: UTF-8 decoded, what a terminal would act on or show as nothing,
// the visible placeholder sent in its place, and the cells each character takes. Every
// place that sends names (list lines, paths) to a terminal goes through here, so that no
// name can move the cursor, reorder the line around it or hide part of itself.
//
// A text is read in one of three ways (Encoding). The characters of a text come one by one
// from Characters, each with its kind, what the terminal is sent for it and its width:
// printable characters as they are, anything else as one placeholder of one cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal_text {

/// How the bytes of a text are characters.
enum class Encoding {
  /// UTF-8: a character is a well-formed sequence; any other byte is invalid.
  utf8,
  /// UTF-8 where it is well-formed; any other byte a character of an 8-bit code page: a
  /// control when it is a C1 code (0x80-0x9F), invisible when 0xFF (a no-break space in the
  /// console's code page, nothing on many terminals), printable otherwise.
  utf8WithStrayBytes,
  /// Every byte a character of an 8-bit code page (a Windows console): only C0 and DEL
  /// are controls.
  codePage,
};

/// The character at the start of some bytes as UTF-8.
struct Utf8Character {
  enum class Status {
    character,   ///< a well-formed sequence of 1 to 4 bytes (ASCII included)
    invalid,     ///< bytes that are no character
    incomplete,  ///< the start of a sequence that more bytes may still complete
  };
  Status status = Status::invalid;
  std::uint32_t codePoint = 0;  ///< character: its code point; otherwise the first byte
  /// The bytes it covers. invalid: the first byte and the continuation bytes after it, up
  /// to the length a lead byte announces; incomplete: all the bytes given.
  std::size_t length = 0;
};

/// Decodes the character at the start of bytes (empty: invalid, length 0). Overlong forms,
/// surrogates and code points past U+10FFFF are invalid.
Utf8Character decodeUtf8(std::string_view bytes);

/// Appends code point cp (up to U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp);

/// What a terminal does with a character.
enum class Kind {
  printable,  ///< shows it
  control,    ///< acts on it: C0 (U+0000-U+001F), DEL, C1 (U+0080-U+009F)
  /// shows nothing, or reorders the text around it: the bidi controls (U+061C,
  /// U+202A-U+202E, U+2066-U+2069), the zero-width characters (U+200B-U+200F, U+2060-U+2064,
  /// U+FEFF), U+180E, the line and paragraph separators (U+2028, U+2029), the soft hyphen
  /// (U+00AD)
  invisible,
  invalid,  ///< bytes that are no character
};

/// The kind of code point cp.
Kind kindOf(std::uint32_t cp);

/// The cells a printable code point takes: 0 for a combining mark, 2 for a wide or
/// full-width East Asian character (and the emoji shown wide), 1 otherwise.
int widthOf(std::uint32_t cp);

/// What a terminal is sent in place of a character that is not printable.
inline constexpr char kPlaceholder = '?';

/// One character of a text as it goes to a terminal.
struct Shown {
  std::size_t offset = 0;  ///< where its bytes start in the text
  std::size_t length = 0;  ///< how many bytes of the text it is
  Kind kind = Kind::printable;
  std::uint32_t codePoint = 0;  ///< the code point; for a byte that is no character, the byte
  /// What the terminal is sent: the character's own bytes when printable, else the
  /// placeholder.
  std::string_view bytes;
  int width = 0;  ///< the cells it takes on the terminal
};

/// The characters of a text one by one. Each invalid byte is a character of its own.
class Characters {
 public:
  explicit Characters(std::string_view text, Encoding encoding = Encoding::utf8)
      : text_(text), encoding_(encoding) {}
  /// The next character; false at the end of the text.
  bool next(Shown& c);

 private:
  std::string_view text_;
  Encoding encoding_;
  std::size_t at_ = 0;
};

/// The text as a terminal is sent it: every character that is not printable a placeholder.
std::string shown(std::string_view text, Encoding encoding = Encoding::utf8);
/// The cells shown(text) takes.
int widthOf(std::string_view text, Encoding encoding = Encoding::utf8);
/// The longest start of shown(text) that fits in width cells; never half a character, and
/// the combining marks of the last character kept with it.
std::string cutToWidth(std::string_view text, int width, Encoding encoding = Encoding::utf8);
/// The longest end of shown(text) that fits in width cells; it never starts with a
/// combining mark whose character was cut off.
std::string tailToWidth(std::string_view text, int width, Encoding encoding = Encoding::utf8);

}  // namespace terminal_text
