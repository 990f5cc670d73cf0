// The product-name rules behind the speed commands of the drive object.
#pragma once
#include "engine/driveinfo.h"

// True when the product field holds "2000" or "4020": those drives keep the
// speed code of vendor page 23h in the page's byte 2 (response byte 14)
// instead of byte 4 (response byte 16).
bool HasAlternateSpeedPage(const TDriveInfo* info);

// The Plextor model class 0..8 of the model name in characters 10..15 of the
// product field; it picks the page 31h speed codes, or for model classes 6
// and 8 the capability page with SET CD SPEED.
int GetPlextorSpeedClass(const TDriveInfo* info);
