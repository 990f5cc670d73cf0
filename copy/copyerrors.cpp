/*
 * Maps writer and engine error codes to string-table ids by a linear search of two small tables,
 * then loads or formats that text and can show it in a message box. An engine code missing from
 * its table gets a text that carries the code itself. Failures to open or write a file are
 * expanded with the file's name, an errno reason from SystemReasonText, and a note when the failed
 * file was removed.
 */
#include "copy/copyerrors.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/errors.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/errors_ids.h"

namespace {

// One row of a lookup table: an error code and the string id that explains it.
struct CodeText {
  int code;
  UINT id;
};

constexpr CodeText kWriterText[] = {
    {512, 158}, {513, 159}, {514, 152}, {515, 153}, {516, 154},
    {517, 155}, {518, 156}, {528, 220}, {529, 221},
};
constexpr UINT kWriterUnknown = 158;

// 259 (a failed drive command) has 162 here; after a copy the callers report
// the drive's sense data in its place.
constexpr CodeText kEngineText[] = {
    {2, 164},   {11, 161},  {14, 163},  {257, 157}, {258, 160}, {259, 162},
    {260, 165}, {261, 204}, {513, 159}, {528, 220}, {529, 221},
};
constexpr UINT kEngineUnknown = 166;  // takes the code as "%X"

// Returns the id of the first row whose code matches, else unknown; a code listed twice would only
// ever yield its first row's id.
template <size_t N>
UINT Find(const CodeText (&table)[N], int code, UINT unknown) {
  for (const CodeText& c : table)
    if (c.code == code) return c.id;
  return unknown;
}

}  // namespace

UINT WriterErrorId(int code) { return Find(kWriterText, code, kWriterUnknown); }

UINT EngineErrorId(int code) { return Find(kEngineText, code, kEngineUnknown); }

std::string WriterErrorText(int code) { return AfxLoadString(WriterErrorId(code)); }

std::string EngineErrorText(int code) {
  const UINT id = EngineErrorId(code);
  // Listed codes have plain texts; only the unknown id takes the code as an argument, e.g. code
  // 300 is formatted as 12C.
  if (id != kEngineUnknown) return AfxLoadString(id);
  return AfxFormatString(id, static_cast<unsigned>(code));
}

void ShowWriterError(int code) { AfxMessageBox(WriterErrorText(code).c_str(), MB_ICONEXCLAMATION | MB_OK); }

void ShowEngineError(int code) { AfxMessageBox(EngineErrorText(code).c_str(), MB_ICONEXCLAMATION | MB_OK); }

std::string SystemReasonText(int systemError) {
  UINT id = 0;
  switch (systemError) {
    case ENOSPC: id = IDS_REASON_DISK_FULL; break;
    case EDQUOT: id = IDS_REASON_QUOTA; break;
    case EACCES:
    case EPERM: id = IDS_REASON_PERMISSION; break;
    case ENOENT: id = IDS_REASON_NO_FOLDER; break;
    case EROFS: id = IDS_REASON_READ_ONLY; break;
    case EIO: id = IDS_REASON_IO; break;
    // The writers refuse a symbolic link at an output's name with ELOOP.
    case ELOOP: id = IDS_REASON_LINK; break;
    default: break;
  }
  // An unmapped errno value, or a mapped id whose loaded text comes back empty, falls through to
  // the system's own text.
  if (id) {
    std::string text = AfxLoadString(id);
    if (!text.empty()) return text;
  }
  // The system's text in the user's locale (the environment's, whatever
  // locale the program runs in).
  std::string text;
  // An empty locale name takes LC_MESSAGES from the environment; the locale is freed once its text
  // is copied into the string.
  if (locale_t user = newlocale(LC_MESSAGES_MASK, "", locale_t(0))) {
    text = strerror_l(systemError, user);
    freelocale(user);
  } else {
    // Used only when newlocale fails, so the text comes from the current locale.
    char buffer[256];
    text = strerror_r(systemError, buffer, sizeof buffer);
  }
  return text;
}

std::string WriterFailureText(int code, const std::string& file, int systemError, bool removed) {
  std::string text = WriterErrorText(code);
  // Only open and write failures with a file name get the longer text; every other case returns
  // the table's text unchanged.
  if ((code != ERR_FILE_OPEN && code != ERR_FILE_WRITE) || file.empty()) return text;
  // With no errno value the reason part is left out instead of asking for the system's text of 0.
  text = systemError ? AfxFormatString(IDS_WRITE_FAILURE, text.c_str(), file.c_str(), SystemReasonText(systemError).c_str())
                     : AfxFormatString(IDS_WRITE_FAILURE_FILE, text.c_str(), file.c_str());
  if (removed) text += "\n" + AfxLoadString(IDS_FAILED_FILE_REMOVED);
  return text;
}

void ShowWriterFailure(int code, const std::string& file, int systemError, bool removed) {
  AfxMessageBox(WriterFailureText(code, file, systemError, removed).c_str(), MB_ICONEXCLAMATION | MB_OK);
}
