#include "app/shell/AppFont.h"

#include <QFile>
#include <QFontDatabase>

namespace AppFont {

namespace {

QString registered;

} // namespace

QString registerFont(const QStringList& files)
{
    for (const QString& file : files) {
        if (!QFile::exists(file))
            continue;
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty()) {
            registered = families.first();
            return registered;
        }
    }
    return family();
}

QString family()
{
    return registered.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : registered;
}

} // namespace AppFont
