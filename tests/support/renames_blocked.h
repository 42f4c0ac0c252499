// Keeps the files of a folder from being renamed (Linux only), as a file
// held open by another program does on Windows.
#pragma once

#include <QFile>
#include <QString>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>

namespace cq::test {

#ifdef __linux__
// Keeps the files of a folder from being renamed while it lives, as a file
// held open by another program does on Windows: the folder is made immutable
// (for root, whom permissions do not stop) or read-only.
class RenamesBlocked {
public:
    explicit RenamesBlocked(const QString& folder) : path_(QFile::encodeName(folder).toStdString())
    {
        if (::geteuid() != 0) {
            ok_ = ::chmod(path_.c_str(), 0555) == 0;
            return;
        }
        ok_ = set_immutable(true);
    }
    ~RenamesBlocked()
    {
        if (!ok_)
            return;
        if (::geteuid() != 0)
            ::chmod(path_.c_str(), 0755);
        else
            set_immutable(false);
    }
    bool ok() const { return ok_; }

private:
    bool set_immutable(bool on) const
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string path_;
    bool ok_ = false;
};
#endif

}  // namespace cq::test
