#include "line_reader.h"

#include <cstring>
#include <new>

#include "file_window.h"
#include "system_platform.h"

namespace {

// Page-aligned: reads from the page cache into it copy at full speed (measured here: an
// unaligned buffer of this size taken from a fresh mapping made the reads six times slower).
constexpr std::align_val_t kBufferAlignment{4096};

bool appendBytes(Text& destination, const char* data, std::size_t count) {
  try {
    destination.append(data, count);
    return true;
  } catch (...) {
    return false;
  }
}

// The last LF in [from, to), or nullptr.
const char* lastLineFeed(const char* from, const char* to) {
  for (const char* p = to; p > from; --p) {
    if (p[-1] == '\n') return p - 1;
  }
  return nullptr;
}

}  // namespace

void LineReader::BufferDelete::operator()(char* p) const { ::operator delete[](p, kBufferAlignment); }

std::unique_ptr<LineReader> LineReader::create(std::FILE* stream, std::int64_t sizeAtOpen, std::size_t capacity,
                                               Access access, std::size_t window) {
  if (capacity < 2 || window == 0 || window % platform::FileWindow::kAlignment != 0) return nullptr;
  auto* buffer = static_cast<char*>(::operator new[](capacity + 1, kBufferAlignment, std::nothrow));
  if (buffer == nullptr) return nullptr;
  auto* reader = new (std::nothrow) LineReader(stream, sizeAtOpen, capacity, access, window, buffer);
  if (reader == nullptr) {
    ::operator delete[](buffer, kBufferAlignment);
    return nullptr;
  }
  reader->skipByteOrderMark();
  return std::unique_ptr<LineReader>(reader);
}

// Looks at the first three bytes apart from the buffer, so that any buffer size sees the
// mark whole: the reading begins behind a mark, else at the first byte again.
void LineReader::skipByteOrderMark() {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  char head[3];
  std::size_t got = 0;
  bool ended = false;
  while (got < sizeof head && !ended) {
    const std::size_t part = platform::readText(stream_, head + got, sizeof head - got, ended);
    if (part == 0) break;
    got += part;
  }
  if (got == sizeof head && std::memcmp(head, kMark, sizeof head) == 0) {
    bufferStart_ = sizeof head;
  } else if (!platform::seekInput(stream_, 0)) {  // the read may have gone past what it gave
    dataEnded_ = true;  // a stream that cannot go back has nothing more to give
  }
}

LineReader::LineReader(std::FILE* stream, std::int64_t sizeAtOpen, std::size_t capacity, Access access,
                       std::size_t window, char* buffer)
    : stream_(stream),
      sizeAtOpen_(sizeAtOpen),
      capacity_(capacity),
      access_(access),
      window_(window),
      buffer_(buffer) {}

LineReader::~LineReader() = default;

// Moves the unread bytes to the front of the buffer and reads more behind them. False when
// nothing more came.
bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    bufferStart_ += static_cast<std::int64_t>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (dataEnded_ || end_ == capacity_) return false;
  const std::size_t got = platform::readText(stream_, buffer_.get() + end_, capacity_ - end_, dataEnded_);
  // Only a read that gives nothing counts as the end: a short read may end where the file
  // ended at that moment, and it may yet grow up to its size at open.
  if (got == 0) dataEnded_ = true;
  end_ += got;
  return got > 0;
}

bool LineReader::atEnd() {
  if (position() >= sizeAtOpen_) return true;
  if (begin_ < end_) return false;
  return !fill();
}

void LineReader::readLine(Text& destination) {
  destination.clear();
  bool lost = false;  // memory for the line could not be had
  for (;;) {
    if (begin_ == end_ && !fill()) break;
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t taken = lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - start) : available;
    if (!lost && !appendBytes(destination, start, taken)) lost = true;
    begin_ += taken + (lineFeed != nullptr ? 1 : 0);
    if (lineFeed != nullptr) break;
  }
  // Without its line end: the CR before the LF goes, or a CR that is the data's last byte.
  const char* const line = destination.data();
  destination.resize(static_cast<std::size_t>(LineBlockVisitor::contentEnd(line, line + destination.size()) - line));
  if (lost) destination.clear();
}

void LineReader::scanLines(LineBlockVisitor& visitor) {
  if (access_ == Access::kMappedWherePossible) scanMapped(visitor);
  scanBuffered(visitor);
}

// Hands over the whole lines that the windows of a mapping hold, then leaves the buffer empty
// and the stream at the first byte not handed over, for the buffered scan to go on from
// there. Blocks of about kBlock bytes, so that a file cut short shows at most that much of
// the LF bytes read in its place.
void LineReader::scanMapped(LineBlockVisitor& visitor) {
  constexpr std::size_t kBlock = 1024 * 1024;
  std::int64_t at = position();  // a line begins here
  if (at >= sizeAtOpen_) return;
  bool mapped = false;
  bool cut = false;
  platform::FileWindow window;
  while (at < sizeAtOpen_) {
    const std::int64_t base = at - at % platform::FileWindow::kAlignment;
    const std::int64_t left = sizeAtOpen_ - base;
    const auto size = static_cast<std::size_t>(left < static_cast<std::int64_t>(window_) ? left : window_);
    if (!window.map(stream_, base, size)) break;
    mapped = true;
    const char* start = window.data() + (at - base);
    const char* const end = window.data() + size;
    while (start < end && !window.cut()) {
      const char* limit = static_cast<std::size_t>(end - start) > kBlock ? start + kBlock : end;
      const char* lineFeed = lastLineFeed(start, limit);
      if (lineFeed == nullptr && limit < end) {
        lineFeed = static_cast<const char*>(std::memchr(limit, '\n', static_cast<std::size_t>(end - limit)));
      }
      if (lineFeed == nullptr) break;  // no LF in the rest of the window
      const auto count = static_cast<std::size_t>(lineFeed + 1 - start);
      visitor.lines(start, count);
      at += static_cast<std::int64_t>(count);
      start = lineFeed + 1;
    }
    cut = window.cut();
    if (cut) break;
    // The rest of the window is part of one line, mapped again from its start by the next
    // window; left to the buffered scan when the window ends at the size at open (a last line
    // without its LF there) or already began where the line does (a line longer than it).
    if (start < end && (base + static_cast<std::int64_t>(size) == sizeAtOpen_ ||
                        at - at % platform::FileWindow::kAlignment == base)) {
      break;
    }
  }
  window.unmap();
  if (!mapped) return;  // the buffered scan reads it all
  bufferStart_ = at;
  begin_ = 0;
  end_ = 0;
  if (cut) {
    sizeAtOpen_ = at;  // the file ends at the cut
    dataEnded_ = true;
  } else if (!platform::seekInput(stream_, at)) {
    dataEnded_ = true;
  }
}

void LineReader::scanBuffered(LineBlockVisitor& visitor) {
  std::int64_t longLineStart = -1;  // the file byte where a line too long for the buffer began
  for (;;) {
    // A long line is read to its end, also past the size at open, as readLine would.
    if (longLineStart < 0 && atEnd()) return;
    char* const buffer = buffer_.get();
    const char* start = buffer + begin_;
    const char* lineFeed = nullptr;
    if (longLineStart >= 0) {
      lineFeed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    } else {
      // The buffered whole lines that the read loop would still take: every line that begins
      // before the size at open, so up to the one holding the last such byte.
      std::size_t limit = end_;
      if (bufferStart_ + static_cast<std::int64_t>(end_) > sizeAtOpen_) {
        limit = static_cast<std::size_t>(sizeAtOpen_ - bufferStart_);
      }
      lineFeed = static_cast<const char*>(std::memchr(buffer + limit - 1, '\n', end_ - limit + 1));
      if (lineFeed == nullptr) lineFeed = lastLineFeed(start, buffer + limit - 1);
    }
    if (lineFeed != nullptr) {
      const auto size = static_cast<std::size_t>(lineFeed - start) + 1;
      begin_ += size;
      if (longLineStart < 0) {
        visitor.lines(start, size);
      } else {
        endLongLine(visitor, start, size, longLineStart, position() - 1);
        longLineStart = -1;
      }
      continue;
    }
    // No line end buffered: read more behind the unread bytes while there is room.
    if (begin_ > 0 || end_ < capacity_) {
      if (fill()) continue;
      // The data ended: its last line gets an LF of its own after it.
      start = buffer + begin_;
      buffer[end_] = '\n';
      const std::size_t size = end_ - begin_ + 1;
      begin_ = end_;
      if (longLineStart < 0) {
        visitor.lines(start, size);
      } else {
        endLongLine(visitor, start, size, longLineStart, position());
        longLineStart = -1;
      }
      continue;
    }
    // The buffer is full of one line: hand it on as a piece. A CR at its end waits, since an
    // LF after it would take it out of the line.
    if (longLineStart < 0) longLineStart = bufferStart_;
    const std::size_t size = end_ - (buffer[end_ - 1] == '\r' ? 1 : 0);
    begin_ = size;
    visitor.partOfLongLine(buffer, size);
  }
}

// Hands the last piece of a long line over and, when the visitor asks for it, the line whole:
// its bytes [lineStart, lineEnd) of the file read again, with an LF after them.
void LineReader::endLongLine(LineBlockVisitor& visitor, const char* data, std::size_t size, std::int64_t lineStart,
                             std::int64_t lineEnd) {
  if (!visitor.endOfLongLine(data, size)) return;
  Text line;
  const auto length = static_cast<std::size_t>(lineEnd - lineStart);
  try {
    line.resize(length + 1);  // room for the LF after it
  } catch (...) {
    return;  // memory cannot hold the line: it is lost, as readLine loses it
  }
  std::size_t got = 0;
  if (platform::seekInput(stream_, lineStart)) got = std::fread(line.data(), 1, length, stream_);
  // Back behind the buffered bytes; a stream that cannot go back has no more data.
  if (!platform::seekInput(stream_, bufferStart_ + static_cast<std::int64_t>(end_))) dataEnded_ = true;
  // The file may have changed in between: what was read again up to its first LF is the line.
  const auto* lineFeed = static_cast<const char*>(std::memchr(line.data(), '\n', got));
  line.resize(lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - line.data()) : got);
  line.push_back('\n');  // within the room made above: allocates nothing
  visitor.lines(line.data(), line.size());
}
