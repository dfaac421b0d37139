#include "Fonts.h"

#include <QStringList>

namespace {
const QString GothicFamily = QStringLiteral("ＭＳ ゴシック");
}

QFont JapaneseGothicFont()
{
    return QFont(GothicFamily, 9);
}

void MapJapaneseGothic()
{
    QFont::insertSubstitutions(GothicFamily, QStringList{QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")});
}
