// A file the program creates for writing, never one that is there already: what it writes
// goes to the system at each write, so a program ended on the spot leaves every whole write
// in the file, and a write the system refuses leaves none of itself. A POSIX and a Windows
// side.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Why a file could not be created or written, as the user is told it.
enum class FileProblem {
    NoPermission,  // the folder (or the file) may not be written
    DiskFull,
    NameTaken,  // a file of that name is there already
    Other,      // the error's text says what
};

class FileError : public std::runtime_error {
  public:
    FileError(FileProblem problem, const std::string& text)
        : std::runtime_error(text), problem_(problem) {}
    FileProblem problem() const { return problem_; }

  private:
    FileProblem problem_;
};

class NewFile {
  public:
    // Creates `path` for writing. Throws FileError when the system refuses, or when a file of
    // that name exists (it is left as it was).
    explicit NewFile(const std::string& path);
    // Closes the file, keeping what was written.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Hands every byte to the system, or throws FileError having cut the file back to what
    // it held before (as far as the system lets it): a write that fails half-way leaves no
    // half of it.
    void write(std::string_view bytes);

  private:
    std::intptr_t handle_;
    std::uint64_t size_ = 0;  // the bytes written whole
};

}  // namespace platform
