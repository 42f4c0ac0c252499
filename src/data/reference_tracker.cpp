#include "data/reference_tracker.h"

#include "data/json_values.h"

namespace cq {

QString _clean_name(const QString& name)
{
    if (name.isEmpty())
        return QString();
    static const QChar invisible[] = {QChar(0x3000), QChar(0x00A0), QChar(0xFEFF),
                                      QChar(0x200B), QChar(0x200C), QChar(0x200D)};
    QString s = trim_unicode(name);
    for (QChar c : invisible)
        s.remove(c);
    return trim_unicode(s);
}

}  // namespace cq
