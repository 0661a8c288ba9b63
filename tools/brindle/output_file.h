// Where the tool writes its results: standard output for "-", a device,
// pipe or terminal in place, and a regular file (or the target of a
// symlink to one) through a temporary file created exclusively beside it
// and renamed over it only once every byte, the flush and the close have
// succeeded. An existing file keeps its permissions; on any failure the
// old file stays as it was and the temporary file is removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace brindle::cli {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an output never committed is discarded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `name` ("-" for standard output). Returns false with the reason
    // in error() (which names the file).
    bool open(const std::string& name);

    // Writes every byte or records the first failure (and then ignores
    // further writes). Returns false once a write has failed.
    bool write(const void* data, int64_t bytes);

    // For writers that go back to patch a header (libsndfile). seekable() is
    // false for pipes, terminals and sockets.
    bool seekable() const { return seekable_; }
    int64_t seek(int64_t offset, int whence);
    int64_t tell() const { return position_; }
    int64_t length() const;
    int64_t read(void* data, int64_t bytes);

    // Flushes, closes and, for a regular file, renames into place. Returns
    // false with the reason in error() when anything failed, including an
    // earlier write; the old output is then left untouched.
    bool commit();

    // Gives up: removes the temporary file. The output is left untouched
    // (a device or pipe keeps what was already written to it).
    void discard();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // The name to show: "standard output" for "-".
    const std::string& display_name() const { return display_; }
    bool is_stdout() const { return is_stdout_; }
    int fd() const { return fd_; }
    // Device and inode of the file written (the target, not the temporary
    // file), so that the input can be refused as output. 0/0 when new.
    dev_t device() const { return dev_; }
    ino_t inode() const { return ino_; }
    bool existed() const { return existed_; }

private:
    void fail(const std::string& what, int err);

    int fd_ = -1;
    bool is_stdout_ = false;
    bool in_place_ = false;  // written directly: stdout, device, pipe, terminal
    bool seekable_ = false;
    bool existed_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int64_t base_ = 0;      // where standard output stood when opened
    int64_t position_ = 0;  // from base_
    std::string target_;    // the regular file that the temporary file replaces
    std::string temp_;      // empty when none exists
    std::string display_;
    std::string error_;
};

// Resolves a chain of symlinks to the path they finally name (which need
// not exist). Returns false with errno set (ELOOP for a loop).
bool resolve_symlinks(const std::string& path, std::string& resolved);

}  // namespace brindle::cli
