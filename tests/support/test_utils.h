// Small helpers shared by the tests: temporary folders, whole-file reads and
// writes, and the fixture folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace cq::test {

QString fixture(const QString& relative);

// A fresh folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const;

private:
    QTemporaryDir dir_;
};

void write_bytes(const QString& path, const QByteArray& bytes);
QByteArray read_bytes(const QString& path);
inline void write_text(const QString& path, const QString& text) { write_bytes(path, text.toUtf8()); }
inline QString read_text(const QString& path) { return QString::fromUtf8(read_bytes(path)); }

// The program folder the test run uses (a temporary folder set at start).
QString test_program_dir();

}  // namespace cq::test
