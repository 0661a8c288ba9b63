#include "tools/brindle/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace brindle::cli {

namespace {

constexpr int MAX_SYMLINK_HOPS = 40;  // as the kernel allows

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool resolve_symlinks(const std::string& path, std::string& resolved) {
    std::string current = path;
    for (int hop = 0; hop <= MAX_SYMLINK_HOPS; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            resolved = current;  // a new file, or a dangling link's target
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = current;
            return true;
        }
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= buffer.size()) {
            errno = ENAMETOOLONG;  // the link changed while it was read
            return false;
        }
        const std::string link(buffer.data(), static_cast<size_t>(n));
        current = (!link.empty() && link[0] == '/') ? link : directory_of(current) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(const std::string& what, int err) {
    if (!error_.empty()) return;  // the first failure is the one to report
    error_ = what + display_ + ": " + std::strerror(err);
}

bool OutputFile::open(const std::string& name) {
    display_ = name == "-" ? "standard output" : name;
    if (name == "-") {
        fd_ = STDOUT_FILENO;
        is_stdout_ = true;
        in_place_ = true;
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            existed_ = true;
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        seekable_ = at >= 0 && S_ISREG(st.st_mode);
        base_ = seekable_ ? static_cast<int64_t>(at) : 0;
        return true;
    }
    if (name.empty()) {
        fail("cannot write ", ENOENT);
        return false;
    }
    // What the name finally is, as the kernel resolves it (this also
    // handles /dev/stdout and other links that are not paths).
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
        existed_ = true;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        if (S_ISDIR(st.st_mode)) {
            fail("cannot write ", EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device, pipe, socket or terminal: written in place, never
            // replaced.
            fd_ = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) {
                fail("cannot write ", errno);
                return false;
            }
            in_place_ = true;
            seekable_ = false;  // a device's offsets are not a file's
            return true;
        }
    } else if (errno != ENOENT) {
        fail("cannot write ", errno);  // a symlink loop among others
        return false;
    }
    // A regular file or a new one: the temporary file goes beside the file
    // that the name (through any symlinks) stands for, which it replaces.
    // It is created exclusively, so nothing planted under its name is
    // followed.
    if (!resolve_symlinks(name, target_)) {
        fail("cannot write ", errno);
        return false;
    }
    std::string templ = directory_of(target_) + "/." + base_of(target_) + ".brindle-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail("cannot write ", errno);
        return false;
    }
    temp_ = buffer.data();
    mode_t mode = 0;
    if (existed_) {
        mode = st.st_mode & 07777;
        // Keep the owner too when we may (root writing another's file).
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Not ours to give away: the file becomes ours, as with any rewrite.
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) {
        fail("cannot write ", errno);
        discard();
        return false;
    }
    seekable_ = true;
    return true;
}

bool OutputFile::write(const void* data, int64_t bytes) {
    if (failed() || fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(bytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write ", errno);
            return false;
        }
        p += n;
        bytes -= n;
        position_ += n;
    }
    return true;
}

int64_t OutputFile::seek(int64_t offset, int whence) {
    if (!seekable_ || fd_ < 0) return -1;
    const off_t target = whence == SEEK_SET ? static_cast<off_t>(base_ + offset) : static_cast<off_t>(offset);
    const off_t at = ::lseek(fd_, target, whence);
    if (at < 0) return -1;
    position_ = static_cast<int64_t>(at) - base_;
    return position_;
}

int64_t OutputFile::length() const {
    if (!seekable_ || fd_ < 0) return position_;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return position_;
    return static_cast<int64_t>(st.st_size) - base_;
}

int64_t OutputFile::read(void* data, int64_t bytes) {
    if (fd_ < 0 || bytes <= 0) return 0;
    ssize_t n;
    do {
        n = ::read(fd_, data, static_cast<size_t>(bytes));
    } while (n < 0 && errno == EINTR);
    if (n > 0) position_ += n;
    return n < 0 ? 0 : static_cast<int64_t>(n);
}

bool OutputFile::commit() {
    if (fd_ < 0) return !failed();
    if (failed()) {
        discard();
        return false;
    }
    if (!temp_.empty()) {
        if (::fsync(fd_) != 0) fail("cannot write ", errno);
        if (::close(fd_) != 0) fail("cannot write ", errno);
        fd_ = -1;
        if (!failed() && ::rename(temp_.c_str(), target_.c_str()) != 0) fail("cannot write ", errno);
        if (failed()) {
            ::unlink(temp_.c_str());
            temp_.clear();
            return false;
        }
        temp_.clear();
        return true;
    }
    // In place: a device or pipe reports a late failure at close; standard
    // output is closed too so that its last error is seen here.
    if (::close(fd_) != 0 && errno != EINTR) fail("cannot write ", errno);
    fd_ = -1;
    return !failed();
}

void OutputFile::discard() {
    if (fd_ >= 0 && !is_stdout_) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace brindle::cli
