// The yardstick of the start-up benchmark: a bare Qt Widgets program (a menu
// bar, a list and a text edit in a maximised window), linking Qt alone. At
// its first paint it prints "CQ_STARTUP_FIGURES {resident kB} {libraries}"
// and ends, as the program's child in startup_bench.cpp does.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSet>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void report_and_exit()
{
    long rss_kb = -1;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss_kb = line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    QSet<QByteArray> libraries;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const int slash = line.indexOf('/');
            if (slash >= 0 && line.contains(".so"))
                libraries.insert(line.mid(slash));
        }
    }
    std::printf("\nCQ_STARTUP_FIGURES %ld %d\n", rss_kb, static_cast<int>(libraries.size()));
    std::fflush(stdout);
    std::_Exit(0);
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] { report_and_exit(); });  // after the whole frame is drawn
        }
        return false;
    }

private:
    bool seen_ = false;
};

}  // namespace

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
    FirstPaint watcher;
    window.installEventFilter(&watcher);
    window.showMaximized();
    return app.exec();
}
