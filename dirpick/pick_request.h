// What one run of the picker is asked to do. main makes it from the command line and the
// environment and hands it down; no part of the picker looks either up itself.
#pragma once

#include "file_names.h"
#include "text.h"

namespace picker {

/// Which run DIRPICK_DAILY asks for.
enum class DailyAction {
  classic,  ///< unset or empty: the classic run (the list and the jump script in TEMP)
  menu,     ///< "1": the daily run; the menu when several directories match
  print,    ///< "print": the best match's path printed, no menu
  browse,   ///< "menu": the menu always, whatever matches, even nothing (jd's key binding)
  unknown,  ///< any other value: a usage error
};

/// The action of DIRPICK_DAILY's value (empty when it is not set).
DailyAction dailyActionOf(const Text& value);

/// The list's age, in hours, past which a daily run starts a refresh when
/// DIRPICK_REFRESH_HOURS does not give one.
constexpr double kDefaultRefreshHours = 24;
/// The age of DIRPICK_REFRESH_HOURS's value: a decimal number of hours (digits, at most one
/// point); 0 never refreshes. kDefaultRefreshHours for an empty value or anything else.
double refreshHoursOf(const Text& value);

struct PickRequest {
  /// The search term as typed: the command line's words joined by single blanks.
  Text term;
  /// The active list that is searched.
  Text listPath;
  /// The jump script that one match or the entry chosen in the menu is written to.
  Text scriptPath;

  // The daily run's part; the classic run reads none of it.
  DailyAction daily = DailyAction::classic;
  /// DIRPICK_DAILY's value as given, for a message about it.
  Text dailyValue;
  double refreshHours = kDefaultRefreshHours;
  /// The menu draws in colour (NO_COLOR not set or empty).
  bool colour = true;
  /// File descriptor 3 was open when the program started: the chosen path goes there.
  bool resultOnDescriptor3 = false;
  /// DIRPICK_HANDOVER's value: the file the chosen path is written to, in place of
  /// descriptor 3 and standard output (jd.cmd, whose cmd has no descriptor 3 and would take
  /// standard output away from the menu). Empty when not set.
  Text handoverFile;
};

/// The request of a call "dirpick TERM": the term, and the active list and the jump script in
/// tempDirectory (TEMP's value, as it is).
inline PickRequest classicRequest(const Text& term, const Text& tempDirectory) {
  PickRequest request;
  request.term = term;
  request.listPath = file_names::inDirectory(tempDirectory, file_names::kActiveList);
  request.scriptPath = file_names::inDirectory(tempDirectory, file_names::kJumpScript);
  return request;
}

}  // namespace picker
