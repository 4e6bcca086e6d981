// The lines of an input file, read through one buffer: line by line (readLine) or in blocks of
// whole lines straight from the buffer (scanLines). The line rules are written here only:
//   - a line ends at LF (0x0A); a CR (0x0D) directly before that LF is not part of it;
//   - a CR that is the last byte of the data ends the last line and is dropped;
//   - every other byte belongs to the line, and the last line needs no line end.
// A UTF-8 byte-order mark (EF BB BF) as the file's first three bytes is not part of the first
// line, as an editor or PowerShell writes one before the text; anywhere else it is ordinary.
// The lines read are those that begin before the file's size at open, the last of them read
// up to its LF even past it, so a file that grows while it is read ends where it ended when
// it was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "text.h"

/// Receives the lines of an input file in blocks (see LineReader::scanLines).
class LineBlockVisitor {
 public:
  /// data holds one or more whole lines, each ending with LF (the data's last line is given
  /// one); a CR directly before an LF is not part of its line. Valid only during the call.
  virtual void lines(const char* data, std::size_t size) = 0;

  /// A line longer than the read buffer comes in pieces instead, so that no line is held
  /// whole unless the visitor asks for it. Every piece but the last ends where the buffer was
  /// full; the last comes to endOfLongLine and ends with the line's LF as in lines(), and a CR
  /// directly before that LF always comes with it.
  virtual void partOfLongLine(const char* data, std::size_t size) = 0;
  /// The last piece of a long line. True asks for the line whole: it is read again from the
  /// file and handed to lines() alone.
  virtual bool endOfLongLine(const char* data, std::size_t size) = 0;

  /// Where the bytes of a line that begins at lineStart end, given where its line end is
  /// (its LF, or the end of the data): before a CR directly in front of that end.
  static const char* contentEnd(const char* lineStart, const char* end) {
    return end > lineStart && end[-1] == '\r' ? end - 1 : end;
  }

 protected:
  ~LineBlockVisitor() = default;
};

class LineReader {
 public:
  /// Large enough that a read costs little per line; the lines of a list are far shorter.
  static constexpr std::size_t kDefaultCapacity = 128 * 1024;

  /// How scanLines gets at the bytes: through the buffer only, or, where the platform can
  /// map the file (a regular file on POSIX), straight from a mapping of it, a window of the
  /// file at a time, with the buffer for what the windows do not give (see scanLines).
  enum class Access { kBuffered, kMappedWherePossible };
  /// The windows' size: the file's pages resident for the reader stay within it. Windows of
  /// 4 to 64 MiB scan a list in the page cache at the same speed (measured on Linux); of 1 MiB
  /// half as fast.
  static constexpr std::size_t kDefaultWindow = 8 * 1024 * 1024;

  /// A reader of stream, which is open for binary reading at its first byte and stays the
  /// caller's; sizeAtOpen is its length when it was opened. capacity (at least 2) is the
  /// buffer's size, window that of a mapped window (a multiple of
  /// platform::FileWindow::kAlignment). nullptr when memory for the buffer cannot be had or
  /// window is no such multiple.
  static std::unique_ptr<LineReader> create(std::FILE* stream, std::int64_t sizeAtOpen,
                                            std::size_t capacity = kDefaultCapacity,
                                            Access access = Access::kBuffered, std::size_t window = kDefaultWindow);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// True when no further line can be read.
  bool atEnd();

  /// The next line without its line end, of any length; the empty text at the end, and also
  /// for a line that memory could not hold.
  void readLine(Text& destination);

  /// Hands the rest of the lines to visitor, in order: exactly the lines that a loop of
  /// atEnd and readLine would give, leaving the reader where that loop would. Holds no line
  /// whole that visitor does not ask for, so memory stays bounded by the buffer whatever
  /// the file.
  ///
  /// Mapped, the lines that end within the size at open and fit in a window come to lines()
  /// straight from the mapping, in blocks of whole lines (of any length up to the window);
  /// the rest (a last line without its LF there, a line longer than a window) comes through
  /// the buffer as above. A file cut short while it is mapped ends at the cut: the lines
  /// before it, the line it cut short and at most a block's worth of empty lines after it.
  void scanLines(LineBlockVisitor& visitor);

 private:
  struct BufferDelete {
    void operator()(char* p) const;
  };

  LineReader(std::FILE* stream, std::int64_t sizeAtOpen, std::size_t capacity, Access access, std::size_t window,
             char* buffer);
  void scanMapped(LineBlockVisitor& visitor);
  void scanBuffered(LineBlockVisitor& visitor);
  std::int64_t position() const { return bufferStart_ + static_cast<std::int64_t>(begin_); }
  bool fill();
  void skipByteOrderMark();
  void endLongLine(LineBlockVisitor& visitor, const char* data, std::size_t size, std::int64_t lineStart,
                   std::int64_t lineEnd);

  std::FILE* stream_;
  std::int64_t sizeAtOpen_;
  std::size_t capacity_;
  Access access_;
  std::size_t window_;
  std::unique_ptr<char[], BufferDelete> buffer_;  // capacity_ + 1 bytes: room for an LF after the data
  std::int64_t bufferStart_ = 0;                  // the file byte where buffer_[0] begins
  std::size_t begin_ = 0;                         // the unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  bool dataEnded_ = false;  // a read gave nothing, or the platform ended the data
};
