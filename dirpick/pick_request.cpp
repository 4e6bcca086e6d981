/*
 * Turns the daily run's environment values into settings; text of no known form gives unknown or
 * the default, not an error.
 */
#include "pick_request.h"

namespace picker {

DailyAction dailyActionOf(const Text& value) {
  if (value.empty()) return DailyAction::classic;
  if (value == "1") return DailyAction::menu;
  if (value == "print") return DailyAction::print;
  if (value == "menu") return DailyAction::browse;
  return DailyAction::unknown;
}

double refreshHoursOf(const Text& value) {
  double hours = 0;
  double scale = 0;  // 0 before the point; then the weight of the next digit
  bool digits = false;
  for (char c : value) {
    // "1.25" adds 2 * 0.1 and 5 * 0.01 to 1; a second point finds scale set and yields the
    // default.
    if (c == '.' && scale == 0) {
      scale = 0.1;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (scale == 0) {
        hours = hours * 10 + (c - '0');
      } else {
        hours += (c - '0') * scale;
        scale /= 10;
      }
    } else {
      return kDefaultRefreshHours;
    }
  }
  // A lone point passes the loop without a digit.
  return digits ? hours : kDefaultRefreshHours;
}

}  // namespace picker
