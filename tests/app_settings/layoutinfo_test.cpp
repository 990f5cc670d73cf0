// Sections "Layout" (window placement, track list columns) and "Info"
// (freedb categories and servers).
#include <gtest/gtest.h>

#include <set>

#include "settings/infostore.h"
#include "settings/layoutstore.h"
#include "tests/app_settings/app_fixture.h"

namespace {

using kat::HasMessage;
using kelsettings::Messages;

// Like WriteSettingsSection, but under any section name below the program's key.
class LayoutInfoTest : public kat::StoreTest {
 protected:
  void WriteSection(const char* section, const std::string& lines) {
    WriteStoreFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tovel\\WinKel32\\" + std::string(section) + "]\n" +
                   lines);
  }
};

// Line t sets type t. Values are written as the unsigned dword, so -1 is stored as ffffffff.
std::string DisplayColumns(std::initializer_list<int> values) {
  std::string lines;
  int t = 0;
  for (int v : values) {
    char line[64];
    std::snprintf(line, sizeof line, "\"DisplayColumn%d\"=dword:%08x\n", t++, unsigned(v));
    lines += line;
  }
  return lines;
}

}  // namespace

// With nothing stored, a 1024x768 screen gives CX 682 (two thirds of 1024, rounded down) centred
// at X (1024-682)/2 = 171. CY is 384 (half of 768), centred at Y (768-384)/2 = 192.
TEST_F(LayoutInfoTest, MainWindowDefaultsFollowTheScreen) {
  kelsettings::TMainWindowLayout m = kelsettings::LoadMainWindowLayout(1024, 768);
  EXPECT_EQ(m.X, 171);
  EXPECT_EQ(m.Y, 192);
  EXPECT_EQ(m.CX, 682);
  EXPECT_EQ(m.CY, 384);
  EXPECT_EQ(m.IsZoomed, 0);
  EXPECT_EQ(m.IsIconic, 0);
  // The fields are X, Y, CX, CY, zoomed and iconic, as the checks after the Restart show.
  kelsettings::SaveMainWindowLayout({10, 20, 800, 600, 1, 0});
  Restart();
  m = kelsettings::LoadMainWindowLayout(1024, 768);
  EXPECT_EQ(m.X, 10);
  EXPECT_EQ(m.CY, 600);
  EXPECT_EQ(m.IsZoomed, 1);
}

// Position[t] is the column of type t, or -1 when hidden, and TypeAt is its inverse. A stored n
// puts the type in column n-1 and 0 hides it, so {0,3,0,2,1,...,9} puts type 3 in column 1. Type 4
// asks for column 0, is moved past columns 1 and 2, and lands in 3. Type 8 lands in 8.
TEST_F(LayoutInfoTest, ColumnPositions) {
  struct Case {
    std::string stored;
    std::vector<int> positions;  // per type
    bool message;
  } cases[] = {
      {"", {0, 1, 2, 3, 4, 5, 6, 7, -1}, false},
      {DisplayColumns({0, 3, 0, 2, 1, 0, 0, 0, 9}), {0, 2, -1, 1, 3, -1, -1, -1, 8}, false},
      // Type 0 is always first; an occupied place moves a type to the right.
      {DisplayColumns({5, 1, 1, 1}), {0, 1, 2, 3, 4, 5, 6, 7, -1}, false},
      // Beyond the nine columns: that type's default, with a message.
      {DisplayColumns({1, 12, 2, -1}), {0, 1, 2, 3, 4, 5, 6, 7, -1}, true},
      // Pushed past the last column: the first free one.
      {DisplayColumns({1, 9, 9, 9, 9, 9, 9, 9, 9}), {0, 8, 1, 2, 3, 4, 5, 6, 7}, false},
  };
  // Besides the expected columns, each shown type must have its own column and TypeAt must map
  // that column back to it.
  for (const Case& c : cases) {
    WriteSection("Layout", c.stored);
    Messages messages;
    kelsettings::TColumnLayout layout = kelsettings::LoadColumnLayout(0, &messages);
    std::set<int> used;
    for (int t = 0; t < kelsettings::kColumnTypeCount; ++t) {
      EXPECT_EQ(layout.Position[t], c.positions[t]) << "type " << t << "\n" << c.stored;
      if (layout.Position[t] >= 0) {
        EXPECT_TRUE(used.insert(layout.Position[t]).second);
        EXPECT_EQ(layout.TypeAt[layout.Position[t]], t);
      }
    }
    EXPECT_EQ(HasMessage(messages, {"DisplayColumn", "beyond"}), c.message) << c.stored;
  }
}

// Each child window index keeps its own widths: index 1 keeps the wide values unchanged.
TEST_F(LayoutInfoTest, ColumnWidthsAndChildWindows) {
  const int narrow[kelsettings::kColumnTypeCount] = {10, 10, 10, 10, 10, 10, 10, 10, 10};
  const int wide[kelsettings::kColumnTypeCount] = {40, 120, 60, 60, 60, 60, 60, 200, 80};
  kelsettings::SaveColumnWidths(0, narrow);  // 90 in all: every width becomes 100
  kelsettings::SaveColumnWidths(1, wide);
  Restart();
  EXPECT_EQ(kelsettings::LoadColumnLayout(0).Width[4], 100);
  EXPECT_EQ(kelsettings::LoadColumnLayout(1).Width[7], 200);

  // Before any save, index 0 has no rectangle.
  EXPECT_FALSE(kelsettings::LoadChildWindowLayout(0).HasRect);
  kelsettings::SaveChildWindowLayout(0, {true, 5, 6, 300, 200, 0, 0});
  kelsettings::SaveChildWindowLayout(1, {true, 5, 6, 300, 200, 1, 0});
  Restart();
  kelsettings::TChildWindowLayout normal = kelsettings::LoadChildWindowLayout(0);
  EXPECT_TRUE(normal.HasRect);
  EXPECT_EQ(normal.CX, 300);
  kelsettings::TChildWindowLayout maximised = kelsettings::LoadChildWindowLayout(1);
  EXPECT_FALSE(maximised.HasRect) << "a maximised window keeps no rectangle";
  EXPECT_EQ(maximised.Maximized, 1);
}

// With an empty Info section the defaults are 11 categories from "blues" to "soundtrack" and one
// server on port 80.
TEST_F(LayoutInfoTest, CategoriesAndServers) {
  Messages messages;
  auto categories = kelsettings::LoadCategoryNames(&messages);
  ASSERT_EQ(categories.size(), 11u);
  EXPECT_EQ(categories.front(), "blues");
  EXPECT_EQ(categories.back(), "soundtrack");
  auto servers = kelsettings::LoadServerList(&messages);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Name, "gnudb.gnudb.org");
  EXPECT_EQ(servers[0].Path, "/~cddb/cddb.cgi");
  EXPECT_EQ(servers[0].Port, 80);
  EXPECT_TRUE(messages.empty());

  // The second save rewrites the count as 3, so Category3 and Category4 from the first save remain
  // in the store.
  kelsettings::SaveCategoryNames({"rock", "jazz", "weltmusik", "ä", "x"});
  kelsettings::SaveCategoryNames({"rock", "jazz", "weltmusik"});
  kelsettings::SaveServerList({{"a.example", "/cgi", 8080}, {"b.example", "/~cddb/cddb.cgi", 80}});
  Restart();
  EXPECT_EQ(kelsettings::LoadCategoryNames(), (std::vector<std::string>{"rock", "jazz", "weltmusik"}));
  EXPECT_EQ(kelprofile::GetProfileString("Info", "Category3"), "ä") << "older entries stay, unread";
  servers = kelsettings::LoadServerList();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].Port, 8080);
  EXPECT_EQ(servers[1].Name, "b.example");

  // Lists stored empty are stored with count 0 and come back as the defaults.
  kelsettings::SaveCategoryNames({});
  kelsettings::SaveServerList({});
  EXPECT_EQ(kelprofile::GetProfileInt("Info", "CategoryCount", -1), 0);
  EXPECT_EQ(kelprofile::GetProfileInt("Info", "CDDBServerCount", -1), 0);
  Restart();
  EXPECT_EQ(kelsettings::LoadCategoryNames(&messages).size(), 11u);
  servers = kelsettings::LoadServerList(&messages);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Name, "gnudb.gnudb.org");
  EXPECT_TRUE(messages.empty());
}

// Count 0x80000000 is the most negative dword and gives an empty list. A missing count gives the
// defaults, ignoring Category0 and ServerName0. 0x7fffffff gives the defaults with a message. Port
// 0x10000 (65536) is reported, yet the server still loads with a port in range.
TEST_F(LayoutInfoTest, DamagedInfoValues) {
  struct Case {
    std::string lines;
    size_t categories, servers;
    const char* message;
  } cases[] = {
      // A negative count is an empty list; a count of 0 gives the defaults.
      {"\"CategoryCount\"=dword:ffffffff\n\"CDDBServerCount\"=dword:ffffffff\n", 0, 0, "fewer than none"},
      {"\"CategoryCount\"=dword:80000000\n\"Category0\"=\"x\"\n", 0, 1, "fewer than none"},
      {"\"CategoryCount\"=dword:00000000\n\"CDDBServerCount\"=dword:00000000\n\"Category0\"=\"x\"\n", 11, 1,
       nullptr},
      {"\"Category0\"=\"x\"\n\"ServerName0\"=\"s\"\n", 11, 1, nullptr},
      {"\"CategoryCount\"=dword:7fffffff\n", 11, 1, "more than"},
      {"\"CDDBServerCount\"=dword:00000001\n\"ServerName0\"=\"s\"\n\"CDDBPort0\"=dword:00010000\n", 11, 1,
       "outside 1 to 65535"},
      {"\"CategoryCount\"=\"3\"\n", 11, 1, "not a number"},
  };
  for (const Case& c : cases) {
    WriteSection("Info", c.lines);
    Messages messages;
    EXPECT_EQ(kelsettings::LoadCategoryNames(&messages).size(), c.categories) << c.lines;
    auto servers = kelsettings::LoadServerList(&messages);
    EXPECT_EQ(servers.size(), c.servers) << c.lines;
    for (const auto& s : servers) EXPECT_TRUE(s.Port >= 1 && s.Port <= 65535);
    if (c.message)
      EXPECT_TRUE(HasMessage(messages, {c.message})) << c.lines;
    else
      EXPECT_TRUE(messages.empty()) << c.lines;
  }
}
