// Qt's own texts in Chinese: the standard buttons (是/否, 确定/取消), the file
// dialogs and the context menus of text fields would otherwise stay English
// inside a Chinese window.
#pragma once

#include <QStringList>

class QCoreApplication;

namespace cq {

// Loads Qt's zh_CN catalogues (qtbase, qtmultimedia) into the application,
// looking first in "translations" beside the executable (where a packaged
// build carries them) and then in Qt's own translations folder. Answers the
// catalogues that were installed; a missing one leaves Qt's English text.
QStringList install_qt_translations(QCoreApplication& app);

}  // namespace cq
