// The encoder plug-in host: the enumeration of the plug-in libraries in the
// program folder (CPlugInEnum) and one bound plug-in with its registry key
// (CPlugIn). The exports and records are those of plugins/sdk/kelplugin.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "copy/plugintag.h"
#include "platform/os/win32.h"
#include "platform/path/win32_files.h"

typedef uint32_t (*KEL_GETPLUGINSUPPORTINFO)();
typedef int32_t (*KEL_INITPLUGINDLL)();
typedef int32_t (*KEL_CLOSEPLUGINDLL)();
typedef int32_t (*KEL_GETPLUGININFO)(int32_t, TPlugInInfo*);
typedef int32_t (*KEL_DISPLAYABOUTDLG)(KelWindow, int32_t);
typedef int32_t (*KEL_GETFORMATINFO)(int32_t, int32_t, TPlugInFormatInfo*);
typedef int32_t (*KEL_DISPLAYADVANCEDCONFIGDLG)(KelWindow, int32_t, int32_t, KelKey);
typedef int32_t (*KEL_INITSTREAM)(const char*, int32_t, int32_t, KelKey, const TPlugInTagInfo*, uint32_t*);
typedef int32_t (*KEL_WRITEBUFFER)(uint32_t*, int32_t, const uint32_t*);
typedef int32_t (*KEL_CLOSESTREAM)(uint32_t*);

// The ten entry points of a library, in export order; all null unless every
// one of them is present.
struct TPlugInExports {
  KEL_GETPLUGINSUPPORTINFO GetPlugInSupportInfo = nullptr;
  KEL_INITPLUGINDLL InitPlugInDLL = nullptr;
  KEL_CLOSEPLUGINDLL ClosePlugInDLL = nullptr;
  KEL_GETPLUGININFO GetPlugInInfo = nullptr;
  KEL_DISPLAYABOUTDLG DisplayAboutDlg = nullptr;
  KEL_GETFORMATINFO GetFormatInfo = nullptr;
  KEL_DISPLAYADVANCEDCONFIGDLG DisplayAdvancedConfigDlg = nullptr;
  KEL_INITSTREAM InitStream = nullptr;
  KEL_WRITEBUFFER WriteBuffer = nullptr;
  KEL_CLOSESTREAM CloseStream = nullptr;

  // Binds all ten; false (and everything null) when one is missing.
  bool Bind(HMODULE library);
};

// Texts of a plug-in's records are read within their fields: the record is
// terminated in place (Name, FileType, Description).
void TerminatePlugInTexts(TPlugInInfo& info);
void TerminatePlugInTexts(TPlugInFormatInfo& info);
// The mode's file extension with its dot (".flac" from a full 4-byte field);
// false when the field is empty or holds anything but ASCII letters and digits.
bool PlugInExtension(const TPlugInFormatInfo& info, std::string* extension);

class CPlugIn {
 public:
  // libraryName: as CPlugInEnum found it; index: the plug-in in the library.
  CPlugIn(const char* libraryName, int index);
  ~CPlugIn();
  CPlugIn(const CPlugIn&) = delete;
  CPlugIn& operator=(const CPlugIn&) = delete;

  bool IsLoaded() const { return m_hLibrary != nullptr; }
  void DisplayAboutDlg(KelWindow parent);
  BOOL GetPlugInInfo(TPlugInInfo* info);
  BOOL GetFormatInfo(int mode, TPlugInFormatInfo* info);
  BOOL DisplayAdvancedConfigDlg(KelWindow parent, int mode);
  // 0 = success. Without the library the stream calls fail (nonzero).
  int InitStream(const char* fileName, int mode, const TPlugInTagInfo* tags, uint32_t* stream);
  int WriteBuffer(uint32_t* stream, int frames, const DWORD* data);
  int CloseStream(uint32_t* stream);

  int m_nIndex;
  HMODULE m_hLibrary = nullptr;
  HKEY m_hKey = nullptr;
  TPlugInExports m_Exports;
  TPlugInInfo m_Info;

 private:
  uint32_t m_nKeyNumber = 0;  // m_hKey as the plug-in sees it
};

class CPlugInEnum {
 public:
  CPlugInEnum() = default;
  ~CPlugInEnum() { Close(); }
  CPlugInEnum(const CPlugInEnum&) = delete;
  CPlugInEnum& operator=(const CPlugInEnum&) = delete;

  // The first plug-in of the first library that loads; FALSE when none.
  BOOL FindFirst(TPlugInInfo* info);
  // The next plug-in; FALSE at the end.
  BOOL FindNext(TPlugInInfo* info);
  void Close();
  // A new CPlugIn for the plug-in of that id, or null.
  CPlugIn* FindById(uint32_t uniqueId);

  // Tests only: look for plug-in libraries in this folder instead of the
  // program folder (it must pass the module layer's folder rule); empty
  // restores the program folder.
  static void SetFolderForTests(const std::string& folder);

  HANDLE m_hFind = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA m_FindData{};
  int m_nIndex = 0;
  int m_nCount = 0;
  HMODULE m_hLibrary = nullptr;
  TPlugInExports m_Exports;
  // Since FindFirst: the libraries of the folder that could not be used as
  // plug-in libraries, each with its reason (one that is no plug-in library
  // at all, such as a language module, is not among them).
  std::vector<std::string> m_Problems;

 private:
  // Loads the library of m_FindData; false when it is no plug-in library.
  bool TryLoad();
  void Unload();
  // The plug-in at m_nIndex or a later one of the current library, then of
  // the next libraries; FALSE when there is none.
  BOOL Seek(TPlugInInfo* info);
  std::string LibraryName() const;
};
