#include "directory_source.h"

namespace listscan {

HandleChain::~HandleChain() { truncate(0); }

void HandleChain::truncate(std::size_t levels) {
  while (levels_.size() > levels) {
    if (levels_.back().handle != kNone) opener_.close(levels_.back().handle);
    levels_.pop_back();
  }
}

HandleChain::Handle HandleChain::reach(const Place& place, OpenStatus& status, int& error) {
  status = OpenStatus::ok;
  error = 0;
  if (place.root != root_) {
    truncate(0);
    root_ = place.root;
  }
  // The levels shared with the directory read last, then the deepest of them still open.
  std::size_t shared = 0;
  while (shared < levels_.size() && shared < place.steps.size() && levels_[shared].id == place.steps[shared].id) {
    ++shared;
  }
  while (shared > 0 && levels_[shared - 1].handle == kNone) --shared;
  truncate(shared);
  Handle handle = shared == 0 ? roots_[root_] : levels_[shared - 1].handle;
  for (std::size_t i = shared; i < place.steps.size(); ++i) {
    Handle opened = kNone;
    status = opener_.open(root_, handle, *place.steps[i].name, opened, error);
    if (status != OpenStatus::ok) {
      // A directory on the way that is gone, or is now a link, leaves the one below unreadable.
      if (i + 1 < place.steps.size() && status == OpenStatus::otherFileSystem) status = OpenStatus::unreadable;
      return kNone;
    }
    levels_.push_back({place.steps[i].id, opened});
    if (levels_.size() > kOpenLevels) {
      Level& old = levels_[levels_.size() - 1 - kOpenLevels];
      opener_.close(old.handle);
      old.handle = kNone;
    }
    handle = opened;
  }
  return handle;
}

}  // namespace listscan
