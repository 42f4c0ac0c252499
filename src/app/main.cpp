// Entry point of the workbench.
#include "ui/image_preview.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cinequill"));
    window.setGeometry(100, 100, 1400, 900);
    cq::apply_window_icon(&window);
    window.statusBar()->showMessage(QStringLiteral("就绪"));
    window.showMaximized();
    return app.exec();
}
