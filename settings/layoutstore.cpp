/*
 * Reads and writes section "Layout": the main window's rectangle and state, and per drive window
 * its rectangle, state and column widths, with column positions shared by all drive windows. Each
 * Load function opens its own ProfileReader, so wrong types and bad positions become defaults plus
 * messages. The Save functions write straight through kelprofile.
 */
#include "settings/layoutstore.h"

#include <string>

#include "platform/profile/profile.h"

namespace kelsettings {

namespace {


// Keys such as "Drive3Column2" or "Drive3X": the drive number in decimal, then the field.
std::string DriveKey(int drive, const std::string& field) { return "Drive" + std::to_string(drive) + field; }
std::string ColumnKey(int type) { return "DisplayColumn" + std::to_string(type); }

}  // namespace

TMainWindowLayout LoadMainWindowLayout(int w, int h, Messages* messages) {
  ProfileReader r(kLayoutSection, messages);
  TMainWindowLayout m;
  // Defaults centre a 2/3 by 1/2 window: for 1920 x 1080, CX 1280 and X (1920 - 1280) / 2 = 320,
  // CY 540 and Y 270.
  m.X = r.Int("MainWndX", (w - 2 * (w / 3)) / 2);
  m.Y = r.Int("MainWndY", (h - h / 2) / 2);
  m.CX = r.Int("MainWndCX", 2 * (w / 3));
  m.CY = r.Int("MainWndCY", h / 2);
  m.IsZoomed = r.Int("IsZoomed", 0);
  m.IsIconic = r.Int("IsIconic", 0);
  return m;
}

void SaveMainWindowLayout(const TMainWindowLayout& m) {
  kelprofile::WriteProfileInt(kLayoutSection, "MainWndX", m.X);
  kelprofile::WriteProfileInt(kLayoutSection, "MainWndY", m.Y);
  kelprofile::WriteProfileInt(kLayoutSection, "MainWndCX", m.CX);
  kelprofile::WriteProfileInt(kLayoutSection, "MainWndCY", m.CY);
  kelprofile::WriteProfileInt(kLayoutSection, "IsZoomed", m.IsZoomed);
  kelprofile::WriteProfileInt(kLayoutSection, "IsIconic", m.IsIconic);
}

TColumnLayout LoadColumnLayout(int drive, Messages* messages) {
  ProfileReader r(kLayoutSection, messages);
  TColumnLayout c;
  for (int& t : c.TypeAt) t = -1;
  for (int t = 0; t < kColumnTypeCount; ++t) {
    c.Width[t] = r.Int(DriveKey(drive, "Column" + std::to_string(t)).c_str(), 100);
    // By default type 8 is hidden (stored 0) and every other type asks for position 0. Type 0
    // takes position 0 first, so types 1 to 7 each move right to the next free slot and end at
    // positions 1 to 7.
    const int shown = t == 8 ? 0 : 1;
    int stored = r.Int(ColumnKey(t).c_str(), shown);
    if (stored < 0 || stored > kColumnTypeCount) {
      r.Report("The column position " + std::to_string(stored) + " of \"" + ColumnKey(t) +
               "\" is beyond the " + std::to_string(kColumnTypeCount) + " columns; the column's default is used.");
      stored = shown;
    }
    // Type 0 ignores what is stored. A stored 0 gives -1, a hidden column that takes no slot; a
    // stored 9 gives the last position, 8.
    int pos = t == 0 ? 0 : stored - 1;
    if (pos >= 0) {
      int free = pos;
      while (free < kColumnTypeCount && c.TypeAt[free] != -1) ++free;
      if (free == kColumnTypeCount) {  // nothing free to the right: the first free one
        free = 0;
        while (c.TypeAt[free] != -1) ++free;  // at most t of the nine are taken
      }
      pos = free;
      c.TypeAt[pos] = t;
    }
    c.Position[t] = pos;
  }
  int sum = 0;
  for (int wdt : c.Width) sum += wdt;
  // Widths adding up to less than 100, such as all stored as 0, give every column 100.
  if (sum < 100)
    for (int& wdt : c.Width) wdt = 100;
  return c;
}

void SaveColumnPositions(const int (&positions)[kColumnTypeCount]) {
  for (int t = 0; t < kColumnTypeCount; ++t) kelprofile::WriteProfileInt(kLayoutSection, ColumnKey(t).c_str(), positions[t] + 1);
}

void SaveColumnWidths(int drive, const int (&widths)[kColumnTypeCount]) {
  for (int t = 0; t < kColumnTypeCount; ++t)
    kelprofile::WriteProfileInt(kLayoutSection, DriveKey(drive, "Column" + std::to_string(t)).c_str(), widths[t]);
}

TChildWindowLayout LoadChildWindowLayout(int drive, Messages* messages) {
  ProfileReader r(kLayoutSection, messages);
  TChildWindowLayout c{};
  const char* names[4] = {"X", "Y", "CX", "CY"};
  int* fields[4] = {&c.X, &c.Y, &c.CX, &c.CY};
  c.HasRect = true;
  for (int k = 0; k < 4; ++k) {
    const std::string key = DriveKey(drive, names[k]);
    *fields[k] = 0;
    // Number runs before the &&, so all four values are read and each one of wrong type is
    // reported. HasRect stays true only when all four are numbers, and a missing one keeps the 0
    // set above.
    c.HasRect = r.Number(key.c_str(), fields[k]) && c.HasRect;
  }
  c.Maximized = r.Int(DriveKey(drive, "Maximized").c_str(), 0);
  c.Iconic = r.Int(DriveKey(drive, "Iconic").c_str(), 0);
  return c;
}

void SaveChildWindowLayout(int drive, const TChildWindowLayout& c) {
  auto put = [&](const char* field, int value) {
    kelprofile::WriteProfileInt(kLayoutSection, DriveKey(drive, field).c_str(), value);
  };
  // A maximised or minimised window's rectangle is not written, so the stored one stays that of
  // the last normal placement.
  if (!c.Maximized && !c.Iconic) {
    put("X", c.X);
    put("Y", c.Y);
    put("CX", c.CX);
    put("CY", c.CY);
  }
  put("Maximized", c.Maximized && !c.Iconic ? 1 : 0);
  put("Iconic", c.Iconic ? 1 : 0);
}

}  // namespace kelsettings
