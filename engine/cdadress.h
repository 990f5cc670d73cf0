// A position on a disc: one signed count of sectors (CD frames of 1/75 s),
// exactly as the drive's logical block addresses, with the packed
// minute/second/frame form that drives return in MSF address fields.
#pragma once
#include "engine/kel32api.h"

class KEL_API CCDAdress {
 public:
  // Packed form: the bytes 0, M, S, F in memory order, read as a
  // little-endian 32-bit word.
  void SetRedbook(long packed);
  long GetRedbook() const;
  void SetHSG(long sectors) { m_Adress = static_cast<int>(sectors); }
  long GetHSG() const { return m_Adress; }

  CCDAdress& operator=(const CCDAdress& other) = default;
  // The arithmetic operators change the object itself and return it; a
  // caller that wants a new value copies first.
  CCDAdress& operator+=(long n) { m_Adress += static_cast<int>(n); return *this; }
  CCDAdress& operator+(long n) { return *this += n; }
  CCDAdress& operator-=(long n) { m_Adress -= static_cast<int>(n); return *this; }
  CCDAdress& operator-(long n) { return *this -= n; }

 private:
  int m_Adress;
};
