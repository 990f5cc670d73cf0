// The folder browser: Qt's own file dialog in folder mode (never the
// desktop's native one), modal to its owner.
#pragma once
#include <optional>
#include <string>

#include "platform/ui/winuser.h"

#define BIF_RETURNONLYFSDIRS 0x0001u
#define BIF_NEWDIALOGSTYLE 0x0040u

struct BROWSEINFO {
  HWND hwndOwner = nullptr;
  LPCSTR lpszTitle = nullptr;           // the text above the folders
  UINT ulFlags = 0;                     // every folder shown is a file-system folder
  LPCSTR lpszInitialFolder = nullptr;   // selected when the browser opens (null or empty: none)
};

// The chosen folder, or nothing when the user cancelled (or a WM_QUIT
// ended the browser; it is posted again).
std::optional<std::string> SHBrowseForFolder(const BROWSEINFO& bi);
