#include "console_terminal.h"
#include "daily_run.h"
#include "daily_system.h"
#include "picker_run.h"
#include "program_start.h"
#include "system_platform.h"

int main(int argc, char** argv) {
  // Before anything is opened: a descriptor of the program's own could take the number.
  const bool descriptorThree = picker::daily_system::descriptorThreeOpen();
  startProgram(argc, argv);
  console::ConsoleTerminal& terminal = console::ConsoleTerminal::process();
  SystemServices& services = SystemServices::process();
  try {
    picker::PickRequest request = picker::classicRequest(services.commandTail(), services.environment("temp"));
    request.dailyValue = services.environment("DIRPICK_DAILY");
    request.daily = picker::dailyActionOf(request.dailyValue);
    if (request.daily != picker::DailyAction::classic) {
      request.refreshHours = picker::refreshHoursOf(services.environment("DIRPICK_REFRESH_HOURS"));
      request.colour = services.environment("NO_COLOR").empty();
      request.resultOnDescriptor3 = descriptorThree;
      request.handoverFile = services.environment("DIRPICK_HANDOVER");
      services.exitProgram(picker::runDaily(terminal, request, platform::lookupEnvironment));
    }
    picker::runPicker(terminal, services, request);
  } catch (...) {
    // Memory for a text could not be had (a list of huge matching lines): the run ends as
    // every way out does, with the cursor shown and status 0.
    picker::finishProgram(terminal, services);
  }
}
