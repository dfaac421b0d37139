/*
 * Builds 9-point fonts under one fixed family name and registers two Gothic faces as Qt
 * substitutes for it.
 */
#include "Fonts.h"

#include <QStringList>

namespace {
const QString kGothicFamily = QStringLiteral("ＭＳ ゴシック");
}

QFont JapaneseGothicFont() { return QFont(kGothicFamily, 9); }

void MapJapaneseGothic()
{
    QFont::insertSubstitutions(kGothicFamily,
                               QStringList{QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")});
}
