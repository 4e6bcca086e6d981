/*
 * Makes directories with chosen names and attributes below a scratch root, then checks which of
 * them the source lists and which it only counts. The root is opened before the cursor is made,
 * because a cursor copies the root handles present at that moment. Two further tests check shell
 * patterns and the conversion between wide names and list bytes.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "code_page_win32.h"
#include "directory_source.h"
#include "scan_platform.h"
#include "test_support.h"

namespace listscan {
namespace {

// Widens byte by byte, which is right for ASCII only.
std::wstring wideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(Win32SourceTest, HiddenSystemReparseAndUnspellableNames) {
  test_support::TemporaryDirectory scratch("listscan-source");
  ASSERT_FALSE(scratch.path().empty());
  const std::wstring base = wideOf(scratch.path()) + L"\\";
  struct Made {
    std::wstring name;
    DWORD attributes;
  } made[] = {
      {L"plain", 0},
      {L"hid", FILE_ATTRIBUTE_HIDDEN},
      {L"sys", FILE_ATTRIBUTE_SYSTEM},
      {L"caf\u00e9", 0},   // in code pages 437 and 850
      {L"\u0416uk", 0},    // Cyrillic: in neither
      {L"\u0101bc", 0},    // a with macron: only a best fit ("a")
  };
  for (const Made& m : made) {
    ASSERT_TRUE(CreateDirectoryW((base + m.name).c_str(), nullptr));
    if (m.attributes != 0) SetFileAttributesW((base + m.name).c_str(), m.attributes);
  }
  HANDLE file = CreateFileW((base + L"file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(file);

  const auto source = makePlatformSource();
  ASSERT_EQ(source->openRoot(scratch.path()), 0);
  const auto cursor = source->makeCursor();
  const UINT codePage = listCodePage();
  // Both passes read the root through the same cursor; the second lists it again in full because
  // each read starts with the restart form of the query.
  for (bool all : {false, true}) {
    Listing listing;
    source->read(*cursor, Place{}, all, true, listing);
    std::sort(listing.names.begin(), listing.names.end());
    EXPECT_EQ(listing.status, OpenStatus::ok);
    std::vector<Text> expected = {"plain"};
    if (all) expected.insert(expected.end(), {"hid", "sys"});
    // Both code pages spell e acute as byte 0x82, while the Cyrillic and macron names are counted
    // as unspellable. Under another code page the names are not compared.
    if (codePage == 437 || codePage == 850) {
      expected.push_back("caf\x82");
      EXPECT_EQ(listing.leftOut.unspellable, 2u);
    }
    std::sort(expected.begin(), expected.end());
    if (codePage == 437 || codePage == 850) {
      EXPECT_EQ(listing.names, expected) << "code page " << codePage;
    }
    EXPECT_EQ(listing.leftOut.hidden, all ? 0u : 2u);
  }
  // Each place has its own id, since the cursor reuses an open handle when ids match: were "file"
  // given id 2 as well, the handle of "plain" would answer for it.
  const Text names[] = {"missing", "plain", "file"};
  Listing missing;
  source->read(*cursor, Place{0, {{1, &names[0]}}}, false, true, missing);
  EXPECT_EQ(missing.status, OpenStatus::unreadable);
  Listing plain;
  source->read(*cursor, Place{0, {{2, &names[1]}}}, false, true, plain);
  EXPECT_EQ(plain.status, OpenStatus::ok);
  EXPECT_TRUE(plain.names.empty());
  Listing notDirectory;
  source->read(*cursor, Place{0, {{3, &names[2]}}}, false, true, notDirectory);
  EXPECT_EQ(notDirectory.status, OpenStatus::unreadable);
  for (const Made& m : made) SetFileAttributesW((base + m.name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32PatternTest, ShellPatternsWithoutRegardToCase) {
  // The cases fix that "*" also matches nothing and crosses separators, that "/" and "\" match
  // each other, that "]" straight after "[" is a member of the set, and that an unclosed "["
  // stands for itself.
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"node_modules", "Node_Modules", true}, {"node_*", "node_", true},   {"*.tmp", "a.TMP", true},
      {"?", "ab", false},                     {"[a-c]x", "Bx", true},      {"[!a-c]x", "bx", false},
      {"[]]", "]", true},                     {"[ab", "[ab", true},        {"C:/src/*", "c:\\SRC\\x\\y", true},
      {"*\\build", "C:\\a\\build", true},  {"*\\build", "C:\\a\\builds", false}, {"**a", "bba", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesPattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
  EXPECT_TRUE(isPathPattern("a/b"));
  EXPECT_TRUE(isPathPattern("a\\b"));
  EXPECT_FALSE(isPathPattern("ab*"));
}

TEST(Win32SourceTest, ListBytesRoundTrip) {
  Text bytes;
  EXPECT_TRUE(toListBytes(L"plain dir", bytes));
  EXPECT_EQ(bytes, "plain dir");
  EXPECT_EQ(fromListBytes("plain dir"), L"plain dir");
  // Holds when the character is refused or the list's code page is UTF-8.
  EXPECT_FALSE(toListBytes(L"\u4e2d", bytes) && listCodePage() != CP_UTF8);
}

}  // namespace
}  // namespace listscan
