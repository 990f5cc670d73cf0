// Scripts compiled, written as a blob, read back and compared; the errors
// that the compiler reports; kel-rc run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/rc/compiler.h"
#include "tools/rc/pixmap.h"

using namespace kelres;

namespace {

// A single folder is created on the first call and shared by every test in this file; the lambda
// runs only once.
std::string TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/kelrc-test-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// Binary mode keeps the script's line ends exactly as the test wrote them.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Compiles, then reads the table back through its blob.
ResourceTable Roundtrip(const std::string& script, std::string* error = nullptr) {
  kelrc::Result r;
  std::string err;
  // The script is compiled as if it were t.rc inside the shared folder, so error messages carry
  // that path and quoted includes such as "ids.h" are found beside it.
  bool ok = kelrc::CompileText(script, TempDir() + "/t.rc", {}, &r, &err);
  // The message is copied out even on success.
  if (error) *error = err;
  EXPECT_TRUE(ok) << err;
  ResourceTable t;
  // Serializing and parsing into a fresh table means the checks see what a reader of the blob
  // sees, not the compiler's in-memory table.
  std::vector<uint8_t> blob = r.table.Serialize();
  EXPECT_TRUE(t.Parse(blob.data(), blob.size(), &err)) << err;
  return t;
}

// One script per resource kind: name labels failures through SCOPED_TRACE, and check runs against
// the table read back from the blob.
struct KindCase {
  const char* name;
  const char* script;
  std::function<void(const ResourceTable&)> check;
};

TEST(Compiler, EachResourceKind) {
  // The header mixes a #define with a trailing comment, a C declaration that must be ignored, and
  // a define whose value is an expression (ID_TWICE is 40001 + 1 = 40002).
  WriteFile(TempDir() + "/ids.h",
            "#define IDM_MAIN 100\n#define ID_GO 40001 // go\nint declarations_are_ignored(void);\n"
            "#define ID_TWICE (ID_GO + 1)\n");
  // Two 2x2 images in one pixmap; the bitmap read back at id 1 is 4 wide, so the images sit side
  // by side.
  WriteFile(TempDir() + "/pic.bmp.txt", "color . C0C0C0\ncolor r FF0000\nsize 2 2\nimage a\n.r\nr.\nimage b\nrr\nrr\n");
  // The colour "none" is transparent, which only the icon format accepts; the two sizes let the
  // icon check confirm that the larger image is chosen.
  WriteFile(TempDir() + "/pic.ico.txt",
            "color . none\ncolor k 000000\nsize 2 2\nimage small\nkk\nkk\nsize 3 3\nimage big\n.k.\nkkk\n.k.\n");
  std::vector<uint8_t> data;
  std::string err;
  ASSERT_TRUE(kelrc::BuildPixmap(TempDir() + "/pic.bmp.txt", kelrc::PixmapFormat::Bmp, &data, &err)) << err;
  WriteFile(TempDir() + "/pic.bmp", std::string(data.begin(), data.end()));
  ASSERT_TRUE(kelrc::BuildPixmap(TempDir() + "/pic.ico.txt", kelrc::PixmapFormat::Ico, &data, &err)) << err;
  WriteFile(TempDir() + "/pic.ico", std::string(data.begin(), data.end()));

  const KindCase cases[] = {
      {"strings with escapes, quotes and both block forms",
       "STRINGTABLE DISCARDABLE\nBEGIN\n 1, \"a\\tb\\nc\"\n 2 \"say \"\"hi\"\"\"\nEND\n"
       "STRINGTABLE { 3 \"f\\xfcr \\\\ f\xc3\xbcr\" 0x10 L\"wide\" }\n",
       [](const ResourceTable& t) {
         // The script's 0x10 names id 16.
         ASSERT_TRUE(t.String(1) && t.String(2) && t.String(3) && t.String(16));
         EXPECT_EQ(*t.String(1), "a\tb\nc");
         EXPECT_EQ(*t.String(2), "say \"hi\"");
         // The \xfc escape becomes the UTF-8 bytes of the same character that appears literally
         // later in the string, so both halves match.
         EXPECT_EQ(*t.String(3), "f\xc3\xbcr \\ f\xc3\xbcr");
         // The L prefix is accepted, and the text is stored as a plain string.
         EXPECT_EQ(*t.String(16), "wide");
         EXPECT_EQ(t.String(4), nullptr);
       }},
      {"ids from an included header and conditionals",
       "#include \"ids.h\"\n#ifdef APSTUDIO_INVOKED\n garbage that is skipped \"\n#else\n"
       "#if defined(ID_GO) && ID_GO == 40001\nSTRINGTABLE BEGIN ID_TWICE \"two\" END\n#endif\n#endif\n"
       "#ifndef ID_GO\nSTRINGTABLE BEGIN 5 \"no\" END\n#endif\n",
       [](const ResourceTable& t) {
         // 40002 exists only if the #else branch was taken and its #if saw ID_GO == 40001. The
         // skipped branch's unbalanced quote must not cause an error.
         ASSERT_TRUE(t.String(40002));
         EXPECT_EQ(*t.String(40002), "two");
         // ID_GO is defined, so the #ifndef block contributes nothing.
         EXPECT_EQ(t.String(5), nullptr);
       }},
      {"accelerators",
       "1 ACCELERATORS\nBEGIN\n \"a\", 10, VIRTKEY, CONTROL, NOINVERT\n \"^C\", 11\n \"x\", 12, ASCII, ALT\n"
       " VK_F9, 13, VIRTKEY, SHIFT\n 65, 14, VIRTKEY\nEND\n",
       [](const ResourceTable& t) {
         const AcceleratorTable* a = t.Accelerators(1);
         ASSERT_TRUE(a);
         ASSERT_EQ(a->entries.size(), 5u);
         // With VIRTKEY, a quoted letter is stored in upper case; without it, at entry 2, the case
         // is kept.
         EXPECT_EQ(a->entries[0].key, 'A');
         EXPECT_EQ(a->entries[0].flags, FVIRTKEY | FCONTROL | FNOINVERT);
         // "^C" becomes the control code 'C' - 64 = 3, with no flags.
         EXPECT_EQ(a->entries[1].key, 3);
         EXPECT_EQ(a->entries[1].flags, 0);
         EXPECT_EQ(a->entries[2].key, 'x');
         EXPECT_EQ(a->entries[2].flags, FALT);
         // VK_F9 resolves to the virtual key 0x78.
         EXPECT_EQ(a->entries[3].key, 0x78);
         EXPECT_EQ(a->entries[3].flags, FVIRTKEY | FSHIFT);
         EXPECT_EQ(a->entries[4].command, 14u);
       }},
      {"menu with options",
       "#include \"ids.h\"\nIDM_MAIN MENU DISCARDABLE\nBEGIN\n POPUP \"&File\"\n BEGIN\n"
       "  MENUITEM \"&Go\\tF5\", ID_GO, GRAYED\n  MENUITEM SEPARATOR\n  MENUITEM \"C\", 2 CHECKED, INACTIVE\n"
       "  POPUP \"Sub\" BEGIN MENUITEM \"Deep\", 3 MENUBARBREAK END\n END\n MENUITEM \"Help\", 4, HELP\nEND\n",
       [](const ResourceTable& t) {
         // IDM_MAIN comes from the included header as 100.
         const MenuTemplate* m = t.Menu(100);
         ASSERT_TRUE(m);
         ASSERT_EQ(m->items.size(), 2u);
         const MenuItem& file = m->items[0];
         EXPECT_EQ(file.text, "&File");
         EXPECT_EQ(file.flags, MF_POPUP);
         ASSERT_EQ(file.children.size(), 4u);
         EXPECT_EQ(file.children[0].text, "&Go\tF5");
         EXPECT_EQ(file.children[0].id, 40001u);
         EXPECT_EQ(file.children[0].flags, MF_GRAYED);
         EXPECT_EQ(file.children[1].flags, MF_SEPARATOR);
         // The options are read even without a comma after the id, and INACTIVE is stored as
         // MF_DISABLED.
         EXPECT_EQ(file.children[2].flags, MF_CHECKED | MF_DISABLED);
         ASSERT_EQ(file.children[3].children.size(), 1u);
         EXPECT_EQ(file.children[3].children[0].flags, MF_MENUBARBREAK);
         EXPECT_EQ(m->items[1].flags, MF_HELP);
       }},
      {"extended menu",
       "7 MENUEX\nBEGIN\n POPUP \"P\", 0, 0, 0\n BEGIN\n  MENUITEM \"A\", 5, MFT_STRING, MFS_GRAYED\n"
       "  MENUITEM \"\", , MFT_SEPARATOR\n  MENUITEM \"C\", 6,, MFS_CHECKED\n END\nEND\n",
       [](const ResourceTable& t) {
         const MenuTemplate* m = t.Menu(7);
         ASSERT_TRUE(m);
         ASSERT_EQ(m->items.size(), 1u);
         ASSERT_EQ(m->items[0].children.size(), 3u);
         EXPECT_EQ(m->items[0].children[0].id, 5u);
         // MFS_GRAYED sets both the grayed and the disabled bits; the empty id field in ", ," is
         // allowed for the separator.
         EXPECT_EQ(m->items[0].children[0].flags, MF_GRAYED | MF_DISABLED);
         EXPECT_EQ(m->items[0].children[1].flags, MF_SEPARATOR);
         EXPECT_EQ(m->items[0].children[2].flags, MF_CHECKED);
       }},
      {"dialog with styles, NOT and every control kind",
       "200 DIALOG 10, 20, 180, 90\nSTYLE DS_MODALFRAME | WS_POPUP | WS_SYSMENU\nCAPTION \"Set\"\n"
       "FONT 8, \"MS Sans Serif\"\nMENU 100\nCLASS \"MyClass\"\nBEGIN\n"
       " LTEXT \"L\", -1, 1, 2, 3, 4\n RTEXT \"R\", 2, 1, 2, 3, 4\n CTEXT \"C\", 3, 1, 2, 3, 4, SS_NOPREFIX\n"
       " PUSHBUTTON \"P\", 4, 1, 2, 3, 4, NOT WS_TABSTOP\n DEFPUSHBUTTON \"OK\", IDOK, 1, 2, 3, 4\n"
       " GROUPBOX \"G\", 6, 1, 2, 3, 4\n CHECKBOX \"K\", 7, 1, 2, 3, 4\n AUTOCHECKBOX \"A\", 8, 1, 2, 3, 4\n"
       " RADIOBUTTON \"Ra\", 9, 1, 2, 3, 4\n AUTORADIOBUTTON \"Ar\", 10, 1, 2, 3, 4, WS_GROUP\n"
       " EDITTEXT 11, 1, 2, 3, 4, ES_AUTOHSCROLL | NOT WS_BORDER, WS_EX_CLIENTEDGE\n"
       " COMBOBOX 12, 1, 2, 3, 4, CBS_DROPDOWNLIST | WS_VSCROLL\n LISTBOX 13, 1, 2, 3, 4\n"
       " SCROLLBAR 14, 1, 2, 3, 4\n ICON 128, 15, 5, 6\n"
       " CONTROL \"\", 16, \"SysListView32\", LVS_REPORT | WS_BORDER, 7, 8, 9, 10\n"
       " CONTROL \"x\", 17, button, BS_AUTOCHECKBOX | NOT WS_VISIBLE, 1, 2, 3, 4\nEND\n",
       [](const ResourceTable& t) {
         const DialogTemplate* d = t.Dialog(200);
         ASSERT_TRUE(d);
         EXPECT_FALSE(d->extended);
         EXPECT_EQ(d->cx, 180);
         EXPECT_EQ(d->cy, 90);
         // Besides the three named styles (0x80, 0x80000000, 0x80000), the expected value holds
         // 0xC00000 and 0x40, which the CAPTION and FONT statements add.
         EXPECT_EQ(d->style, 0x80000000u | 0x80000u | 0x80u | 0xC00000u | 0x40u);
         EXPECT_EQ(d->caption, "Set");
         EXPECT_EQ(d->fontName, "MS Sans Serif");
         EXPECT_EQ(d->fontSize, 8);
         EXPECT_EQ(d->menu.id, 100u);
         EXPECT_EQ(d->className, "MyClass");
         ASSERT_EQ(d->controls.size(), 17u);
         const uint32_t cv = 0x50000000;  // WS_CHILD | WS_VISIBLE
         struct {
           const char* cls;
           uint32_t style;
         } want[] = {
             {"STATIC", cv | 0x20000},         {"STATIC", cv | 0x20002},       {"STATIC", cv | 0x20081},
             {"BUTTON", cv},                   {"BUTTON", cv | 0x10001},       {"BUTTON", cv | 7},
             {"BUTTON", cv | 0x10002},         {"BUTTON", cv | 0x10003},       {"BUTTON", cv | 4},
             {"BUTTON", cv | 0x20009},         {"EDIT", cv | 0x10080},         {"COMBOBOX", cv | 0x200003},
             {"LISTBOX", cv | 0x800001},       {"SCROLLBAR", cv},              {"STATIC", cv | 3},
             {"SysListView32", cv | 0x800001}, {"BUTTON", 0x40000003},
         };
         // Each control kind has its own default style. For example, EDITTEXT starts with a border
         // and a tab stop; its ES_AUTOHSCROLL (0x80) is added and NOT WS_BORDER removes 0x800000,
         // giving cv | 0x10080. PUSHBUTTON loses its tab stop to NOT and becomes plain cv.
         for (size_t i = 0; i < 17; ++i) {
           EXPECT_EQ(d->controls[i].className, want[i].cls) << i;
           EXPECT_EQ(d->controls[i].style, want[i].style) << i;
         }
         // The id -1 is stored as 32 unsigned bits.
         EXPECT_EQ(d->controls[0].id, 0xFFFFFFFFu);
         // IDOK resolves to 1 without any header.
         EXPECT_EQ(d->controls[4].id, 1u);
         EXPECT_EQ(d->controls[10].exStyle, 0x200u);
         // An ICON control's numeric resource id is stored as the text "#128".
         EXPECT_EQ(d->controls[14].text, "#128");
         // In the CONTROL form, the coordinates follow the class and style, so x and cy come from
         // 7 and 10.
         EXPECT_EQ(d->controls[15].x, 7);
         EXPECT_EQ(d->controls[15].cy, 10);
       }},
      {"a combo box's default style holds only when it is given none",
       "201 DIALOG 0, 0, 50, 40\nBEGIN\n COMBOBOX 1, 1, 2, 3, 4\n"
       " COMBOBOX 2, 1, 2, 3, 4, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP\n"
       " COMBOBOX 3, 1, 2, 3, 4, CBS_DROPDOWNLIST | CBS_SORT\n COMBOBOX 4, 1, 2, 3, 4, CBS_SIMPLE | NOT WS_VISIBLE\n"
       " COMBOBOX 5, 1, 2, 3, 4, WS_DISABLED\nEND\n",
       [](const ResourceTable& t) {
         const DialogTemplate* d = t.Dialog(201);
         ASSERT_TRUE(d);
         ASSERT_EQ(d->controls.size(), 5u);
         const uint32_t cv = 0x50000000;  // WS_CHILD | WS_VISIBLE
         // No style gives the default cv | 0x10001. Any given style replaces that default
         // entirely: 2 | 0x40 | 0x200000 | 0x10000 = 0x210042; 3 | 0x100 = 0x103 without a tab
         // stop; NOT WS_VISIBLE leaves 0x40000000 | 1; WS_DISABLED alone leaves cv | 0x8000000.
         const uint32_t want[] = {cv | 0x10001, cv | 0x210042, cv | 0x103, 0x40000001, cv | 0x8000000};
         for (size_t i = 0; i < 5; ++i) {
           EXPECT_EQ(d->controls[i].className, "COMBOBOX") << i;
           EXPECT_EQ(d->controls[i].style, want[i]) << i;
         }
       }},
      {"extended dialog",
       "DLG DIALOGEX 0, 0, 50, 40, 99\nSTYLE WS_CHILD\nEXSTYLE WS_EX_TOOLWINDOW\nFONT 9, \"Tahoma\", 700, 1, 0\n"
       "BEGIN\n CONTROL \"t\", 1, \"Static\", SS_LEFT, 0, 0, 10, 10, WS_EX_STATICEDGE, 77\nEND\n",
       [](const ResourceTable& t) {
         // The script names the dialog DLG, and lookup by "dlg" still finds it, so name lookup
         // ignores case (as with "idb_newu" below).
         const DialogTemplate* d = t.Dialog("dlg");
         ASSERT_TRUE(d);
         EXPECT_TRUE(d->extended);
         // WS_CHILD plus the 0x40 that the FONT statement adds.
         EXPECT_EQ(d->style, 0x40000000u | 0x40u);
         EXPECT_EQ(d->exStyle, 0x80u);
         // The extended FONT line supplies weight 700 and italic 1 after the size and face.
         EXPECT_EQ(d->fontWeight, 700);
         EXPECT_TRUE(d->fontItalic);
         ASSERT_EQ(d->controls.size(), 1u);
         // The class written as "Static" is stored in upper case.
         EXPECT_EQ(d->controls[0].className, "STATIC");
         EXPECT_EQ(d->controls[0].exStyle, 0x20000u);
         // helpId comes from the last field of the extended CONTROL line.
         EXPECT_EQ(d->controls[0].helpId, 77u);
       }},
      {"toolbar",
       "#include \"ids.h\"\n300 TOOLBAR 18, 15\nBEGIN\n BUTTON ID_GO\n SEPARATOR\n BUTTON 2\nEND\n",
       [](const ResourceTable& t) {
         const ToolbarResource* tb = t.Toolbar(300);
         ASSERT_TRUE(tb);
         EXPECT_EQ(tb->buttonWidth, 18);
         EXPECT_EQ(tb->buttonHeight, 15);
         // A SEPARATOR is stored as 0 between the button ids.
         EXPECT_EQ(tb->buttons, (std::vector<uint32_t>{40001, 0, 2}));
       }},
      {"bitmap, icon and cursor files, named and numbered",
       "1 BITMAP \"pic.bmp\"\nIDB_NEWU BITMAP DISCARDABLE \"pic.bmp\"\n2 ICON \"pic.ico\"\n3 CURSOR \"pic.ico\"\n",
       [](const ResourceTable& t) {
         const Image* b = t.Bitmap(1);
         ASSERT_TRUE(b);
         EXPECT_EQ(b->width, 4);
         EXPECT_EQ(b->height, 2);
         // Rows are joined across both images: row 0 is a's ".r" then b's "rr", giving C0C0C0,
         // FF0000, FF0000, FF0000; row 1 is "r." then "rr", giving FF0000, C0C0C0, FF0000, FF0000.
         // Each pixel has alpha FF.
         EXPECT_EQ(b->pixels, (std::vector<uint32_t>{0xFFC0C0C0, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000,
                                                     0xFFFF0000, 0xFFC0C0C0, 0xFFFF0000, 0xFFFF0000}));
         EXPECT_TRUE(t.Bitmap("idb_newu"));
         const Image* i = t.Icon(2);
         ASSERT_TRUE(i);
         EXPECT_EQ(i->width, 3);  // the larger image
         // The transparent "." is 0 and black "k" is 0xFF000000, laid out as the 3x3 plus shape.
         EXPECT_EQ(i->pixels, (std::vector<uint32_t>{0, 0xFF000000, 0, 0xFF000000, 0xFF000000, 0xFF000000, 0,
                                                     0xFF000000, 0}));
         EXPECT_TRUE(t.Cursor(3));
         std::vector<ResId> ids = t.Ids(ResType::Bitmap);
         ASSERT_EQ(ids.size(), 2u);
         EXPECT_EQ(ids[0].id, 1u);
         // A named resource is listed with its name as written in the script.
         EXPECT_EQ(ids[1].name, "IDB_NEWU");
       }},
      {"version block",
       "VS_VERSION_INFO VERSIONINFO\n FILEVERSION 1,5,5,8\n PRODUCTVERSION 2,0\n FILEFLAGSMASK 0x3fL\n"
       " FILEOS 0x40004L\n FILETYPE 0x1L\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040704b0\"\n"
       "  BEGIN\n   VALUE \"ProductName\", \"Kel\\0\"\n   VALUE \"FileDescription\", \"German\"\n  END\n END\n"
       " BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x407, 1200\n END\nEND\n",
       [](const ResourceTable& t) {
         // Version() is found because every script is prefixed with a #define that gives
         // VS_VERSION_INFO the value 1.
         const VersionInfo* v = t.Version();
         ASSERT_TRUE(v);
         EXPECT_EQ(v->fileVersion[0], 1);
         EXPECT_EQ(v->fileVersion[3], 8);
         EXPECT_EQ(v->productVersion[0], 2);
         // PRODUCTVERSION gives only two parts, so the third reads back as 0.
         EXPECT_EQ(v->productVersion[2], 0);
         // The trailing \0 written in the script is not kept in the stored string.
         EXPECT_EQ(v->strings.at("ProductName"), "Kel");
         EXPECT_EQ(v->language, 0x407);
         EXPECT_EQ(v->codePage, 1200);
       }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The prepended #define shifts every script's lines down by one; no check here depends on line
    // numbers.
    ResourceTable t = Roundtrip(std::string("#define VS_VERSION_INFO 1\n") + c.script);
    c.check(t);
  }
}

TEST(Compiler, ReportsErrorsWithFileAndLine) {
  WriteFile(TempDir() + "/bad.h", "#define OK 1\n#define F(x) x\n");
  WriteFile(TempDir() + "/garbage.bmp", "not a bitmap");
  struct {
    const char* script;
    const char* message;  // after "<dir>/"
  } cases[] = {
      {"STRINGTABLE BEGIN\n1 \"ok\"\nFOO \"x\"\nEND\n", "t.rc:3: unknown name 'FOO'"},
      {"STRINGTABEL BEGIN 1 \"x\" END\n", "t.rc:1: unknown keyword 'STRINGTABEL'"},
      {"\n1 WIDGET BEGIN END\n", "t.rc:2: unknown resource type 'WIDGET'"},
      {"STRINGTABLE BEGIN\n 1 \"open\nEND\n", "t.rc:2: unterminated string"},
      {"STRINGTABLE BEGIN 12x \"a\" END\n", "t.rc:1: bad number '12x'"},
      {"STRINGTABLE BEGIN 0x \"a\" END\n", "t.rc:1: bad number '0x'"},
      {"STRINGTABLE BEGIN 1 \"a\" END\nSTRINGTABLE BEGIN\n\n 1 \"b\" END\n", "t.rc:4: duplicate string id 1"},
      {"1 MENU BEGIN MENUITEM \"a\", 1 END\n\n1 MENU BEGIN END\n", "t.rc:3: duplicate MENU 1"},
      {"1 TOOLBAR 16,15 BEGIN END\n1 TOOLBAR 16,15 BEGIN END\n", "t.rc:2: duplicate TOOLBAR 1"},
      {"1 BITMAP \"missing.bmp\"\n", "t.rc:1: cannot open file 'missing.bmp'"},
      {"\n\n1 BITMAP \"garbage.bmp\"\n", "t.rc:3: 'garbage.bmp': not a BMP file"},
      {"#include \"nothere.h\"\n", "t.rc:1: cannot open include file 'nothere.h'"},
      {"#include \"bad.h\"\n", "bad.h:2: macros with arguments are not handled"},
      {"#ifdef X\n", "t.rc:1: #if without #endif"},
      {"#endif\n", "t.rc:1: #endif without #if"},
      {"#frobnicate\n", "t.rc:1: unknown preprocessor directive '#frobnicate'"},
      {"1 MENU\nBEGIN\n MENUITEM \"a\", 1, GREYED\nEND\n", "t.rc:3: unknown menu option 'GREYED'"},
      {"1 MENU\nBEGIN\n POPUP \"a\"\n BEGIN\n", "t.rc:5: missing END"},
      {"1 ACCELERATORS BEGIN\n \"a\", 1, VIRTKEY, CTRL\nEND\n", "t.rc:2: unknown accelerator option 'CTRL'"},
      {"1 ACCELERATORS BEGIN\n \"^C\", 1, VIRTKEY\nEND\n", "t.rc:2: a \"^\" key cannot be VIRTKEY"},
      {"1 DIALOG 0,0,1,1\nSTYLE WS_POPUP | WS_BOGUS\nBEGIN END\n", "t.rc:2: unknown name 'WS_BOGUS'"},
      {"1 DIALOG 0,0,1,1\nBEGIN\n LTEXT \"a\" 1, 0, 0, 1, 1\nEND\n", "t.rc:3: expected ',', found '1'"},
      {"1 DIALOG 0,0,1,1\nBEGIN\n SLIDER 1, 0, 0, 1, 1\nEND\n", "t.rc:3: unknown control 'SLIDER'"},
      {"STRINGTABLE BEGIN 1 \"a\xff\" END\n", "t.rc:1: string is not valid UTF-8"},
      {"/* open\n\n", "t.rc:1: unterminated comment"},
  };
  for (const auto& c : cases) {
    kelrc::Result r;
    std::string err;
    // Every error is expected as "<path>:<line>: <message>", with the path inside the shared
    // folder.
    EXPECT_FALSE(kelrc::CompileText(c.script, TempDir() + "/t.rc", {}, &r, &err)) << c.script;
    EXPECT_EQ(err, TempDir() + "/" + c.message) << c.script;
  }
}

// Hostile scripts: each ends as a compile error at its line, not as a
// crash (a trapped division, the stack, memory).
TEST(Compiler, HostileExpressionsAndMacrosAreErrors) {
  // 200000 parentheses pass the 256 nesting bound long before the stack would run out.
  std::string deepParens = "STRINGTABLE BEGIN\n" + std::string(200000, '(') + "1" + std::string(200000, ')') +
                           " \"a\"\nEND\n";
  std::string deepSigns = "\n#if " + std::string(100000, '~') + "1\n#endif\n";
  std::string doubling = "#define M0 1\n";
  for (int i = 1; i <= 40; ++i)
    doubling += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
  doubling += "STRINGTABLE BEGIN\nM40 \"a\"\nEND\n";
  std::string chain;
  for (int i = 0; i < 100000; ++i) chain += "#define C" + std::to_string(i) + " C" + std::to_string(i + 1) + "\n";
  chain += "#if C0\n#endif\n";
  std::string wide = "#define W";
  for (int i = 0; i < 1000; ++i) wide += " 1";
  wide += "\n#define W2 W W W W W W W W W W\n";
  wide += "STRINGTABLE BEGIN\n";
  for (int i = 0; i < 30; ++i) wide += "W2 W2 W2 W2 W2 W2 W2 W2 W2 W2\n";
  wide += "END\n";
  // The first two cases divide INT_MIN by -1: directly, and through 0x80000000 / 0xFFFFFFFF, which
  // the signed quotient reads as the same pair.
  struct {
    std::string script;
    std::string message;  // after "<dir>/"
  } cases[] = {
      {"STRINGTABLE BEGIN\n(-2147483647 - 1) / -1 \"a\"\nEND\n", "t.rc:2: -2147483648 / -1 is out of range"},
      {"\n#if 0x80000000 / 0xFFFFFFFF\n#endif\n", "t.rc:2: -2147483648 / -1 is out of range"},
      {"\n#if 1 / 0\n#endif\n", "t.rc:2: division by zero"},
      {deepParens, "t.rc:2: expression nested more than 256 deep"},
      {deepSigns, "t.rc:2: expression nested more than 256 deep"},
      {doubling, "t.rc:43: macro 'M40' expands to more than 65536 tokens"},
      {chain, "t.rc:100001: macro 'C0' nests more than 256 deep"},
      {wide, "t.rc:24: the script expands to more than 2097152 tokens"},
  };
  for (const auto& c : cases) {
    kelrc::Result r;
    std::string err;
    EXPECT_FALSE(kelrc::CompileText(c.script, TempDir() + "/t.rc", {}, &r, &err)) << c.script.substr(0, 80);
    EXPECT_EQ(err, TempDir() + "/" + c.message) << c.script.substr(0, 80);
  }
  // Nesting and sizes below the bounds still compile.
  kelrc::Result r;
  std::string err;
  // -2147483647 / -1 = 2147483647 fits in 32 signed bits, and 200 parentheses stay under the 256
  // bound, so this compiles; #error would fire if the quotient were wrong.
  EXPECT_TRUE(kelrc::CompileText("#if -2147483647 / -1 != 2147483647\n#error quotient\n#endif\n"
                                 "STRINGTABLE BEGIN\n" + std::string(200, '(') + "7" + std::string(200, ')') +
                                     " \"a\"\nEND\n",
                                 TempDir() + "/t.rc", {}, &r, &err))
      << err;
}

// Every operator of an expression, with C's precedence; comparisons and
// the quotient are signed, the rest works on 32 unsigned bits.
TEST(Compiler, ExpressionOperators) {
  const struct {
    const char* expr;
    const char* value;
  } cases[] = {
      {"1 + 2 * 3", "7"},          {"(1 + 2) * 3", "9"},       {"10 - 4 - 3", "3"},
      {"-7 / 2", "-3"},            {"20 / 2 / 5", "2"},        {"~0", "0xFFFFFFFF"},
      {"-(-5)", "5"},              {"+5", "5"},                {"!0 + !7", "1"},
      {"0x0F & 0x3C", "0x0C"},     {"0x0F | 0x30", "0x3F"},    {"1 | 2 & 3", "3"},
      {"3 == 3", "1"},             {"3 != 3", "0"},            {"-1 < 0", "1"},
      {"0 > -1", "1"},             {"-1 <= -1", "1"},          {"-2 >= -1", "0"},
      {"2 < 1", "0"},              {"1 > 2", "0"},             {"3 <= 2", "0"},
      {"3 >= 3", "1"},             {"1 < 2 == 1", "1"},        {"2 && 3", "1"},
      {"2 && 0", "0"},             {"0 || 5", "1"},            {"0 || 0", "0"},
      {"1 || 0 && 0", "1"},        {"NOT 1", "0xFFFFFFFE"},    {"1 + 2 == 3 && 4 > 3", "1"},
  };
  for (const auto& c : cases) {
    // A wrong value makes the #if true and reaches #error, so compilation fails. For example, "-7
    // / 2" must give -3 (truncated toward zero), and in "1 | 2 & 3" the & binds first, so 2 & 3 =
    // 2 and 1 | 2 = 3.
    const std::string script = std::string("#if (") + c.expr + ") != (" + c.value + ")\n#error wrong\n#endif\n";
    kelrc::Result r;
    std::string err;
    EXPECT_TRUE(kelrc::CompileText(script, TempDir() + "/t.rc", {}, &r, &err)) << c.expr << ": " << err;
  }
}

// Each argument is placed in single quotes for the shell, and stderr goes to a file that is read
// back into err. The result is the exit code, or -1 when the process did not exit normally.
int RunTool(const std::vector<std::string>& args, std::string* err) {
  std::string errFile = TempDir() + "/stderr.txt";
  std::string cmd;
  for (const std::string& a : args) cmd += "'" + a + "' ";
  int status = std::system((cmd + "2>'" + errFile + "'").c_str());
  std::ifstream f(errFile);
  std::stringstream ss;
  ss << f.rdbuf();
  *err = ss.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Compiler, RunsAsAProgram) {
  std::string dir = TempDir();
  WriteFile(dir + "/inc/x.h", "");
  WriteFile(dir + "/ok.rc", "// UTF-8\n#include \"more.h\"\nSTRINGTABLE BEGIN ID_X \"x\" END\n");
  WriteFile(dir + "/more.h", "#define ID_X 5\n");
  std::string err;
  EXPECT_EQ(RunTool({KEL_RC_PATH, "--export", "--depfile", dir + "/ok.d", "-o", dir + "/ok.cpp", dir + "/ok.rc"}, &err),
            0)
      << err;
  std::ifstream src(dir + "/ok.cpp");
  std::stringstream ss;
  ss << src.rdbuf();
  // With --export, the generated source must declare the blob with C linkage and default
  // visibility.
  EXPECT_NE(ss.str().find("extern \"C\" __attribute__((visibility(\"default\"))) const KelResourceBlob "
                          "KelResourceBlobData"),
            std::string::npos);
  std::ifstream dep(dir + "/ok.d");
  std::stringstream ds;
  ds << dep.rdbuf();
  // The depfile must name the included header by its full path.
  EXPECT_NE(ds.str().find(dir + "/more.h"), std::string::npos);

  WriteFile(dir + "/bad.rc", "STRINGTABLE BEGIN\n 1 \"x\"\n 2 \"y\nEND\n");
  // A compile error exits with 1 and prints the same path:line message to stderr, ending in a
  // newline.
  EXPECT_EQ(RunTool({KEL_RC_PATH, "-o", dir + "/bad.cpp", dir + "/bad.rc"}, &err), 1);
  EXPECT_EQ(err, dir + "/bad.rc:3: unterminated string\n");
  // Without -o, the tool exits with 2.
  EXPECT_EQ(RunTool({KEL_RC_PATH, dir + "/bad.rc"}, &err), 2);  // no output named
}

// Pixmap errors found on a line carry that line number; checks made over the whole file, such as
// transparency in a bitmap or a strip naming an unknown image, carry only the file name.
TEST(Pixmap, ReportsErrorsWithFileAndLine) {
  std::string dir = TempDir();
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"color . C0C0C0\nsize 2 1\nimage a\n..\nimage a\n..\n", "p.txt:5: duplicate image 'a'"},
      {"color . C0C0C0\nsize 2 1\nimage a\n.x\n", "p.txt:4: unknown colour 'x'"},
      {"color . C0C0C0\nsize 2 1\nimage a\n...\n", "p.txt:4: row of 3 characters, expected 2"},
      {"color . none\nsize 1 1\nimage a\n.\n", "p.txt: transparent pixels need an icon"},
      {"color . C0C0C0\nsize 1 1\nimage a\n.\nstrip a b\n", "p.txt: strip names unknown image 'b'"},
  };
  for (const auto& c : cases) {
    WriteFile(dir + "/p.txt", c.text);
    std::vector<uint8_t> out;
    std::string err;
    // Every case is built as a bitmap, which is why the "none" colour is rejected.
    EXPECT_FALSE(kelrc::BuildPixmap(dir + "/p.txt", kelrc::PixmapFormat::Bmp, &out, &err));
    EXPECT_EQ(err, dir + "/" + c.message);
  }
}

}  // namespace
