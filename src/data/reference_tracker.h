// Which shots use which scenes, camera set-ups, characters and props, and the
// one name normalisation through which every name comparison goes.
//  - _clean_name: trims a name and removes the invisible blanks that creep
//    into names copied from documents and chat replies.
#pragma once

#include <QString>

namespace cq {

// Trims Unicode blanks at both ends, removes every U+3000, U+00A0, U+FEFF,
// U+200B, U+200C and U+200D, and trims again. Ordinary inner spaces stay.
QString _clean_name(const QString& name);

}  // namespace cq
