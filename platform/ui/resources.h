// Where the layer takes its resources from: dialogs, menus, accelerators,
// toolbars, bitmaps and strings. The program hands in its resource table
// (or a language module's) through CTableResources; tests fill a
// CResourceSet by hand.
#pragma once
#include <map>
#include <string>

#include "platform/res/restable.h"
#include "platform/ui/winuser.h"

class CResourceSource {
 public:
  virtual ~CResourceSource() = default;
  virtual const std::string* String(uint32_t id) const = 0;
  virtual const kelres::DialogTemplate* Dialog(const kelres::ResId& id) const = 0;
  virtual const kelres::MenuTemplate* Menu(const kelres::ResId& id) const = 0;
  virtual const kelres::AcceleratorTable* Accelerators(const kelres::ResId& id) const = 0;
  virtual const kelres::ToolbarResource* Toolbar(const kelres::ResId& id) const = 0;
  virtual const kelres::Image* Bitmap(const kelres::ResId& id) const = 0;
  virtual const kelres::Image* Icon(const kelres::ResId& id) const = 0;
  virtual const kelres::Image* Cursor(const kelres::ResId&) const { return nullptr; }
};

// Forwards to a parsed resource table (header only, so that the layer itself
// does not depend on the table's code).
template <class Table = kelres::ResourceTable>
class CTableResources : public CResourceSource {
 public:
  explicit CTableResources(const Table* t) : t_(t) {}
  const std::string* String(uint32_t id) const override { return t_->String(id); }
  const kelres::DialogTemplate* Dialog(const kelres::ResId& id) const override { return t_->Dialog(id); }
  const kelres::MenuTemplate* Menu(const kelres::ResId& id) const override { return t_->Menu(id); }
  const kelres::AcceleratorTable* Accelerators(const kelres::ResId& id) const override {
    return t_->Accelerators(id);
  }
  const kelres::ToolbarResource* Toolbar(const kelres::ResId& id) const override { return t_->Toolbar(id); }
  const kelres::Image* Bitmap(const kelres::ResId& id) const override { return t_->Bitmap(id); }
  const kelres::Image* Icon(const kelres::ResId& id) const override { return t_->Icon(id); }
  const kelres::Image* Cursor(const kelres::ResId& id) const override { return t_->Cursor(id); }

 private:
  const Table* t_;
};

// Resources held in plain maps, by numeric id.
class CResourceSet : public CResourceSource {
 public:
  std::map<uint32_t, std::string> strings;
  std::map<uint32_t, kelres::DialogTemplate> dialogs;
  std::map<uint32_t, kelres::MenuTemplate> menus;
  std::map<uint32_t, kelres::AcceleratorTable> accelerators;
  std::map<uint32_t, kelres::ToolbarResource> toolbars;
  std::map<uint32_t, kelres::Image> bitmaps, icons;
  std::map<std::string, kelres::Image> namedBitmaps;  // names in upper case

  const std::string* String(uint32_t id) const override { return Find(strings, id); }
  const kelres::DialogTemplate* Dialog(const kelres::ResId& id) const override { return Find(dialogs, id.id); }
  const kelres::MenuTemplate* Menu(const kelres::ResId& id) const override { return Find(menus, id.id); }
  const kelres::AcceleratorTable* Accelerators(const kelres::ResId& id) const override {
    return Find(accelerators, id.id);
  }
  const kelres::ToolbarResource* Toolbar(const kelres::ResId& id) const override { return Find(toolbars, id.id); }
  const kelres::Image* Bitmap(const kelres::ResId& id) const override {
    if (!id.IsName()) return Find(bitmaps, id.id);
    std::string upper = id.name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto it = namedBitmaps.find(upper);
    return it == namedBitmaps.end() ? nullptr : &it->second;
  }
  const kelres::Image* Icon(const kelres::ResId& id) const override { return Find(icons, id.id); }

 private:
  template <class M>
  static const typename M::mapped_type* Find(const M& m, uint32_t id) {
    auto it = m.find(id);
    return it == m.end() ? nullptr : &it->second;
  }
};

// The resources every lookup of the layer uses (null: none).
void AfxSetResourceSource(const CResourceSource* source);
const CResourceSource* AfxGetResourceSource();
// The string with that id, empty when there is none.
std::string AfxLoadString(UINT id);
// The string with that id used as a printf format with the arguments (the
// table's texts are the program's own formats).
std::string AfxFormatString(UINT id, ...);
// The string with that id with its first "%s" replaced by arg and "%%" by
// '%'; the text is never used as a printf format.
std::string AfxFormatString1(UINT id, const std::string& arg);
// The status prompt (before "\n") and the tooltip (after it) of a command.
std::string AfxCommandPrompt(UINT id);
std::string AfxCommandTip(UINT id);
