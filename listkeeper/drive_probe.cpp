#include "drive_probe.h"

#include "list_steps.h"

namespace listkeeper {

Text driveListName(const Text& probeLine) {
  const Text first = TextOps::left(probeLine, 1);
  const bool isLetter =
      !first.empty() && ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
  return "Quor$5." + (isLetter ? first : Text()) + "00";
}

Text currentDriveListName(SystemServices& services) { return steps::currentDriveListName(services); }

}  // namespace listkeeper
