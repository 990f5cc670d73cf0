#include "copy/copyerrors.h"

#include <cstdio>
#include <vector>

#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {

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
  if (id != kEngineUnknown) return AfxLoadString(id);
  return AfxFormatString(id, static_cast<unsigned>(code));
}

void ShowWriterError(int code) { AfxMessageBox(WriterErrorText(code).c_str(), MB_ICONEXCLAMATION | MB_OK); }

void ShowEngineError(int code) { AfxMessageBox(EngineErrorText(code).c_str(), MB_ICONEXCLAMATION | MB_OK); }
