#pragma once

#include <QFont>

// The windows' Japanese Gothic face, 9 pt. The face is named as the program
// always named it; MapJapaneseGothic points that name at a Gothic this system has.
QFont JapaneseGothicFont();
void MapJapaneseGothic();
