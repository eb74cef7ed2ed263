// An empty file under /tmp with a fresh name, removed when the object goes.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ox2_test {

class scratch_file {
public:
    // `prefix` names the file for whoever finds it left behind, e.g. "ox2-ply".
    explicit scratch_file(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) close(fd);
        path_ = pattern;
    }
    ~scratch_file() { std::remove(path_.c_str()); }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace ox2_test
