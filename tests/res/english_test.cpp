// The program's English resources: prompts, menus, accelerators, toolbars,
// images, combo box kinds and the version block.
#include <gtest/gtest.h>

#include <functional>

#include "platform/res/restable.h"

using namespace kelres;

namespace {

// Parses the embedded resource blob once, on the first call, into a function-local static built by
// the lambda, so every test shares one parsed table. If Parse fails, the EXPECT records the
// failure and the table is still returned, so later lookups fail at their own ASSERTs rather than
// crashing.
const ResourceTable& English() {
  static ResourceTable t = [] {
    ResourceTable r;
    std::string err;
    // Parse fills err only on failure; streaming it after the check puts the parser's reason into
    // the test's failure message.
    EXPECT_TRUE(r.Parse(KelProgramResources.data, KelProgramResources.size, &err)) << err;
    return r;
  }();
  return t;
}

// Each listed id must resolve to exactly the given text. Where a text holds "\n", the whole
// string, both parts included, is compared byte for byte, so a change on either side of the
// newline fails here.
TEST(English, EveryCommandHasItsPrompt) {
  const struct {
    uint32_t id;
    const char* text;
  } prompts[] = {
      {386, "Displays the CD-Player buttons"},
      {387, "Displays the Copy buttons"},
      {388, "Displays the Information buttons"},
      {390, "Displays the Artistname, CD- Title and Category"},
      {403, "Displays the configuration toolbar"},
      {32771, "Change drive configuration\nChange drive configuration"},
      {32772, "Add a new drive manually"},
      {32773, "Delete current drive"},
      {32774, "Rescan SCSI Bus for CDROM devices"},
      {32775, "Change the format of the resulting Wave files\nConfigure Wave Format"},
      {32776, "Configure which drive windows are visible"},
      {32777, "Refresh actual drive window"},
      {32778, "Play audio track\nPlay"},
      {32779, "Stop playing\nStop"},
      {32780, "Pause/resume playing\nPause/Resume"},
      {32781, "Eject/reload CD\nEject/reload CD"},
      {32782, "Reload CD"},
      {32783, "Copy selected tracks to Wave files\nCopy track(s)"},
      {32784, "Copy range to Wave file\nCopy range"},
      {32785, "Select all tracks"},
      {32786, "Invert all selections"},
      {32793, "forward the play position by 2 seconds\nForward"},
      {32794, "Skip one Track back\n Skip back"},
      {32795, "Skip forward one Track\nSkip"},
      {32796, "Rewind play position by 2 seconds\nRewind"},
      {32797, "Create, edit and select scripts"},
      {32802, "Configure which columns are visible"},
      {32803, "Renames the selected track\nRename"},
      {32804, "Display information about the current CD\nCD Information"},
      {32806, "Set general program parameters\nGeneral configuration"},
      {32811, "Copy selected tracks to named Wave files\nCopy track(s) (Classic Mode)"},
      {32827, "Enter here the Artistname\nEnter here the Artistname"},
      {32833, "Enter here the CD-Title\nEnter here the CD-Title"},
      {32835, "Enter here the Category for the CD\nEnter here the Category for the CD"},
      {32843, "Edit all CD Information\nEdit all CD Information"},
      {32849, "Retrieve CD Information from freedb Database\nQuery freedb Database"},
      {32852, "Retrieve CD categories from freedb database"},
      {32859, "Retrieve CD Information of Batch List from freedb Database\nQuery Batch List in freedb Database"},
      {32867, "Add the current CD to the List for the next Batch Query\nAdd to Batch Query"},
      {32868, "Edit List for Batch Query\nEdit Batch Query"},
      {32873, "Search for new program version"},
      {32878, "Open freedb homepage in Internet Browser"},
      {32881, "Start copy automatically after inserting a CD\nEnable/Disable Autocopy"},
      {32882, "Copy all tracks to one file\nCopy to one file"},
      {32886, "Copy all tracks from selected Drives in Batch-Mode\nCopy from selected drives"},
      {57649, "Arrange icons at the bottom of the window\nArrange icons"},
      {57650, "Show windows one upon the others.\nCascade windows"},
      {57651, "Show all windows side by side.\nTile windows"},
      {57664, "Show programversion and copyright.\nInfo"},
      {57665, "Exit Quillon f\xC3\xBCr Win32\nExit"},
      {59393, "Show or hide statusbar\nShow\\hide statusbar"},
      {32819, "Edit Jukebox configuration and mappings"},
      {32821, "Copy tracks from CD's in the Jukebox\nCopy from Jukebox"},
      {32880, "Moves all discs in the jukebox to the mailslot to load or remove them"},
      {32895, "Import new discs from the maibox to a free slot"},
      {32896, "Export discs from the slots to the mailbox"},
      {32897, "Rescan the content of the jukebox"},
      {32898, "Tries to identify all disks in the jukebox and displays the artist and disk title name"},
      // Status panes, the idle prompt, the title and the language name.
      {173, "No CD inserted"},
      {174, "00:00:00.00"},
      {178, "Current track : 0"},
      {57345, "Ready"},
      {128, "WinKel32"},
      {1, "English"},
      {320, "Art&ist :"},
      {374, "CD-&Title :"},
      {375, "&Category :"},
  };
  // ASSERT_TRUE stops this test before the dereference below when an id is missing, and the
  // streamed id names which entry was absent.
  for (const auto& p : prompts) {
    const std::string* s = English().String(p.id);
    ASSERT_TRUE(s) << p.id;
    // Compares a std::string with a const char*, so the check is on contents, not pointers; the id
    // in the message tells which of the many rows failed.
    EXPECT_EQ(*s, p.text) << p.id;
  }
  // Commands without a prompt of their own.
  for (uint32_t id : {32791u, 32840u, 32841u, 32842u, 32879u}) EXPECT_EQ(English().String(id), nullptr) << id;
}

// The texts that the shell, the track list and the name templates load by
// id: each must be in the table, byte for byte.
TEST(English, ShellAndTrackListTexts) {
  // Same layout as the prompts table; the strings with %d, %s, %08X or %.2d must keep their
  // conversions unchanged, and they are matched character for character.
  const struct {
    uint32_t id;
    const char* text;
  } texts[] = {
      {130,
       "Couldn't start ASPI manager!\nThe ASPI configuration has been changed\nto support all available "
       "controllers.\nRestart Windows to apply the new configuration!"},
      {131, "Couldn't unload the ASPI driver."},
      {135, "Track"},
      {136, "Playtime"},
      {137, "Starttime"},
      {138, "Required diskspace"},
      {139, "Copyprotection"},
      {140, "Yes"},
      {141, "No"},
      {142, "CD inserted"},
      {144, "Playtime %.2d:%.2d:%.2d.%.2d h:m:s.f"},
      {179, "Current track : %.2d"},
      {180, "%s %s   Drive %s:"},
      {188, "New Script"},
      {203, "%6.2f MB selected in %d tracks"},
      {205, "Pre-Emphasis"},
      {226, "No device found for this settings!"},
      {321, "ASPI manager could not be loaded!\nBut no missing entry in the configuration could be detected!"},
      {322, "No ASPI manager installed on this system!\nInstall an ASPI manager and try it again..."},
      {323,
       "No CDROM drives found!\nThe ASPI configuration has been changed to support all installed "
       "controllers.\nRestart Windows to apply the new configuration!"},
      {324, "No CDROM drives found!\nCheck the system and ASPI configuration!"},
      {338, "Tracknumber"},
      {345, "Trackname"},
      {346, "12"},
      {372, "(unknown)"},
      {373, "Artist"},
      {401, "No entries in Batch List!"},
      {450, "ISRC"},
      {57344, "WinKel32"},
      // The freedb lookup's texts.
      {385, "Error connecting to server: %s"},
      {396, "freedb Server reports error: '%s'"},
      {397, "No entry found in freedb Database!"},
      {398, "Multiple exact matches found in database."},
      {399, "Only nearly matching entries have been found in the Database."},
      {404, "Connecting to '%s'"},
      {405, "Multiple exact matches found for ID %08X"},
      {406, "Fuzzy matches found for ID %08X"},
      {407, "Reading data for CD with ID %08X from category %s"},
  };
  for (const auto& t : texts) {
    const std::string* s = English().String(t.id);
    ASSERT_TRUE(s) << t.id;
    EXPECT_EQ(*s, t.text) << t.id;
  }
}

// Bitmap 134: two 16 x 16 row images (audio, data) on blue, the colour the
// list makes transparent.
TEST(English, TrackRowImages) {
  // Width 32 and height 16 mean two 16 x 16 images placed side by side in one row: image 0 in
  // columns 0 to 15, image 1 in columns 16 to 31.
  const Image* im = English().Bitmap(134);
  ASSERT_TRUE(im);
  ASSERT_EQ(im->width, 32);
  ASSERT_EQ(im->height, 16);
  // blue and drawn count per image the pixels that are or are not the key colour; differ counts
  // positions where image 1 differs from image 0.
  int blue[2] = {0, 0}, drawn[2] = {0, 0}, differ = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 2; ++k) {
        // Index of column x of image k in row y; for example y = 1, k = 1, x = 3 gives 32 + 16 + 3
        // = 51. The mask drops the top byte so that only the colour is compared, not alpha.
        const uint32_t p = im->pixels[y * 32 + k * 16 + x] & 0xFFFFFFu;
        (p == 0x0000FFu ? blue[k] : drawn[k])++;
        // Only on the pass for image 1 is the pixel compared with image 0 at the same position, so
        // each of the 256 positions is counted at most once.
        if (k == 1) differ += p != (im->pixels[y * 32 + x] & 0xFFFFFFu);
      }
  for (int k = 0; k < 2; ++k) {
    // More than 20 of the 256 pixels must be the key colour, and more than 100 must be something
    // else, in each image.
    EXPECT_GT(blue[k], 20) << "image " << k << " has a transparent border";
    EXPECT_GT(drawn[k], 100) << "image " << k << " shows something";
  }
  EXPECT_GT(differ, 10) << "audio and data rows look different";
}

// A menu written as lines: "text=id" for items, "-" for separators,
// "[text" ... "]" around popups.
void Flatten(const std::vector<MenuItem>& items, std::vector<std::string>* out) {
  // Walks the items depth first. A popup becomes "[title", then its children's lines, then "]", so
  // nesting shows up in the flat list, and the order of the lines follows the menu's order.
  for (const MenuItem& it : items) {
    // Any flag bit other than popup and separator fails the test for that item, whatever its kind.
    EXPECT_EQ(it.flags & ~(MF_POPUP | MF_SEPARATOR), 0u) << it.text;  // nothing greyed or checked
    if (it.flags & MF_SEPARATOR) {
      out->push_back("-");
    } else if (it.flags & MF_POPUP) {
      out->push_back("[" + it.text);
      Flatten(it.children, out);
      out->push_back("]");
    } else {
      // A plain item becomes its text, "=", and its decimal id; for example "E&xit" with id 57665
      // becomes "E&xit=57665". Tab-separated shortcut text stays inside the text.
      out->push_back(it.text + "=" + std::to_string(it.id));
    }
  }
}

// Returns an empty list when the menu id is absent. The EXPECT records that, and the caller's
// comparison against the expected lines then fails too.
std::vector<std::string> MenuLines(uint32_t id) {
  std::vector<std::string> lines;
  const MenuTemplate* m = English().Menu(id);
  EXPECT_TRUE(m) << id;
  if (m) Flatten(m->items, &lines);
  return lines;
}

// The View menu's Toolbars popup, shared by menus 128 and 129 and expected as the whole of menu
// 389.
const std::vector<std::string> kToolbarsPopup = {
    "[&Toolbars", "CD-&Player=386", "&Copy=387", "&Information=388", "&Names=390", "C&onfiguration=403", "]"};

// Concatenates the given line lists in order, so one expected menu can be built from literal
// pieces and kToolbarsPopup.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST(English, MenusHoldTheirItems) {
  // Menu 128 is the shorter bar: no Actions, Database or Window popups.
  EXPECT_EQ(MenuLines(128),
            Join({{"[&Kel", "Re&set drives=32774", "-", "[Se&ttings", "&General...=32806", "&Wave format...=32775", "]",
                   "-", "E&xit=57665", "]", "[&View"},
                  kToolbarsPopup,
                  {"&Statusbar=59393", "-", "Drives...=32776", "]", "[&?", "&About WinKel32...=57664", "]"}}));
  // Menu 129 is the full bar. The text after "\t" in an item is the shortcut shown beside it, and
  // it matches the accelerator table checked below, for example F3 for 32778.
  EXPECT_EQ(MenuLines(129),
            Join({{"[&Kel", "&Configure drive...=32771", "Configure &Jukebox...=32819", "Re&set drives=32774", "-",
                   "[Se&ttings", "&General...=32806", "&Wave format...=32775", "]", "Edit scri&pt...=32797", "-",
                   "E&xit=57665", "]",
                   "[&Actions", "P&lay\tF3=32778", "&Stop\tF4=32779", "&Pause\tCtrl+F4=32780", "S&kip\tCtrl+F3=32795",
                   "Skip &back\tAlt+F3=32794", "-", "&Eject/reload\tF7=32781", "Load Jukebox\tAlt+F7=32895",
                   "Unload Jukebox\tShift+F7=32896", "Loa&d/Unload Jukebox\tCtrl-F7=32880", "Identify Discs=32898",
                   "Rescan Jukebox content\tCtrl+R=32897", "-", "&Copy track(s)...\tF9=32783",
                   "Copy track(s) (Classic &Mode)...\tCtrl+F9=32811", "Copy all tracks &to one File\tShift+F9=32882",
                   "C&opy range...\tAlt+F9=32784", "Copy from selected dri&ves...\tCtrl+B=32886",
                   "Copy from &Jukebox\tCtrl+J=32821", "A&utomatic Copy\tCtrl+U=32881", "-",
                   "Select &all\tCtrl+A=32785", "&Invert selection=32786", "]",
                   "[Data&base", "&Rename track\tF2=32803", "&Edit CD Information\tCtrl+E=32843",
                   "CD In&formation\tCtrl+I=32804", "-", "&Query freedb Database\tCtrl+D=32849", "-",
                   "&Batch Query from freedb=32859", "&Add to Batch Query=32867", "E&dit Batch Query=32868", "-",
                   "Update freedb &Categories=32852", "&Open freedb homepage...=32878", "]", "[&View"},
                  kToolbarsPopup,
                  {"&Statusbar=59393", "-", "&Drives...=32776", "&Columns...=32802", "-", "&Refresh\tF5=32777", "]",
                   "[&Window", "&Overlapped=57650", "&Tiled=57651", "&Arrange symbols=57649", "]", "[&?",
                   "&Check for Updates...=32873", "-", "&About WinKel32...=57664", "]"}}));
  std::vector<std::string> track = MenuLines(160);
  ASSERT_FALSE(track.empty());
  // Menu 160 is one popup; dropping its "[title" line leaves the items and the closing "]", which
  // the expected list keeps.
  track.erase(track.begin());  // the popup's own title is not shown
  EXPECT_EQ(track, (std::vector<std::string>{"Play=32791", "-", "Copy track(s)...=32783",
                                             "Copy track(s) (Classic Mode)...=32811",
                                             "Copy all tracks to one File=32882", "Copy range...=32784", "-",
                                             "Rename track=32803", "]"}));
  // Menu 389 is only the Toolbars popup, title and closing bracket included.
  EXPECT_EQ(MenuLines(389), kToolbarsPopup);
}

TEST(English, AcceleratorTable) {
  const AcceleratorTable* a = English().Accelerators(128);
  ASSERT_TRUE(a);
  // Short names for the modifier flags, so that each row of want fits on one line.
  const uint16_t C = FCONTROL, A = FALT, S = FSHIFT;
  const struct {
    uint16_t mods, key;
    uint32_t cmd;
  } want[] = {
      {C, 'A', 32785}, {C, 'B', 32886}, {C, 'D', 32849}, {C, 'E', 32843}, {C, 'I', 32804}, {C, 'J', 32821},
      {C, 'R', 32897}, {C, 'U', 32881}, {A, 'I', 32840}, {A, 'T', 32841}, {A, 'C', 32842}, {0, 0x71, 32803},
      {0, 0x72, 32778}, {C, 0x72, 32795}, {A, 0x72, 32794}, {0, 0x73, 32779}, {C, 0x73, 32780},
      {0, 0x74, 32777}, {C, 0x75, 32879}, {C, 0x09, 32879}, {0, 0x76, 32781}, {C, 0x76, 32880},
      {0, 0x78, 32783}, {C, 0x78, 32811}, {A, 0x78, 32784}, {S, 0x78, 32882},
  };
  // The count is checked first, so the indexed loop below cannot run past the entries, and any
  // extra or missing entry fails here. Order matters: the entries must appear exactly in want's
  // order.
  ASSERT_EQ(a->entries.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    // Every entry must carry FVIRTKEY and FNOINVERT plus exactly its modifiers. The keys 0x71 to
    // 0x78 are the Windows virtual-key codes F2 to F9, and 0x09 is Tab.
    EXPECT_EQ(a->entries[i].flags, FVIRTKEY | FNOINVERT | want[i].mods) << i;
    EXPECT_EQ(a->entries[i].key, want[i].key) << i;
    EXPECT_EQ(a->entries[i].command, want[i].cmd) << i;
  }
}

TEST(English, ToolbarsAndTheirImages) {
  // A button id of 0 is a separator and has no image in the bar's bitmap.
  const struct {
    uint32_t id;
    int width;
    std::vector<uint32_t> buttons;
  } bars[] = {
      {386, 18, {32778, 32794, 32796, 32793, 32795, 32779, 32780, 0, 32781}},
      {387, 18, {32783, 32811, 32882, 32784, 32886, 32821, 32881}},
      {388, 18, {32843, 32803, 0, 32804, 32849, 32859, 32867, 0, 57664}},
      {390, 1, {32831, 32827, 32832, 32833, 32834, 32835, 32864}},
      {403, 18, {32771, 32806, 32775}},
      {128, 18, {32778, 32794, 32796, 32793, 32795, 32779, 32780, 0,     32781, 0,     32783,
                 32811, 32882, 32784, 32886, 32821, 32881, 0,     32843, 32803, 0,     32804,
                 32849, 32859, 32867, 0,     32771, 32806, 32775, 0,     57664, 32878}},
  };
  for (const auto& b : bars) {
    const ToolbarResource* tb = English().Toolbar(b.id);
    ASSERT_TRUE(tb) << b.id;
    EXPECT_EQ(tb->buttonWidth, b.width) << b.id;
    EXPECT_EQ(tb->buttonHeight, 15) << b.id;
    EXPECT_EQ(tb->buttons, b.buttons) << b.id;
    const Image* im = English().Bitmap(b.id);
    ASSERT_TRUE(im) << b.id;
    size_t images = 0;
    for (uint32_t id : tb->buttons) images += id != 0;
    // The bitmap holds one image per non-zero button, side by side. For 386, eight non-zero
    // buttons times 18 gives 144 pixels; for 390, seven times 1 gives 7.
    EXPECT_EQ(im->width, static_cast<int>(images) * b.width) << b.id;
    EXPECT_EQ(im->height, 15) << b.id;
    // Only bars with 18-pixel buttons are checked for drawn content; bar 390's 1-pixel slots are
    // skipped.
    if (b.width == 18)  // a drawn button shows more than the face colour
      for (size_t k = 0; k < images; ++k) {
        int drawn = 0;
        for (int y = 0; y < 15; ++y)
          for (int x = 0; x < 18; ++x) drawn += im->pixels[y * im->width + k * 18 + x] != kToolbarFaceColor;
        EXPECT_GT(drawn, 10) << b.id << " image " << k;
      }
  }
  // Exactly six toolbar ids exist, the six listed in bars, so an extra or a missing toolbar fails
  // here.
  EXPECT_EQ(English().Ids(ResType::Toolbar).size(), 6u);
  // The menu strip shows the same picture as the bar for each command.
  const Image* strip = English().Bitmap(128);
  const Image* player = English().Bitmap(386);
  ASSERT_TRUE(strip && player);
  // Toolbar 128 begins with the same eight imaged buttons as 386, so the first player->width
  // columns of bitmap 128 must equal bitmap 386 pixel for pixel.
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < player->width; ++x)
      ASSERT_EQ(strip->pixels[y * strip->width + x], player->pixels[y * player->width + x]);
}

// The category box of the Edit CD Information dialog and the freedb server
// name take typed text; the other combo boxes only offer their lists.
TEST(English, ComboBoxesAreEditableOnlyWhereTheyTakeText) {
  // Counts every combo box seen; checked at the end so the loop cannot pass by finding none.
  int combos = 0;
  for (const ResId& id : English().Ids(ResType::Dialog)) {
    const DialogTemplate* d = English().Dialog(id);
    ASSERT_TRUE(d);
    for (const DialogControl& c : d->controls) {
      if (c.className != "COMBOBOX") continue;
      ++combos;
      // The low two style bits hold the kind. Typed entry is drop-down (2); list-only is drop-down
      // list (3).
      const uint32_t kind = c.style & 0x3;  // CBS_SIMPLE 1, CBS_DROPDOWN 2, CBS_DROPDOWNLIST 3
      // Only control 1199 in dialog 392 and control 1227 in dialog 396 are editable; every other
      // combo box must be a drop-down list.
      const bool typed = (id.id == 392 && c.id == 1199) || (id.id == 396 && c.id == 1227);
      EXPECT_EQ(kind, typed ? 0x2u : 0x3u) << "dialog " << id.id << " control " << c.id;
      // Bit 0x10000 is WS_TABSTOP: every combo box must be reachable with the Tab key.
      EXPECT_TRUE(c.style & 0x10000) << "WS_TABSTOP, dialog " << id.id << " control " << c.id;
    }
  }
  // More than one combo box must exist, so the checks above have run at least twice.
  EXPECT_GT(combos, 1);
}

// Icons 128 and 129 are decoded to 32 x 32 pixels, with alpha in the top byte of each pixel.
TEST(English, IconsAndVersion) {
  for (uint32_t id : {128u, 129u}) {
    const Image* icon = English().Icon(id);
    ASSERT_TRUE(icon) << id;
    EXPECT_EQ(icon->width, 32);
    EXPECT_EQ(icon->height, 32);
    // Pixel 0 must be fully transparent, and pixel 16 * 32 + 8 = 520, row 16, column 8, fully
    // opaque.
    EXPECT_EQ(icon->pixels[0] >> 24, 0u) << "corners are transparent";
    EXPECT_EQ(icon->pixels[16 * 32 + 8] >> 24, 0xFFu);
  }
  const VersionInfo* v = English().Version();
  ASSERT_TRUE(v);
  // at() throws when the key is absent, and gtest reports that as a failure of this test.
  EXPECT_EQ(v->strings.at("ProductName"), "WinKel32");
  EXPECT_EQ(v->strings.at("ProductVersion"), "1.0");
  EXPECT_EQ(v->productVersion[0], 1);
  // 0x0409 is the Windows language id for English (United States).
  EXPECT_EQ(v->language, 0x0409);
}

}  // namespace
