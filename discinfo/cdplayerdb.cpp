#include "discinfo/cdplayerdb.h"

#include <cstdio>
#include <cstring>

#include "settings/settings.h"
#include "discinfo/cdinfo.h"
#include "discinfo/inimanager.h"

using keldisc::kCDPlayerIni;

BOOL CCDInfo::ReadCDPlayerIni(uint32_t id, const char* prefix) {
  if (m_pNames) return 0;
  char section[16];
  std::snprintf(section, sizeof section, "%X", id);
  if (m_nTracks == 0) return 0;
  // The entry's keys from one reading of the file.
  CIniSectionReader entry(kCDPlayerIni, section);
  if (entry.ReadInt("numtracks", 9999) != m_nAudioTracks) return 0;
  m_bModified = FALSE;
  entry.ReadString("artist", "", m_szArtist, sizeof m_szArtist);
  entry.ReadString("title", "", m_szTitle, sizeof m_szTitle);
  entry.ReadString("extd", "", m_szExtended, sizeof m_szExtended);
  entry.ReadString("category", "", m_szCategory, sizeof m_szCategory);
  TTrackName** tail = &m_pNames;
  for (int i = 0; i < m_nTracks; ++i) {
    auto* node = new TTrackName{};
    char key[16], def[600];
    std::snprintf(key, sizeof key, "%d", i);
    std::snprintf(def, sizeof def, "%s%.2d", prefix ? prefix : "", GetTrackNumber(i));
    entry.ReadString(key, def, node->Name, sizeof node->Name);
    std::snprintf(key, sizeof key, "extt%d", i);
    entry.ReadString(key, "", node->Artist, sizeof node->Artist);
    *tail = node;
    tail = &node->Next;
  }
  return 1;
}

namespace {

// Writes the value when it or the stored one is non-empty, so that empty
// keys stay out of the file but a stored text can be cleared.
void WriteUnlessBothEmpty(CIniSectionEdit& entry, const char* key, const char* value) {
  char stored[260];
  entry.ReadString(key, "", stored, sizeof stored);
  if (value[0] || stored[0]) entry.WriteString(key, value);
}

}  // namespace

BOOL CCDInfo::WriteCDPlayerIni(uint32_t id) {
  if (!m_pNames) return 0;
  char section[16], number[16];
  std::snprintf(section, sizeof section, "%X", id);
  // The entry's keys from one reading of the file, put in place by one
  // rewrite.
  CIniSectionEdit entry(kCDPlayerIni, section);
  entry.WriteString("EntryType", "1");
  std::snprintf(number, sizeof number, "%d", m_nAudioTracks);
  entry.WriteString("numtracks", number);
  entry.WriteString("artist", m_szArtist);
  entry.WriteString("title", m_szTitle);
  WriteUnlessBothEmpty(entry, "extd", m_szExtended);
  WriteUnlessBothEmpty(entry, "category", m_szCategory);
  int i = 0;
  for (const TTrackName* node = m_pNames; node; node = node->Next, ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", i);
    entry.WriteString(key, node->Name);
    std::snprintf(key, sizeof key, "extt%d", i);
    WriteUnlessBothEmpty(entry, key, node->Artist);
  }
  entry.Commit();
  m_bModified = FALSE;
  return 1;
}
