// Windows: no mapped windows. A list mapped while a menu is open could not be replaced by the
// list tools, so the line reader reads it through its buffer.
#include "file_window.h"

namespace platform {

bool FileWindow::map(std::FILE*, std::int64_t, std::size_t) { return false; }
void FileWindow::unmap() {}
bool FileWindow::cut() const { return false; }
bool guardMappedReads() { return false; }

}  // namespace platform
