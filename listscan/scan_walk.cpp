#include "scan_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace listscan {

namespace {

// A directory of the walk. Its key puts it in the order in which the writing thread needs
// it: a directory's line is written when its parent's subdirectories are listed, so the key
// of the child at index j of a directory with the index path (i1, ..., ik) is
// (i1, ..., ik, 0, j), each index counted from 1. Compared as sequences, keys give exactly
// the order of the lines (all children of a directory before anything below them).
struct Node {
  enum class State { pending, reading, probed, done };

  Text path;
  std::vector<std::uint32_t> key;
  std::uint32_t root = 0;
  State state = State::pending;
  OpenStatus status = OpenStatus::unreadable;
  bool held = false;  // its children's cost is counted in the read-ahead
  std::size_t cost = 0;
  std::vector<std::unique_ptr<Node>> children;  // sorted by name; made when it is read whole
};

struct KeyBefore {
  bool operator()(const Node* a, const Node* b) const { return a->key < b->key; }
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
    std::vector<std::unique_ptr<Node>> children;
    std::size_t cost = 0;
  };
  // Reads node without the lock; its children are made but not yet queued.
  void readNode(const Node& node, bool whole, Read& read);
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
  // Writes the lines of node's children; false when the sink refused one.
  bool listChildren(Lock& lock, Node& node);

  DirectorySource& source_;
  const WalkSettings& settings_;
  LineSink& sink_;
  std::vector<std::uint64_t> devices_;  // per root

  std::mutex mutex_;
  std::condition_variable work_;    // readers wait for a directory to read, room, or the end
  std::condition_variable stored_;  // the writing thread waits for a directory being read
  std::set<Node*, KeyBefore> queue_;
  std::size_t heldCost_ = 0;
  bool finished_ = false;
  bool failed_ = false;    // a reader ran out of memory
  bool stopping_ = false;  // the sink asked to stop
  std::atomic<bool> ending_{false};  // the same, for readers between their reads
  WalkCounts counts_;
  std::vector<std::thread> readers_;  // touched only by the writing thread
  std::size_t readerCount_ = 0;       // set before the readers start
  Node* awaited_ = nullptr;  // the directory the writing thread waits for
  Read ownRead_;             // the writing thread's own reads
  std::vector<const Text*> lines_;  // the lines of one directory, kept for its capacity
};

std::unique_ptr<Node> makeChild(const Node& parent, Text path, std::uint32_t index) {
  auto child = std::make_unique<Node>();
  child->path = std::move(path);
  child->root = parent.root;
  child->key.reserve(parent.key.size() + 1);
  // The parent's index path: its key without the 0 before the last index.
  child->key.assign(parent.key.begin(), parent.key.end() - 2);
  child->key.push_back(parent.key.back());
  child->key.push_back(0);
  child->key.push_back(index + 1);
  return child;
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
  Lock lock(mutex_);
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
    for (; done < batch.size() && !ending_; ++done) readNode(*batch[done], true, reads[done]);
    lock.lock();
    for (std::size_t i = 0; i < done; ++i) store(*batch[i], reads[i]);
  }
}

void Walker::readNode(const Node& node, bool whole, Read& read) {
  read.whole = whole;
  read.children.clear();
  read.cost = 0;
  read.lost = false;
  try {
    source_.read(node.path, devices_[node.root], settings_.all, whole, read.listing);
    if (whole && read.listing.status == OpenStatus::ok) {
      std::vector<Text>& names = read.listing.names;
      std::sort(names.begin(), names.end(), nameBefore);
      read.children.reserve(names.size());
      const char separator = source_.separator();
      const bool endsWithSeparator = !node.path.empty() && node.path.back() == separator;
      for (std::size_t j = 0; j < names.size(); ++j) {
        Text path;
        path.reserve(node.path.size() + 1 + names[j].size());
        path += node.path;
        if (!endsWithSeparator) path += separator;
        path += names[j];
        read.children.push_back(makeChild(node, std::move(path), static_cast<std::uint32_t>(j)));
        read.cost += sizeof(Node) + read.children.back()->path.capacity() + read.children.back()->key.capacity() * 4;
      }
    }
  } catch (...) {
    read.lost = true;
  }
}

void Walker::store(Node& node, Read& read) {
  if (read.lost) {
    failed_ = true;
    node.status = OpenStatus::unreadable;
    node.state = Node::State::done;
  } else {
    node.status = read.listing.status;
    if (read.whole) {
      counts_.leftOut.add(read.listing.leftOut);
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
  readNode(node, whole, ownRead_);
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
  while (node.state == Node::State::reading) {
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
  if (stopping_) return;
  if (node.state == Node::State::pending) {
    queue_.erase(&node);
    // Past the read-ahead limit only the status is read here; the names wait for their turn.
    readAndStore(lock, node, heldCost_ <= settings_.readAheadLimit);
  }
}

void Walker::needChildren(Lock& lock, Node& node) {
  needStatus(lock, node);
  if (stopping_) return;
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
  std::vector<const Text*>& lines = lines_;
  lines.clear();
  for (auto& child : node.children) {
    needStatus(lock, *child);
    if (failed_ || stopping_) return false;
    switch (child->status) {
      case OpenStatus::ok:
        lines.push_back(&child->path);
        break;
      case OpenStatus::unreadable:
        ++counts_.unreadable;
        break;
      case OpenStatus::otherFileSystem:
        ++counts_.otherFileSystems;
        break;
    }
  }
  if (lines.empty()) return true;
  lock.unlock();
  std::size_t written = 0;
  while (written < lines.size() && sink_.line(*lines[written])) ++written;
  lock.lock();
  // A refused line counts: it was handed over.
  counts_.directories += written < lines.size() ? written + 1 : written;
  return written == lines.size();
}

WalkResult Walker::run(const std::vector<Text>& roots) {
  std::vector<std::unique_ptr<Node>> rootNodes;
  for (std::uint32_t r = 0; r < roots.size(); ++r) {
    devices_.push_back(source_.rootDevice(roots[r]));
    auto node = std::make_unique<Node>();
    node->path = roots[r];
    node->root = r;
    node->key = {0, r + 1};
    rootNodes.push_back(std::move(node));
  }
  Lock lock(mutex_);
  for (auto& node : rootNodes) queue_.insert(node.get());
  lock.unlock();
  startReaders();
  lock.lock();

  WalkResult result;
  struct Frame {
    Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  bool going = true;
  for (auto& root : rootNodes) {
    needChildren(lock, *root);
    if (root->status != OpenStatus::ok) ++counts_.unreadable;
    if (failed_ || stopping_ || !listChildren(lock, *root)) {
      going = false;
      break;
    }
    stack.push_back({root.get(), 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.node->children.size()) {
        frame.node->children.clear();
        stack.pop_back();
        continue;
      }
      Node& child = *frame.node->children[frame.next++];
      if (child.status != OpenStatus::ok) continue;
      needChildren(lock, child);
      if (failed_ || stopping_ || !listChildren(lock, child)) {
        going = false;
        break;
      }
      stack.push_back({&child, 0});
    }
    if (!going) break;
  }
  result.stopped = !going || failed_;
  result.counts = counts_;
  const bool outOfMemory = failed_;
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
    auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; };
    const int x = fold(static_cast<unsigned char>(a[i]));
    const int y = fold(static_cast<unsigned char>(b[i]));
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
