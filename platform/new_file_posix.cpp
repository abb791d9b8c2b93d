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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw fileError(errno);
    handle_ = fd;
}

NewFile::~NewFile() { ::close(static_cast<int>(handle_)); }

void NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw fileError(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace platform
