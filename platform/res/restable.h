// The resource table of the program and of each language module: what the
// resource compiler (tools/rc) makes of a resource script, looked up by type
// and by numeric id or name (names compared without regard to case).
//
// The compiler writes a C++ source file that defines one table blob; the
// program links its own (English) blob, a language module exports its blob
// through the data symbol kKelResourceBlobSymbol. ResourceTable::Parse turns
// a blob into the records below.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelres {

// Resource types, with the Windows numbers.
enum class ResType : uint16_t {
  Cursor = 1,
  Bitmap = 2,
  Icon = 3,
  Menu = 4,
  Dialog = 5,
  String = 6,
  Accelerator = 9,
  Version = 16,
  Toolbar = 241,
};

// A resource name: a number (MAKEINTRESOURCE) or a text.
struct ResId {
  uint32_t id = 0;
  std::string name;  // not empty: a named resource
  ResId() = default;
  ResId(uint32_t n) : id(n) {}  // NOLINT: ids read as numbers, as in the scripts
  ResId(const char* s) : name(s ? s : "") {}
  ResId(std::string s) : name(std::move(s)) {}
  bool IsName() const { return !name.empty(); }
};

// Window and control styles keep their Windows values (WS_*, BS_*, ES_*,
// SS_*, LBS_*, CBS_*, LVS_*, DS_*), so that the layer can map them.
struct DialogControl {
  uint32_t id = 0;
  std::string className;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", "SCROLLBAR",
                          // "SysListView32", "msctls_progress32", ... (upper case for the
                          // predefined classes)
  std::string text;       // UTF-8; a control may name a resource by "#id" (icons, bitmaps)
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t style = 0, exStyle = 0;
  uint32_t helpId = 0;
};

struct DialogTemplate {
  bool extended = false;  // DIALOGEX
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t style = 0, exStyle = 0;
  std::string caption;
  std::string fontName;  // "MS Sans Serif" and the like; the layer picks a close font
  int fontSize = 8;      // points
  int fontWeight = 400;
  bool fontItalic = false;
  ResId menu;
  std::string className;  // CLASS: a private window class; empty for the standard one
  std::vector<DialogControl> controls;  // in script order = tab and creation order
};

// Menu item flags, with the Windows values.
constexpr uint32_t MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_CHECKED = 0x0008, MF_POPUP = 0x0010,
                   MF_MENUBARBREAK = 0x0020, MF_MENUBREAK = 0x0040, MF_SEPARATOR = 0x0800,
                   MF_HELP = 0x4000;

struct MenuItem {
  std::string text;  // UTF-8, with '&' mnemonics and "\t" before an accelerator name
  uint32_t id = 0;
  uint32_t flags = 0;
  std::vector<MenuItem> children;  // for MF_POPUP
};

struct MenuTemplate {
  std::vector<MenuItem> items;  // the menu bar (or the popups of a context menu resource)
};

// Accelerator flags, with the Windows values.
constexpr uint16_t FVIRTKEY = 0x01, FNOINVERT = 0x02, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10;

struct Accelerator {
  uint16_t flags = 0;
  uint16_t key = 0;  // a virtual-key code with FVIRTKEY, else a character
  uint32_t command = 0;
};

struct AcceleratorTable {
  std::vector<Accelerator> entries;
};

// An image of 32-bit 0xAARRGGBB pixels, top row first.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

struct ToolbarResource {
  int buttonWidth = 16, buttonHeight = 15;
  std::vector<uint32_t> buttons;  // command ids; 0 = separator
};

struct VersionInfo {
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  std::map<std::string, std::string> strings;  // "CompanyName", "ProductVersion", ...
  uint16_t language = 0x0409, codePage = 1252;
};

class ResourceTable {
 public:
  // Reads a compiled blob; false with a message when it is damaged.
  bool Parse(const uint8_t* data, size_t size, std::string* error);

  const std::string* String(uint32_t id) const;
  const DialogTemplate* Dialog(const ResId& id) const;
  const MenuTemplate* Menu(const ResId& id) const;
  const AcceleratorTable* Accelerators(const ResId& id) const;
  const ToolbarResource* Toolbar(const ResId& id) const;
  const Image* Bitmap(const ResId& id) const;  // BMP files decoded
  const Image* Icon(const ResId& id) const;    // the largest image of an ICO file
  const Image* Cursor(const ResId& id) const;
  const VersionInfo* Version() const;          // the first version block
  // Every id of a type, in ascending order (names after numbers).
  std::vector<ResId> Ids(ResType type) const;

  // Building a table (the resource compiler): each Add returns false when
  // the type already holds that id.
  bool AddString(uint32_t id, std::string text);
  bool AddDialog(const ResId& id, DialogTemplate dialog);
  bool AddMenu(const ResId& id, MenuTemplate menu);
  bool AddAccelerators(const ResId& id, AcceleratorTable table);
  bool AddToolbar(const ResId& id, ToolbarResource toolbar);
  bool AddBitmap(const ResId& id, Image image);
  bool AddIcon(const ResId& id, Image image);
  bool AddCursor(const ResId& id, Image image);
  bool AddVersion(const ResId& id, VersionInfo version);
  // The blob that Parse reads back.
  std::vector<uint8_t> Serialize() const;

  // The lookup key of a resource (public for the table's own helpers).
  struct Key {
    uint16_t type;
    uint32_t id;
    std::string name;  // upper-cased for comparison
    bool operator<(const Key& o) const;
  };

 private:
  std::map<uint32_t, std::string> strings_;
  std::map<Key, DialogTemplate> dialogs_;
  std::map<Key, MenuTemplate> menus_;
  std::map<Key, AcceleratorTable> accelerators_;
  std::map<Key, ToolbarResource> toolbars_;
  std::map<Key, Image> bitmaps_, icons_, cursors_;
  std::vector<VersionInfo> versions_;
  std::vector<Key> versionKeys_;  // the ids of versions_, same order
};

// Toolbar bitmaps are drawn on the button face colour 0xFFC0C0C0, which the
// layer replaces by its own face colour.
constexpr uint32_t kToolbarFaceColor = 0xFFC0C0C0;

// Image files, decoded as the compiler reads them: a BMP file (1, 4, 8, 24 or
// 32 bits a pixel, uncompressed), and the largest image of an ICO or CUR file
// (the AND mask or the alpha channel gives transparent pixels). False with a
// message when the file is damaged or of a kind not handled.
bool DecodeBmp(const uint8_t* data, size_t size, Image* out, std::string* error);
bool DecodeIco(const uint8_t* data, size_t size, Image* out, std::string* error);

// The checksum (CRC-32) kept in a blob's header over the bytes after it.
uint32_t BlobChecksum(const uint8_t* data, size_t size);
constexpr size_t kBlobHeaderSize = 16;

// String id of a blob, found by stepping over the records before it: the
// checksum and the other records are not read, so a blob that passes this
// may still fail Parse. False when the blob holds no such string or is cut
// or damaged before it.
bool FindBlobString(const uint8_t* data, size_t size, uint32_t id, std::string* text);

// The name of the data symbol through which a language module exports its
// blob: `extern "C" const KelResourceBlob KelResourceBlobData;`
constexpr const char* kKelResourceBlobSymbol = "KelResourceBlobData";

}  // namespace kelres

// A compiled blob as the compiler's generated source defines it.
struct KelResourceBlob {
  const uint8_t* data;
  size_t size;
};

// The program's own English table (resources/winkel32.rc), defined by the
// generated source of the kelresources library.
extern const KelResourceBlob KelProgramResources;
