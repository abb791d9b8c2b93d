/*
 * Creates a file that must not exist yet and writes it with plain POSIX calls, turning each errno
 * into a FileProblem. A write loops until every byte is taken. On a failure it cuts the file back
 * to size_, which counts only bytes from writes that finished whole, and moves the offset there,
 * so the next write follows the last whole one.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"

namespace platform {
namespace {

FileError fileError(int error) {
    FileProblem problem = FileProblem::Other;
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            problem = FileProblem::NoPermission;
            break;
        case ENOSPC:
        case EDQUOT:
            problem = FileProblem::DiskFull;
            break;
        case EEXIST:
            problem = FileProblem::NameTaken;
            break;
        default:
            break;
    }
    return FileError(problem, std::strerror(error));
}

}  // namespace

NewFile::NewFile(const std::string& path) {
    // With O_EXCL and O_CREAT, open fails with EEXIST if the name exists, which gives NameTaken
    // and leaves that file untouched; the umask trims the 0666 mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw fileError(errno);
    handle_ = fd;
}

NewFile::~NewFile() { ::close(static_cast<int>(handle_)); }

void NewFile::write(std::string_view bytes) {
    const int fd = static_cast<int>(handle_);
    const std::size_t whole = bytes.size();
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // Interrupted by a signal before anything was written: the same bytes are tried again.
            if (errno == EINTR) continue;
            // Kept before ftruncate or lseek can overwrite errno.
            const int error = errno;
            // For example, with size_ at 100, a 60-byte write that puts 40 bytes down and then
            // hits ENOSPC is cut back to 100 bytes.
            if (ftruncate(fd, static_cast<off_t>(size_)) == 0)
                lseek(fd, static_cast<off_t>(size_), SEEK_SET);
            throw fileError(error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    size_ += whole;
}

}  // namespace platform
