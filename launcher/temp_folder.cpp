/*
 * QueryTempFolder tries two spellings of one folder, the long path and then its short name, and
 * takes the first that converts exactly to the ANSI code page. WorkFolderPath joins its parts
 * without a separator, so the folder handed to it must already end in a backslash. Nothing is kept
 * between calls, and failures leave as EOSError.
 */
#include "launcher/temp_folder.h"

#include "base/launcher_contract.h"
#include "launcher/launcher_exceptions.h"

std::string WithTrailingBackslash(std::string_view text) {
  std::string result(text);
  // The empty test comes first because back() needs a character: "C:" becomes "C:\", while "C:\"
  // stays.
  if (!result.empty() && result.back() != '\\') result.push_back('\\');
  return result;
}

std::string WorkFolderPath(std::string_view temp_folder) {
  std::string result;
  result.reserve(temp_folder.size() + kWorkFolderPrefix.size() + AppTitle.size());
  result.append(temp_folder).append(kWorkFolderPrefix).append(AppTitle);
  return result;
}

std::string QueryTempFolder(TempFolderCalls& calls) {
  const WidePath temp = calls.GetTempPathW();
  if (temp.Error != 0) {
    throw EOSError("Der tempor\xE4re Ordner kann nicht ermittelt werden " +
                   SystemErrorText(temp.Error) + ".");
  }
  std::optional<std::string> path = calls.ToAnsiExactly(temp.Path);
  if (!path) {
    const std::string shown = calls.ToAnsiForMessage(temp.Path);
    const WidePath short_form = calls.GetShortPathNameW(temp.Path);
    if (short_form.Error != 0) {
      throw EOSError("Der Pfad des tempor\xE4ren Ordners " + shown +
                     " l\xE4sst sich in der ANSI-Codepage nicht schreiben, und sein kurzer Name "
                     "ist nicht zu ermitteln " +
                     SystemErrorText(short_form.Error) + ".");
    }
    // A volume without short names can return the long path, so this conversion can fail too.
    path = calls.ToAnsiExactly(short_form.Path);
    if (!path) {
      throw EOSError("Der Pfad des tempor\xE4ren Ordners " + shown +
                     " l\xE4sst sich in der ANSI-Codepage nicht schreiben, auch nicht in seiner "
                     "kurzen Form.");
    }
  }
  // Bytes count, not characters: 254 passes, 255 is refused.
  if (path->size() > kTempFolderPathLimit) {
    throw EOSError("Der Pfad des tempor\xE4ren Ordners ist zu lang (" +
                   std::to_string(path->size()) +
                   " Zeichen, h\xF6"
                   "chstens " +
                   std::to_string(kTempFolderPathLimit) + " sind m\xF6glich).");
  }
  return *path;
}
