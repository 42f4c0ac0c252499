// The yardstick of the start-up benchmark: a bare Qt Widgets program (a menu
// bar, a list and a text edit in a maximised window), linking Qt alone. At
// its first paint it prints "CQ_STARTUP_FIGURES {resident kB} {libraries}"
// and ends, as the program's child in startup_bench.cpp does; with --stay it
// stays up.
#include "support/first_paint.h"

#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QTextEdit>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    for (const char* title : {"文件", "编辑", "视图", "帮助"})
        window.menuBar()->addMenu(QString::fromUtf8(title))->addAction(QStringLiteral("打开"));
    auto* splitter = new QSplitter(&window);
    auto* list = new QListWidget(splitter);
    for (int i = 0; i < 20; ++i)
        list->addItem(QStringLiteral("分镜 %1").arg(i + 1));
    new QTextEdit(splitter);
    window.setCentralWidget(splitter);
    // With --stay it stays up until it is ended (the start seen from
    // outside watches its paints reach the display).
    const bool stay = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--stay");
    cq::bench::FirstPaintWatcher watcher(&cq::bench::report_figures_and_exit);
    if (!stay)
        window.installEventFilter(&watcher);
    window.showMaximized();
    return app.exec();
}
