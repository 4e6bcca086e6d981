/*
 * Tables of byte strings with the results expected of shown, widthOf, decodeUtf8, cutToWidth and
 * tailToWidth. Each test loops over its own rows and uses EXPECT checks, so one failing row does
 * not hide the later ones. The tests share no state, and a new case is a new row.
 */
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace terminal_text {
namespace {

TEST(TerminalText, WhatATerminalIsSentAndTheCellsItTakes) {
  using E = Encoding;
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\x9b"
  // followed directly by 2J would read the 2 as part of the escape.
  const struct {
    const char* name;
    // A std::string, so that a row can hold a zero byte; that row passes its length, 7, since a
    // bare literal would end at the zero.
    std::string in;
    Encoding encoding;
    std::string shown;
    int width;
  } cases[] = {
      {"ASCII", "/home/me/src", E::utf8, "/home/me/src", 12},
      {"C0, DEL and an escape sequence", std::string("a\x00\x1b[2J\x7f", 7), E::utf8, "a??[2J?", 7},
      {"C1 as UTF-8", "\xc2\x9b" "2J\xc2\x85", E::utf8, "?2J?", 4},
      {"accented letters", "caf\xc3\xa9", E::utf8, "caf\xc3\xa9", 4},
      {"a combining mark takes no cell", "cafe\xcc\x81", E::utf8, "cafe\xcc\x81", 4},
      {"wide East Asian characters", "\xe6\x97\xa5\xe6\x9c\xac", E::utf8, "\xe6\x97\xa5\xe6\x9c\xac", 4},
      {"Hangul and full-width", "\xea\xb0\x80\xef\xbc\xa1", E::utf8, "\xea\xb0\x80\xef\xbc\xa1", 4},
      {"an emoji", "\xf0\x9f\x98\x80", E::utf8, "\xf0\x9f\x98\x80", 2},
      {"box drawing stays narrow", "\xe2\x94\x82", E::utf8, "\xe2\x94\x82", 1},
      {"right-to-left override U+202E", "a\xe2\x80\xae" "b", E::utf8, "a?b", 3},
      {"bidi isolates U+2066-U+2069", "\xe2\x81\xa6\xe2\x81\xa9", E::utf8, "??", 2},
      {"zero-width space and joiner, marks", "\xe2\x80\x8b\xe2\x80\x8d\xe2\x80\x8f", E::utf8, "???", 3},
      {"byte order mark, soft hyphen", "\xef\xbb\xbf" "a\xc2\xad", E::utf8, "?a?", 3},
      {"invalid bytes, one placeholder each", "\xff\xc3\xe6\x97" "a", E::utf8, "????a", 5},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", E::utf8, "?????", 5},
      {"stray bytes: C1 and 0xFF replaced, others kept", "\x9b\xa9\xff\xc3", E::utf8WithStrayBytes,
       "?\xa9?\xc3", 4},
      {"stray bytes beside UTF-8", "\xc3\xa9\xc2\x9b\xe2\x80\xae", E::utf8WithStrayBytes, "\xc3\xa9??", 3},
      {"a code page: bytes from 0x80 are characters", "C:\\\x82t\x9b\xff", E::codePage, "C:\\\x82t\x9b\xff", 7},
      {"a code page: C0 and DEL", "\x1b\x7f", E::codePage, "??", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.in, c.encoding), c.shown) << c.name;
    EXPECT_EQ(widthOf(c.in, c.encoding), c.width) << c.name;
  }
}

TEST(TerminalText, Utf8DecodingReportsLengthAndWhatIsMissing) {
  using S = Utf8Character::Status;
  const struct {
    std::string in;
    S status;
    // The first byte when the status is not character: F4 90 80 80 would be 0x110000, past the
    // last code point, so the row expects 0xF4 while the length still covers all 4 bytes.
    std::uint32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"a", S::character, 'a', 1},
      {"\xc3\xa9x", S::character, 0xE9, 2},
      {"\xf4\x8f\xbf\xbf", S::character, 0x10FFFF, 4},
      {"\xe2\x82", S::incomplete, 0xE2, 2},
      {"\xe2\x82x", S::invalid, 0xE2, 2},
      {"\xf4\x90\x80\x80", S::invalid, 0xF4, 4},
      {"\x80", S::invalid, 0x80, 1},
      {"\xc1\xbf", S::invalid, 0xC1, 1},
  };
  for (const auto& c : cases) {
    const Utf8Character u = decodeUtf8(c.in);
    EXPECT_EQ(u.status, c.status) << c.in;
    EXPECT_EQ(u.codePoint, c.codePoint) << c.in;
    EXPECT_EQ(u.length, c.length) << c.in;
  }
}

TEST(TerminalText, CutsFallBetweenCharacters) {
  const struct {
    std::string in;
    int width;
    // Both ends are cut to the same width. A two-cell character that does not fit leaves a cell
    // free (width 2 gives "a" and "b"), and U+202E counts as its one-cell placeholder, so the tail
    // of that row is "b?".
    std::string head, tail;
  } cases[] = {
      {"abcdef", 3, "abc", "def"},
      {"a\xe6\x97\xa5" "b", 2, "a", "b"},
      {"a\xe6\x97\xa5" "b", 3, "a\xe6\x97\xa5", "\xe6\x97\xa5" "b"},
      {"e\xcc\x81" "e\xcc\x81", 1, "e\xcc\x81", "e\xcc\x81"},
      {"ab\xe2\x80\xae", 2, "ab", "b?"},
      {"abc", 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutToWidth(c.in, c.width), c.head) << c.in << " in " << c.width;
    EXPECT_EQ(tailToWidth(c.in, c.width), c.tail) << c.in << " in " << c.width;
  }
}

}  // namespace
}  // namespace terminal_text
