/*
 * Tries each catalogue in the folders in order and stops at the first that loads, so a copy beside
 * the executable hides Qt's own. The catalogues are independent: one that fails is logged and left
 * out of the result, and the other can still be installed.
 */
#include "ui/qt_translations.h"

#include "data/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace cq {

QStringList install_qt_translations(QCoreApplication& app)
{
    const QStringList folders = {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                                 QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
    QStringList installed;
    for (const QString& catalogue : {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qtmultimedia_zh_CN")}) {
        // The translator lives as long as the application: Qt looks texts up in it on every call.
        auto* translator = new QTranslator(&app);
        bool loaded = false;
        for (const QString& folder : folders) {
            if (translator->load(catalogue, folder)) {
                loaded = true;
                break;
            }
        }
        if (loaded && QCoreApplication::installTranslator(translator)) {
            installed << catalogue;
        } else {
            get_logger("app")->debug("Qt 翻译文件未找到: {}", catalogue);
            // Otherwise the unused translator would stay a child of the application until exit.
            delete translator;
        }
    }
    return installed;
}

}  // namespace cq
