#include "scan_walk.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "scan_platform.h"
#include "text.h"

namespace listscan {

namespace {

// A directory of the walk: its parent and its name, the path never stored whole, so what the
// walk holds grows with the names, not with their depth. Directories are read in the order in
// which the writing thread needs them: a directory's line is written when its parent's
// subdirectories are listed, so one comes before another when its parent's subdirectories
// are listed first (parents in the order of the walk), or, under one parent, by its index.
struct Node {
  enum class State { pending, reading, probed, done };

  Node* parent = nullptr;
  Text name;  // a root's: its whole path
  std::uint64_t id = 0;
  std::uint32_t index = 0;  // among its parent's children; a root's: among the roots
  std::uint32_t depth = 0;  // 0 for a root
  std::size_t pathLength = 0;
  std::uint32_t root = 0;
  State state = State::pending;
  OpenStatus status = OpenStatus::unreadable;
  int error = 0;
  bool held = false;  // its children's cost is counted in the read-ahead
  std::size_t cost = 0;
  std::vector<std::unique_ptr<Node>> children;  // sorted by name; made when it is read whole
};

// Whether directory a comes before b in the walk (a directory before its subdirectories, the
// subdirectories of one directory by their index, those of two others as those two).
bool walkedBefore(const Node* a, const Node* b) {
  if (a == b) return false;
  while (a->depth > b->depth) {
    a = a->parent;
    if (a == b) return false;
  }
  while (b->depth > a->depth) {
    b = b->parent;
    if (a == b) return true;
  }
  while (a->parent != b->parent) {
    a = a->parent;
    b = b->parent;
  }
  return a->index < b->index;
}

// The order of the queue: the order of the lines. Every root comes first.
struct KeyBefore {
  bool operator()(const Node* a, const Node* b) const {
    if (a->parent == nullptr || b->parent == nullptr) {
      if (a->parent != nullptr) return false;
      return b->parent != nullptr || a->index < b->index;
    }
    if (a->parent == b->parent) return a->index < b->index;
    return walkedBefore(a->parent, b->parent);
  }
};

constexpr auto kWaitStep = std::chrono::milliseconds(100);
constexpr std::size_t kBatch = 16;  // directories a reader takes at once

class Walker {
 public:
  Walker(DirectorySource& source, const WalkSettings& settings, LineSink& sink)
      : source_(source), settings_(settings), sink_(sink) {}
  ~Walker() { stopReaders(); }

  WalkResult run(const std::vector<Text>& roots);

 private:
  using Lock = std::unique_lock<std::mutex>;

  void startReaders();
  void stopReaders();
  void reader();
  // What reading one directory gave, before it is stored.
  struct Read {
    bool whole = false;
    bool lost = false;  // memory ran out
    Listing listing;
    Place place;
    std::vector<std::unique_ptr<Node>> children;
    std::size_t cost = 0;
    std::uint64_t tooLong = 0;
    std::uint64_t excluded = 0;
  };
  // Whether the child name of node is excluded.
  bool excluded(const Node& node, const Text& name) const;
  // Reads node without the lock; its children are made but not yet queued.
  void readNode(Cursor& cursor, const Node& node, bool whole, Read& read);
  // Stores what was read, with the lock held.
  void store(Node& node, Read& read);
  // Reads node (taken from the queue by the caller) without the lock, stores it, then asks
  // the sink whether to go on.
  void readAndStore(Lock& lock, Node& node, bool whole);
  // Asks the sink whether to go on (without the lock); false sets stopping_.
  bool askToGoOn(Lock& lock);
  // Makes node's status known, unless the walk is stopping.
  void needStatus(Lock& lock, Node& node);
  void needChildren(Lock& lock, Node& node);
  // Writes the lines of node's children, node's path being in path_; false when the sink
  // refused one.
  bool listChildren(Lock& lock, Node& node);
  // Ends the walk for a directory the system could not read.
  void fail(Node& node, int error);
  // The path of node's child name, or of node itself.
  Text pathOf(const Node& node) const;
  void appendName(Text& path, const Node& parent, const Text& name) const;

  DirectorySource& source_;
  const WalkSettings& settings_;
  LineSink& sink_;
  std::vector<std::unique_ptr<Node>> rootNodes_;  // outlive the readers
  std::vector<Text> namePatterns_;
  std::vector<Text> pathPatterns_;
  std::atomic<std::uint64_t> nextId_{1};

  std::mutex mutex_;
  std::condition_variable work_;    // readers wait for a directory to read, room, or the end
  std::condition_variable stored_;  // the writing thread waits for a directory being read
  std::set<Node*, KeyBefore> queue_;
  std::size_t heldCost_ = 0;
  bool finished_ = false;
  bool failed_ = false;    // a read failed (memory, or the system ran short): the walk ends
  bool outOfMemory_ = false;
  Node* failedNode_ = nullptr;
  int failedError_ = 0;
  bool stopping_ = false;  // the sink asked to stop
  std::atomic<bool> ending_{false};  // the same, for readers between their reads
  WalkCounts counts_;
  std::vector<std::thread> readers_;  // touched only by the writing thread
  std::size_t readerCount_ = 0;       // set before the readers start
  Node* awaited_ = nullptr;  // the directory the writing thread waits for
  std::unique_ptr<Cursor> ownCursor_;  // the writing thread's own reads
  Read ownRead_;
  Text path_;  // the writing thread's: the path of the directory whose children it lists
  Text line_;
  std::vector<const Node*> lines_;  // the lines of one directory, kept for its capacity
};

void Walker::appendName(Text& path, const Node& parent, const Text& name) const {
  // Only a root may end with a separator ("/", "C:\").
  if (parent.parent != nullptr || path.empty() || path.back() != source_.separator()) path += source_.separator();
  path += name;
}

Text Walker::pathOf(const Node& node) const {
  std::vector<const Node*> way;
  for (const Node* n = &node; n != nullptr; n = n->parent) way.push_back(n);
  Text path = way.back()->name;
  for (std::size_t i = way.size() - 1; i-- > 0;) appendName(path, *way[i + 1], way[i]->name);
  return path;
}

bool Walker::excluded(const Node& node, const Text& name) const {
  for (const Text& pattern : namePatterns_) {
    if (matchesPattern(pattern, name)) return true;
  }
  if (pathPatterns_.empty()) return false;
  Text path = pathOf(node);
  appendName(path, node, name);
  for (const Text& pattern : pathPatterns_) {
    if (matchesPattern(pattern, path)) return true;
  }
  return false;
}

void Walker::startReaders() {
  readerCount_ = settings_.threads > 1 ? static_cast<std::size_t>(settings_.threads - 1) : 0;
  for (int i = 1; i < settings_.threads; ++i) {
    try {
      readers_.emplace_back([this] { reader(); });
    } catch (...) {
      break;  // fewer threads: the walk is the same, only slower
    }
  }
}

void Walker::stopReaders() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  work_.notify_all();
  for (std::thread& t : readers_) t.join();
  readers_.clear();
}

void Walker::reader() {
  std::vector<Node*> batch;
  std::vector<Read> reads;
  std::unique_ptr<Cursor> cursor;
  Lock lock(mutex_);
  try {
    lock.unlock();
    cursor = source_.makeCursor();
    lock.lock();
  } catch (...) {
    lock.lock();
    return;  // one reader fewer
  }
  for (;;) {
    work_.wait(lock, [this] { return finished_ || (!queue_.empty() && heldCost_ <= settings_.readAheadLimit); });
    if (finished_) return;
    // A few directories at a time, so the lock is taken once for several of them; fewer when
    // there is little to share.
    const std::size_t share = queue_.size() / (readerCount_ + 1);
    const std::size_t take = std::clamp<std::size_t>(share, 1, kBatch);
    batch.clear();
    while (batch.size() < take && !queue_.empty()) {
      batch.push_back(*queue_.begin());
      queue_.erase(queue_.begin());
      batch.back()->state = Node::State::reading;
    }
    lock.unlock();
    reads.resize(batch.size());
    std::size_t done = 0;
    // A walk that ends (interrupted) waits for no more of the batch than the read under way;
    // the rest stays unread, which nothing waits for any more.
    for (; done < batch.size() && !ending_; ++done) readNode(*cursor, *batch[done], true, reads[done]);
    lock.lock();
    for (std::size_t i = 0; i < done; ++i) store(*batch[i], reads[i]);
  }
}

void Walker::readNode(Cursor& cursor, const Node& node, bool whole, Read& read) {
  read.whole = whole;
  read.children.clear();
  read.cost = 0;
  read.tooLong = 0;
  read.excluded = 0;
  read.lost = false;
  try {
    read.place.root = node.root;
    read.place.steps.resize(node.depth);
    const Node* n = &node;
    for (std::size_t i = node.depth; i-- > 0; n = n->parent) read.place.steps[i] = {n->id, &n->name};
    source_.read(cursor, read.place, settings_.all, whole, read.listing);
    if (whole && read.listing.status == OpenStatus::ok) {
      std::vector<Text>& names = read.listing.names;
      std::sort(names.begin(), names.end(), nameBefore);
      read.children.reserve(names.size());
      const bool endsWithSeparator = node.parent == nullptr && !node.name.empty() && node.name.back() == source_.separator();
      for (Text& name : names) {
        if (excluded(node, name)) {
          ++read.excluded;  // nothing below it is walked
          continue;
        }
        const std::size_t length = node.pathLength + (endsWithSeparator ? 0 : 1) + name.size();
        if (length > source_.pathLimit()) {
          ++read.tooLong;  // nothing below it is shorter
          continue;
        }
        auto child = std::make_unique<Node>();
        child->parent = const_cast<Node*>(&node);
        child->name = std::move(name);
        child->id = nextId_++;
        child->index = static_cast<std::uint32_t>(read.children.size());
        child->depth = node.depth + 1;
        child->pathLength = length;
        child->root = node.root;
        read.cost += sizeof(Node) + child->name.capacity();
        read.children.push_back(std::move(child));
      }
      names.clear();
    }
  } catch (...) {
    read.lost = true;
  }
}

void Walker::fail(Node& node, int error) {
  if (failed_) return;
  failed_ = true;
  failedNode_ = &node;
  failedError_ = error;
}

void Walker::store(Node& node, Read& read) {
  if (read.lost) {
    outOfMemory_ = true;
    fail(node, ENOMEM);
    node.status = OpenStatus::unreadable;
    node.state = Node::State::done;
  } else {
    node.status = read.listing.status;
    node.error = read.listing.error;
    if (node.status == OpenStatus::failed) fail(node, node.error);
    if (read.whole) {
      counts_.leftOut.add(read.listing.leftOut);
      counts_.tooLong += read.tooLong;
      counts_.excluded += read.excluded;
      node.children = std::move(read.children);
      node.cost = read.cost;
      node.held = true;
      heldCost_ += read.cost;
      for (auto& child : node.children) queue_.insert(child.get());
      node.state = Node::State::done;
      for (std::size_t i = 0; i < node.children.size() && i < readerCount_; ++i) work_.notify_one();
    } else {
      node.state = Node::State::probed;
    }
  }
  if (&node == awaited_ || failed_) stored_.notify_all();
}

void Walker::readAndStore(Lock& lock, Node& node, bool whole) {
  node.state = Node::State::reading;
  lock.unlock();
  readNode(*ownCursor_, node, whole, ownRead_);
  lock.lock();
  store(node, ownRead_);
  // No line may come for a while when the writing thread reads: the sink may stop the walk.
  askToGoOn(lock);
}

bool Walker::askToGoOn(Lock& lock) {
  lock.unlock();
  const bool goOn = sink_.waiting();
  lock.lock();
  if (!goOn) stopping_ = ending_ = true;
  return goOn;
}

void Walker::needStatus(Lock& lock, Node& node) {
  while (node.state == Node::State::reading && !failed_) {
    // Rather than wait, read what a reader would read next.
    if (!queue_.empty() && heldCost_ <= settings_.readAheadLimit) {
      Node& next = **queue_.begin();
      queue_.erase(queue_.begin());
      readAndStore(lock, next, true);
      if (stopping_) return;
      continue;
    }
    awaited_ = &node;
    if (stored_.wait_for(lock, kWaitStep) == std::cv_status::timeout && node.state == Node::State::reading &&
        !askToGoOn(lock)) {
      awaited_ = nullptr;
      return;  // the node is still being read: the walk ends, the readers finish first
    }
  }
  awaited_ = nullptr;
  if (stopping_ || failed_) return;
  if (node.state == Node::State::pending) {
    queue_.erase(&node);
    // Past the read-ahead limit only the status is read here; the names wait for their turn.
    readAndStore(lock, node, heldCost_ <= settings_.readAheadLimit);
  }
}

void Walker::needChildren(Lock& lock, Node& node) {
  needStatus(lock, node);
  if (stopping_ || failed_) return;
  if (node.state == Node::State::probed && node.status == OpenStatus::ok) readAndStore(lock, node, true);
  if (node.held) {
    const bool wasFull = heldCost_ > settings_.readAheadLimit;
    heldCost_ -= node.cost;
    node.held = false;
    if (wasFull && heldCost_ <= settings_.readAheadLimit) work_.notify_all();
  }
}

bool Walker::listChildren(Lock& lock, Node& node) {
  // The lines go out together once every child's status is known, so the writing thread
  // takes the lock once per directory, not once per line.
  std::vector<const Node*>& lines = lines_;
  lines.clear();
  for (auto& child : node.children) {
    needStatus(lock, *child);
    if (failed_ || stopping_) return false;
    switch (child->status) {
      case OpenStatus::ok:
        lines.push_back(child.get());
        break;
      case OpenStatus::unreadable:
        ++counts_.unreadable;
        break;
      case OpenStatus::otherFileSystem:
        ++counts_.otherFileSystems;
        break;
      case OpenStatus::failed:
        return false;  // failed_ is set
    }
  }
  if (lines.empty()) return true;
  lock.unlock();
  std::size_t written = 0;
  for (; written < lines.size(); ++written) {
    line_ = path_;
    appendName(line_, node, lines[written]->name);
    if (!sink_.line(line_)) break;
  }
  lock.lock();
  counts_.directories += written;
  return written == lines.size();
}

WalkResult Walker::run(const std::vector<Text>& roots) {
  WalkResult result;
  for (const Text& pattern : settings_.exclusions) (isPathPattern(pattern) ? pathPatterns_ : namePatterns_).push_back(pattern);
  for (std::uint32_t r = 0; r < roots.size(); ++r) {
    auto node = std::make_unique<Node>();
    node->name = roots[r];
    node->index = r;
    node->root = r;
    node->pathLength = roots[r].size();
    if (const int error = source_.openRoot(roots[r]); error != 0) {
      result.failure = WalkFailure::rootUnreadable;
      result.error = error;
      result.path = roots[r];
      result.stopped = true;
      return result;
    }
    rootNodes_.push_back(std::move(node));
  }
  ownCursor_ = source_.makeCursor();
  Lock lock(mutex_);
  for (auto& node : rootNodes_) queue_.insert(node.get());
  lock.unlock();
  startReaders();
  lock.lock();

  struct Frame {
    Node* node;
    std::size_t next;
    std::size_t pathLength;  // of its parent's path, restored when it is done
  };
  std::vector<Frame> stack;
  bool going = true;
  for (auto& root : rootNodes_) {
    const std::uint64_t before = counts_.directories;
    path_ = root->name;
    needChildren(lock, *root);
    if (!failed_ && !stopping_ && root->status != OpenStatus::ok) {
      result.failure = WalkFailure::rootUnreadable;
      result.path = root->name;
      going = false;
      break;
    }
    if (failed_ || stopping_ || !listChildren(lock, *root)) {
      going = false;
      break;
    }
    stack.push_back({root.get(), 0, path_.size()});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.node->children.size()) {
        frame.node->children.clear();
        path_.resize(frame.pathLength);
        stack.pop_back();
        continue;
      }
      Node& child = *frame.node->children[frame.next++];
      if (child.status != OpenStatus::ok) continue;
      needChildren(lock, child);
      if (failed_ || stopping_) {
        going = false;
        break;
      }
      const std::size_t length = path_.size();
      appendName(path_, *frame.node, child.name);
      if (!listChildren(lock, child)) {
        going = false;
        break;
      }
      stack.push_back({&child, 0, length});
    }
    if (!going) break;
    if (counts_.directories == before) {
      result.failure = WalkFailure::rootEmpty;
      result.path = root->name;
      going = false;
      break;
    }
  }
  if (failed_ && !outOfMemory_) {
    result.failure = WalkFailure::resource;
    result.error = failedError_;
    result.path = pathOf(*failedNode_);
  }
  result.stopped = !going || failed_;
  result.counts = counts_;
  const bool outOfMemory = outOfMemory_;
  lock.unlock();
  stopReaders();
  if (outOfMemory) throw std::bad_alloc();
  return result;
}

}  // namespace

bool fitsInLine(const Text& name) {
  return name.find('\n') == Text::npos && (name.empty() || name.back() != '\r');
}

bool nameBefore(const Text& a, const Text& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = static_cast<unsigned char>(TextOps::upperByte(a[i]));
    const int y = static_cast<unsigned char>(TextOps::upperByte(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // std::string compares bytes as unsigned char
}

WalkResult walk(DirectorySource& source, const std::vector<Text>& roots, const WalkSettings& settings,
                LineSink& sink) {
  Walker walker(source, settings, sink);
  return walker.run(roots);
}

int defaultThreadCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  // Measured on Linux (bench/README.md): eight threads walk a tree in the page cache about
  // three times as fast as one; more bring nothing but contention.
  return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

}  // namespace listscan
