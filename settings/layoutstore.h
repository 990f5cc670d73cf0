// Section "Layout": the main window's placement, and per drive window its
// placement and the track list's columns. Read with the same checks as the
// settings (wrong types and out-of-range values give defaults and messages).
#pragma once
#include "settings/profilereader.h"

namespace kelsettings {

inline constexpr char kLayoutSection[] = "Layout";

// Column types of the track list.
constexpr int kColumnTypeCount = 9;

struct TMainWindowLayout {
  int X, Y, CX, CY;
  int IsZoomed, IsIconic;
};
// Defaults from the screen size W x H: a window of 2/3 W by 1/2 H, centred.
TMainWindowLayout LoadMainWindowLayout(int screenWidth, int screenHeight, Messages* messages = nullptr);
void SaveMainWindowLayout(const TMainWindowLayout& layout);

struct TColumnLayout {
  int Position[kColumnTypeCount];    // -1 hidden
  int Width[kColumnTypeCount];
  int TypeAt[kColumnTypeCount + 1];  // type shown at each position, -1 none
};
// The track list's columns of drive window `drive`: "DisplayColumn%d"
// (shared by all windows) and "Drive%dColumn%d". Type 0 is always at
// position 0; a position already taken moves the type to the next free one
// to its right, or, with none free there, to the first free one. A stored
// position beyond the nine columns gives that type's default, with a message.
TColumnLayout LoadColumnLayout(int drive, Messages* messages = nullptr);
// "DisplayColumn%d" = position + 1 (0 hidden) for every type.
void SaveColumnPositions(const int (&positions)[kColumnTypeCount]);
void SaveColumnWidths(int drive, const int (&widths)[kColumnTypeCount]);

struct TChildWindowLayout {
  bool HasRect;  // the four values were stored; else the framework's own
  int X, Y, CX, CY;
  int Maximized, Iconic;
};
TChildWindowLayout LoadChildWindowLayout(int drive, Messages* messages = nullptr);
// Maximised: only Maximized 1 / Iconic 0; minimised: only 0 / 1; otherwise
// the rectangle with 0 / 0.
void SaveChildWindowLayout(int drive, const TChildWindowLayout& layout);

}  // namespace kelsettings
