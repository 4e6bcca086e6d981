#include "list_tools.h"

#include "list_steps.h"

namespace listkeeper {

// Every path in double quotes, so a TEMP directory whose path has a blank works.
Text loadCommand(const Text& driveListName) {
  return "copy /y \"%temp%\\" + driveListName + "\" \"%TEMP%\\Quor$5.00\" > nul";
}

Text storeCommand(const Text& driveListName) {
  return "copy /y \"%temp%\\Quor$5.00\" \"%temp%\\" + driveListName + "\" > nul";
}

void loadList(SystemServices& services) { steps::loadList(services); }

void storeList(SystemServices& services) { steps::storeList(services); }

}  // namespace listkeeper
