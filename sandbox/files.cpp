/*
 * Makes a folder private to its user, and reads and replaces whole files through POSIX calls.
 * Failures come back as false, with a message where the function takes an error pointer. A write
 * goes to a temporary file beside the target, which then takes the target's name, so a reader
 * finds either the old content or the new, never a part.
 */
#include "files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace files {

namespace {

// Reads errno, so it has to run before another call can change it.
std::string reason(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

bool prepareFolder(const std::string &path, std::string *error)
{
    if (path.empty()) {
        *error = "no data folder given";
        return false;
    }
    std::string partial;
    std::size_t start = 0;
    // Makes each prefix in turn: "/a/b" gives "", which is skipped, then "/a" and "/a/b". EEXIST
    // tells nothing about what is there, so the final path is examined after the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        partial = path.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = reason("unable to make the folder", partial);
            return false;
        }
        start = end + 1;
    }
    struct stat info;
    // lstat looks at a link itself, not at its target. A trailing slash would make it follow the
    // link, so path must come without one.
    if (::lstat(path.c_str(), &info) != 0) {
        *error = reason("unable to read the folder", path);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = "the data folder " + path + " is not a folder (or is a link)";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *error = "the data folder " + path + " belongs to someone else";
        return false;
    }
    if ((info.st_mode & 077) && ::chmod(path.c_str(), 0700) != 0) {
        *error = reason("unable to restrict the folder", path);
        return false;
    }
    return true;
}

bool read(const std::string &path, std::string *content)
{
    // O_NOFOLLOW covers the last component of the path only; links in the folders above it are
    // still followed. On any failure *content keeps its old value.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        data.append(buffer, std::size_t(got));
    }
    ::close(fd);
    *content = std::move(data);
    return true;
}

bool writeAtomically(const std::string &path, const std::string &content, std::string *error)
{
    // mkstemp replaces the X characters in place and needs a writable, NUL-terminated buffer. The
    // temporary name extends path, so both lie in one folder and the rename never crosses file
    // systems.
    std::vector<char> temporary(path.begin(), path.end());
    const std::string suffix = ".tmp-XXXXXX";
    temporary.insert(temporary.end(), suffix.begin(), suffix.end());
    temporary.push_back('\0');
    // mkstemp creates the file itself (0600, O_EXCL): nothing planted there
    // can be followed.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = reason("unable to write", path);
        return false;
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        // The message is made before close and unlink, which may overwrite errno.
        if (put <= 0) {
            *error = reason("unable to write", path);
            ::close(fd);
            ::unlink(temporary.data());
            return false;
        }
        written += std::size_t(put);
    }
    // The data is flushed before the rename, so that a crash cannot leave the final name on
    // content that never reached the disk. The file is closed even when the flush fails.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed || ::rename(temporary.data(), path.c_str()) != 0) {
        *error = reason("unable to write", path);
        ::unlink(temporary.data());
        return false;
    }
    return true;
}

// Works on the text alone once the path is absolute: "/a/../b" becomes "/b" without resolving
// links. A failure gives an empty string, which prepareFolder refuses.
std::string absolute(const std::string &path)
{
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

} // namespace files
